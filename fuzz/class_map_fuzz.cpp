// parseClassMap over class-map files of any bytes: a map whose every entry
// is a class the rules allow and which reads back the same from its own
// text, or one message that names the file and a line of it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gdal/class_map.h"

namespace {

void require(bool holds, const char* what, std::string_view text, const std::string& detail) {
    if (holds) return;
    std::fprintf(stderr, "broken invariant: %s\n  %zu bytes; %s\n", what, text.size(), detail.c_str());
    std::abort();
}

std::string textOf(const veldan::ClassMap& map) {
    std::string text;
    for (const auto& [value, cls] : map.values) {
        std::string words;
        const auto add = [&](const char* word) { words += (words.empty() ? "" : "+") + std::string(word); };
        if (cls.missing) add("missing");
        if (cls.sea) add("sea");
        if (cls.flags & 2) add("water");
        if (cls.flags & 4) add("coastal");
        if (cls.flags & 8) add("town");
        if (words.empty()) add("land");
        text += std::to_string(value) + " " + words + "\n";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto map = veldan::parseClassMap(text, "map", error);
    if (!map) {
        require(error.rfind("map:", 0) == 0, "the message names the file", text, error);
        if (error != "map: names no value; each line is 'VALUE WORD', for example '50 town'") {
            const long line = std::strtol(error.c_str() + 4, nullptr, 10);
            long lines = 1;
            for (char c : text) lines += c == '\n';
            require(line >= 1 && line <= lines, "the message names a line of the file", text, error);
        }
        return 0;
    }
    require(!map->values.empty(), "a map names a value", text, "");
    for (const auto& [value, cls] : map->values) {
        require((cls.flags & ~14) == 0, "flags are sums of 2, 4 and 8", text, std::to_string(value));
        require(!cls.missing || (!cls.sea && cls.flags == 0), "missing stands alone", text, std::to_string(value));
        require(cls.exactCode == -1, "a file gives no exact codes", text, std::to_string(value));
    }
    const std::string again = textOf(*map);
    const auto reread = veldan::parseClassMap(again, "map", error);
    require(reread && reread->values.size() == map->values.size(), "the map reads back from its own text", text, again);
    for (const auto& [value, cls] : map->values) {
        const veldan::MappedClass& other = reread->values.at(value);
        require(other.missing == cls.missing && other.sea == cls.sea && other.flags == cls.flags,
                "each value reads back as itself", text, std::to_string(value));
    }
    return 0;
}

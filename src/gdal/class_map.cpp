#include "gdal/class_map.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <system_error>
#include <utility>

#include "landcover/land_cover_classes.h"

namespace veldan {

namespace {

constexpr MappedClass nothing{};
constexpr MappedClass missing{true, false, 0};
constexpr MappedClass sea{false, true, 0};
constexpr MappedClass water{false, false, inlandWaterFlag};
constexpr MappedClass coastal{false, false, coastalFlag};
constexpr MappedClass coastalWater{false, false, coastalFlag + inlandWaterFlag};
constexpr MappedClass town{false, false, townFlag};

ClassMap tableOf(const char* name, std::initializer_list<std::pair<std::int64_t, MappedClass>> rows) {
    ClassMap map;
    map.name = name;
    for (const auto& [value, cls] : rows) map.values[value] = cls;
    return map;
}

// The 10 m global land-cover maps of 2020 and 2021 (ESA WorldCover, product
// user manual; eleven classes): 10 tree cover, 20 shrubland, 30 grassland,
// 40 cropland, 50 built-up, 60 bare / sparse vegetation, 70 snow and ice,
// 80 permanent water bodies, 90 herbaceous wetland, 95 mangroves, 100 moss
// and lichen; 0 no data. Its water takes in the sea, which the shorelines
// keep as sea; mangroves are the one class that lies only on coasts.
ClassMap worldCover() { return tableOf("worldcover", {{0, missing}, {50, town}, {80, water}, {95, coastal}}); }

// The European 44-class inventory (CORINE Land Cover nomenclature, EEA
// technical guide; also the grid codes 1 to 44 of its 100 m rasters, in the
// same order, 48 no data): 111 continuous and 112 discontinuous urban
// fabric, 121 industrial or commercial units, 122 road and rail networks,
// 123 port areas, 124 airports, 131 mineral extraction, 132 dump and 133
// construction sites, 141 green urban areas, 142 sport and leisure
// facilities; 211-244 agricultural areas; 311-335 forests, scrub and open
// spaces, among them 331 beaches, dunes, sands; 411 inland marshes, 412
// peat bogs, 421 salt marshes, 422 salines, 423 intertidal flats; 511 water
// courses, 512 water bodies, 521 coastal lagoons, 522 estuaries, 523 sea and
// ocean. Urban fabric, industry and transport are town; beaches, maritime
// wetlands, lagoons and estuaries coastal area (the last two also water).
ClassMap corine() {
    const std::pair<std::int64_t, MappedClass> codes[] = {
        {111, town},  {112, town},    {121, town},         {122, town},         {123, town},
        {124, town},  {331, coastal}, {421, coastal},      {422, coastal},      {423, coastal},
        {511, water}, {512, water},   {521, coastalWater}, {522, coastalWater}, {523, sea},
    };
    // Grid code k is the k-th class of the nomenclature.
    const std::int64_t order[] = {111, 112, 121, 122, 123, 124, 131, 132, 133, 141, 142, 211, 212, 213, 221,
                                  222, 223, 231, 241, 242, 243, 244, 311, 312, 313, 321, 322, 323, 324, 331,
                                  332, 333, 334, 335, 411, 412, 421, 422, 423, 511, 512, 521, 522, 523};
    ClassMap map = tableOf("corine", {{48, missing}});
    for (const auto& [code, cls] : codes) {
        map.values[code] = cls;
        for (std::int64_t k = 0; k < static_cast<std::int64_t>(std::size(order)); ++k)
            if (order[k] == code) map.values[k + 1] = cls;
    }
    return map;
}

// The viewer's own codes, as the tile export writes them.
ClassMap viewerCodes() {
    ClassMap map;
    map.name = "codes";
    for (std::int32_t code = 0; code <= 14; ++code) {
        const bool overSea = code % 2 == 1;
        map.values[code] = MappedClass{false, overSea, code & 14, code};
    }
    return map;
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// "town+coastal" and the like; false with the offending word in bad.
bool parseWords(std::string_view words, MappedClass& cls, std::string& bad) {
    cls = nothing;
    bool land = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = words.find('+', start);
        const std::string_view word = words.substr(start, plus == std::string_view::npos ? plus : plus - start);
        if (word == "land") {
            land = true;
        } else if (word == "sea") {
            cls.sea = true;
        } else if (word == "water") {
            cls.flags |= inlandWaterFlag;
        } else if (word == "coastal") {
            cls.flags |= coastalFlag;
        } else if (word == "town") {
            cls.flags |= townFlag;
        } else if (word == "missing") {
            cls.missing = true;
        } else {
            bad = "unknown class word '" + std::string(word) + "'";
            return false;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (cls.missing && (land || cls.sea || cls.flags != 0)) {
        bad = "'missing' goes with no other word";
        return false;
    }
    if (land && cls.sea) {
        bad = "a value is land or sea, not both";
        return false;
    }
    return true;
}

}  // namespace

std::optional<ClassMap> builtInClassMap(std::string_view name) {
    if (name == "worldcover") return worldCover();
    if (name == "corine") return corine();
    if (name == "codes") return viewerCodes();
    return std::nullopt;
}

std::string builtInClassMapNames() { return "worldcover, corine, codes"; }

std::optional<ClassMap> parseClassMap(std::string_view text, const std::string& name, std::string& error) {
    ClassMap map;
    map.name = name;
    int lineNumber = 0;
    // Editors that save "UTF-8 with BOM" put the mark before the first value.
    std::size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = trimmed(line);
        if (line.empty()) continue;

        const auto fail = [&](const std::string& why) {
            error = name + ":" + std::to_string(lineNumber) + ": " + why;
            return std::nullopt;
        };
        const std::size_t gap = line.find_first_of(" \t");
        if (gap == std::string_view::npos) return fail("wants a value and a class word, for example '50 town'");
        const std::string_view valueText = line.substr(0, gap);
        const std::string_view words = trimmed(line.substr(gap));
        std::int64_t value = 0;
        const auto [ptr, ec] = std::from_chars(valueText.data(), valueText.data() + valueText.size(), value);
        if (ec != std::errc() || ptr != valueText.data() + valueText.size())
            return fail("'" + std::string(valueText) + "' is not a whole number");
        if (words.find_first_of(" \t") != std::string_view::npos)
            return fail("wants one class word or words joined by '+', not '" + std::string(words) + "'");
        MappedClass cls;
        std::string why;
        if (!parseWords(words, cls, why)) return fail(why);
        if (map.values.count(value)) return fail("value " + std::to_string(value) + " is mapped twice");
        map.values[value] = cls;
    }
    if (map.values.empty()) {
        error = name + ": names no value; each line is 'VALUE WORD', for example '50 town'";
        return std::nullopt;
    }
    return map;
}

std::optional<ClassMap> loadClassMap(const std::string& nameOrPath, std::string& error) {
    if (std::optional<ClassMap> builtIn = builtInClassMap(nameOrPath)) return builtIn;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(nameOrPath, ec)) {
        error =
            "--class-map: " + nameOrPath + " is neither a file nor a built-in table (" + builtInClassMapNames() + ")";
        return std::nullopt;
    }
    std::ifstream in(nameOrPath, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in && !in.eof()) {
        error = "--class-map: cannot read " + nameOrPath;
        return std::nullopt;
    }
    return parseClassMap(text, nameOrPath, error);
}

}  // namespace veldan

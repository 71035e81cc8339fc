// Which values of a land-cover raster become which of the viewer's classes:
// a small text file, one "VALUE WORD[+WORD...]" a line, or the name of a
// built-in table for a published legend.
//
// Words: land, sea (the base classes), water (inland water), coastal, town
// (the flags added on top) and missing. A value the map does not name adds
// nothing; the raster's own nodata is always missing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veldan {

// What a mapped value stands for.
struct MappedClass {
    bool missing = false;
    bool sea = false;        // base class; land otherwise
    std::int32_t flags = 0;  // sum of 2 (inland water), 4 (coastal area), 8 (town)
    // The whole code for a source, when the value is a viewer's code itself
    // (also one without a colour of its own); -1 otherwise.
    std::int32_t exactCode = -1;
};

struct ClassMap {
    std::string name;  // the file or built-in table it came from, for messages
    std::map<std::int64_t, MappedClass> values;
};

// The built-in tables by name ("worldcover", "corine", "codes"), or nothing.
std::optional<ClassMap> builtInClassMap(std::string_view name);

// The names of the built-in tables, for messages and help: "worldcover, corine, codes".
std::string builtInClassMapNames();

// Parses the text of a map file; name is used in messages. On a bad line,
// returns nothing and says "NAME:LINE: why" in error.
std::optional<ClassMap> parseClassMap(std::string_view text, const std::string& name, std::string& error);

// A built-in table when nameOrPath names one, else the file at nameOrPath.
std::optional<ClassMap> loadClassMap(const std::string& nameOrPath, std::string& error);

}  // namespace veldan

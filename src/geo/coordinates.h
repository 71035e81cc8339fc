#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace veldan {

// The 25-character text of a longitude/latitude pair in degrees.
std::string formatCoordinates(double lon, double lat);

// One value as degrees (unpadded), minutes and seconds and its hemisphere
// letter, split as formatCoordinates splits it: 12°34'05" E.
std::string formatDegreesMinutesSeconds(double value, char positive, char negative);

// Where the text's varying parts lie: digits (right-aligned, zero-padded) or
// the hemisphere letter of the longitude or the latitude. Every place outside
// them holds the same character for every value.
struct CoordinateField {
    enum class Kind { digits, eastWest, northSouth };
    std::size_t first;  // 0-based place in the text
    std::size_t width;
    Kind kind;
};
std::span<const CoordinateField> coordinateFields();

// The characters that a field of that kind can show, in no particular order.
const char* coordinateFieldCharacters(CoordinateField::Kind kind);

}  // namespace veldan

// formatCoordinates over any two finite doubles: always 25 characters on the
// fixed template, and for positions on the globe the digits it writes are
// the position to the nearest second.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "geo/coordinates.h"

namespace {

void require(bool holds, const char* what, const std::string& text, double lon, double lat) {
    if (holds) return;
    std::fprintf(stderr, "broken invariant: %s\n  lon %.17g lat %.17g\n  text \"%s\"\n", what, lon, lat, text.c_str());
    std::abort();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number in text[first, first + width), or -1 for question marks; -2
// when the field mixes the two or holds anything else.
int field(const std::string& text, std::size_t first, int width) {
    int value = 0;
    int digits = 0;
    int unknown = 0;
    for (int i = 0; i < width; ++i) {
        const char c = text[first + i];
        if (isDigit(c)) {
            value = value * 10 + (c - '0');
            ++digits;
        } else if (c == '?') {
            ++unknown;
        }
    }
    if (digits == width) return value;
    if (unknown == width) return -1;
    return -2;
}

// One co-ordinate: degrees, minutes and seconds at their offsets, the letter
// at its own, the sign letters of the hemispheres.
void checkPart(const std::string& text, double value, double maxOnGlobe, std::size_t deg, int degWidth,
               std::size_t letterAt, char positive, char negative, std::size_t min, std::size_t sec, double lon,
               double lat) {
    const int d = field(text, deg, degWidth);
    const int m = field(text, min, 2);
    const int s = field(text, sec, 2);
    require(d != -2 && m != -2 && s != -2, "a field holds something other than digits or question marks", text, lon,
            lat);
    require((d == -1) == (m == -1) && (m == -1) == (s == -1), "a co-ordinate is partly unknown", text, lon, lat);
    const char letter = text[letterAt];
    require(letter == positive || letter == negative, "hemisphere letter", text, lon, lat);
    if (letter == negative) require(value < 0.0, "west or south for a value that is not negative", text, lon, lat);

    if (std::fabs(value) > maxOnGlobe) return;
    require(d >= 0, "a position on the globe written as unknown", text, lon, lat);
    require(d <= maxOnGlobe && m <= 59 && s <= 59, "degrees, minutes or seconds out of their range", text, lon, lat);
    const double written = d + m / 60.0 + s / 3600.0;
    // Half a second of rounding, and a little for the arithmetic.
    require(std::fabs(written - std::fabs(value)) <= 0.5 / 3600.0 + 1e-9, "digits are not the position", text, lon,
            lat);
    if (d == 0 && m == 0 && s == 0) require(letter == positive, "zero with the negative letter", text, lon, lat);
    if (d + m + s > 0 && value < 0.0) require(letter == negative, "a negative value lost its letter", text, lon, lat);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 * sizeof(double)) return 0;
    double lon;
    double lat;
    std::memcpy(&lon, data, sizeof lon);
    std::memcpy(&lat, data + sizeof lon, sizeof lat);
    if (!std::isfinite(lon) || !std::isfinite(lat)) return 0;

    const std::string text = veldan::formatCoordinates(lon, lat);
    require(text.size() == 25, "length is not 25", text, lon, lat);
    for (const int blank : {4, 6, 13, 14, 17, 19}) require(text[blank - 1] == ' ', "a fixed blank", text, lon, lat);
    require(text[8] == '\'' && text[21] == '\'', "minutes mark", text, lon, lat);
    require(text[11] == '"' && text[24] == '"', "seconds mark", text, lon, lat);
    checkPart(text, lon, 180.0, 0, 3, 4, 'E', 'W', 6, 9, lon, lat);
    checkPart(text, lat, 90.0, 14, 2, 17, 'N', 'S', 19, 22, lon, lat);
    return 0;
}

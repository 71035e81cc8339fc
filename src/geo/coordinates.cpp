#include "geo/coordinates.h"

#include <cmath>
#include <cstdio>

namespace veldan {

namespace {

struct Sexagesimal {
    bool negative = false;
    bool fits = true;
    int degrees = 0;
    int minutes = 0;
    int seconds = 0;
};

// Degrees and minutes truncated, only the seconds rounded; a rounded 60
// carries upwards. maxDegrees is the largest value the text field holds.
Sexagesimal split(double value, int maxDegrees) {
    Sexagesimal s;
    s.negative = value < 0.0;
    const double m = std::fabs(value);
    // Keeps NaN, infinities and huge values away from the integer
    // conversions; such a value is written as question marks.
    if (!(m < maxDegrees + 1.0)) {
        s.fits = false;
        return s;
    }
    s.degrees = static_cast<int>(m);
    const double f = (m - s.degrees) * 60.0;
    s.minutes = static_cast<int>(f);
    s.seconds = static_cast<int>(std::lround((f - s.minutes) * 60.0));
    if (s.seconds == 60) {
        s.seconds = 0;
        ++s.minutes;
        if (s.minutes == 60) {
            s.minutes = 0;
            ++s.degrees;
        }
    }
    if (s.degrees > maxDegrees) s.fits = false;
    // A value that rounds to nothing has no hemisphere of its own.
    if (s.degrees == 0 && s.minutes == 0 && s.seconds == 0) s.negative = false;
    return s;
}

// "000 E 00'00\"  00 N 00'00\"": longitude degrees, hemisphere, minutes and
// seconds, then the same for the latitude.
constexpr const char* layout = "000 E 00'00\"  00 N 00'00\"";
constexpr CoordinateField fields[] = {
    {0, 3, CoordinateField::Kind::digits},  {4, 1, CoordinateField::Kind::eastWest},
    {6, 2, CoordinateField::Kind::digits},  {9, 2, CoordinateField::Kind::digits},
    {14, 2, CoordinateField::Kind::digits}, {17, 1, CoordinateField::Kind::northSouth},
    {19, 2, CoordinateField::Kind::digits}, {22, 2, CoordinateField::Kind::digits},
};

void writeDigits(std::string& text, const CoordinateField& field, int value, bool fits) {
    char digits[8];
    const int width = static_cast<int>(field.width);
    std::snprintf(digits, sizeof digits, "%0*d", width, value);
    for (int i = 0; i < width; ++i) text[field.first + static_cast<std::size_t>(i)] = fits ? digits[i] : '?';
}

void writeHalf(std::string& text, const CoordinateField* half, const Sexagesimal& s, char positive, char negative) {
    writeDigits(text, half[0], s.degrees, s.fits);
    text[half[1].first] = s.negative ? negative : positive;
    writeDigits(text, half[2], s.minutes, s.fits);
    writeDigits(text, half[3], s.seconds, s.fits);
}

}  // namespace

std::span<const CoordinateField> coordinateFields() { return fields; }

const char* coordinateFieldCharacters(CoordinateField::Kind kind) {
    switch (kind) {
        case CoordinateField::Kind::eastWest:
            return "EW";
        case CoordinateField::Kind::northSouth:
            return "NS";
        case CoordinateField::Kind::digits:
            break;
    }
    return "0123456789";
}

std::string formatCoordinates(double lon, double lat) {
    std::string text = layout;
    writeHalf(text, &fields[0], split(lon, 999), 'E', 'W');
    writeHalf(text, &fields[4], split(lat, 99), 'N', 'S');
    return text;
}

std::string formatDegreesMinutesSeconds(double value, char positive, char negative) {
    const Sexagesimal s = split(value, 999);
    if (!s.fits) return std::string("?\xB0??'??\" ") + positive;
    char text[32];
    std::snprintf(text, sizeof text, "%d\xB0%02d'%02d\" %c", s.degrees, s.minutes, s.seconds,
                  s.negative ? negative : positive);
    return text;
}

}  // namespace veldan

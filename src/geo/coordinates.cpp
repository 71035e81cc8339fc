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

void writeDigits(std::string& text, std::size_t first, int width, int value, bool fits) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%0*d", width, value);
    for (int i = 0; i < width; ++i) text[first + i] = fits ? digits[i] : '?';
}

}  // namespace

std::string formatCoordinates(double lon, double lat) {
    // 0-based offsets into "000 E 00'00\"  00 N 00'00\"".
    std::string text = "000 E 00'00\"  00 N 00'00\"";
    const Sexagesimal x = split(lon, 999);
    const Sexagesimal y = split(lat, 99);
    writeDigits(text, 0, 3, x.degrees, x.fits);
    text[4] = x.negative ? 'W' : 'E';
    writeDigits(text, 6, 2, x.minutes, x.fits);
    writeDigits(text, 9, 2, x.seconds, x.fits);
    writeDigits(text, 14, 2, y.degrees, y.fits);
    text[17] = y.negative ? 'S' : 'N';
    writeDigits(text, 19, 2, y.minutes, y.fits);
    writeDigits(text, 22, 2, y.seconds, y.fits);
    return text;
}

}  // namespace veldan

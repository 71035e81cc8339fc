// Each side has its own linear scale between its two corner values, because
// the map is no regular latitude/longitude grid. Ticks are whole multiples
// of an interval in minutes, walked as degrees d and minutes m that keep one
// sign together (-10, -25 is 10 degrees 25 minutes west).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "map/fonts.h"
#include "map/map.h"

namespace veldan {

namespace {

// The pixel height of the label font's character cell (H10 of labelFontOptions).
constexpr int labelCellHeight = 10;

struct IntervalRow {
    int upTo;  // largest S of the row
    std::int16_t left, bottom, top;
};

constexpr IntervalRow intervalTable[] = {
    {8, 1, 1, 1},      {16, 2, 2, 2},        {24, 3, 3, 3},        {40, 5, 5, 5},
    {80, 10, 10, 10},  {120, 15, 15, 15},    {140, 30, 15, 15},    {240, 30, 30, 30},
    {480, 60, 60, 60}, {600, 120, 120, 120}, {960, 120, 300, 120}, {1920, 120, 300, 300},
};

std::int16_t pick(const IntervalRow& row, GraticuleSide side) {
    switch (side) {
        case GraticuleSide::left:
            return row.left;
        case GraticuleSide::bottom:
            return row.bottom;
        case GraticuleSide::top:
            return row.top;
    }
    return row.left;
}

std::int16_t toShort(double value) {
    if (!(value > -32768.0)) return -32768;
    if (!(value < 32767.0)) return 32767;
    return static_cast<std::int16_t>(value);
}

// Halves away from zero, kept within 16 bits: a tick far off the screen
// still gets a position that the platform can clip.
int roundedPixel(double value) {
    if (!(value > -32768.0)) return -32768;
    if (!(value < 32767.0)) return 32767;
    return static_cast<int>(std::lround(value));
}

std::string label(GraticuleSide side, int d, int m, char hemisphere) {
    char text[32];
    if (side == GraticuleSide::left)
        std::snprintf(text, sizeof text, "%2d%c %02d'", std::abs(d), hemisphere, std::abs(m));
    else
        std::snprintf(text, sizeof text, "%3d%c %02d'", std::abs(d), hemisphere, std::abs(m));
    return text;
}

// If d is negative the minutes stay zero or negative with it.
void carry(int& d, int& m) {
    if (d < 0) {
        while (m > 0) {
            ++d;
            m -= 60;
        }
    } else {
        while (m >= 60) {
            ++d;
            m -= 60;
        }
    }
}

struct SideWalk {
    Platform& platform;
    GraticuleSide side;
    double start;
    double minutesPerPixel;
    int x0, y0, n;  // map origin and the side's length
    int rows;       // the map's height, under which the bottom side lies

    // Offset of tick value t from the side's start, in pixels.
    double offset(double t) const { return (t - start) * 60.0 / minutesPerPixel; }

    // A tick beyond either end of the side names no value of it.
    bool onSide(int at) const {
        const int low = side == GraticuleSide::left ? y0 : x0;
        return at >= low && at <= low + n;
    }

    int position(double t) const {
        const int at = side == GraticuleSide::left ? y0 + n - roundedPixel(offset(t)) : x0 + roundedPixel(offset(t));
        return toShort(at);
    }

    // The label's extent along the side, first and last pixel: the text's
    // width across the top and bottom, the label font's cell down the left.
    struct Span {
        int low, high;
    };
    bool hasLabel = false;
    Span lastLabel{0, 0};

    void draw(int at, const std::string& text) {
        Span span{};
        switch (side) {
            case GraticuleSide::left:
                platform.moveTo(x0 - 2, at);
                platform.lineTo(x0 - 7, at);
                platform.moveTo(x0 - 55, at - 6);
                span = {at - 6, at - 6 + labelCellHeight - 1};
                break;
            case GraticuleSide::bottom:
                platform.moveTo(at, y0 + rows + 2);
                platform.lineTo(at, y0 + rows + 7);
                platform.moveTo(at - 25, y0 + rows + 12);
                span = {at - 25, at - 25 + platform.textWidth(text) - 1};
                break;
            case GraticuleSide::top:
                platform.moveTo(at, y0 - 2);
                platform.lineTo(at, y0 - 7);
                platform.moveTo(at - 25, y0 - 23);
                span = {at - 25, at - 25 + platform.textWidth(text) - 1};
                break;
        }
        // Where the ticks crowd (a top side across the pole holds 18 of
        // them), a label over the one before it would make both unreadable:
        // the tick alone still marks the value.
        if (hasLabel && span.low <= lastLabel.high && lastLabel.low <= span.high) return;
        platform.drawText(text);
        hasLabel = true;
        lastLabel = span;
    }
};

}  // namespace

std::int16_t tickInterval(GraticuleSide side, std::int16_t extentMinutes) {
    for (const IntervalRow& row : intervalTable)
        if (extentMinutes <= row.upTo) return pick(row, side);
    return pick({0, 120, 300, 600}, side);
}

void drawSideTicks(Platform& platform, const ViewGeometry& view, GraticuleSide side, double start, double end) {
    const int n = side == GraticuleSide::left ? view.rasterSize : mapColumns(view);
    // A side without length has no scale; one that is not a finite angle
    // would never reach its end.
    const bool angles = std::fabs(start) <= 360.0 && std::fabs(end) <= 360.0;  // false for NaN
    if (!angles || start == end || n <= 0) return;

    const bool latitude = side == GraticuleSide::left;
    const std::int16_t interval = tickInterval(side, toShort((end - start) * 60.0));
    SideWalk walk{platform,        side, start,          (end - start) * 60.0 / n, view.mapOriginX,
                  view.mapOriginY, n,    view.rasterSize};

    int d = static_cast<int>(start);
    const int m0 = static_cast<int>((start - d) * 60.0);
    const bool westStart = !latitude && start < 0.0;
    int m = westStart ? m0 - 1 : m0 + 1;
    while (m % interval != 0) ++m;

    // A first tick whose degree reaches -180 here stays -180, on the
    // corner's side of the 180th meridian: as +180 it would be placed a
    // whole turn east of the corner and end the side at once.
    if (latitude) {
        carry(d, m);
    } else if (westStart) {
        while (m <= -60) {
            m += 60;
            --d;
        }
    } else {
        while (m >= 60) {
            m -= 60;
            ++d;
        }
    }

    double t = d + m / 60.0;
    char hemisphere = t >= 0.0 ? 'N' : 'S';
    // The first longitude tick takes its corner's hemisphere; the two sides
    // differ only for a first tick on 0 degrees.
    if (side == GraticuleSide::bottom) hemisphere = view.southWestLon >= 0.0 ? 'E' : 'W';
    if (side == GraticuleSide::top) hemisphere = view.northWestLon >= 0.0 || (d == 0 && m == 0) ? 'E' : 'W';
    const int first = walk.position(t);
    if (walk.onSide(first)) walk.draw(first, label(side, d, m, hemisphere));

    for (;;) {
        m += interval;
        carry(d, m);
        t = d + m / 60.0;
        if (t > end) break;
        if (latitude)
            hemisphere = t >= 0.0 ? 'N' : 'S';
        else
            hemisphere = t >= 0.0 ? 'E' : 'W';
        const int at = walk.position(t);
        if (walk.onSide(at)) walk.draw(at, label(side, d, m, hemisphere));
    }
}

void drawFrameAndGraticule(Platform& platform, const ViewGeometry& view) {
    const int x = view.mapOriginX;
    const int y = view.mapOriginY;
    const int n = view.rasterSize;
    const int columns = mapColumns(view);
    platform.moveTo(x - 2, y - 2);
    platform.lineTo(x - 2, y + n + 2);
    platform.lineTo(x + columns + 2, y + n + 2);
    platform.lineTo(x + columns + 2, y - 2);
    platform.lineTo(x - 2, y - 2);

    platform.selectFont(labelFontOptions);
    drawSideTicks(platform, view, GraticuleSide::left, view.southWestLat, view.northWestLat);
    drawSideTicks(platform, view, GraticuleSide::bottom, view.southWestLon, view.southEastLon);
    drawSideTicks(platform, view, GraticuleSide::top, view.northWestLon, view.northEastLon);
}

}  // namespace veldan

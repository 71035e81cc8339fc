// The map extent and drawFrameAndGraticule, on the headless platform, over
// centre points and lengths as the dialog can give them and over any corner
// values. Every tick walk must end (a hang fails the run), every tick drawn
// lies on its side of the frame, its label names the value at its place, and
// no label across the top or the bottom overlaps the one drawn before it.
//
// Input: a mode byte, then either the centre and the length (extent mode) or
// six corner values; the width picks the raster size.
#include <QGuiApplication>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_reader.h"
#include "map/fonts.h"
#include "map/map.h"
#include "platform/canvas.h"
#include "platform/headless_platform.h"

namespace {

using namespace veldan;

using Reader = FuzzReader;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double specials[] = {nan,    inf,    -inf,    0.0,     -0.0,     90.0,    -90.0,     180.0,
                               -180.0, 360.0,  -360.0,  361.0,   1e308,    -1e-300, 179.99999, -179.99999,
                               89.999, 0.0166, -0.0166, 178.625, -179.625, 45.5,    45.875,    -10.4875};

// What the OK check of the dialog makes of degrees, minutes and a letter,
// or any value of the range.
double centreValue(Reader& in, int maxDegrees) {
    const std::uint8_t how = in.byte();
    if (how % 2 == 0) {
        const int degrees = static_cast<int>(in.u32() % (maxDegrees + 1));
        const int minutes = degrees == maxDegrees ? 0 : static_cast<int>(in.byte() % 60);
        const double v = degrees + minutes / 60.0;
        return how & 2 ? -v : v;
    }
    return -maxDegrees + 2.0 * maxDegrees * in.unitClosed();
}

double corner(Reader& in, double range) {
    const std::uint8_t how = in.byte();
    switch (how % 4) {
        case 0:
            return in.raw();
        case 1:
            return -range + 2.0 * range * in.unitClosed();
        case 2:
            // Near a whole minute.
            return (static_cast<int>(in.u32() % static_cast<std::uint32_t>(2 * range * 60 + 1)) - range * 60) / 60.0 +
                   (static_cast<int>(in.byte()) - 128) * 1e-9;
        default:
            return specials[in.byte() % std::size(specials)];
    }
}

std::string describe(const ViewGeometry& v) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "centre %.17g %.17g length %d N %d\n  corners SW %.17g %.17g NW %.17g %.17g SE lon %.17g NE lon "
                  "%.17g\n  edges S %.17g N %.17g",
                  v.centreLon, v.centreLat, v.displayLength, v.rasterSize, v.southWestLon, v.southWestLat,
                  v.northWestLon, v.northWestLat, v.southEastLon, v.northEastLon, v.southEdge, v.northEdge);
    return text;
}

void require(bool holds, const char* what, const ViewGeometry& v, const std::string& detail = {}) {
    if (holds) return;
    std::fprintf(stderr, "broken invariant: %s %s\n  %s\n", what, detail.c_str(), describe(v).c_str());
    std::abort();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Degrees (right-aligned in width), letter, blank, two minute digits and an
// apostrophe; false for anything else.
bool parseLabel(const std::string& text, int width, int& degrees, char& letter, int& minutes) {
    if (static_cast<int>(text.size()) != width + 5) return false;
    degrees = 0;
    bool digits = false;
    for (int i = 0; i < width; ++i) {
        const char c = text[i];
        if (c == ' ' && !digits) continue;
        if (!isDigit(c)) return false;
        digits = true;
        degrees = degrees * 10 + (c - '0');
    }
    letter = text[width];
    if (!digits || text[width + 1] != ' ' || !isDigit(text[width + 2]) || !isDigit(text[width + 3]) ||
        text[width + 4] != '\'')
        return false;
    minutes = (text[width + 2] - '0') * 10 + (text[width + 3] - '0');
    return true;
}

struct SideSpec {
    GraticuleSide side;
    double start, end;
    std::vector<int> at;                              // tick positions in drawing order
    int lastRight = std::numeric_limits<int>::min();  // of the last label, across the top or the bottom
};

void checkTicks(Platform& platform, const ViewGeometry& view, const std::vector<DrawnText>& log) {
    const int x0 = view.mapOriginX;
    const int y0 = view.mapOriginY;
    const int n = view.rasterSize;
    SideSpec sides[3] = {{GraticuleSide::left, view.southWestLat, view.northWestLat, {}},
                         {GraticuleSide::bottom, view.southWestLon, view.southEastLon, {}},
                         {GraticuleSide::top, view.northWestLon, view.northEastLon, {}}};
    for (const DrawnText& t : log) {
        require(t.font == labelFontOptions, "a label in another font", view, t.text);
        SideSpec* side = nullptr;
        int at = 0;
        if (t.x == x0 - 55) {
            side = &sides[0];
            at = t.y + 6;
        } else if (t.y == y0 + n + 12) {
            side = &sides[1];
            at = t.x + 25;
        } else if (t.y == y0 - 23) {
            side = &sides[2];
            at = t.x + 25;
        }
        require(side != nullptr, "a label beside no side", view, t.text);
        const bool left = side->side == GraticuleSide::left;
        const int low = left ? y0 : x0;
        require(at >= low && at <= low + n, "a tick outside its side", view, t.text + " at " + std::to_string(at));
        side->at.push_back(at);
        if (!left) {
            require(t.x > side->lastRight, "a label over the one before it", view, t.text);
            side->lastRight = t.x + platform.textWidth(t.text) - 1;
        }

        // Labels and positions are checked where the corners are angles of
        // the globe: there the label is the value at the tick's place.
        const double range = left ? 90.0 : 180.0;
        if (!(std::fabs(side->start) <= range && std::fabs(side->end) <= range)) continue;
        int degrees = 0;
        int minutes = 0;
        char letter = 0;
        require(parseLabel(t.text, left ? 2 : 3, degrees, letter, minutes), "a malformed label", view, t.text);
        require(left ? letter == 'N' || letter == 'S' : letter == 'E' || letter == 'W', "a hemisphere letter", view,
                t.text);
        require(minutes <= 59 && degrees <= range, "degrees or minutes out of range", view, t.text);
        double value = degrees + minutes / 60.0;
        if (letter == 'S' || letter == 'W') value = -value;
        const double p = (side->end - side->start) * 60.0 / n;
        const double offset = (value - side->start) * 60.0 / p;
        const double expected = left ? y0 + n - offset : x0 + offset;
        require(std::fabs(expected - at) <= 1.0, "a label that is not the value at its tick", view,
                t.text + " at " + std::to_string(at));
    }
    for (const SideSpec& side : sides) {
        require(side.at.size() <= static_cast<std::size_t>(n) + 1, "more ticks than pixels", view);
        for (std::size_t i = 1; i < side.at.size(); ++i) {
            const bool ordered =
                side.side == GraticuleSide::left ? side.at[i] <= side.at[i - 1] : side.at[i] >= side.at[i - 1];
            require(ordered, "ticks out of order", view);
        }
    }
}

void checkExtent(const ViewGeometry& v) {
    const double fields[] = {v.southEdge,    v.northEdge,    v.southWestLon, v.southWestLat,
                             v.northWestLon, v.northWestLat, v.southEastLon, v.northEastLon};
    for (const double f : fields) require(std::isfinite(f), "a field of the extent is not finite", v);
    require(v.southEdge >= -90.0 && v.northEdge <= 90.0, "an edge beyond a pole", v);
    require(v.southEdge < v.northEdge, "the edges are not south to north", v);
    // Near a pole asin of a value close to 1 loses digits: 1e-7 degrees is
    // about a centimetre.
    // The area is square: also where an edge stops at a pole, the other lies
    // the full length away.
    require(std::fabs(v.northEdge - v.southEdge - v.displayLength / 111.2) <= 1e-7, "the rows do not span the length",
            v);
    for (const double lon : {v.southWestLon, v.northWestLon, v.southEastLon, v.northEastLon})
        require(lon > -180.0 && lon <= 180.0, "a corner longitude out of (-180, 180]", v);
    for (const double lat : {v.southWestLat, v.northWestLat})
        require(lat >= -90.0 && lat <= 90.0, "a corner latitude out of range", v);
}

std::unique_ptr<HeadlessPlatform> small;
std::unique_ptr<HeadlessPlatform> large;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: the platform outlives every static of this file.
    new QGuiApplication(*argc, *argv);
    small = std::make_unique<HeadlessPlatform>(800, 600);
    large = std::make_unique<HeadlessPlatform>(1024, 768);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const std::uint8_t mode = in.byte();
    const std::int16_t width = mode & 2 ? 1024 : 800;
    HeadlessPlatform& platform = width > 800 ? *large : *small;
    platform.canvas().clear();

    ViewGeometry view;
    view.screenWidth = width;
    view.screenHeight = width > 800 ? 768 : 600;
    if (mode & 1) {
        view.centreLon = centreValue(in, 180);
        view.centreLat = centreValue(in, 90);
        view.displayLength = static_cast<std::int32_t>(20 + in.u32() % 2981);
        completeView(view);
        checkExtent(view);
    } else {
        view.southWestLat = corner(in, 90.0);
        view.northWestLat = corner(in, 90.0);
        view.southWestLon = corner(in, 180.0);
        view.southEastLon = corner(in, 180.0);
        view.northWestLon = corner(in, 180.0);
        view.northEastLon = corner(in, 180.0);
        chooseRasterSize(view);
    }
    drawFrameAndGraticule(platform, view);
    checkTicks(platform, view, platform.canvas().textLog());
    // Emptied here, not at the next start: what an input allocates it frees,
    // which keeps libFuzzer's leak check for the inputs that do not.
    platform.canvas().clearTextLog();
    return 0;
}

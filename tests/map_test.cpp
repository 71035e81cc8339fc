/*
 * Checks the map display stage by stage: geographic extent, raster size, banner, raster
 * acquisition with its progress bar, graticule, legend, scale bar and final painting. Most tests
 * fill a ViewGeometry by hand, call one stage on a HeadlessPlatform, then read back what was drawn
 * from the canvas, either as single pixels or as the log of drawn texts. Setting the geometry
 * directly lets a drawing stage be tested without the stages that normally run before it. Text
 * widths depend on the font currently selected, so a test selects the matching font before it
 * works out an expected position. Stages that can stop the program run inside runHeadless, whose
 * result tells whether they did.
 */
#include "map/map.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "landcover/land_cover_classes.h"
#include "landcover/tile_reader.h"
#include "map/fonts.h"
#include "platform/canvas.h"
#include "platform/headless_platform.h"
#include "support/screen_colour.h"
#include "support/test_view.h"
#include "support/tile_writer.h"

namespace veldan {
namespace {

constexpr QRgb white = 0xFFFFFFFF;
constexpr QRgb black = 0xFF000000;

using test::screen;

// A view for a map of N = 400 at origin (60, 55) on an 800 x 600 screen.
ViewGeometry smallMapView() {
    // Holds only sizes and origin, no centre or corner coordinates, so a test sets those itself
    // when its stage needs them. The map covers x 60 to 459 and y 55 to 454, which is where the
    // pixel numbers in the tests below come from.
    ViewGeometry view;
    view.screenWidth = 800;
    view.screenHeight = 600;
    view.rasterSize = 400;
    view.mapOriginX = 60;
    view.mapOriginY = 55;
    view.displayLength = 1000;
    return view;
}

// Returns the first match when a text was drawn more than once, and nullptr when it was not drawn.
// The pointer refers into log, so a caller that reads through it has to keep the vector in a local
// variable; passing a temporary is only good for a nullptr comparison in the same expression.
const DrawnText* findText(const std::vector<DrawnText>& log, const std::string& text) {
    for (const DrawnText& t : log)
        if (t.text == text) return &t;
    return nullptr;
}

// --- extent ---

struct ExtentCase {
    const char* name;
    double lon, lat;
    std::int32_t length;
    double south, north;
    bool corners;  // near a pole only their being finite is checked here
    double southWestLon, southWestLat, northWestLon, northWestLat, southEastLon, northEastLon;
};

TEST(Extent, EdgesAndCorners) {
    // Works out to 90 - 26.98 = 63.02 degrees. With the centre at 85 N, half the length would only
    // have reached 85 - 13.49 = 71.51, so the two over-the-pole cases tell the full-length rule
    // from the ordinary one.
    const double polarSpan = 90.0 - 3000.0 / 111.2;
    // The ordinary edges lie half the length from the centre at 111.2 km a degree: 500 / 111.2 =
    // 4.4964, giving 45.5036 and 54.4964 for 50 N. The corner latitudes are lower than the edge in
    // the first case (45.324 and 54.250) because the edge value belongs to the middle of the row.
    const ExtentCase cases[] = {
        {"centre 10 E 50 N, 1000 km", 10.0, 50.0, 1000, 45.5036, 54.4964, true, 3.598, 45.324, 2.289, 54.250, 16.402,
         17.711},
        // West longitudes numerically greater than the east ones.
        {"across the 180th meridian", 179.5, 0.0, 200, -0.8993, 0.8993, true, 178.601, -0.8992, 178.601, 0.8992,
         -179.601, -179.601},
        // The north edge stops at the pole, the south edge a full length away.
        {"over the north pole", 0.0, 85.0, 3000, polarSpan, 90.0, false, 0, 0, 0, 0, 0, 0},
        {"over the south pole", 0.0, -85.0, 3000, -90.0, -polarSpan, false, 0, 0, 0, 0, 0, 0},
        {"centre on the pole", 20.0, 90.0, 1000, 90.0 - 1000.0 / 111.2, 90.0, false, 0, 0, 0, 0, 0, 0},
    };
    for (const ExtentCase& c : cases) {
        SCOPED_TRACE(c.name);
        ViewGeometry view;
        view.centreLon = c.lon;
        view.centreLat = c.lat;
        view.displayLength = c.length;
        // Centre and length are the only inputs set here, so the extent must not come to depend on
        // the raster size or the screen.
        computeExtent(view);
        EXPECT_NEAR(view.southEdge, c.south, 1e-4);
        EXPECT_NEAR(view.northEdge, c.north, 1e-4);
        const double corners[] = {view.southWestLon, view.southWestLat, view.northWestLon,
                                  view.northWestLat, view.southEastLon, view.northEastLon};
        for (double v : corners) EXPECT_TRUE(std::isfinite(v));
        // The polar cases carry zeros in their corner columns, and this keeps those from being
        // compared.
        if (!c.corners) continue;
        EXPECT_NEAR(view.southWestLon, c.southWestLon, 1e-3);
        EXPECT_NEAR(view.southWestLat, c.southWestLat, 1e-3);
        EXPECT_NEAR(view.northWestLon, c.northWestLon, 1e-3);
        EXPECT_NEAR(view.northWestLat, c.northWestLat, 1e-3);
        EXPECT_NEAR(view.southEastLon, c.southEastLon, 1e-3);
        EXPECT_NEAR(view.northEastLon, c.northEastLon, 1e-3);
    }
}

TEST(Extent, PolarEdgeRowsCrossThePole) {
    // The row on the pole runs along the meridians 90 degrees either side of
    // the centre, half the length down from the pole.
    ViewGeometry view;
    view.centreLon = 10.0;
    view.centreLat = 85.0;
    view.displayLength = 3000;
    computeExtent(view);
    // Compared exactly, since the edge has to stop on the pole itself and not merely come close to
    // it.
    EXPECT_EQ(view.northEdge, 90.0);
    // Traced for a centre of 10 E: 10 - 90 = -80 and 10 + 90 = 100. The corner latitude is 90 -
    // 13.49 = 76.51, well below the 90 of northEdge, so the edge and its corners must not be
    // treated as one latitude.
    EXPECT_NEAR(view.northWestLon, -80.0, 1e-3);
    EXPECT_NEAR(view.northEastLon, 100.0, 1e-3);
    EXPECT_NEAR(view.northWestLat, 90.0 - 1500.0 / 111.2, 1e-4);
}

TEST(Extent, RasterSizeAndOriginFollowTheWidth) {
    struct Case {
        std::int16_t width;
        std::int32_t length;
        std::int16_t n, x, y;
        double kmPerPixel;
    };
    // 800 and 801 sit on either side of the switch: 800 is the last width with a raster of 400,
    // and 801 already gets 550 and a different origin. The scale is the length over the raster
    // size, 3000 / 400 = 7.5 km a pixel.
    const Case cases[] = {
        {800, 3000, 400, 60, 55, 7.5},
        {801, 3000, 550, 80, 65, 3000.0 / 550.0},
        {1024, 1000, 550, 80, 65, 1000.0 / 550.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        ViewGeometry view;
        view.screenWidth = c.width;
        view.displayLength = c.length;
        chooseRasterSize(view);
        EXPECT_EQ(view.rasterSize, c.n);
        EXPECT_EQ(view.mapOriginX, c.x);
        EXPECT_EQ(view.mapOriginY, c.y);
        EXPECT_DOUBLE_EQ(view.kmPerPixel, c.kmPerPixel);
    }
}

// --- banner ---

TEST(Banner, TitleCentredAndVersionLineEndsTwentyFivePixelsFromTheEdge) {
    HeadlessPlatform platform(1024, 768);
    ViewGeometry view;
    view.screenWidth = 1024;
    drawBanner(platform, view, " 1.01");
    const std::vector<DrawnText> log = platform.canvas().textLog();
    ASSERT_EQ(log.size(), 2u);

    // textWidth measures in the selected font, so each half of the test selects the font its line
    // was drawn in before computing x. Leaving out the second selection would measure the version
    // line in the title font.
    platform.selectFont(titleFontOptions);
    EXPECT_EQ(log[0].text, "VELDAN Viewer");
    EXPECT_EQ(log[0].font, titleFontOptions);
    EXPECT_EQ(log[0].x, 512 - platform.textWidth("VELDAN Viewer") / 2);
    EXPECT_EQ(log[0].y, 1);

    platform.selectFont(textFontOptions);
    const std::string line = std::string("V  1.01") + bannerCredit;
    // Pins the length of the credit too: "V  1.01" has 7 characters, which leaves 14 for
    // bannerCredit.
    EXPECT_EQ(line.size(), 21u);
    EXPECT_EQ(log[1].text, line);
    EXPECT_EQ(log[1].font, textFontOptions);
    EXPECT_EQ(log[1].x, 1024 - platform.textWidth(line) - 25);
    EXPECT_EQ(log[1].y, 5);
}

// --- raster acquisition ---

// A raster of N = 400 over missing tiles (no tile files at all), so that
// every row is quick.
class Acquisition : public testing::Test {
protected:
    // Returns true when the acquisition stopped the program and false when it ran to its end, so
    // tests of a normal run assert false. The view, raster, lookup and status are the fixture's
    // own, which lets a test prepare them beforehand and inspect them afterwards.
    bool acquire() {
        return runHeadless(platform, [&] { acquireRaster(platform, view, *raster, {lookup, *profile, status}); });
    }

    // Declared first so that the working directory is already the temporary one when the other
    // members are built, and remains so until they are gone. Tiles are looked up there, hence an
    // empty directory means missing tiles.
    test::TempWorkingDirectory cwd;
    HeadlessPlatform platform{800, 600};
    ViewGeometry view = test::testView(10.0, 50.0, 20);
    std::unique_ptr<MapRaster> raster = std::make_unique<MapRaster>();
    std::unique_ptr<ProfileBuffer> profile = std::make_unique<ProfileBuffer>();
    LookupState lookup;
    std::int32_t status = 0;
};

TEST_F(Acquisition, TellsEachFinishedRowInOrder) {
    std::vector<int> rows;
    int wrongN = 0;
    ASSERT_FALSE(runHeadless(platform, [&] {
        // The optional fourth member is a callback given the finished row and the row total. It
        // only collects, and the checks follow once the run is over.
        acquireRaster(platform, view, *raster, {lookup, *profile, status, [&](int row, int n) {
                                                    rows.push_back(row);
                                                    wrongN += n != 400;
                                                }});
    }));
    ASSERT_EQ(rows.size(), 400u);
    // Rows are counted from 1, so element k - 1 must hold k. Together with the size check this
    // rules out skipped, repeated and reordered rows.
    for (int k = 1; k <= 400; ++k) ASSERT_EQ(rows[static_cast<std::size_t>(k - 1)], k);
    EXPECT_EQ(wrongN, 0);
}

TEST_F(Acquisition, ProgressDisplayForWidth800) {
    ASSERT_FALSE(acquire());
    const Canvas& canvas = platform.canvas();
    const QRgb red = screen(0x0000E0);
    const int y0 = 250;

    // Ticks are 67.5 pixels apart from 50 to 725, halves rounded up: tick 1 is at 117.5, drawn at
    // 118, and tick 3 at 252.5, drawn at 253.
    const int ticks[] = {50, 118, 185, 253, 320, 388, 455, 523, 590, 658, 725};
    for (int k = 0; k <= 10; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(progressTickX(800, k), ticks[k]);
        EXPECT_EQ(canvas.pixel(ticks[k], y0 - 10), black);
        EXPECT_EQ(canvas.pixel(ticks[k], y0 + 10), black);
        // One pixel beyond the end and one pixel to the side must still be background, which fixes
        // the tick at 21 pixels tall and one wide. The side pixel is taken at y0 - 9 because
        // nearer the middle the red bar would cover it.
        EXPECT_EQ(canvas.pixel(ticks[k], y0 - 11), white);
        EXPECT_EQ(canvas.pixel(ticks[k] + 1, y0 - 9), white);
    }
    // The axis under the bar, the bar over it up to the last tick.
    EXPECT_EQ(canvas.pixel(49, y0), white);
    EXPECT_EQ(canvas.pixel(50, y0 - 5), red);
    EXPECT_EQ(canvas.pixel(725, y0 + 5), red);
    EXPECT_EQ(canvas.pixel(726, y0), white);
    // With the red found at y0 - 5 and y0 + 5, this bounds the upper side of the bar; x = 100 lies
    // between two ticks, so no tick can colour the pixel.
    EXPECT_EQ(canvas.pixel(100, y0 - 6), white);

    const std::vector<DrawnText> log = canvas.textLog();
    struct Label {
        const char* text;
        int x;
    };
    // Each x is the tick position less an offset that grows with the label: 50 - 2 for "0", 118 -
    // 5 for the two-digit ones, 725 - 10 for "100 %".
    const Label labels[] = {{"0", 48},   {"10", 113}, {"20", 180}, {"30", 248}, {"40", 315},   {"50", 383},
                            {"60", 450}, {"70", 518}, {"80", 585}, {"90", 653}, {"100 %", 715}};
    for (const Label& l : labels) {
        SCOPED_TRACE(l.text);
        const DrawnText* t = findText(log, l.text);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->x, l.x);
        EXPECT_EQ(t->y, 275);
        EXPECT_EQ(t->font, textFontOptions);
    }
    platform.selectFont(titleFontOptions);
    const DrawnText* title = findText(log, "Reading VELDAN data");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->x, 400 - platform.textWidth("Reading VELDAN data") / 2);
    EXPECT_EQ(title->y, 80);
    const DrawnText* wait = findText(log, "Please wait");
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->x, 400 - platform.textWidth("Please wait") / 2);
    EXPECT_EQ(wait->y, 450);
}

TEST_F(Acquisition, BarEndAfterEachRow) {
    // 1.6875 pixels a row: the halves (every 8th row) round up.
    for (int k = 1; k <= 400; ++k) ASSERT_EQ(progressBarEnd(800, k, 400), 50 + std::lround(k * 1.6875)) << k;
    // Row 8 ends at 50 + 13.5 = 63.5, drawn to 64, and row 400 at 50 + 675 = 725, the last tick.
    // 1.6875 is exact in binary, so the halves really are halves and the rounding in the loop
    // above is not left to chance.
    EXPECT_EQ(progressBarEnd(800, 8, 400), 64);
    EXPECT_EQ(progressBarEnd(800, 400, 400), 725);
}

TEST_F(Acquisition, MissingTilesGiveMissingCellsAndGoOn) {
    status = 999;  // below 1000 never stops
    ASSERT_FALSE(acquire());
    // The starting 999 has been replaced, so the lookup result does reach the caller's variable,
    // and a missing tile is reported there without stopping the run or raising a message.
    EXPECT_EQ(status, lookupCannotOpen);
    // The step is taken over all 400 rows, not over the 399 gaps between them.
    EXPECT_DOUBLE_EQ(view.latStep, (view.northEdge - view.southEdge) / 400);
    for (int row : {1, 200, 400})
        for (int column : {1, 400}) EXPECT_EQ(raster->at(row, column), missingDataCode);
    EXPECT_TRUE(platform.messages().empty());
}

TEST_F(Acquisition, RowsFollowTheTileCodesWestToEast) {
    // West half of the area in a sea tile, east half in a town tile.
    test::writeTile(cwd.path(), 'C', 9, 49, test::uniformCodes(seaCode));
    test::writeTile(cwd.path(), 'C', 10, 49, test::uniformCodes(townCode));
    // Centred on 49.5 N, the 20 km area reaches only about 0.09 degrees north and south and so
    // stays within one row of tiles. On the fixture's 50 N it would straddle a tile edge, and half
    // the rows would need tiles that were not written.
    view = test::testView(10.0, 49.5, 20);
    ASSERT_FALSE(acquire());
    EXPECT_EQ(status, 0);
    for (int row : {1, 400}) {
        EXPECT_EQ(raster->at(row, 1), seaCode);
        // The tile border falls between columns 200 and 201. Those two are left unchecked, so
        // rounding exactly on 10 E cannot decide the test.
        EXPECT_EQ(raster->at(row, 199), seaCode);
        EXPECT_EQ(raster->at(row, 202), townCode);
        EXPECT_EQ(raster->at(row, 400), townCode);
    }
}

TEST_F(Acquisition, TooLongAProfileStopsBeforeTheRowIsCopied) {
    // A marker no lookup has produced. If it is still there after the stop, the failed row was
    // never copied into the raster.
    raster->at(1, 1) = 77;
    view = test::testView(10.0, 50.0, 3100);  // more than any profile is sampled for
    EXPECT_TRUE(acquire());
    ASSERT_EQ(platform.messages().size(), 1u);
    EXPECT_EQ(platform.messages()[0].text, "Error in profile. Length of display area not correct!");
    EXPECT_EQ(platform.messages()[0].caption, "Error");
    EXPECT_EQ(status, 1000);
    EXPECT_EQ(raster->at(1, 1), 77);
}

TEST(BuildMap, ProfileErrorPaintsNoMapAndSavesNoBitmap) {
    test::TempWorkingDirectory cwd;
    HeadlessPlatform platform(800, 600);
    ViewGeometry view = smallMapView();
    view.centreLon = 10.0;
    view.centreLat = 50.0;
    view.displayLength = 3100;
    auto raster = std::make_unique<MapRaster>();
    auto profile = std::make_unique<ProfileBuffer>();
    LookupState lookup;
    std::int32_t status = 0;
    // Runs the whole sequence and not one stage, so it shows that a stop during acquisition also
    // prevents what buildMap does afterwards.
    EXPECT_TRUE(runHeadless(platform, [&] { buildMap(platform, view, *raster, {lookup, *profile, status}, " 1.01"); }));
    // The relative path is resolved in the temporary directory, so a bitmap left by some other run
    // cannot make this fail.
    EXPECT_FALSE(std::filesystem::exists("VELDAN.BMP"));
    // The legend heading serves as the sign that drawing of the map page had begun.
    EXPECT_EQ(findText(platform.canvas().textLog(), "Morphological information"), nullptr);
}

// --- frame and graticule ---

TEST(Graticule, IntervalBounds) {
    struct Case {
        // s is the span of the side in minutes and the other three are tick intervals in minutes.
        // A span of 45.875 - 45.5 degrees is 22.5 minutes, which falls in the band from 17 to 24
        // and gives ticks 3 minutes apart.
        std::int16_t s, left, bottom, top;
    };
    // The cases come in pairs holding the first and last span of a band, so moving a limit by one
    // minute fails a row. Negative spans are valid input and take the smallest interval; a side
    // across the 180th meridian yields one, as its end is numerically less than its start. The
    // sides differ only from 121 to 140 and above 600.
    const Case cases[] = {
        {-37, 1, 1, 1},        {8, 1, 1, 1},           {9, 2, 2, 2},         {16, 2, 2, 2},
        {17, 3, 3, 3},         {24, 3, 3, 3},          {25, 5, 5, 5},        {40, 5, 5, 5},
        {41, 10, 10, 10},      {80, 10, 10, 10},       {81, 15, 15, 15},     {120, 15, 15, 15},
        {121, 30, 15, 15},     {140, 30, 15, 15},      {141, 30, 30, 30},    {240, 30, 30, 30},
        {241, 60, 60, 60},     {480, 60, 60, 60},      {481, 120, 120, 120}, {600, 120, 120, 120},
        {601, 120, 300, 120},  {960, 120, 300, 120},   {961, 120, 300, 300}, {1920, 120, 300, 300},
        {1921, 120, 300, 600}, {21600, 120, 300, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(tickInterval(GraticuleSide::left, c.s), c.left);
        EXPECT_EQ(tickInterval(GraticuleSide::bottom, c.s), c.bottom);
        EXPECT_EQ(tickInterval(GraticuleSide::top, c.s), c.top);
    }
}

struct Tick {
    int at;             // y on the left side, x on the others
    const char* label;  // nullptr for a tick whose label is left out
};

struct SideCase {
    const char* name;
    GraticuleSide side;
    double start, end;
    std::vector<Tick> ticks;
};

// The ticks drawn on one side of a map of N = 400 at (60, 55): labels from
// the text log, tick lines from the pixels.
void expectTicks(const SideCase& c) {
    SCOPED_TRACE(c.name);
    HeadlessPlatform platform(800, 600);
    ViewGeometry view = smallMapView();
    // Keeps the western corners in step with the start argument, which on the bottom and top sides
    // is the longitude of that same corner.
    view.southWestLon = c.start;
    view.northWestLon = c.start;
    platform.selectFont(labelFontOptions);
    drawSideTicks(platform, view, c.side, c.start, c.end);

    const std::vector<DrawnText> log = platform.canvas().textLog();
    std::size_t labels = 0;
    for (const Tick& t : c.ticks) labels += t.label != nullptr;
    // Must hold before the loop, which indexes the log without a further check. It also catches
    // labels that should have been left out but were drawn.
    ASSERT_EQ(log.size(), labels);
    const Canvas& canvas = platform.canvas();
    std::size_t i = 0;
    for (const Tick& t : c.ticks) {
        SCOPED_TRACE(t.at);
        switch (c.side) {
            case GraticuleSide::left:
                // Ticks are 6 pixels long and one wide and point away from the map: x 53 to 58 on
                // the left, y 457 to 462 at the bottom, y 48 to 53 at the top. The white pixels
                // beside them pin both measures.
                EXPECT_EQ(canvas.pixel(58, t.at), black);
                EXPECT_EQ(canvas.pixel(53, t.at), black);
                EXPECT_EQ(canvas.pixel(52, t.at), white);
                EXPECT_EQ(canvas.pixel(55, t.at + 1), white);
                break;
            case GraticuleSide::bottom:
                EXPECT_EQ(canvas.pixel(t.at, 457), black);
                EXPECT_EQ(canvas.pixel(t.at, 462), black);
                EXPECT_EQ(canvas.pixel(t.at, 456), white);
                EXPECT_EQ(canvas.pixel(t.at + 1, 460), white);
                break;
            case GraticuleSide::top:
                EXPECT_EQ(canvas.pixel(t.at, 53), black);
                EXPECT_EQ(canvas.pixel(t.at, 48), black);
                EXPECT_EQ(canvas.pixel(t.at, 54), white);
                EXPECT_EQ(canvas.pixel(t.at + 1, 50), white);
                break;
        }
        // The log index advances only for labelled ticks, so the expected list and the log stay
        // aligned when a label is left out.
        if (t.label == nullptr) continue;
        const DrawnText& drawn = log[i++];
        EXPECT_EQ(drawn.text, t.label);
        const int x = c.side == GraticuleSide::left ? 5 : t.at - 25;
        const int y = c.side == GraticuleSide::left ? t.at - 6 : c.side == GraticuleSide::bottom ? 467 : 32;
        EXPECT_EQ(drawn.x, x);
        EXPECT_EQ(drawn.y, y);
    }
}

TEST(Graticule, Sides) {
    using S = GraticuleSide;
    // Longitudes map to x = 60 + 400 * (lon - start) / (end - start), latitudes to y = 455 - 400 *
    // (lat - start) / (end - start), both rounded. In the first case 45N 33' is 0.05 of 0.375
    // degrees up: 455 - 53.3 = 401.7, so 402. Whole-degree ticks are counted from the corner's
    // degree, not from multiples of the interval: a corner at 45.32 with a step of 2 gives 47, 49,
    // 51.
    const SideCase cases[] = {
        {"first latitude tick after the corner's minute",
         S::left,
         45.5,
         45.875,
         {{402, "45N 33'"},
          {348, "45N 36'"},
          {295, "45N 39'"},
          {242, "45N 42'"},
          {188, "45N 45'"},
          {135, "45N 48'"},
          {82, "45N 51'"}}},
        {"west longitudes, first tick on the corner",
         S::bottom,
         -10.5,
         -9.875,
         {{60, " 10W 30'"},
          {113, " 10W 25'"},
          {167, " 10W 20'"},
          {220, " 10W 15'"},
          {273, " 10W 10'"},
          {327, " 10W 05'"},
          {380, " 10W 00'"},
          {433, "  9W 55'"}}},
        {"first candidate left of the map, bottom",
         S::bottom,
         -10.4875,
         -9.875,
         {{106, " 10W 25'"},
          {161, " 10W 20'"},
          {215, " 10W 15'"},
          {270, " 10W 10'"},
          {324, " 10W 05'"},
          {378, " 10W 00'"},
          {433, "  9W 55'"}}},
        {"first candidate left of the map, top",
         S::top,
         -10.4875,
         -9.875,
         {{106, " 10W 25'"},
          {161, " 10W 20'"},
          {215, " 10W 15'"},
          {270, " 10W 10'"},
          {324, " 10W 05'"},
          {378, " 10W 00'"},
          {433, "  9W 55'"}}},
        {"latitudes across the equator, last on the end",
         S::left,
         -0.25,
         0.25,
         {{388, " 0S 10'"}, {322, " 0S 05'"}, {255, " 0N 00'"}, {188, " 0N 05'"}, {122, " 0N 10'"}, {55, " 0N 15'"}}},
        {"0 degrees first on the bottom reads west",
         S::bottom,
         -0.03125,
         0.5,
         {{84, "  0W 00'"},
          {146, "  0E 05'"},
          {209, "  0E 10'"},
          {272, "  0E 15'"},
          {335, "  0E 20'"},
          {397, "  0E 25'"},
          {460, "  0E 30'"}}},
        {"0 degrees first on the top reads east",
         S::top,
         -0.03125,
         0.5,
         {{84, "  0E 00'"},
          {146, "  0E 05'"},
          {209, "  0E 10'"},
          {272, "  0E 15'"},
          {335, "  0E 20'"},
          {397, "  0E 25'"},
          {460, "  0E 30'"}}},
        {"every 2nd degree counted from the corner's",
         S::left,
         45.3244,
         54.25,
         {{380, "47N 00'"}, {290, "49N 00'"}, {201, "51N 00'"}, {111, "53N 00'"}}},
        {"every 5th degree on the bottom", S::bottom, 3.5981, 16.4019, {{198, "  8E 00'"}, {354, " 13E 00'"}}},
        {"every 2nd degree on the top",
         S::top,
         2.2886,
         17.7114,
         {{104, "  4E 00'"},
          {156, "  6E 00'"},
          {208, "  8E 00'"},
          {260, " 10E 00'"},
          {312, " 12E 00'"},
          {364, " 14E 00'"},
          {416, " 16E 00'"}}},
        {"across the 180th meridian, bottom", S::bottom, 178.625, -179.625, {{60, "178E 38'"}}},
        {"across the 180th meridian, top", S::top, 178.625, -179.625, {{60, "178E 38'"}}},
        // The first tick carried to -180 stays on the corner's side of the
        // meridian, so the side goes on eastwards from it.
        {"first tick carried to 180 W",
         S::bottom,
         -179.995,
         -172.0,
         {{60, "180W 00'"},
          {110, "179W 00'"},
          {160, "178W 00'"},
          {210, "177W 00'"},
          {260, "176W 00'"},
          {310, "175W 00'"},
          {360, "174W 00'"},
          {410, "173W 00'"},
          {460, "172W 00'"}}},
        // A first tick that lies off its side is not drawn, whichever way the
        // side runs (found by the graticule fuzz target).
        {"side running south, first tick below the map", S::left, 7.0037842022729535, 0.0, {}},
        {"side shorter than a minute, first tick past its end", S::bottom, 10.0, 10.01, {}},
        // Across the pole the top side spans 180 degrees: ticks 22 pixels
        // apart under labels some 32 wide. Each label that would overlap the
        // last one drawn is left out, its tick kept.
        {"labels over the one before left out, ticks kept",
         S::top,
         -80.0,
         100.0,
         {{60, " 80W 00'"},
          {82, nullptr},
          {104, " 60W 00'"},
          {127, nullptr},
          {149, " 40W 00'"},
          {171, nullptr},
          {193, " 20W 00'"},
          {216, nullptr},
          {238, "  0E 00'"},
          {260, nullptr},
          {282, " 20E 00'"},
          {304, nullptr},
          {327, " 40E 00'"},
          {349, nullptr},
          {371, " 60E 00'"},
          {393, nullptr},
          {416, " 80E 00'"},
          {438, nullptr},
          {460, "100E 00'"}}},
    };
    for (const SideCase& c : cases) expectTicks(c);
}

// Labels whose boxes only touch are both kept; one pixel of overlap leaves
// the later one out. The spacing is made from the labels' own width, so the
// test holds for whatever font stands in.
TEST(Graticule, LabelsThatTouchAreKept) {
    // Repeats the label layout of the bottom side, the degrees padded to three places, so that
    // expected texts and measured widths refer to the same strings.
    auto name = [](int lon) {
        char text[16];
        std::snprintf(text, sizeof text, "%3dE 00'", lon);
        return std::string(text);
    };
    HeadlessPlatform probe(800, 600);
    probe.selectFont(labelFontOptions);
    const int w = probe.textWidth(name(10));
    // The second spacing is w - 1 and is divided by below, so it has to stay above zero.
    ASSERT_GT(w, 2);
    // One spacing can only make every pair of neighbours touch exactly if their labels are equally
    // wide.
    for (int lon = 15; lon <= 90; lon += 5) ASSERT_EQ(probe.textWidth(name(lon)), w) << lon;

    // At w each box starts where the one before it ends. At w - 1 it starts one pixel inside it.
    for (const int spacing : {w, w - 1}) {
        SCOPED_TRACE(spacing);
        HeadlessPlatform platform(800, 600);
        platform.selectFont(labelFontOptions);
        ViewGeometry view = smallMapView();
        view.southWestLon = 10.0;
        // Past 16 degrees the bottom has a tick every 5 degrees; a side of
        // 400 pixels over 2000/spacing degrees puts them `spacing` apart,
        // the first on 15E (one after the corner's minute).
        drawSideTicks(platform, view, GraticuleSide::bottom, 10.0, 10.0 + 2000.0 / spacing);
        std::vector<std::string> expected;
        for (int k = 1; k * spacing <= 400; ++k) {
            EXPECT_EQ(platform.canvas().pixel(60 + k * spacing, 460), black) << k;
            // With a spacing of w - 1, 20E overlaps 15E and is dropped; 25E is then 2(w - 1)
            // pixels from the last label drawn and fits again. So the odd k remain, while the tick
            // of each k is still expected by the pixel check above.
            if (spacing == w || k % 2 == 1) expected.push_back(name(10 + 5 * k));
        }
        std::vector<std::string> texts;
        for (const DrawnText& t : platform.canvas().textLog()) texts.push_back(t.text);
        EXPECT_EQ(texts, expected);
    }
}

TEST(Graticule, FrameAndAllThreeSides) {
    HeadlessPlatform platform(800, 600);
    ViewGeometry view = smallMapView();
    view.southWestLat = 45.3244;
    view.northWestLat = 54.25;
    view.southWestLon = 3.5981;
    view.southEastLon = 16.4019;
    view.northWestLon = 2.2886;
    view.northEastLon = 17.7114;
    drawFrameAndGraticule(platform, view);

    const Canvas& canvas = platform.canvas();
    // The four corners and the middle of each side. The frame runs 2 pixels outside the map area,
    // from 60 - 2 = 58 to 460 + 2 = 462 across and from 53 to 457 down, leaving the white gap
    // checked below.
    const int frame[][2] = {{58, 53}, {58, 457}, {462, 457}, {462, 53}, {58, 255}, {260, 457}, {462, 255}, {260, 53}};
    for (const auto& p : frame) EXPECT_EQ(canvas.pixel(p[0], p[1]), black) << p[0] << "," << p[1];
    EXPECT_EQ(canvas.pixel(59, 54), white);
    EXPECT_EQ(canvas.pixel(463, 255), white);

    const std::vector<DrawnText> log = canvas.textLog();
    // Four labels on the left, two at the bottom and seven at the top, logged in that order.
    // Drawing the sides in another order would fail the comparison even if the picture were the
    // same.
    ASSERT_EQ(log.size(), 4u + 2u + 7u);
    const char* order[] = {"47N 00'",  "49N 00'",  "51N 00'",  "53N 00'",  "  8E 00'", " 13E 00'", "  4E 00'",
                           "  6E 00'", "  8E 00'", " 10E 00'", " 12E 00'", " 14E 00'", " 16E 00'"};
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].text, order[i]);
        EXPECT_EQ(log[i].font, labelFontOptions);
    }
}

// --- legend, scale bar, painting ---

struct LegendCase {
    std::int16_t width, height;
    int spacing;
    bool largeBoxes;
};

TEST(Legend, RowsAndBoxesByScreenHeight) {
    // Compared character for character with the drawn text, and in the same order as the fills
    // below, so the two arrays must be changed together.
    const char* labels[] = {"Missing data",     "Sea",  "Inland water",        "Land",
                            "Costal area",      "Town", "Town / inland water", "Town / Costal area",
                            "Town/Costal/Water"};
    const Colour fills[] = {0xC0C0C0, 0xFF4040, 0xFC8080, 0x0060A0, 0x00D000, 0x2020F0, 0x8080F0, 0x0000E0, 0x0080FF};
    // 800 x 600 is the largest screen with small boxes. 801 x 601 already has large ones but keeps
    // the spacing of 20, so box size and row spacing are separate decisions.
    const LegendCase cases[] = {{800, 600, 20, false}, {801, 601, 20, true}, {1024, 768, 30, true}};
    for (const LegendCase& c : cases) {
        SCOPED_TRACE(c.height);
        HeadlessPlatform platform(c.width, c.height);
        EXPECT_EQ(legendRowSpacing(c.height), c.spacing);
        ViewGeometry view;
        view.screenWidth = c.width;
        view.screenHeight = c.height;
        const int end = drawLegend(platform, view);
        // The returned y is where the scale bar takes over: 100 + 13 * 20 = 360 for a height of
        // 600 and 490 for 768. It lies below the ninth row, which starts at 100 + 9 * s.
        EXPECT_EQ(end, 100 + 13 * c.spacing);

        const std::vector<DrawnText> log = platform.canvas().textLog();
        ASSERT_EQ(log.size(), 10u);
        EXPECT_EQ(log[0].text, "Morphological information");
        EXPECT_EQ(log[0].x, c.width - 210);
        EXPECT_EQ(log[0].y, 100);

        const int w = c.width;
        const Canvas& canvas = platform.canvas();
        for (int row = 0; row < 9; ++row) {
            SCOPED_TRACE(labels[row]);
            const int y = 100 + (row + 1) * c.spacing;
            EXPECT_EQ(log[row + 1].text, labels[row]);
            EXPECT_EQ(log[row + 1].x, w - 210);
            EXPECT_EQ(log[row + 1].y, y);
            EXPECT_EQ(log[row + 1].colour, 0u);
            EXPECT_EQ(log[row + 1].font, textFontOptions);

            const QRgb fill = screen(fills[row]);
            // Outline corners, the white ring inside them, the fill's corners.
            const int left = c.largeBoxes ? w - 50 : w - 40;
            const int right = c.largeBoxes ? w - 30 : w - 25;
            const int top = c.largeBoxes ? y - 2 : y;
            const int bottom = c.largeBoxes ? y + 18 : y + 15;
            EXPECT_EQ(canvas.pixel(left, top), black);
            EXPECT_EQ(canvas.pixel(right, bottom), black);
            EXPECT_EQ(canvas.pixel(right, top), black);
            EXPECT_EQ(canvas.pixel(left, bottom), black);
            EXPECT_EQ(canvas.pixel(left - 1, top), white);
            // At a spacing of 20 the large boxes of two rows share a line.
            EXPECT_EQ(canvas.pixel(right + 1, bottom), white);
            EXPECT_EQ(canvas.pixel(left + 1, top + 1), white);
            EXPECT_EQ(canvas.pixel(right - 1, bottom - 1), white);
            EXPECT_EQ(canvas.pixel(left + 2, top + 2), fill);
            EXPECT_EQ(canvas.pixel(right - 2, bottom - 2), fill);
            EXPECT_EQ(canvas.pixel((left + right) / 2, (top + bottom) / 2), fill);
        }
    }
}

TEST(ScaleBar, Steps) {
    // Lengths go down to the nearest 1, 2 or 5 times a power of ten, so 499 gives 200 and 999
    // gives 500. Below 5 they are returned unchanged, which is why 3 and 4 map to themselves and 0
    // stays 0.
    const std::int32_t cases[][2] = {{0, 0},     {3, 3},     {4, 4},     {5, 5},       {9, 5},
                                     {10, 10},   {19, 10},   {20, 20},   {49, 20},     {50, 50},
                                     {99, 50},   {100, 100}, {199, 100}, {200, 200},   {499, 200},
                                     {500, 500}, {775, 500}, {999, 500}, {1000, 1000}, {1985, 1000}};
    for (const auto& c : cases) EXPECT_EQ(scaleLength(c[0]), c[1]) << c[0];
}

struct ScaleCase {
    const char* name;
    std::int16_t width, height, n, originX;
    std::int32_t length;
    const char* number;
    int left, right, captionY;
};

TEST(ScaleBar, CaptionAndBar) {
    // The bar is as long as its number at the map's scale: 500 km at 1000 / 400 = 2.5 km a pixel
    // is 200 pixels, 520 to 720. In the last case 3 km at 0.01 km a pixel is 300, 470 to 770. For
    // the 801 screen the bar starts at the legend column, 801 - 210 = 591, instead of at its
    // centred place.
    const ScaleCase cases[] = {
        {"800 wide, 1000 km", 800, 600, 400, 60, 1000, "  500", 520, 720, 390},
        {"1024 wide, 3000 km", 1024, 768, 550, 80, 3000, " 1000", 726, 909, 530},
        // The centred bar would start right of the legend column.
        {"801 wide", 801, 601, 550, 80, 3000, "  500", 591, 683, 390},
        {"raw length below 5", 800, 600, 400, 60, 4, "    3", 470, 770, 390},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessPlatform platform(c.width, c.height);
        ViewGeometry view;
        view.screenWidth = c.width;
        view.screenHeight = c.height;
        view.rasterSize = c.n;
        view.mapOriginX = c.originX;
        // kmPerPixel is left unset, so the bar's scale has to come from displayLength and
        // rasterSize.
        view.displayLength = c.length;
        platform.selectFont(textFontOptions);
        const int s = legendRowSpacing(c.height);
        drawScaleBar(platform, view, 100 + 13 * s);

        const std::vector<DrawnText> log = platform.canvas().textLog();
        ASSERT_EQ(log.size(), 3u);
        // The caption is centred by the width of a fixed sample text, so its start does not shift
        // with the number shown. The centre lies between the map's right edge and a 20 pixel
        // margin: (800 + 460 - 20) / 2 = 620, also the middle of the bar from 520 to 720.
        const int captionX = (c.width + c.originX + c.n - 20) / 2 - platform.textWidth("Scale for 2222 km") / 2;
        EXPECT_EQ(log[0].text, "Scale for ");
        EXPECT_EQ(log[0].x, captionX);
        EXPECT_EQ(log[0].y, c.captionY);
        EXPECT_EQ(log[1].text, c.number);
        EXPECT_EQ(log[1].x, captionX + platform.textWidth("Scale for "));
        EXPECT_EQ(log[2].text, " km");

        const Canvas& canvas = platform.canvas();
        // The bar lies one legend row below its caption. The caption is expected s + 10 below the
        // legend's end: 360 + 30 = 390 and 490 + 40 = 530.
        const int y = c.captionY + s;
        EXPECT_EQ(canvas.pixel(c.left, y), black);
        EXPECT_EQ(canvas.pixel((c.left + c.right) / 2, y), black);
        EXPECT_EQ(canvas.pixel(c.right, y), black);
        EXPECT_EQ(canvas.pixel(c.left - 1, y), white);
        EXPECT_EQ(canvas.pixel(c.right + 1, y), white);
        for (int x : {c.left, c.right}) {
            EXPECT_EQ(canvas.pixel(x, y - 5), black);
            EXPECT_EQ(canvas.pixel(x, y + 5), black);
            EXPECT_EQ(canvas.pixel(x, y - 6), white);
            EXPECT_EQ(canvas.pixel(x, y + 6), white);
        }
        EXPECT_EQ(canvas.pixel(c.left + 1, y - 1), white);
    }
}

TEST(Painting, EveryCodeOnePixel) {
    HeadlessPlatform platform(800, 600);
    const ViewGeometry view = smallMapView();
    auto raster = std::make_unique<MapRaster>();  // land everywhere else

    struct Cell {
        int row, column;
        LandCoverClass code;
        Colour shown;
    };
    const Colour grey = 0xC0C0C0, brown = 0x0060A0, blue = 0xFF4040, lightBlue = 0xFC8080, red = 0x2020F0,
                 orange = 0x0080FF;
    // The order of the cells matters. A code without a colour of its own takes that of the cell
    // painted before it, so 3 shows blue only because 1 precedes it, and moving a row here changes
    // what its neighbour must show. The 5 in row 2 proves that the colour also carries over from
    // column 400 to the next row.
    const Cell cells[] = {
        {1, 1, missingDataCode, grey},
        {1, 2, -1, grey},
        {1, 3, 0, brown},
        {1, 4, 1, blue},
        {1, 5, 3, blue},  // no colour of its own: the sea before it
        {1, 6, 2, lightBlue},
        {1, 7, 4, 0x00D000},
        {1, 8, 6, red},  // painted as town
        {1, 9, 8, red},
        {1, 10, 10, 0x8080F0},
        {1, 11, 12, 0x0000E0},
        {1, 12, 14, orange},
        {1, 13, 15, orange},
        {1, 14, 13, orange},
        {1, 15, 16, orange},
        {1, 16, -32768, grey},
        {1, 17, 0, brown},
        {1, 400, 2, lightBlue},
        {2, 1, 5, lightBlue},  // the last column of the row above
        {400, 400, 1, blue},
    };
    for (const Cell& c : cells) raster->at(c.row, c.column) = c.code;
    paintRaster(platform, view, *raster);

    const Canvas& canvas = platform.canvas();
    for (const Cell& c : cells)
        EXPECT_EQ(canvas.pixel(59 + c.column, 54 + c.row), screen(c.shown)) << c.row << "," << c.column;
    // Raster indices start at 1, so cell (1, 1) is pixel (60, 55) and (400, 400) is (459, 454).
    // These four pixels lie just outside and must stay untouched.
    EXPECT_EQ(canvas.pixel(59, 55), white);
    EXPECT_EQ(canvas.pixel(460, 55), white);
    EXPECT_EQ(canvas.pixel(60, 54), white);
    EXPECT_EQ(canvas.pixel(60, 455), white);
    // Painting has to leave the drawing colour at black, not at that of the last cell.
    EXPECT_EQ(canvas.drawColour(), 0u);
}

TEST(Painting, OddCodeFirstTakesTheScaleBarsBlack) {
    HeadlessPlatform platform(800, 600);
    const ViewGeometry view = smallMapView();
    auto raster = std::make_unique<MapRaster>();
    raster->at(1, 1) = 3;
    raster->at(1, 2) = 7;
    // The calls must keep this order: the legend's end places the scale bar, and the colour left
    // by the scale bar is what the first cell picks up.
    const int legendEnd = drawLegend(platform, view);
    drawScaleBar(platform, view, legendEnd);
    paintRaster(platform, view, *raster);
    EXPECT_EQ(platform.canvas().pixel(60, 55), black);
    // 7 has no colour either, so black carries on through a second cell. It ends at the third,
    // which is land by default and sets its own.
    EXPECT_EQ(platform.canvas().pixel(61, 55), black);
    EXPECT_EQ(platform.canvas().pixel(62, 55), screen(0x0060A0));
}

}  // namespace
}  // namespace veldan

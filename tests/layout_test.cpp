// The large layout: its geometry on the screens people use, the extent's
// caption, the area of each class, the layout's menu item and its record,
// and the two save items of the Screen menu.
#include <gdal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/menus.h"
#include "app/place_names.h"
#include "app/settings.h"
#include "export/map_geotiff.h"
#include "gdal/class_geotiff.h"
#include "geo/great_circle.h"
#include "geo/sphere.h"
#include "input/data_input_template.h"
#include "input/go_to_dialog.h"
#include "landcover/land_cover_classes.h"
#include "landcover/profile.h"
#include "map/fonts.h"
#include "map/map.h"
#include "platform/canvas.h"
#include "platform/dialog_window.h"
#include "platform/headless_platform.h"
#include "platform/qt_platform.h"
#include "support/files.h"
#include "support/modal.h"
#include "support/test_view.h"
#include "support/tile_writer.h"
#include "veldan_render/render_arguments.h"
#include "veldan_render/render_map.h"

namespace veldan {
namespace {

namespace fs = std::filesystem;

using test::readText;

// Box corners are inclusive, so the last column allowed is width - 1: on a screen 800 wide x2 may
// be 799 and not 800. The last two comparisons turn down a reversed box, which could otherwise
// pass the edge tests while covering nothing.
bool inside(const PixelBox& b, int width, int height) {
    return b.x1 >= 0 && b.y1 >= 0 && b.x2 < width && b.y2 < height && b.x1 <= b.x2 && b.y1 <= b.y2;
}

// Both boxes count their end pixels, hence <= throughout: boxes that share one column already
// overlap, while one ending at x 100 and another starting at 101 do not. The result is only
// meaningful for boxes whose corners are in order, which inside() checks first in the geometry
// tests.
bool overlap(const PixelBox& a, const PixelBox& b) {
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

// Builds a completed view of the square large map. A test that wants the rectangle sets fillScreen
// on the result and calls completeView again, because the derived fields still describe the square
// until then.
ViewGeometry largeView(double lon, double lat, std::int32_t km, int width, int height) {
    ViewGeometry view;
    view.layout = MapLayout::large;
    view.screenWidth = static_cast<std::int16_t>(width);
    view.screenHeight = static_cast<std::int16_t>(height);
    view.centreLon = lon;
    view.centreLat = lat;
    view.displayLength = km;
    // Comes last because it derives the raster size, the map's origin, the edges and the cell size
    // from the fields set above; a field changed afterwards has no effect on them until the view
    // is completed again.
    completeView(view);
    return view;
}

// --- geometry ---

TEST(LargeLayout, FillsEachScreenWithoutOverlap) {
    // Checks the square map's size on a range of screens, then the boxes around it as relations to
    // one another rather than as fixed coordinates, so a shifted box fails only when it leaves the
    // screen or meets a neighbour.
    struct Case {
        int width, height, requested;
        int n;  // by the height left under the map or the width left of the legend's column
    };
    // The sizes agree with the smaller of height - 165 and width - 400, held between 400 and 4000.
    // At 1024 by 768 that is min(603, 624) = 603, limited by the height; at 4096 by 4096 it is
    // min(3931, 3696) = 3696, limited by the width. At 776 by 576 the width would leave 376, so
    // the lower bound applies.
    const Case cases[] = {
        {776, 576, 0, 400},  // the smallest window: never below 400
        {800, 600, 0, 400},    {1024, 768, 0, 603},   {1280, 1024, 0, 859},  {1920, 1080, 0, 915},
        {2560, 1600, 0, 1435}, {4096, 4096, 0, 3696}, {8000, 8000, 0, 4000},  // never above 4000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The requested size is 0 in each of these cases, which leaves the choice to the screen;
        // AGivenRasterFitsTheScreenMadeForIt covers a size asked for.
        const LargeLayout l = largeLayout(c.width, c.height, c.requested);
        EXPECT_EQ(l.rasterSize, c.n);
        // Drawing outside the screen would lose part of a box, so the four are tested one by one
        // and a failure prints the corners of the one at fault.
        for (const PixelBox* box : {&l.frame, &l.caption, &l.legend, &l.scaleBar})
            EXPECT_TRUE(inside(*box, c.width, c.height))
                << box->x1 << "," << box->y1 << " " << box->x2 << "," << box->y2;
        // The map's own cells lie inside its frame, the caption under it.
        EXPECT_LE(l.frame.x1, l.originX - 2);
        // At least two pixels are kept between the cells and the frame's outer edge on this side
        // as on the left, so the frame's line cannot cover the outermost columns of the map.
        EXPECT_GE(l.frame.x2, l.originX + l.rasterSize + 2);
        EXPECT_GE(l.caption.y1, l.frame.y2);
        // The map with its caption stands left and the legend with its scale bar stands right, so
        // the four pairs across the two columns are tested here and the pair within each column
        // just below.
        for (const PixelBox* left : {&l.frame, &l.caption})
            for (const PixelBox* right : {&l.legend, &l.scaleBar}) EXPECT_FALSE(overlap(*left, *right));
        EXPECT_FALSE(overlap(l.frame, l.caption));
        EXPECT_FALSE(overlap(l.legend, l.scaleBar));
        // Beside the cursor panel's band (4 to 5 times the map's top) where
        // there is room, as on a screen of 1600 at twice the scale.
        if (c.height >= 760) EXPECT_FALSE(overlap(l.legend, {0, 4 * l.originY, c.width - 1, 5 * l.originY}));
        // A share is written 18 pixels under its class's name, as
        // EachClassShowsItsOwnAreaUnderItsOwnName looks it up. Rows 34 apart therefore leave 16
        // pixels before the next name begins.
        EXPECT_GE(l.legendRowSpacing, 34) << "a share over the next row's name";
    }
}

// The rectangle uses both dimensions that the square has to choose between. The same arithmetic
// gives rows = height - 165 and columns = width - 400, so 1920 by 1080 holds 915 rows of 1520
// cells where the square stops at 915 by 915.
TEST(LargeLayout, ARectangleFillsTheWindowBesideItsLegend) {
    struct Case {
        int width, height;
        int rows, columns;
    };
    // The table holds screens limited either way: 1920 by 1080 gives more columns than rows, 1080
    // by 1920 more rows than columns, and 1024 by 768 is close to square. The length belongs to
    // the shorter side, so both orientations are needed to catch rows and columns being exchanged.
    const Case cases[] = {
        {800, 600, 435, 400},    {1024, 768, 603, 624},   {1200, 800, 635, 800},
        {1920, 1080, 915, 1520}, {1080, 1920, 1755, 680}, {4096, 4096, 3931, 3696},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const LargeLayout l = largeRectangle(c.width, c.height);
        // For a rectangle rasterSize is the number of rows and columns the number of cells in a
        // row. Code that takes rasterSize for the width works on the square map and goes wrong
        // here.
        EXPECT_EQ(l.rasterSize, c.rows);
        EXPECT_EQ(l.columns, c.columns);
        for (const PixelBox* box : {&l.frame, &l.caption, &l.legend, &l.scaleBar})
            EXPECT_TRUE(inside(*box, c.width, c.height))
                << box->x1 << "," << box->y1 << " " << box->x2 << "," << box->y2;
        EXPECT_GE(l.frame.x2, l.originX + l.columns + 2);
        EXPECT_GE(l.frame.y2, l.originY + l.rasterSize + 2);
        EXPECT_GE(l.caption.y1, l.frame.y2);
        for (const PixelBox* left : {&l.frame, &l.caption})
            for (const PixelBox* right : {&l.legend, &l.scaleBar}) EXPECT_FALSE(overlap(*left, *right));
        EXPECT_FALSE(overlap(l.legend, l.scaleBar));
        // The screen made for it holds just that rectangle.
        int width = 0, height = 0;
        // Works the other way round, from cells to a screen. Its width may not exceed that of the
        // window the rectangle came from, or the legend's column would have been given more room
        // than the layout needs.
        largeScreenFor(l.rasterSize, l.columns, width, height);
        EXPECT_LE(width, c.width);
        EXPECT_LE(height, std::max(c.height, height));

        // Cells square in km, the length across the shorter side.
        ViewGeometry view = largeView(12.5, 55.6, 200, c.width, c.height);
        // largeView has already completed this view as a square. Setting the flag alone changes
        // none of the derived fields, so completeView has to run again before the checks that
        // follow.
        view.fillScreen = true;
        completeView(view);
        EXPECT_EQ(view.rasterSize, c.rows);
        EXPECT_EQ(mapColumns(view), c.columns);
        // The 200 km lie across the shorter side. On 1920 by 1080 a cell is 200 / 915 = 0.2186 km,
        // so the map is 200 km from north to south and 1520 * 0.2186 = 332 km from west to east.
        EXPECT_DOUBLE_EQ(view.kmPerPixel, 200.0 / std::min(c.rows, c.columns));
        EXPECT_DOUBLE_EQ(std::min(mapAcrossKm(view), mapDownKm(view)), 200.0);
        // The step between rows is kept in degrees and the step along a row in km. Converted to
        // the same unit they must agree, or shapes would be stretched; the small tolerance covers
        // the rounding of the conversion.
        EXPECT_NEAR(view.latStep * kmPerDegree, view.kmPerPixel, 1e-9);
    }
}

// The rows of a rectangle are profiles from its west to its east edge; the
// longest the sampler takes is 3080 km, and no side passes the dialog's 3000.
TEST(LargeLayout, ARectanglesLengthKeepsEachSideWithinTheLongestMapSide) {
    // asked is the length put into the view and drawn the one left after completion. They differ
    // when the longer side would pass 3000 km.
    struct Case {
        int width, height;
        std::int32_t asked, drawn;
    };
    // The limit is 3000 times the shorter side over the longer, rounded down to whole km. For 915
    // by 1520 cells that is 3000 * 915 / 1520 = 1805.9, so 1805 passes unchanged and 1806 is cut
    // to 1805. For 1755 by 680 it is 3000 * 680 / 1755 = 1162.4, so 1162.
    const Case cases[] = {
        {1920, 1080, 1700, 1700}, {1920, 1080, 1805, 1805},  // 915 by 1520: at the limit, 2998 km across
        {1920, 1080, 1806, 1805}, {1920, 1080, 3000, 1805},  // beyond it
        {2560, 1080, 2000, 1270}, {1080, 1920, 1162, 1162},  // tall: the length across, 2999 km down
        {1080, 1920, 3000, 1162}, {1024, 768, 3000, 2899},   // 603 by 624: 3104 km across would be refused
        {800, 600, 3000, 2758},   {4096, 4096, 3000, 2820},  // 3931 by 3696
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + std::to_string(c.asked));
        ViewGeometry view = largeView(11.0, 52.0, c.asked, c.width, c.height);
        view.fillScreen = true;
        // Completing the view writes the shortened length back into displayLength, so whatever
        // reads the view later, such as the caption or the menu tool's output, sees the length
        // actually drawn.
        completeView(view);
        EXPECT_EQ(view.displayLength, c.drawn);
        // Ties completeView to longestLengthFor: a length under the limit is left alone and a
        // longer one becomes exactly the limit. The zoom and Go to paths rely on the same rule.
        EXPECT_EQ(view.displayLength, std::min(c.asked, longestLengthFor(view)));
        EXPECT_LE(std::max(mapAcrossKm(view), mapDownKm(view)), 3000.0);
        const double ratio = static_cast<double>(std::max<int>(view.rasterSize, view.rasterColumns)) /
                             std::min<int>(view.rasterSize, view.rasterColumns);
        // Guards against cutting too much. One km more must break the limit: for 915 by 1520 cells
        // the ratio is 1.6612, and 1806 * 1.6612 = 3000.1 is just over 3000.
        if (c.drawn < c.asked) EXPECT_GT((c.drawn + 1) * ratio, 3000.0) << "cut no shorter than it must be";
        // The cell size has to follow from the shortened length. If it kept the one asked for, the
        // map would still span more than 3000 km while its length claimed otherwise.
        EXPECT_DOUBLE_EQ(view.kmPerPixel, static_cast<double>(c.drawn) / std::min(view.rasterSize, view.rasterColumns));
        double longestRow = 0.0;
        // Measures the rows as the sampler gets them, by the great circle between their two ends,
        // instead of trusting the planar width. The longest must equal that width to within a
        // millimetre (1e-6 km) and stay under what a profile can hold.
        for (const ProfileEnds& e : rowEnds(view, view.rasterSize))
            longestRow = std::max(longestRow, greatCircleKm(e.lon1, e.lat1, e.lon2, e.lat2));
        EXPECT_NEAR(longestRow, mapAcrossKm(view), 1e-6);
        EXPECT_LE(longestRow, 3080.0);
        // Completed again (a redraw of the same map), it stays as it is.
        completeView(view);
        // Cutting must settle in one pass. If a second completion shortened the length again, a
        // map would shrink with each redraw although nobody changed it.
        EXPECT_EQ(view.displayLength, c.drawn);

        // The square large map and the classic one keep the length asked for.
        EXPECT_EQ(largeView(11.0, 52.0, c.asked, c.width, c.height).displayLength, c.asked);
        EXPECT_EQ(
            test::testView(11.0, 52.0, c.asked, static_cast<std::int16_t>(c.width), static_cast<std::int16_t>(c.height))
                .displayLength,
            c.asked);
    }
    // Cells given: the most unequal rectangles, and a square one.
    EXPECT_EQ(longestLengthFor(4000, 400), 300);
    EXPECT_EQ(longestLengthFor(400, 4000), 300);
    EXPECT_EQ(longestLengthFor(1000, 1000), 3000);
}

// Checks that largeScreenFor and largeLayout are inverses at both ends of the permitted range, 400
// and 4000, and at two sizes between. The render tool depends on it when it is given cells instead
// of a screen.
TEST(LargeLayout, AGivenRasterFitsTheScreenMadeForIt) {
    for (const int n : {400, 1000, 2500, 4000}) {
        SCOPED_TRACE(n);
        int width = 0, height = 0;
        largeScreenFor(n, width, height);
        const LargeLayout l = largeLayout(width, height, n);
        EXPECT_EQ(l.rasterSize, n);
        // Called without a size, the layout takes the largest map that fits. Getting n back shows
        // that the screen has no room for a larger map, where the check above shows only that n
        // was accepted.
        EXPECT_EQ(largeLayout(width, height).rasterSize, n) << "the screen holds just that map";
        for (const PixelBox* box : {&l.frame, &l.caption, &l.legend, &l.scaleBar})
            EXPECT_TRUE(inside(*box, width, height));
    }
}

// Pins the numbers that other tests build on: on 1920 by 1080 the large map has 1080 - 165 = 915
// cells with its first one near (80, 65), while the classic map keeps 550 cells on the same
// screen.
TEST(LargeLayout, TheViewTakesItsSizeAndTheClassicOneStays) {
    const ViewGeometry large = largeView(10.0, 50.0, 500, 1920, 1080);
    EXPECT_EQ(large.rasterSize, 915);
    EXPECT_EQ(large.mapOriginX, 80);
    EXPECT_EQ(large.mapOriginY, 65);
    // 500 km over 915 cells gives about 0.546 km a cell. The step in latitude is the whole span
    // from edge to edge divided by the same count, so the two must be changed together.
    EXPECT_DOUBLE_EQ(large.kmPerPixel, 500.0 / 915);
    EXPECT_DOUBLE_EQ(large.latStep, (large.northEdge - large.southEdge) / 915);
    const ViewGeometry classic = test::testView(10.0, 50.0, 500, 1920, 1080);
    EXPECT_EQ(classic.rasterSize, 550);
    EXPECT_EQ(classic.mapOriginX, 80);
    // There are two ways to ask for the region that is saved, by view and by screen size. For a
    // classic view they must agree, or bitmaps of that layout would change their size.
    const ScreenRegion region = savedBitmapRegion(classic);
    const ScreenRegion old = savedBitmapRegion(1920, 1080);
    EXPECT_EQ(std::vector<int>({region.x1, region.y1, region.x2, region.y2}),
              std::vector<int>({old.x1, old.y1, old.x2, old.y2}));
}

// --- a drawn large map over fixture tiles ---

class LargeMap : public testing::Test {
protected:
    // Draws on a new platform as large as the view's screen, so no pixels or texts of an earlier
    // draw remain. The view goes in by reference and comes back completed: tests pass one with
    // only its inputs set and read its origin afterwards. The raster, profile, lookup and status
    // are the fixture's and carry over from one draw to the next.
    void draw(ViewGeometry& view) {
        platform = std::make_unique<HeadlessPlatform>(view.screenWidth, view.screenHeight);
        // runHeadless returns true when it was ended by the script running out and false when the
        // function it was given came to its end, so false is the good result. A failed ASSERT here
        // leaves draw() only; the test that called it goes on.
        ASSERT_FALSE(runHeadless(*platform, [&] {
            buildMap(*platform, view, *raster, {lookup, *profile, status}, "1.01");
        }));
    }
    // Left of xEnd (the legend's column) only, when it is given.
    std::vector<std::string> textsFrom(int y1, int y2, int xEnd = 1 << 30) const {
        // Returns the logged texts in the order in which they were drawn. Both rows y1 and y2 are
        // included and xEnd is not, so passing the legend's x1 keeps out a text that starts
        // exactly at its left edge.
        std::vector<std::string> texts;
        for (const DrawnText& t : platform->canvas().textLog())
            if (t.y >= y1 && t.y <= y2 && t.x < xEnd) texts.push_back(t.text);
        return texts;
    }

    // Declared first and so destroyed last: the directory with the tiles outlives the platform,
    // the raster and the lookup state that were used with it.
    test::TempWorkingDirectory cwd;
    std::unique_ptr<HeadlessPlatform> platform;
    std::unique_ptr<MapRaster> raster = std::make_unique<MapRaster>();
    std::unique_ptr<ProfileBuffer> profile = std::make_unique<ProfileBuffer>();
    // Passed to buildMap at each draw, so what one draw has looked up is there for the next. A
    // test that adds or removes tiles between two draws has to reset it, as
    // ClassAreasAgreeWithCellsCountedByHand does.
    LookupState lookup;
    std::int32_t status = 0;
};

// Only the tile from 9 to 10 E is written. The first map stays within it, about 0.35 degrees to
// either side of 9.5 E, and gets a caption of one line; the second crosses 10 E and must report
// both the share without data and the tile it wanted.
TEST_F(LargeMap, CaptionsTheExtentAndTheTilesThatAreMissing) {
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(seaCode));
    struct Case {
        const char* what;
        double lon, lat;
        std::vector<std::string> caption;
    };
    // The strings are split after \xB0 because a hex escape takes in the hex digits that follow
    // it, and the minutes begin with digits. The cell is 50 km / 400 = 125 m. In the second case
    // 0.001 degrees is 3.6 seconds, shown as 04, and the tile's edge lies some 71 m west of the
    // centre: column 201 is past it, column 200, a cell further west, is not.
    const Case cases[] = {
        {"inside the one tile",
         9.5,
         50.5,
         {"Centre 9\xB0"
          "30'00\" E  50\xB0"
          "30'00\" N   length 50 km   cell 125 m"}},
        {"half over a tile that is not there",
         10.001,
         50.5,  // the east half of the map, columns 201 to 400, east of 10 E
         {"Centre 10\xB0"
          "00'04\" E  50\xB0"
          "30'00\" N   length 50 km   cell 125 m",
          "No data on 50.0 % of the map (1250 km\xB2)", "Tile missing: e010n50.63v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The derived fields are left to the draw, which completes the view, as happens when the
        // viewer draws a map.
        ViewGeometry view;
        view.layout = MapLayout::large;
        view.screenWidth = 800;
        view.screenHeight = 600;
        view.centreLon = c.lon;
        view.centreLat = c.lat;
        view.displayLength = 50;
        draw(view);
        const LargeLayout l = largeLayout(800, 600);
        // Compares the whole list, so an additional line fails as well as a wrong one. The
        // legend's column is cut off by its x1 because its texts can stand at the same height as
        // the caption.
        EXPECT_EQ(textsFrom(l.caption.y1, l.caption.y2, l.legend.x1), c.caption);
    }
}

// Measures texts instead of boxes: a box may lie well within the screen while the words written
// into it run out on the right.
TEST_F(LargeMap, DrawsItsTextsInsideTheirBoxes) {
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(landCode));
    ViewGeometry view;
    view.layout = MapLayout::large;
    view.screenWidth = 1920;
    view.screenHeight = 1080;
    view.centreLon = 9.5;
    view.centreLat = 50.5;
    view.displayLength = 50;
    draw(view);
    // The map's own texts alone, drawn again as buildMap draws them.
    platform->canvas().clearTextLog();
    // The raster filled by the first draw is used again, so only the drawing is repeated and the
    // tiles are not sampled a second time.
    ASSERT_FALSE(runHeadless(*platform, [&] {
        platform->selectFont(textFontOptions);
        drawFrameAndGraticule(*platform, view);
        paintLargeMap(*platform, view, *raster, 'C');
    }));
    const LargeLayout l = largeLayout(1920, 1080);
    int legendTexts = 0;
    for (const DrawnText& t : platform->canvas().textLog()) {
        SCOPED_TRACE(t.text);
        // The last pixel column a text covers, hence the - 1: a text 10 wide at x 100 ends at 109.
        const int right = t.x + platform->textWidth(t.text) - 1;
        EXPECT_LT(right, 1920);
        // A text is assigned to one side by where it starts. One that starts in the map's part
        // must end before the legend's column; the remaining ones are held to the legend's right
        // edge and counted.
        if (t.x < l.legend.x1) {
            EXPECT_LT(right, l.legend.x1) << "a text of the map reaches into the legend's column";
            continue;
        }
        ++legendTexts;
        EXPECT_LE(right, l.legend.x2);
        EXPECT_GE(t.y, l.legend.y1);
        // The scale bar stands under the legend in the same column, so its lower edge and not the
        // legend's is the limit for these texts.
        EXPECT_LE(t.y, l.scaleBar.y2);
    }
    // Heading, names and shares (the legend's rows and coastal inland water's), the scale's caption.
    EXPECT_EQ(legendTexts, 1 + 2 * (legendRowCount + 1) + 1);
    // The land row shows the whole map, 2500 km2 less the sphere's 0.001 %.
    bool landShare = false;
    for (const DrawnText& t : platform->canvas().textLog()) landShare |= t.text == "100.0 %  2500 km\xB2";
    EXPECT_TRUE(landShare);
    // A point ten cells into the map must have the land's colour. The class table's colour is
    // given full opacity first, because a pixel read from the image carries it and the comparison
    // covers all four bytes.
    EXPECT_EQ(platform->canvas().snapshot().pixel(view.mapOriginX + 10, view.mapOriginY + 10),
              toQRgb(classInfo(landCode)->colour) | 0xFF000000u);
}

// --- class areas ---

TEST_F(LargeMap, ClassAreasAgreeWithCellsCountedByHand) {
    // The tile edge at 10 E lies 0.57 cells east of sample 201 of each row
    // of this 400-cell map around 9.999 E: columns 1 to 201 are west of it.
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(seaCode));
    // The same map is drawn with land east of 10 E and then with no tile there. Cells without data
    // must be counted as a class of their own, not left out of the total.
    struct Case {
        const char* what;
        bool eastTile;
        LandCoverClass eastCode;  // missingDataCode: no tile east of 10 E
    };
    const Case cases[] = {{"sea and land", true, landCode}, {"sea and no data", false, missingDataCode}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.eastTile)
            test::writeTile(cwd.path(), 'C', 10, 50, test::uniformCodes(static_cast<std::int16_t>(c.eastCode)));
        else
            fs::remove(cwd.path() / "drive_c" / "veldan" / "e010" / "e010n50.63v");
        ViewGeometry view = largeView(9.999, 50.5, 50, 800, 600);
        // Starts the second draw from an empty lookup state. The tile east of 10 E exists in the
        // first case and is gone in the second, and what was looked up for one must not answer for
        // the other.
        lookup = LookupState();
        draw(view);
        const std::vector<ClassArea> areas = classAreas(view, *raster);
        double percent = 0.0, km2 = 0.0;
        std::int64_t cells = 0;
        // Adds up what the table reports while holding each class to its count: 201 * 400 = 80400
        // cells of sea and 199 * 400 = 79600 of the other, together the 160000 of the map. A class
        // with a stray cell fails under its own name.
        for (const ClassArea& a : areas) {
            percent += a.percent;
            km2 += a.km2;
            cells += a.cells;
            if (a.code == seaCode) {
                EXPECT_EQ(a.cells, 201 * 400);
            } else if (a.code == c.eastCode) {
                EXPECT_EQ(a.cells, 199 * 400);
            } else {
                EXPECT_EQ(a.cells, 0) << a.name;
            }
        }
        EXPECT_EQ(cells, 400 * 400);
        EXPECT_NEAR(percent, 100.0, 1e-9);
        // 50 km square: the sphere's curvature takes 0.001 % off the plane's.
        EXPECT_NEAR(km2, 2500.0, 0.05);
        EXPECT_EQ(areas.front().name, "Missing data");
    }
}

// Reads the shares back from the legend as drawn and compares them with classAreas, so a share
// written beside the wrong name is caught even when the areas themselves are right.
TEST_F(LargeMap, EachClassShowsItsOwnAreaUnderItsOwnName) {
    // Coastal inland water is painted in the town's colour; its area is its
    // own row's, never the town's.
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(coastalInlandWaterCode));
    // The town takes the part east of 10 E, which puts both classes on one map. With only one of
    // them present, a swap could hide behind a share of zero.
    test::writeTile(cwd.path(), 'C', 10, 50, test::uniformCodes(townCode));
    ViewGeometry view = largeView(9.999, 50.5, 50, 1280, 1024);
    draw(view);
    std::map<std::string, std::string> shareOf;
    const std::vector<DrawnText> log = platform->canvas().textLog();
    const LargeLayout l = largeLayout(1280, 1024);
    // Pairs a name with its share by position: the name stands 30 pixels into the legend, the
    // share is the next text logged, at the same x and 18 pixels lower. The loop ends one short of
    // the log because it looks ahead by one.
    for (std::size_t i = 0; i + 1 < log.size(); ++i)
        if (log[i].x == l.legend.x1 + 30 && log[i + 1].x == log[i].x && log[i + 1].y == log[i].y + 18)
            shareOf[log[i].text] = log[i + 1].text;
    std::map<LandCoverClass, std::string> expected;
    for (const ClassArea& a : classAreas(view, *raster)) {
        char text[64];
        // From 1000 km2 the area is written without decimals, below that with one: 1250.4 becomes
        // "1250 km2" and 999.5 stays "999.5 km2", with the sign \xB2 for the square.
        std::snprintf(text, sizeof text, a.km2 >= 1000.0 ? "%.1f %%  %.0f km\xB2" : "%.1f %%  %.1f km\xB2", a.percent,
                      a.km2);
        expected[a.code] = text;
    }
    // A name that was not found in the log yields an empty share from the map's operator[], so a
    // missing row fails here rather than passing unnoticed.
    EXPECT_EQ(shareOf["Town"], expected[townCode]);
    EXPECT_EQ(shareOf["Costal+inland water"], expected[coastalInlandWaterCode]);
    // The two shares cannot be equal by chance. The map has 859 columns, an odd number, so the
    // halves differ by at least one column, 1 / 859 = 0.116 % of the map, which is more than the
    // one decimal shown can hide.
    EXPECT_NE(shareOf["Town"], shareOf["Costal+inland water"]);
    // In the colour it is painted in.
    const int box = l.legend.y1 + 30 + 9 * l.legendRowSpacing + 10;
    EXPECT_EQ(platform->canvas().pixel(l.legend.x1 + 10, box), toQRgb(classInfo(townCode)->colour) | 0xFF000000u);
}

// Uses the longest map, 3000 km, where the narrowing is large enough to measure. Rows keep their
// distance from one another only on the centre meridian, so a cell's area depends on its column.
TEST(ClassAreas, CellsNarrowAwayFromTheCentreMeridian) {
    const ViewGeometry view = test::testView(0.0, 0.0, 3000, 1024, 768);  // N = 550
    // Column 275 is next to the middle of the 550 and stands in for a cell on the meridian itself;
    // the half cell it lies off changes the area by far less than the tolerance used below.
    const double centre = cellAreaKm2(view, 275);
    EXPECT_NEAR(cellAreaKm2(view, 1), cellAreaKm2(view, 550), 1e-9) << "both edges alike";
    EXPECT_LT(cellAreaKm2(view, 1), centre);
    // 1500 km from the meridian the rows draw together as cos(1500 / R).
    const double radius = kmPerDegree * 180.0 / pi;
    // The middle of column 1 is half a cell in from the edge: 1500 - 5.45 / 2 = 1497.3 km from the
    // meridian. On a sphere of about 6371 km radius the cosine there is 0.972, so the outermost
    // cells are nearly 3 % smaller than the central ones.
    EXPECT_NEAR(cellAreaKm2(view, 1) / centre, std::cos((1500.0 - 3000.0 / 550 / 2) / radius), 1e-4);
    // The whole square: 3000 km high on the meridian, 2 R sin(1500 / R) wide in all.
    MapRaster raster;
    // The raster is left as constructed. The sum over the classes covers the whole map whatever
    // codes its cells hold, so only the geometry counts.
    const std::vector<ClassArea> areas = classAreas(view, raster);
    double total = 0.0;
    for (const ClassArea& a : areas) total += a.km2;
    // Integrating the cosine across the map gives the sine. With a radius of about 6371 km the
    // total is near 8.92 million km2, against 9 million for a flat square of the same sides.
    EXPECT_NEAR(total, 3000.0 * 2.0 * radius * std::sin(1500.0 / radius), 1.0);
}

// Fixes the text of both tables to the byte, since other programs read them: areas with three
// decimals, percentages with four, the rows in the order given. A class without a name or without
// cells keeps its row, and in JSON the last object has no comma after it.
TEST(ClassAreas, TablesAsCsvAndJson) {
    const std::vector<ClassArea> areas = {
        {missingDataCode, "Missing data", 2, 1.5, 25.0}, {seaCode, "Sea", 6, 4.5, 75.0}, {3, "", 0, 0.0, 0.0}};
    EXPECT_EQ(classAreasCsv(areas),
              "code,name,cells,km2,percent\n"
              "-9999,Missing data,2,1.500,25.0000\n"
              "1,Sea,6,4.500,75.0000\n"
              "3,,0,0.000,0.0000\n");
    EXPECT_EQ(classAreasJson(areas),
              "[\n"
              "  {\"code\": -9999, \"name\": \"Missing data\", \"cells\": 2, \"km2\": 1.500, \"percent\": 25.0000},\n"
              "  {\"code\": 1, \"name\": \"Sea\", \"cells\": 6, \"km2\": 4.500, \"percent\": 75.0000},\n"
              "  {\"code\": 3, \"name\": \"\", \"cells\": 0, \"km2\": 0.000, \"percent\": 0.0000}\n"
              "]\n");
}

// --- veldan-render's --layout, --raster and --stats ---

TEST(RenderLayout, ArgumentsAndTheirRefusals) {
    struct Case {
        std::vector<std::string> args;
        const char* error;  // empty: accepted
        MapLayout layout;
        int raster, width, height;
    };
    // The screen expected for 1000 cells is asked of largeScreenFor instead of being written out,
    // so the test states that the parser uses that function and not which size it arrives at.
    int width1000 = 0, height1000 = 0;
    largeScreenFor(1000, width1000, height1000);
    // In the refused cases the layout and the sizes are fillers that are not compared. 399 and
    // 4001 are the first values outside the range on either side.
    const Case cases[] = {
        {{}, "", MapLayout::classic, 0, 800, 600},
        {{"--layout", "large"}, "", MapLayout::large, 0, 800, 600},
        {{"--layout", "large", "--screen", "1920x1080"}, "", MapLayout::large, 0, 1920, 1080},
        {{"--layout", "large", "--raster", "1000"}, "", MapLayout::large, 1000, width1000, height1000},
        {{"--layout", "classic"}, "", MapLayout::classic, 0, 800, 600},
        {{"--layout", "big"}, "--layout wants classic or large", MapLayout::classic, 0, 0, 0},
        {{"--raster", "1000"}, "--raster needs --layout large", MapLayout::classic, 0, 0, 0},
        {{"--layout", "large", "--raster", "399"},
         "--raster wants whole cells from 400 to 4000",
         MapLayout::classic,
         0,
         0,
         0},
        {{"--layout", "large", "--raster", "4001"},
         "--raster wants whole cells from 400 to 4000",
         MapLayout::classic,
         0,
         0,
         0},
        {{"--layout", "large", "--raster", "1000", "--screen", "1920x1080"},
         "give --raster or --screen, not both",
         MapLayout::classic,
         0,
         0,
         0},
        {{"--stats", ""}, "--stats needs a file name", MapLayout::classic, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The required arguments come first and are valid in themselves, so a refusal can only be
        // due to those of the case appended after them.
        std::vector<std::string> args{"--centre", "10,50", "--length", "100"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        std::string error;
        const auto parsed = parseRenderArguments(args, error);
        if (*c.error) {
            EXPECT_FALSE(parsed);
            // Searches for the message within the error, which leaves the parser free to put other
            // words around it.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->layout, c.layout);
        EXPECT_EQ(parsed->raster, c.raster);
        EXPECT_EQ(parsed->screenWidth, c.width);
        EXPECT_EQ(parsed->screenHeight, c.height);
    }
}

// At 800 by 600 both layouts have 400 cells a side, so they must report the same table: 20 km /
// 400 = 0.05 km a cell and 160000 cells of 0.0025 km2, which is 400 km2.
TEST(RenderLayout, StatsInBothLayoutsAsCsvOrJson) {
    test::TempWorkingDirectory cwd;
    std::ofstream("DRIVE.DAT") << "C\n";
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(inlandWaterCode));
    for (const char* layout : {"classic", "large"}) {
        SCOPED_TRACE(layout);
        std::string error;
        const auto csv = parseRenderArguments(
            {"--centre", "9.5,50.5", "--length", "20", "--layout", layout, "--out", "map.png", "--stats", "areas.csv"},
            error);
        ASSERT_TRUE(csv) << error;
        // The run reads the drive from DRIVE.DAT and writes the map and the table into the
        // temporary directory, from which the table is read back.
        ASSERT_EQ(runRender(*csv, stderr, false), renderOk);
        const std::string table = readText("areas.csv");
        // The GeoTIFF's codes and names, and the map on every row.
        EXPECT_EQ(table.substr(0, table.find('\n', table.find('\n') + 1) + 1),
                  "code,name,cells,km2,percent,centre_lon,centre_lat,length_km,width_km,height_km,cell_width_km,"
                  "cell_height_km\n15,Missing data,0,0.000,0.0000,9.5,50.5,20,20.000,20.000,0.050000,0.050000\n");
        EXPECT_NE(table.find("\n2,Inland water,160000,400.000,100.0000,9.5,50.5,20,"), std::string::npos) << table;

        // Only the file's name differs from the run above: its ending decides between CSV and
        // JSON. The last stats file and map are replaced without complaint.
        const auto json = parseRenderArguments(
            {"--centre", "9.5,50.5", "--length", "20", "--layout", layout, "--out", "map.png", "--stats", "areas.json"},
            error);
        ASSERT_TRUE(json) << error;
        ASSERT_EQ(runRender(*json, stderr, false), renderOk);
        const std::string text = readText("areas.json");
        EXPECT_EQ(text.front(), '[');
        EXPECT_NE(text.find("{\"code\": 2, \"name\": \"Inland water\", \"cells\": 160000, \"km2\": 400.000, "
                            "\"percent\": 100.0000, \"centre_lon\": 9.5, \"centre_lat\": 50.5, \"length_km\": 20, "
                            "\"width_km\": 20.000, \"height_km\": 20.000, \"cell_width_km\": 0.050000, "
                            "\"cell_height_km\": 0.050000}"),
                  std::string::npos)
            << text;
    }
}

// --- the menu: the layout, its record, the export ---

bool largeMapChecked(const Platform& platform) {
    // Looks for the item by its action, not its title, and answers from the first one found. A
    // menu without the item counts as unticked, and so does one that is ticked without being
    // checkable.
    for (const Menu& menu : platform.menus())
        for (const MenuItem& item : menu.entries)
            if (item.action == MenuAction::largeMap) return item.checkable && item.checked;
    return false;
}

// A viewer's run on a headless window with a map of fixture tiles drawn.
class ViewerRun : public testing::Test {
protected:
    // Runs the start-up alone, without the main loop, so a test can look at the state between the
    // steps. What the start depends on, such as DRIVE.DAT, the mode or a given layout, must be in
    // place before this is called.
    void start() {
        ASSERT_FALSE(runHeadless(platform, [&] { startUp(platform, run); }));
    }
    // Puts the centre and length back before it draws, so bitmaps made in different layouts, or
    // before and after a change, show the same place and can be compared.
    void drawn() {
        run.view.centreLon = 9.5;
        run.view.centreLat = 50.5;
        run.view.displayLength = 50;
        ASSERT_FALSE(runHeadless(platform, [&] { drawMap(platform, run); }));
    }
    // Returns whether the request calls for the map to be drawn again. It does not draw; a test
    // that wants to see the result calls drawn() next. EXPECT is used here because an ASSERT
    // cannot stand in a function that returns a value.
    bool request(const MapRequest& event) {
        bool changed = false;
        EXPECT_FALSE(runHeadless(platform, [&] { changed = changeArea(platform, run, event); }));
        return changed;
    }

    test::TempWorkingDirectory cwd;
    // On this screen the large square has 1024 - 165 = 859 cells a side and the desktop start's
    // rectangle 859 rows of 1280 - 400 = 880, the numbers the tests below expect.
    HeadlessPlatform platform{1280, 1024};
    RunState run;
};

TEST_F(ViewerRun, TheLayoutChosenIsTakenUpAndKeptForTheNextRun) {
    std::ofstream("DRIVE.DAT") << "C\n";
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(landCode));
    start();
    EXPECT_EQ(run.view.layout, MapLayout::classic) << "no record yet";
    EXPECT_FALSE(largeMapChecked(platform));
    drawn();
    EXPECT_EQ(run.view.rasterSize, 550);
    // Kept for the end of the test, where the classic map is drawn again and must come out with
    // the same bytes.
    const std::string classicBitmap = readText(mapBitmapFile);

    EXPECT_TRUE(request(LayoutRequest{true}));
    EXPECT_EQ(run.view.layout, MapLayout::large);
    EXPECT_TRUE(largeMapChecked(platform));
    // The record is written when the choice is made, before the large map has been drawn for the
    // first time.
    EXPECT_EQ(readText(layoutFile), "large\n");
    EXPECT_FALSE(request(LayoutRequest{true})) << "the same layout again draws nothing";
    drawn();
    // The view takes the new size only in the draw. The request above changed the layout, and the
    // raster size followed when the view was completed.
    EXPECT_EQ(run.view.rasterSize, 859);
    // Its own region: the banner, the map with its caption, the legend's column.
    const QImage saved(QString::fromLatin1(mapBitmapFile));
    const ScreenRegion region = savedBitmapRegion(run.view);
    // The region's corners are inclusive, so its width is x2 - x1 + 1. A saved image one pixel
    // smaller would have lost the last column.
    EXPECT_EQ(saved.width(), region.x2 - region.x1 + 1);
    EXPECT_EQ(saved.height(), region.y2 - region.y1 + 1);
    EXPECT_GT(region.y2, run.view.mapOriginY + run.view.rasterSize + 30);
    EXPECT_NE(readText(mapBitmapFile), classicBitmap);

    // The next run starts in it; the command line's layout wins for its run
    // and is not recorded.
    {
        HeadlessPlatform next{1280, 1024};
        RunState again;
        ASSERT_FALSE(runHeadless(next, [&] { startUp(next, again); }));
        EXPECT_EQ(again.view.layout, MapLayout::large);
        EXPECT_TRUE(largeMapChecked(next));
        // Starts a second run on the same window, whose item the run before it left ticked. The
        // start must take the tick away as well as choose the layout, or menu and map would
        // disagree.
        RunState given;
        given.layoutGiven = MapLayout::classic;
        ASSERT_FALSE(runHeadless(next, [&] { startUp(next, given); }));
        EXPECT_EQ(given.view.layout, MapLayout::classic);
        EXPECT_FALSE(largeMapChecked(next));
    }
    // Shows that the classic layout given for one run was not written over the recorded choice.
    EXPECT_EQ(readText(layoutFile), "large\n");

    EXPECT_TRUE(request(LayoutRequest{false}));
    EXPECT_EQ(readText(layoutFile), "classic\n");
    drawn();
    EXPECT_EQ(readText(mapBitmapFile), classicBitmap) << "the classic map as it was";
}

bool placeNamesChecked(const Platform& platform) {
    // Works as largeMapChecked does, and likewise answers false when the menu has no such item.
    for (const Menu& menu : platform.menus())
        for (const MenuItem& item : menu.entries)
            if (item.action == MenuAction::placeNames) return item.checkable && item.checked;
    return false;
}

// Follows the choice through its three sources: the default of the start mode, the record on disk
// and the menu. It separates what a request changes from what it returns, since the flag, the tick
// and the record change even where no redraw is needed.
TEST_F(ViewerRun, PlaceNamesAreOnByDefaultInTheDesktopStartAndTheChoiceIsKept) {
    std::ofstream("DRIVE.DAT") << "C\n";
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(landCode));
    start();
    EXPECT_FALSE(run.view.placeNames) << "off in the plain start";
    EXPECT_FALSE(placeNamesChecked(platform));
    drawn();
    EXPECT_FALSE(request(PlaceNamesRequest{true})) << "the classic map has none: nothing to draw again";
    EXPECT_TRUE(run.view.placeNames);
    EXPECT_TRUE(placeNamesChecked(platform));
    EXPECT_EQ(readText(placeNamesFile), "on\n");
    EXPECT_TRUE(request(LayoutRequest{true}));
    drawn();
    // The same request that returned false on the classic map returns true here, because the large
    // map shows the names. Repeating it changes nothing and returns false again.
    EXPECT_TRUE(request(PlaceNamesRequest{false})) << "the large map is drawn again without them";
    EXPECT_FALSE(request(PlaceNamesRequest{false}));
    EXPECT_EQ(readText(placeNamesFile), "off\n");
    {
        HeadlessPlatform next{1280, 1024};
        RunState desktop;
        desktop.mode = StartMode::desktop;
        ASSERT_FALSE(runHeadless(next, [&] { startUp(next, desktop); }));
        EXPECT_FALSE(desktop.view.placeNames) << "the recorded choice before the default";
        // With the record gone the default of the desktop start must come back. The same RunState
        // is used again with its flag still false from the start above, so the true found next was
        // set by this start.
        std::filesystem::remove(placeNamesFile);
        ASSERT_FALSE(runHeadless(next, [&] { startUp(next, desktop); }));
        EXPECT_TRUE(desktop.view.placeNames);
        EXPECT_TRUE(placeNamesChecked(next));
    }
}

// Draws one map by two routes, the viewer's and the render tool's, and compares the files.
// Whatever differs between them, a text, a default or the placing, shows up as a different byte.
TEST_F(ViewerRun, TheRenderToolDrawsTheViewersRectangleByteForByte) {
    std::ofstream("DRIVE.DAT") << "C\n";
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(seaCode));
    test::writeTile(cwd.path(), 'C', 8, 50, test::uniformCodes(landCode));
    // The mode is set before start(), which reads it to decide on the large layout, the filled
    // window and the place names.
    run.mode = StartMode::desktop;
    start();
    ASSERT_TRUE(run.view.fillScreen) << "the desktop start fills the window";
    drawn();
    EXPECT_EQ(run.view.rasterSize, 859);
    EXPECT_EQ(mapColumns(run.view), 880);
    EXPECT_TRUE(run.view.placeNames) << "on in the desktop start";
    const std::string viewer = readText(mapBitmapFile);

    // Spells out what the desktop start chose by itself: the large layout, the filled window and
    // the names. Leaving one out would draw a different picture from the viewer's.
    RenderArguments arguments;
    arguments.centreLon = 9.5;
    arguments.centreLat = 50.5;
    arguments.lengthKm = 50;
    arguments.screenWidth = 1280;
    arguments.screenHeight = 1024;
    arguments.layout = MapLayout::large;
    arguments.fill = true;
    arguments.placeNames = true;
    arguments.out = "fill.bmp";
    arguments.stats = "fill.csv";
    ASSERT_EQ(runRender(arguments, stderr, false), renderOk);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bitmaps in full when they
    // differ.
    EXPECT_TRUE(readText("fill.bmp") == viewer);
    // --stats counts every cell of the rectangle.
    std::istringstream table(readText("fill.csv"));
    std::string line;
    std::int64_t cells = 0;
    // Reads the header and drops it, so the loop sees only the classes' rows.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string code, name, count;
        std::getline(fields, code, ',');
        // A name with a comma in it is quoted.
        if (fields.peek() == '"') {
            // Takes the opening quote, then the name up to the closing one, then the comma after
            // it. Splitting at the first comma would cut a quoted name in two and read part of it
            // as the count.
            fields.get();
            std::getline(fields, name, '"');
            fields.get();
        } else {
            std::getline(fields, name, ',');
        }
        std::getline(fields, count, ',');
        cells += std::stoll(count);
    }
    // 859 rows of 880 cells make 755920. A count that took the map for a square would give 737881
    // or 774400 instead.
    EXPECT_EQ(cells, 859 * 880);

    // --raster WxH: the same rectangle on the screen made for it.
    std::string error;
    // The raster is given as columns by rows, 880x859, the opposite order to the rows and columns
    // of the layout tests. Giving two numbers turns the fill on without --fill, as the check on
    // given->fill shows.
    const std::optional<RenderArguments> given =
        parseRenderArguments({"--centre", "9.5,50.5", "--length", "50", "--layout", "large", "--raster", "880x859",
                              "--places", "--out", "raster.bmp"},
                             error);
    ASSERT_TRUE(given) << error;
    EXPECT_TRUE(given->fill);
    ASSERT_EQ(runRender(*given, stderr, false), renderOk);
    const QImage fromRaster(QStringLiteral("raster.bmp"));
    const QImage fromViewer(QString::fromLatin1(mapBitmapFile));
    // The map's own pixels, frame to frame (the screen made for it is as wide, less high).
    EXPECT_EQ(fromRaster.copy(0, 0, 80 + 880 + 25, 65 + 859 + 22), fromViewer.copy(0, 0, 80 + 880 + 25, 65 + 859 + 22));
}

// Zoomed out, sent to a length by Go to, resized and sent Back to a map of
// another window, a rectangle is drawn as long as its longer side allows,
// never stopped by the profile's error.
TEST(ViewerRectangle, ZoomOutGoToResizeAndBackStopAtTheLongestSide) {
    struct Case {
        int width, height;
        int resizedWidth, resizedHeight;
        // One entry for each map drawn, in order. Its length matters as much as its values: a zoom
        // that can go no further must not draw the same map again.
        std::vector<std::int32_t> lengths;  // of each map drawn
        std::size_t notedLine;              // of the last map's caption
    };
    // In the first case 500 doubles to 1000 and then to 2000, which is cut to 1805; the last two
    // zooms add nothing. Go to draws 1805 once more, the wider window allows 3000 * 915 / 2160 =
    // 1270, and Back returns to the longer map but is held to 1270 too. The third case fits one
    // more doubling in, so it has seven maps.
    const Case cases[] = {
        // Wide: 915 by 1520 cells, then 915 by 2160.
        {1920, 1080, 2560, 1080, {500, 1000, 1805, 1805, 1270, 1270}, 0},
        // Tall: 1755 by 680, then 1755 by 400; the limit is down, the note on the next line.
        {1080, 1920, 800, 1920, {500, 1000, 1162, 1162, 683, 683}, 1},
        // Almost square: 603 by 624, where 3000 km would make 3104 across.
        {1024, 768, 1920, 1080, {500, 1000, 2000, 2899, 2899, 1805, 1805}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        test::TempWorkingDirectory cwd;
        test::writeTile(cwd.path(), 'C', 10, 51, test::uniformCodes(landCode));
        Settings settings;
        // The desktop start opens on the last map recorded, which makes 500 km the first length in
        // the list.
        settings.lastMap = MapPlace{10.5, 51.5, 500};
        std::string error;
        ASSERT_TRUE(writeSettings(settingsFile, settings, error)) << error;
        HeadlessPlatform platform(c.width, c.height);
        RunState run;
        run.mode = StartMode::desktop;
        // Four zooms are more than any of the three windows can use before the limit, so at least
        // one of them meets a map that is already as long as it may be.
        for (int i = 0; i < 4; ++i) platform.scriptRequest(ZoomRequest{-1, -1, -1, true});
        // Plays the user of the Go to dialog while it is open: clears the field, types latitude,
        // longitude and a length beyond the limit, then presses OK. It must be set before the flow
        // runs, since nobody else would close the dialog.
        platform.onDialogShown = [](QWidget& w) {
            auto* field = qobject_cast<QLineEdit*>(dialogControl(w, goToFieldId));
            field->clear();
            QTest::keyClicks(field, "51.5, 10.5 3000 km");
            qobject_cast<QPushButton*>(dialogControl(w, okButtonId))->click();
        };
        platform.scriptRequest(GoToRequest{});
        platform.scriptRequest(ResizeRequest{c.resizedWidth, c.resizedHeight});
        platform.scriptRequest(BackRequest{});
        std::vector<std::int32_t> lengths;
        // Row 1 comes once in a map, so this notes each map as its sampling begins, with the
        // length the view holds after it has been completed.
        run.onRow = [&](int row, int) {
            if (row == 1) lengths.push_back(run.view.displayLength);
        };
        // Here true is the expected result: the main flow goes on asking for input until the
        // script has no more.
        EXPECT_TRUE(runHeadless(platform, [&] { runMainFlow(platform, run); })) << "the script ran out";
        // A message box would mean that a map was refused or a profile failed. Each one is
        // reported with its text instead of only being counted.
        for (const RecordedMessage& m : platform.messages()) ADD_FAILURE() << m.caption << ": " << m.text;
        EXPECT_EQ(lengths, c.lengths);
        EXPECT_LE(std::max(mapAcrossKm(run.view), mapDownKm(run.view)), 3000.0);
        // The last map drawn whole: the tile's land under its middle, its caption saying why it is no longer.
        EXPECT_EQ(platform.canvas().pixel(run.view.mapOriginX + mapColumns(run.view) / 2,
                                          run.view.mapOriginY + run.view.rasterSize / 2),
                  toQRgb(classInfo(landCode)->colour) | 0xFF000000u);
        // The last map's caption: the note after the extent where it fits,
        // else after the next line; each line clear of the legend's column.
        const std::vector<DrawnText> log = platform.canvas().textLog();
        std::size_t first = log.size();
        // Goes through the whole log without stopping at the first match, so first ends at the
        // caption of the last map drawn. If none is found it keeps the log's size, which the
        // assertion below refuses.
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i].text.rfind("Centre ", 0) == 0) first = i;
        ASSERT_LT(first, log.size());
        std::vector<std::string> caption;
        // The caption's lines are logged one after another at the same x; the first text at
        // another x ends it. Each line is measured on the way, as the note makes it longer than an
        // ordinary caption.
        for (std::size_t i = first; i < log.size() && log[i].x == log[first].x; ++i) {
            caption.push_back(log[i].text);
            EXPECT_LT(log[i].x + platform.textWidth(log[i].text), largeLayout(run.view).legend.x1)
                << log[i].text << ": into the legend's column";
        }
        ASSERT_GE(caption.size(), 2u);
        EXPECT_LE(caption.size(), 3u);
        EXPECT_THAT(caption[c.notedLine], testing::EndsWith(" (no side over 3000 km)"));
        if (c.notedLine > 0) EXPECT_EQ(caption[0].find("(no side"), std::string::npos) << "said once";
    }
}

// veldan-render draws what the viewer draws, and says on standard error when
// the length was cut down.
TEST(RenderLayout, ARectangleBeyondTheLongestSideIsDrawnWithTheLongestLength) {
    // Runs the tool itself and checks three things a caller can see: the exit code, which stays
    // renderOk for a shortened map, the words on standard error, and the size of the class table.
    test::TempWorkingDirectory cwd;
    std::ofstream("DRIVE.DAT") << "C\n";
    test::writeTile(cwd.path(), 'C', 10, 51, test::uniformCodes(landCode));
    struct Case {
        std::vector<std::string> args;
        const char* length;
        const char* header;  // of --classes: columns and rows
        const char* note;    // on standard error; empty: none
    };
    // The longer side is the length times the ratio of the sides: 2000 * 1520 / 915 = 3322 km
    // across, and 3000 * 1755 / 680 = 7743 km down. In the message the km are rounded, so 2899 *
    // 624 / 603 appears as 3000 although it is slightly less. The two cases at or below the limit
    // must say nothing.
    const Case cases[] = {
        {{"--fill", "--screen", "1920x1080"}, "1700", "1520 915", ""},
        {{"--fill", "--screen", "1920x1080"}, "1805", "1520 915", ""},
        {{"--fill", "--screen", "1920x1080"},
         "2000",
         "1520 915",
         "veldan-render: --length 2000 would make this map 3322 km across, more than the 3000 km a side may span: "
         "drawn with --length 1805 instead, 2998 km across and 1805 km down\n"},
        {{"--fill", "--screen", "1920x1080"},
         "3000",
         "1520 915",
         "veldan-render: --length 3000 would make this map 4984 km across, more than the 3000 km a side may span: "
         "drawn with --length 1805 instead, 2998 km across and 1805 km down\n"},
        {{"--fill", "--screen", "1080x1920"},
         "3000",
         "680 1755",
         "veldan-render: --length 3000 would make this map 7743 km down, more than the 3000 km a side may span: "
         "drawn with --length 1162 instead, 1162 km across and 2999 km down\n"},
        {{"--fill", "--screen", "1024x768"},
         "3000",
         "624 603",
         "veldan-render: --length 3000 would make this map 3104 km across, more than the 3000 km a side may span: "
         "drawn with --length 2899 instead, 3000 km across and 2899 km down\n"},
        // The most unequal rectangles (the screen made for fewer than 411 rows is refused as too small).
        {{"--raster", "4000x420"},
         "3000",
         "4000 420",
         "veldan-render: --length 3000 would make this map 28571 km across, more than the 3000 km a side may span: "
         "drawn with --length 315 instead, 3000 km across and 315 km down\n"},
        {{"--raster", "420x4000"},
         "316",
         "420 4000",
         "veldan-render: --length 316 would make this map 3010 km down, more than the 3000 km a side may span: "
         "drawn with --length 315 instead, 315 km across and 3000 km down\n"},
        // The square map keeps its length.
        {{"--screen", "1920x1080"}, "3000", "915", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--centre", "10.5,51.5", "--length", c.length,    "--layout",
                                      "large",    "--out",     "map.png",  "--classes", "map.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args[args.size() - 1] + " " + c.length);
        std::string error;
        const auto parsed = parseRenderArguments(args, error);
        ASSERT_TRUE(parsed) << error;
        // The tool writes its messages to the stream it is handed, so a temporary file catches
        // them and they can be compared in full.
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(runRender(*parsed, err, false), renderOk);
        // Back to the start before reading; a stream that has just been written to must be
        // repositioned before it can be read.
        std::rewind(err);
        std::string said;
        // ch is an int so that EOF, which is no character value, ends the loop without being
        // confused with a byte of the text.
        for (int ch; (ch = std::fgetc(err)) != EOF;) said += static_cast<char>(ch);
        std::fclose(err);
        // Compared as a whole, so an empty note also requires that nothing else was written.
        EXPECT_EQ(said, c.note);
        const std::string classes = readText("map.txt");
        // The first line of the class table gives columns and then rows for a rectangle, and a
        // single number for a square.
        EXPECT_EQ(classes.substr(0, classes.find('\n')), c.header);
    }
}

TEST(LayoutFile, ReadsLargeOnlyWhenItSaysSo) {
    test::TempWorkingDirectory cwd;
    // A missing file and a folder in its place both give the classic layout without an error, so a
    // damaged record cannot keep the viewer from starting.
    EXPECT_EQ(readLayoutFile("none"), MapLayout::classic);
    fs::create_directory("folder");
    EXPECT_EQ(readLayoutFile("folder"), MapLayout::classic);
    // The word must match in full and in lower case, with or without its line end: "larg" and
    // "LARGE" both mean classic, as does an empty file.
    for (const auto& [text, layout] : std::vector<std::pair<std::string, MapLayout>>{{"large\n", MapLayout::large},
                                                                                     {"large", MapLayout::large},
                                                                                     {"classic\n", MapLayout::classic},
                                                                                     {"larg", MapLayout::classic},
                                                                                     {"", MapLayout::classic},
                                                                                     {"LARGE\n", MapLayout::classic}}) {
        SCOPED_TRACE(text);
        std::ofstream("LAYOUT.DAT", std::ios::trunc) << text;
        EXPECT_EQ(readLayoutFile("LAYOUT.DAT"), layout);
    }
}

// Exports from the menu and with the render tool and compares the files, then tries the two ways
// an export can come to nothing: the user cancels, or the target cannot be written.
TEST_F(ViewerRun, ExportWritesTheMapAsTheRenderToolDoes) {
    std::ofstream("DRIVE.DAT") << "C\n";
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(seaCode));
    run.layoutGiven = MapLayout::large;
    // The writer is handed to the run as a function and must be set before the export is
    // requested.
    run.exportGeoTiff = writeMapGeoTiff;
    start();
    drawn();
    std::vector<std::string> asked;
    // Stands in for the save dialog. The first time it names a file, the second time it returns an
    // empty name, which is how cancelling is reported; the titles are collected to show that the
    // user was asked both times.
    platform.onSaveFileAsked = [&](std::string_view title, const std::vector<SaveFilter>& filters) {
        asked.push_back(std::string(title) + ": " + filters.at(0).filter);
        return asked.size() == 1 ? std::string("menu.tif") : std::string();
    };
    EXPECT_FALSE(request(ExportRequest{})) << "the map stays";
    EXPECT_FALSE(request(ExportRequest{}));  // cancelled: nothing written, nothing said
    EXPECT_EQ(asked, (std::vector<std::string>(2, "Export map as GeoTIFF: GeoTIFF files (*.tif *.tiff)")));
    EXPECT_TRUE(platform.messages().empty());

    RenderArguments arguments;
    arguments.centreLon = 9.5;
    arguments.centreLat = 50.5;
    arguments.lengthKm = 50;
    arguments.screenWidth = 1280;
    arguments.screenHeight = 1024;
    arguments.layout = MapLayout::large;
    arguments.out = "render.tif";
    ASSERT_EQ(runRender(arguments, stderr, false), renderOk);
    const std::string exported = readText("menu.tif");
    // The drivers must be registered before GDALOpen can recognise a file.
    GDALAllRegister();
    GDALDatasetH tif = GDALOpen("menu.tif", GA_ReadOnly);
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(GDALGetRasterXSize(tif), 859) << "the large map's cells";
    EXPECT_EQ(GDALGetRasterYSize(tif), 859);
    GDALClose(tif);
    EXPECT_TRUE(exported == readText("render.tif"));

    // A target the writer refuses is told in a box under the item's name.
    fs::create_directory("folder.tif");
    platform.onSaveFileAsked = [](std::string_view, const std::vector<SaveFilter>&) {
        return std::string("folder.tif");
    };
    EXPECT_FALSE(request(ExportRequest{}));
    // Exactly one message in total: the successful export and the cancelled one before it added
    // none.
    ASSERT_EQ(platform.messages().size(), 1u);
    EXPECT_EQ(platform.messages()[0].caption, "Export map as GeoTIFF");
    EXPECT_NE(platform.messages()[0].text.find("folder.tif"), std::string::npos) << platform.messages()[0].text;
}

// The desktop start's rectangle is exported whole, as veldan-render --fill
// writes it.
TEST_F(ViewerRun, ExportWritesTheRectangleAsTheRenderToolDoes) {
    std::ofstream("DRIVE.DAT") << "C\n";
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(seaCode));
    test::writeTile(cwd.path(), 'C', 8, 50, test::uniformCodes(landCode));
    run.mode = StartMode::desktop;
    run.exportGeoTiff = writeMapGeoTiff;
    start();
    // Across the tiles' edge: the west half land, the east half sea.
    run.view.centreLon = 9.0;
    run.view.centreLat = 50.5;
    run.view.displayLength = 50;
    ASSERT_FALSE(runHeadless(platform, [&] { drawMap(platform, run); }));
    ASSERT_EQ(mapColumns(run.view), 880);
    ASSERT_EQ(run.view.rasterSize, 859);
    platform.onSaveFileAsked = [](std::string_view, const std::vector<SaveFilter>&) { return std::string("menu.tif"); };
    EXPECT_FALSE(request(ExportRequest{}));
    EXPECT_TRUE(platform.messages().empty()) << platform.messages().front().text;

    std::string error;
    const std::optional<RenderArguments> fill =
        parseRenderArguments({"--centre", "9,50.5", "--length", "50", "--layout", "large", "--fill", "--screen",
                              "1280x1024", "--out", "render.tif"},
                             error);
    ASSERT_TRUE(fill) << error;
    ASSERT_EQ(runRender(*fill, stderr, false), renderOk);
    EXPECT_TRUE(readText("menu.tif") == readText("render.tif"));

    GDALAllRegister();
    GDALDatasetH tif = GDALOpen("menu.tif", GA_ReadOnly);
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(GDALGetRasterXSize(tif), 880) << "every column";
    EXPECT_EQ(GDALGetRasterYSize(tif), 859);
    double gt[6];
    // The six numbers give the outer corner of the first cell and the size of a cell in metres:
    // gt[0] and gt[3] are the corner, gt[1] the width and gt[5] the height.
    ASSERT_EQ(GDALGetGeoTransform(tif, gt), CE_None);
    // 50 km down, so 50 * 880 / 859 across; the corner cell centred on the
    // first row's west end, half of that west of the centre.
    const double cell = 50000.0 / 859;
    EXPECT_NEAR(gt[1], cell, 1e-6);
    // Negative because the rows run from north to south while northing grows upwards.
    EXPECT_NEAR(gt[5], -run.view.latStep * kmPerDegree * 1000.0, 1e-6);
    // Half a cell is added to get from the corner to the middle of the first cell, where the
    // sample was taken. It lies 50000 * 880 / 859 / 2 = 25611 m west of the centre.
    EXPECT_NEAR(gt[0] + gt[1] / 2, -50000.0 * 880 / 859 / 2, 1e-6);
    EXPECT_NEAR(gt[3] + gt[5] / 2, (run.view.northEdge - run.view.centreLat) * kmPerDegree * 1000.0, 1e-6);
    std::uint8_t corners[2] = {};
    GDALRasterBandH band = GDALGetRasterBand(tif, 1);
    // Takes the first cell and the last, one from either tile. GDAL counts from 0 and wants the
    // column first, so (879, 858) is the cell that the raster calls at(859, 880), counted from 1
    // with the row first.
    ASSERT_EQ(GDALRasterIO(band, GF_Read, 0, 0, 1, 1, &corners[0], 1, 1, GDT_Byte, 0, 0), CE_None);
    ASSERT_EQ(GDALRasterIO(band, GF_Read, 879, 858, 1, 1, &corners[1], 1, 1, GDT_Byte, 0, 0), CE_None);
    // The file holds the values of geoTiffValue, not the raster's own codes, so both sides of the
    // comparison go through it.
    EXPECT_EQ(corners[0], geoTiffValue(landCode));
    EXPECT_EQ(corners[1], geoTiffValue(seaCode));
    EXPECT_EQ(corners[0], geoTiffValue(run.raster->at(1, 1)));
    EXPECT_EQ(corners[1], geoTiffValue(run.raster->at(859, 880)));
    GDALClose(tif);
}

// --- the save dialog's filters, through the window's menu ---

TEST(SaveScreen, OffersPngBmpAndTiffAndWritesTheFilterChosen) {
    // The typed paths point into this directory and the results are read back by their bare names,
    // which works because it is also the working directory.
    test::TempWorkingDirectory cwd;
    QtPlatform platform;
    struct Case {
        const char* typed;
        int filter;  // 0 PNG, 1 BMP, 2 TIFF; -1 the one chosen at first
        const char* defaultSuffix;
        const char* file;
        std::string magic;
    };
    // The format is settled in this order: an ending that a filter writes, whatever its case, then
    // the filter chosen, then the default. "D.PNG" stays PNG under the BMP filter, while "g.jpg"
    // keeps its whole name and gains ".bmp". The first bytes of the file show the format really
    // written, apart from its name.
    const Case cases[] = {
        {"a", 0, "bmp", "a.png", "\x89PNG"},
        {"b", 1, "bmp", "b.bmp", "BM"},
        {"c", 2, "bmp", "c.tif", "II*"},
        {"d.bmp", 0, "bmp", "d.bmp", "BM"},  // a name's own ending wins
        {"D.PNG", 1, "bmp", "D.PNG", "\x89PNG"},
        // The plain start's default is BMP, the desktop start's PNG.
        {"e", -1, "bmp", "e.bmp", "BM"},
        {"f", -1, "png", "f.png", "\x89PNG"},
        // An ending no filter writes is no format: the filter's is added.
        {"g.jpg", -1, "bmp", "g.jpg.bmp", "BM"},
        {"h 55.68N", -1, "png", "h 55.68N.png", "\x89PNG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SaveOptions options;
        options.defaultSuffix = c.defaultSuffix;
        platform.setSaveOptions(options);
        QStringList offered;
        test::ModalScript script;
        // The handler has to be ready before the menu item is run: the dialog is modal, so
        // runMenuAction does not return until something has accepted it.
        script.expect<QFileDialog>([&](QFileDialog& dialog) {
            offered = dialog.nameFilters();
            // A negative index leaves the filter the dialog opened with, which is how the default
            // suffix is tested.
            if (c.filter >= 0) dialog.selectNameFilter(offered.at(c.filter));
            test::typeFileName(dialog, QString::fromStdString((cwd.path() / c.typed).string()));
            // Called through QDialog because QFileDialog makes its accept() protected. The
            // function is virtual, so the file dialog's own version still runs.
            static_cast<QDialog&>(dialog).accept();
        });
        platform.runMenuAction(MenuAction::saveBitmap);
        EXPECT_TRUE(script.done());
        EXPECT_TRUE(script.unexpected().empty());
        EXPECT_EQ(offered, QStringList({"PNG images (*.png)", "Bitmap files (*.bmp)", "TIFF images (*.tif *.tiff)"}));
        EXPECT_EQ(readText(c.file).substr(0, c.magic.size()), c.magic);
    }
}

// Checks the path from a menu item to the input queue without a viewer behind it, so nothing
// answers the requests and the ticks are set by the test.
TEST(SaveScreen, TheLayoutAndExportItemsReachTheQueue) {
    QtPlatform platform;
    insertViewerMenus(platform);
    // Both calls to std::get throw when the queue holds something else, so an item that sends the
    // wrong kind of request ends the test instead of being misread.
    const auto next = [&platform] { return std::get<MapRequest>(platform.nextInput()); };
    platform.runMenuAction(MenuAction::largeMap);
    EXPECT_TRUE(std::get<LayoutRequest>(next()).large) << "the large layout, as the classic one is on";
    // The request asks for the opposite of the tick. With the item ticked by hand here, as the
    // viewer would after taking the layout up, the same action now asks for the classic one.
    platform.setMenuItemChecked(MenuAction::largeMap, true);
    platform.runMenuAction(MenuAction::largeMap);
    EXPECT_FALSE(std::get<LayoutRequest>(next()).large);
    platform.runMenuAction(MenuAction::exportGeoTiff);
    EXPECT_TRUE(std::holds_alternative<ExportRequest>(next()));
    platform.runMenuAction(MenuAction::placeNames);
    EXPECT_TRUE(std::get<PlaceNamesRequest>(next()).on) << "on, as they are off";
    platform.setMenuItemChecked(MenuAction::placeNames, true);
    platform.runMenuAction(MenuAction::placeNames);
    EXPECT_FALSE(std::get<PlaceNamesRequest>(next()).on);
}

}  // namespace
}  // namespace veldan

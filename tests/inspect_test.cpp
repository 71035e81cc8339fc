/*
 * Drives inspectLoop with scripted mouse events on a headless platform and checks what it leaves
 * on the canvas, in the text log, in the message list and in InfoPanel. The fixture paints a
 * background, takes a snapshot of it, and lets each test feed pointer positions through run().
 * Results are then read back as logged texts or as pixels compared with that snapshot. Platform,
 * view, raster and panel outlive a single run, so a second run in the same test starts from the
 * screen and panel the first one left. A scripted GoToRequest makes the loop return by itself,
 * which is how the drag test looks at the screen in the middle of a drag.
 */
#include "app/inspect.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "geo/coordinates.h"
#include "geo/destination.h"
#include "landcover/land_cover_classes.h"
#include "map/fonts.h"
#include "map/map.h"
#include "platform/canvas.h"
#include "platform/headless_platform.h"
#include "support/test_view.h"

namespace veldan {
namespace {

// Compared as it stands with the colours in the text log, but passed through toQRgb before it is
// compared with canvas pixels.
constexpr Colour yellow = 0x00FFFF;

// N = 400 at (60, 55) on 800 x 600, 1000 km around 10 E, 50 N: one pixel of
// offset is 2.5 km, xc = 260, and the panel spans (490, 220) to (740, 275).
class Inspection : public testing::Test {
protected:
    Inspection() {
        // Raster cells are addressed as (row, column) from 1, so cell (r, c) lies at pixel (59 +
        // c, 54 + r): (2, 2) is pixel (61, 56), (400, 400) is (459, 454) and (146, 200) is (259,
        // 200).
        raster->at(2, 2) = missingDataCode;
        raster->at(400, 400) = coastalInlandWaterCode;
        raster->at(146, 200) = seaCode;
        raster->at(146, 201) = townCoastalWaterCode;

        // Something under the panel for the restore to bring back.
        for (int y = 200; y < 300; ++y)
            for (int x = 470; x < 760; ++x) {
                // Neighbouring pixels get different colours, so a restore that is shifted by a
                // pixel or misses a strip shows up in the comparison.
                platform.setDrawColour(static_cast<Colour>((x * 7919 + y * 104729) & 0xFFFFFF));
                platform.setPixel(x, y);
            }
        // Taken after the pattern is painted and before any loop runs; the restore checks measure
        // against this state.
        before = platform.canvas().snapshot();
    }

    // Runs the loop over the scripted events; it ends when they run out.
    void run(const std::vector<MouseEvent>& events) {
        for (const MouseEvent& e : events) platform.scriptMouseEvent(e);
        // Cleared before each run, so that the log holds this run's texts only and tests can index
        // it from 0.
        platform.canvas().clearTextLog();
        // True means the loop was cut short from outside; when inspectLoop returns a request by
        // itself, runHeadless gives false.
        EXPECT_TRUE(runHeadless(platform, [&] { inspectLoop(platform, view, *raster, panel); }));
    }

    // Compares the panel's rectangle with both edges included, 251 by 56 pixels; a change outside
    // it goes unnoticed here.
    bool panelRestored() {
        const QImage now = platform.canvas().snapshot();
        for (int y = 220; y <= 275; ++y)
            for (int x = 490; x <= 740; ++x)
                if (now.pixel(x, y) != before.pixel(x, y)) return false;
        return true;
    }

    HeadlessPlatform platform{800, 600};
    ViewGeometry view = test::testView(10.0, 50.0, 1000);
    // Cells the constructor does not set are expected to read as land, as the pointer case at
    // (258, 200) shows.
    std::unique_ptr<MapRaster> raster = std::make_unique<MapRaster>();
    InfoPanel panel;
    QImage before;
};

// No button is held in this event, so it inspects and never drags. The casts are needed because
// braces refuse to narrow an int to 16 bits.
MouseEvent move(int x, int y) { return {mouseMove, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)}; }
MouseEvent press(int x, int y) {
    return {mouseLeftDown, keyLeftButton, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
}

TEST_F(Inspection, TheMapFollowsThePointerWhileTheButtonIsHeld) {
    // Sea at row 146, column 200 (pixel 259, 200): pressed there and held
    // 30 right and 40 down, it lies under the pointer; what the map left
    // behind shows grey, the frame and the panel's place as they were.
    const auto pixelAt = [&](int x, int y) { return platform.canvas().pixel(x, y) | 0xFF000000u; };
    const QRgb sea = toQRgb(classInfo(seaCode)->colour) | 0xFF000000u;
    const QRgb grey = 0xFFC0C0C0u;
    const MouseEvent held[] = {
        press(259, 200), {mouseMove, keyLeftButton, 270, 215}, {mouseMove, keyLeftButton, 289, 240}};
    for (const MouseEvent& e : held) platform.scriptMouseEvent(e);
    platform.scriptRequest(GoToRequest{});  // the screen as the drag left it, before a new map
    MapRequest returned;
    ASSERT_FALSE(runHeadless(platform, [&] { returned = inspectLoop(platform, view, *raster, panel); }));
    EXPECT_TRUE(std::holds_alternative<GoToRequest>(returned));
    EXPECT_EQ(pixelAt(289, 240), sea);
    // After the shift by (30, 40) this pixel shows what was at (229, 160), which is land.
    EXPECT_NE(pixelAt(259, 200), sea);
    EXPECT_EQ(pixelAt(70, 60), grey) << "north-west of the moved map";
    EXPECT_EQ(pixelAt(58, 100), before.pixel(58, 100) | 0xFF000000u) << "the frame's side untouched";
    EXPECT_TRUE(panelRestored());

    // Let go where it was pressed: the map as it was, and no drag.
    const MouseEvent back[] = {press(259, 200), {mouseMove, keyLeftButton, 289, 240}, {mouseLeftUp, 0, 260, 200}};
    for (const MouseEvent& e : back) platform.scriptMouseEvent(e);
    platform.scriptRequest(GoToRequest{});
    ASSERT_FALSE(runHeadless(platform, [&] { returned = inspectLoop(platform, view, *raster, panel); }));
    EXPECT_TRUE(std::holds_alternative<GoToRequest>(returned)) << "a release near the press asks for no map";
    EXPECT_EQ(pixelAt(259, 200), sea);
    EXPECT_EQ(pixelAt(289, 240), toQRgb(classInfo(landCode)->colour) | 0xFF000000u);
}

TEST_F(Inspection, OutsideTheMapTheSavedAreaShows) {
    // The first raster column and row count as outside, as does anything
    // past the last.
    const int outside[][2] = {{60, 100}, {100, 55}, {460, 100}, {100, 455}, {60, 55}, {600, 250}};
    for (const auto& p : outside) {
        // Packs the point into one number for the failure message: (60, 100) reads 60100.
        SCOPED_TRACE(p[0] * 1000 + p[1]);
        run({move(p[0], p[1])});
        EXPECT_TRUE(platform.canvas().textLog().empty());
        EXPECT_TRUE(panelRestored());
    }
    // The rectangle is set even though the pointer never reached the map and no text was drawn.
    EXPECT_EQ(panel.x1, 490);
    EXPECT_EQ(panel.y1, 220);
    EXPECT_EQ(panel.x2, 740);
    EXPECT_EQ(panel.y2, 275);
}

// A pointer position and the place it should report, as a bearing and distance from the centre
// meridian. The distance is 2.5 km times (x - 259), so x = 300 gives 41 pixels and 102.5 km.
struct PointerCase {
    const char* name;
    int x, y;
    double azimuth;
    double km;
    const char* className;  // nullptr: the line ends with ": "
};

TEST_F(Inspection, PanelOverTheMap) {
    const PointerCase cases[] = {
        {"second cell, missing data", 61, 56, 270.0, 2.5 * 198, nullptr},
        {"last cell, code 6", 459, 454, 90.0, 2.5 * 200, "Costal+inland water"},
        {"just west of xc: the centre meridian", 259, 200, 0.0, 0.0, "Sea"},
        {"xc is one pixel east", 260, 200, 90.0, 2.5, "Town+costal+water"},
        {"one pixel west", 258, 200, 270.0, 2.5, "Land"},
        {"offset 41", 300, 200, 90.0, 102.5, "Land"},
    };
    const Canvas& canvas = platform.canvas();
    for (const PointerCase& c : cases) {
        SCOPED_TRACE(c.name);
        run({move(c.x, c.y)});

        const double pointerLat = view.northEdge - (c.y - 55) * view.latStep;
        double lon = view.centreLon;
        double lat = pointerLat;
        // The latitude is first taken down the centre meridian, then the point is moved due east
        // or west from there. That second step can change the latitude too, so both results are
        // used. At distance 0 the step is skipped.
        if (c.km > 0.0) destinationPointDeg(view.centreLon, pointerLat, c.azimuth, c.km, lon, lat);

        const std::vector<DrawnText> log = canvas.textLog();
        // Asserted rather than expected, since the lines below index the log. Without a class name
        // the fifth text is absent.
        ASSERT_EQ(log.size(), c.className ? 5u : 4u);
        EXPECT_EQ(log[0].text, "Co-ordinates");
        EXPECT_EQ(log[0].x, 495);
        EXPECT_EQ(log[0].y, 224);
        EXPECT_EQ(log[1].text, ": " + formatCoordinates(lon, lat));
        EXPECT_EQ(log[1].x, 585);
        EXPECT_EQ(log[1].y, 224);
        EXPECT_EQ(log[2].text, "Morphology");
        EXPECT_EQ(log[2].x, 495);
        EXPECT_EQ(log[2].y, 250);
        EXPECT_EQ(log[3].text, ": ");
        EXPECT_EQ(log[3].x, 585);
        EXPECT_EQ(log[3].y, 250);
        if (c.className) {
            EXPECT_EQ(log[4].text, c.className);
            EXPECT_EQ(log[4].x, 585 + platform.textWidth(": "));
            EXPECT_EQ(log[4].y, 250);
        }
        for (const DrawnText& t : log) {
            EXPECT_EQ(t.colour, yellow);
            EXPECT_EQ(t.font, textFontOptions);
        }
        // Opposite corners carry the frame colour, the pixels just inside them the fill, and the
        // pixel left of the panel keeps the background.
        EXPECT_EQ(canvas.pixel(490, 220), toQRgb(yellow) | 0xFF000000u);
        EXPECT_EQ(canvas.pixel(740, 275), toQRgb(yellow) | 0xFF000000u);
        EXPECT_EQ(canvas.pixel(491, 221), toQRgb(0xFF0000) | 0xFF000000u);
        EXPECT_EQ(canvas.pixel(739, 274), toQRgb(0xFF0000) | 0xFF000000u);
        EXPECT_EQ(canvas.pixel(489, 220), before.pixel(489, 220));
    }
}

TEST_F(Inspection, CentreColumnShowsThePointerLatitudeUnchanged) {
    // Row 56 is one step below the map's top at 55, hence one latStep off the north edge.
    run({move(259, 56)});
    const std::vector<DrawnText> log = platform.canvas().textLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1].text, ": " + formatCoordinates(10.0, view.northEdge - view.latStep));
}

TEST_F(Inspection, PressAndMoveShowTheSame) {
    run({move(300, 200)});
    const std::vector<DrawnText> moved = platform.canvas().textLog();
    const QImage afterMove = platform.canvas().snapshot();
    // Runs over the panel the move left on screen, so equal snapshots also show that redrawing in
    // place changes nothing.
    run({press(300, 200)});
    const std::vector<DrawnText> pressed = platform.canvas().textLog();
    ASSERT_EQ(moved.size(), pressed.size());
    for (std::size_t i = 0; i < moved.size(); ++i) EXPECT_EQ(moved[i].text, pressed[i].text);
    EXPECT_EQ(platform.canvas().snapshot(), afterMove);
}

TEST_F(Inspection, LeavingRestoresAndComingBackDrawsAfresh) {
    // x = 460 is one past the last column, so the press takes the panel away. Leaving draws no
    // text, and the five logged ones are those of the move.
    run({move(300, 200), press(460, 200)});
    EXPECT_EQ(platform.canvas().textLog().size(), 5u);
    EXPECT_TRUE(panelRestored());

    // A fresh panel: nothing of the earlier texts is left under the fill.
    run({move(300, 200), press(460, 200), move(61, 56)});
    // The same final position on a new platform with the same background but no earlier panel, so
    // a difference can only come from what was shown before.
    const QImage direct = [&] {
        HeadlessPlatform other(800, 600);
        InfoPanel otherPanel;
        for (int y = 200; y < 300; ++y)
            for (int x = 470; x < 760; ++x) {
                other.setDrawColour(static_cast<Colour>((x * 7919 + y * 104729) & 0xFFFFFF));
                other.setPixel(x, y);
            }
        other.scriptMouseEvent(move(61, 56));
        runHeadless(other, [&] { inspectLoop(other, view, *raster, otherPanel); });
        return other.canvas().snapshot();
    }();
    // Only the panel: a co-ordinate text wider than the panel runs on to
    // its right, where neither the fill nor the restore reaches.
    EXPECT_EQ(platform.canvas().snapshot().copy(490, 220, 251, 56), direct.copy(490, 220, 251, 56));
}

TEST_F(Inspection, NoImageSizeForThePanelStops) {
    // Changes only this test's view, as googletest builds a new fixture for each test. The pointer
    // at y = 300 is still within the moved map.
    view.mapOriginY = 200;  // the panel lies below the screen
    run({move(300, 300)});
    ASSERT_EQ(platform.messages().size(), 1u);
    EXPECT_EQ(platform.messages()[0].text, "Error allocating memory!");
    EXPECT_EQ(platform.messages()[0].caption, "Error");
    EXPECT_TRUE(platform.canvas().textLog().empty());
}

// At 900 pixels the panel's own right edge (840) lies left of where its
// texts end; restoring it must still leave no trail anywhere on the screen.
TEST(InspectionNarrowScreen, PanelReachesOverItsTextsAndRestoresEverything) {
    HeadlessPlatform platform(900, 700);
    const ViewGeometry view = test::testView(-179.5, -45.5, 3000, 900, 700);
    auto raster = std::make_unique<MapRaster>();
    raster->at(100, 3) = coastalInlandWaterCode;
    platform.setDrawColour(0x00C000);
    // Gives part of the screen a second colour, so that a restore from the wrong place shows.
    platform.drawRectangle(rectangleFilled, 600, 200, 899, 400);
    const QImage before = platform.canvas().snapshot();

    InfoPanel panel;
    // The panel is shown again and again without leaving the map in between; only the last move,
    // to (10, 10), takes it away.
    for (int x : {82, 400, 628}) {
        platform.scriptMouseEvent({mouseMove, 0, static_cast<std::int16_t>(x), 164});
        platform.scriptMouseEvent({mouseLeftDown, 0, static_cast<std::int16_t>(x), 164});
    }
    platform.scriptMouseEvent({mouseMove, 0, 10, 10});
    EXPECT_TRUE(runHeadless(platform, [&] { inspectLoop(platform, view, *raster, panel); }));

    EXPECT_GT(panel.x2, 840);
    EXPECT_LE(panel.x2, 899);
    int textEnd = 0;
    for (const DrawnText& t : platform.canvas().textLog())
        textEnd = std::max(textEnd, t.x + platform.textWidth(t.text) - 1);
    // Capped at 899, the last screen column, because text beyond it cannot be seen or leave a
    // trail.
    EXPECT_LE(std::min(textEnd, 899), panel.x2) << "every visible text pixel inside the panel";
    EXPECT_EQ(platform.canvas().snapshot(), before) << "no trail left after the restore";
}

// The even names combine 2, 4 and 8: 6 is 4 + 2, and 14 is 8 + 4 + 2. Spelling is compared letter
// for letter. A code without a name must give nullptr, which the panel shows as a bare ": ".
TEST(ClassNames, EveryCodeWithANameAndSomeWithout) {
    EXPECT_STREQ(className(0), "Land");
    EXPECT_STREQ(className(1), "Sea");
    EXPECT_STREQ(className(2), "Inland water");
    EXPECT_STREQ(className(4), "Costal area");
    EXPECT_STREQ(className(6), "Costal+inland water");
    EXPECT_STREQ(className(8), "Town");
    EXPECT_STREQ(className(10), "Town+inland water");
    EXPECT_STREQ(className(12), "Town+costal");
    EXPECT_STREQ(className(14), "Town+costal+water");
    for (LandCoverClass code : {missingDataCode, -1, 3, 5, 7, 9, 11, 13, 15, 16, 32767})
        EXPECT_EQ(className(code), nullptr) << code;
}

}  // namespace
}  // namespace veldan

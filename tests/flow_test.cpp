#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/navigation.h"
#include "geo/coordinates.h"
#include "geo/destination.h"
#include "geo/sphere.h"
#include "input/data_input_template.h"
#include "input/go_to_dialog.h"
#include "landcover/land_cover_classes.h"
#include "map/map.h"
#include "platform/canvas.h"
#include "platform/dialog_window.h"
#include "platform/headless_platform.h"
#include "support/screen_colour.h"
#include "support/test_view.h"
#include "support/tile_writer.h"

namespace veldan {
namespace {

using test::screen;

bool findLegendHeading(const std::vector<DrawnText>& log) {
    return std::any_of(log.begin(), log.end(),
                       [](const DrawnText& t) { return t.text == "Morphological information"; });
}

// The whole run on the headless platform: DRIVE.DAT, the dialog answered
// with 9 30 E, 50 15 N, 100 km, the map over six tiles of one class each,
// the bitmap, then the panel under the pointer.
TEST(Flow, FromStartUpToThePanel) {
    test::TempWorkingDirectory cwd;
    std::ofstream("DRIVE.DAT") << "C\n";
    // The area reaches from about 8.8 to 10.2 E and 49.8 to 50.7 N.
    test::writeTile(cwd.path(), 'C', 8, 49, test::uniformCodes(landCode));
    test::writeTile(cwd.path(), 'C', 9, 49, test::uniformCodes(townCode));
    test::writeTile(cwd.path(), 'C', 10, 49, test::uniformCodes(inlandWaterCode));
    test::writeTile(cwd.path(), 'C', 8, 50, test::uniformCodes(coastalCode));
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(seaCode));
    test::writeTile(cwd.path(), 'C', 10, 50, test::uniformCodes(townCoastalWaterCode));

    HeadlessPlatform platform(800, 600);
    bool dialogShown = false;
    platform.onDialogShown = [&](QWidget& w) {
        dialogShown = true;
        const std::pair<int, const char*> entries[] = {
            {lonDegreesId, "9"},    {lonHemisphereId, "E"}, {lonMinutesId, "30"}, {latDegreesId, "50"},
            {latHemisphereId, "N"}, {latMinutesId, "15"},   {lengthId, "100"}};
        for (const auto& [id, text] : entries) QTest::keyClicks(dialogControl(w, id), text);
        qobject_cast<QPushButton*>(dialogControl(w, okButtonId))->click();
    };
    // Over the centre of the map, then away again.
    platform.scriptMouseEvent({mouseMove, 0, 259, 254});
    platform.scriptMouseEvent({mouseLeftDown, keyLeftButton, 600, 500});

    EXPECT_TRUE(runHeadless(platform, [&] { runMainFlow(platform); }));
    EXPECT_TRUE(dialogShown);
    EXPECT_TRUE(platform.messages().empty());

    const Canvas& canvas = platform.canvas();
    // Each corner of the map in its own tile, the centre in the sea tile.
    EXPECT_EQ(canvas.pixel(61, 56), screen(0x00D000));    // coastal, north-west
    EXPECT_EQ(canvas.pixel(458, 56), screen(0x0080FF));   // town, coastal and water, north-east
    EXPECT_EQ(canvas.pixel(61, 453), screen(0x0060A0));   // land, south-west
    EXPECT_EQ(canvas.pixel(458, 453), screen(0xFC8080));  // inland water, south-east
    EXPECT_EQ(canvas.pixel(259, 254), screen(0xFF4040));

    const std::vector<DrawnText> log = canvas.textLog();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[log.size() - 5].text, "Co-ordinates");
    EXPECT_EQ(log[log.size() - 4].text.substr(0, 2), ": ");
    EXPECT_EQ(log[log.size() - 4].text.size(), 27u);
    EXPECT_EQ(log.back().text, "Sea");
    EXPECT_TRUE(
        std::any_of(log.begin(), log.end(), [](const DrawnText& t) { return t.text == "Morphological information"; }));

    const QImage saved("VELDAN.BMP");
    ASSERT_FALSE(saved.isNull());
    ASSERT_EQ(saved.width(), 775);
    ASSERT_EQ(saved.height(), 495);
    int differing = 0;
    for (int y = 1; y <= 495; ++y)
        for (int x = 1; x <= 775; ++x) {
            // A co-ordinate text wider than the panel runs on to its right,
            // beyond what the restore brings back.
            if (x > 740 && y >= 220 && y <= 275) continue;
            if ((saved.pixel(x - 1, y - 1) | 0xFF000000u) != canvas.pixel(x, y)) ++differing;
        }
    EXPECT_EQ(differing, 0);
}

// --- more maps in one run ---

// The six tiles of the test above, DRIVE.DAT, and a run whose first dialog
// is answered with 9 30 E, 50 15 N, 100 km; every later dialog goes to
// later. Requests are scripted after the first map.
class MoreMaps : public testing::Test {
protected:
    MoreMaps() {
        std::ofstream("DRIVE.DAT") << "C\n";
        const std::int16_t codes[] = {landCode, townCode, inlandWaterCode, coastalCode, seaCode, townCoastalCode};
        for (int k = 0; k < 6; ++k)
            test::writeTile(cwd.path(), 'C', 8 + k % 3, 49 + k / 3, test::uniformCodes(codes[k]));
        platform.onDialogShown = [this](QWidget& w) {
            if (++dialogs == 1) {
                const std::pair<int, const char*> entries[] = {
                    {lonDegreesId, "9"},    {lonHemisphereId, "E"}, {lonMinutesId, "30"}, {latDegreesId, "50"},
                    {latHemisphereId, "N"}, {latMinutesId, "15"},   {lengthId, "100"}};
                for (const auto& [id, text] : entries) QTest::keyClicks(dialogControl(w, id), text);
                qobject_cast<QPushButton*>(dialogControl(w, okButtonId))->click();
            } else if (later) {
                later(w);
            }
        };
    }

    // The view of the first map, as the build leaves it.
    static ViewGeometry firstView() { return test::testView(9.5, 50.25, 100); }

    bool runFlow() { return runFlow(run); }
    bool runFlow(RunState& state) {
        return runHeadless(platform, [&] { runMainFlow(platform, state); });
    }

    int mapsBuilt() {
        const std::vector<DrawnText> log = platform.canvas().textLog();
        return static_cast<int>(
            std::count_if(log.begin(), log.end(), [](const DrawnText& t) { return t.text == "Reading VELDAN data"; }));
    }

    test::TempWorkingDirectory cwd;
    HeadlessPlatform platform{800, 600};
    RunState run;
    int dialogs = 0;
    std::function<void(QWidget&)> later;
};

// Great-circle destination in the textbook form, for the pans east and west.
double longitudeReached(double lon, double lat, double azimuth, double km) {
    const double r = pi / 180.0;
    const double delta = km / 111.2 * r;
    const double phi1 = lat * r;
    const double phi2 =
        std::asin(std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(azimuth * r));
    return lon + std::atan2(std::sin(azimuth * r) * std::sin(delta) * std::cos(phi1),
                            std::cos(delta) - std::sin(phi1) * std::sin(phi2)) /
                     r;
}

TEST_F(MoreMaps, WheelAndArrowKeysBuildTheNextMap) {
    struct Case {
        const char* what;
        MapRequest request;
        double lon, lat;
        int length;
        int maps;
    };
    const Case cases[] = {
        {"beside the map the wheel does nothing", ZoomRequest{1, 60, 200}, 9.5, 50.25, 100, 1},
        {"north a quarter of the length", PanRequest{Arrow::up}, 9.5, 50.25 + 25 / 111.2, 100, 2},
        {"south", PanRequest{Arrow::down}, 9.5, 50.25 - 25 / 111.2, 100, 2},
        {"east along the parallel", PanRequest{Arrow::right}, longitudeReached(9.5, 50.25, 90, 25), 50.25, 100, 2},
        {"west", PanRequest{Arrow::left}, longitudeReached(9.5, 50.25, 270, 25), 50.25, 100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same fixture each time; the run's state starts anew.
        RunState fresh;
        dialogs = 0;
        platform.canvas().clearTextLog();
        platform.scriptRequest(c.request);
        platform.scriptMouseEvent({mouseMove, 0, 259, 254});  // the panel on whichever map is shown
        EXPECT_TRUE(runFlow(fresh));
        EXPECT_EQ(dialogs, 1);
        EXPECT_NEAR(fresh.view.centreLon, c.lon, 1e-9);
        EXPECT_NEAR(fresh.view.centreLat, c.lat, 1e-9);
        EXPECT_EQ(fresh.view.displayLength, c.length);
        EXPECT_EQ(mapsBuilt(), c.maps);
        // Saved again after the last map: its square as on the screen.
        const QImage saved("VELDAN.BMP");
        ASSERT_FALSE(saved.isNull());
        int differing = 0;
        for (int y = 55; y < 455; ++y)
            for (int x = 60; x < 460; ++x)
                differing += (saved.pixel(x - 1, y - 1) | 0xFF000000u) != platform.canvas().pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

// The co-ordinate texts of the panel in the order they were drawn.
std::vector<std::string> readOuts(const std::vector<DrawnText>& log) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i + 1 < log.size(); ++i)
        if (log[i].text == "Co-ordinates") texts.push_back(log[i + 1].text);
    return texts;
}

MouseEvent moveTo(int x, int y) { return {mouseMove, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)}; }

TEST_F(MoreMaps, ZoomKeepsThePointUnderThePointer) {
    struct Case {
        int x, y, steps;
        bool fromKey;
        int length;
    };
    // The map's corner cells, its middle and a point off the centre lines;
    // 3 steps in from 100 km stop at 20 km, not at 12.5.
    const Case cases[] = {
        {61, 56, 1, false, 50},   {459, 56, -1, false, 200}, {61, 454, 2, false, 25}, {459, 454, -3, false, 800},
        {259, 254, 1, false, 50}, {300, 200, 3, false, 20},  {120, 400, 1, true, 50}, {420, 90, -1, true, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + ": " + std::to_string(c.steps));
        RunState fresh;
        dialogs = 0;
        platform.canvas().clearTextLog();
        platform.scriptMouseEvent(moveTo(c.x, c.y));
        platform.scriptRequest(
            ZoomRequest{c.steps, static_cast<std::int16_t>(c.x), static_cast<std::int16_t>(c.y), c.fromKey});
        platform.scriptMouseEvent(moveTo(c.x, c.y));
        EXPECT_TRUE(runFlow(fresh));
        EXPECT_EQ(mapsBuilt(), 2);
        EXPECT_EQ(fresh.view.displayLength, c.length);
        const std::vector<std::string> texts = readOuts(platform.canvas().textLog());
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[1], texts[0]);
    }
}

TEST_F(MoreMaps, ZoomKeyBesideTheMapZoomsAboutItsMiddle) {
    // The middle of 400 columns and rows from (60, 55).
    platform.scriptMouseEvent(moveTo(260, 255));
    platform.scriptRequest(ZoomRequest{1, -1, -1, true});
    platform.scriptMouseEvent(moveTo(260, 255));
    EXPECT_TRUE(runFlow());
    EXPECT_EQ(run.view.displayLength, 50);
    const std::vector<std::string> texts = readOuts(platform.canvas().textLog());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], texts[0]);
}

TEST_F(MoreMaps, DragMovesTheMapByTheDragAndAClickDoesNot) {
    platform.scriptMouseEvent(moveTo(120, 380));
    // A click with a pixel of slack is no drag.
    platform.scriptMouseEvent({mouseLeftDown, keyLeftButton, 120, 380});
    platform.scriptMouseEvent({mouseLeftUp, 0, 121, 381});
    platform.scriptMouseEvent({mouseLeftDown, keyLeftButton, 120, 380});
    platform.scriptMouseEvent({mouseMove, keyLeftButton, 200, 300});
    platform.scriptMouseEvent({mouseMove, keyLeftButton, 330, 150});
    platform.scriptMouseEvent({mouseLeftUp, 0, 330, 150});
    platform.scriptMouseEvent(moveTo(330, 150));
    EXPECT_TRUE(runFlow());
    EXPECT_EQ(mapsBuilt(), 2);
    EXPECT_EQ(run.view.displayLength, 100);
    const std::vector<std::string> texts = readOuts(platform.canvas().textLog());
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.back(), texts.front());
    // Dragged east and north: the centre lies west and south of the first.
    EXPECT_LT(run.view.centreLon, 9.5);
    EXPECT_LT(run.view.centreLat, 50.25);
}

TEST_F(MoreMaps, BackAndForwardStepThroughTheMapsOfTheRun) {
    struct Step {
        MapRequest request;
        double lon, lat;
        int length;
    };
    const double eastLon = longitudeReached(9.5, 50.25, 90, 25);
    const Step steps[] = {
        {BackRequest{}, 9.5, 50.25, 100},  // nothing before the first map
        {PanRequest{Arrow::right}, eastLon, 50.25, 100},
        {BackRequest{}, 9.5, 50.25, 100},
        {ForwardRequest{}, eastLon, 50.25, 100},
        {ForwardRequest{}, eastLon, 50.25, 100},  // nothing after the last
        {BackRequest{}, 9.5, 50.25, 100},
        // A new map after Back drops the maps ahead of it.
        {PanRequest{Arrow::up}, 9.5, 50.25 + 25 / 111.2, 100},
        {ForwardRequest{}, 9.5, 50.25 + 25 / 111.2, 100},
        {BackRequest{}, 9.5, 50.25, 100},
    };
    // After each request the pointer over the middle reads the map shown.
    std::vector<std::string> expected;
    int expectedMaps = 1;
    ViewGeometry shown = firstView();
    for (const Step& step : steps) {
        platform.scriptRequest(step.request);
        platform.scriptMouseEvent(moveTo(259, 254));
        const ViewGeometry next = test::testView(step.lon, step.lat, step.length);
        if (std::abs(next.centreLon - shown.centreLon) > 1e-9 || std::abs(next.centreLat - shown.centreLat) > 1e-9)
            ++expectedMaps;
        shown = next;
        double lon = 0.0, lat = 0.0;
        pointerPosition(next, 259, 254, lon, lat);
        expected.push_back(": " + formatCoordinates(lon, lat));
    }
    EXPECT_TRUE(runFlow());
    EXPECT_EQ(readOuts(platform.canvas().textLog()), expected);
    EXPECT_EQ(mapsBuilt(), expectedMaps);
}

TEST_F(MoreMaps, AnotherLayoutIsTheSameMapForBack) {
    platform.scriptRequest(PanRequest{Arrow::right});
    platform.scriptRequest(LayoutRequest{true});
    platform.scriptRequest(BackRequest{});
    EXPECT_TRUE(runFlow());
    EXPECT_EQ(run.view.layout, MapLayout::large);
    EXPECT_NEAR(run.view.centreLon, 9.5, 1e-9) << "Back goes to the map before the arrow key";
    EXPECT_NEAR(run.view.centreLat, 50.25, 1e-9);
}

TEST(Zoom, PointStaysAcrossTheMeridianAndInTheSouthAndStopsAtThePole) {
    struct Case {
        double lon, lat;
        int length, x, y, steps;
        bool kept;  // false: the centre the point needs lies past the pole
    };
    const Case cases[] = {
        {179.9, 10.0, 1000, 459, 200, 1, true}, {-179.9, -40.0, 400, 61, 454, -1, true},
        {0.0, -33.86, 3000, 459, 56, 1, true},  {12.0, 80.0, 800, 260, 454, -2, false},
        {12.0, 70.0, 100, 459, 56, -3, true},   {151.21, -89.0, 40, 61, 454, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lon) + ", " + std::to_string(c.lat));
        ViewGeometry view = test::testView(c.lon, c.lat, c.length);
        double lon = 0.0, lat = 0.0;
        pointerPosition(view, c.x, c.y, lon, lat);
        ASSERT_TRUE(zoomAt(view, c.x, c.y, c.steps));
        completeView(view);
        double after = 0.0, afterLat = 0.0;
        pointerPosition(view, c.x, c.y, after, afterLat);
        if (!c.kept) {
            EXPECT_EQ(view.northEdge, 90.0) << "the map reaches the pole instead";
            continue;
        }
        EXPECT_NEAR(std::remainder(after - lon, 360.0), 0.0, 1e-7);
        EXPECT_NEAR(afterLat, lat, 1e-7);
    }
}

TEST_F(MoreMaps, GoToSaysWhatItReadAndRefusesWhatItCannot) {
    QString offered, readingAtStart, readingTyped;
    later = [&](QWidget& w) {
        auto* field = qobject_cast<QLineEdit*>(dialogControl(w, goToFieldId));
        offered = field->text();
        readingAtStart = qobject_cast<QLabel*>(dialogControl(w, goToReadingId))->text();
        field->clear();
        QTest::keyClicks(field, "95, 12");
        qobject_cast<QPushButton*>(dialogControl(w, okButtonId))->click();  // refused, stays open
        field->clear();
        // Typographic primes as web pages give them.
        field->insert(QString::fromUtf8("49\u00B030\u2032N 8\u00B045\u2032E"));
        QTest::keyClicks(field, " 40 km");
        readingTyped = qobject_cast<QLabel*>(dialogControl(w, goToReadingId))->text();
        qobject_cast<QPushButton*>(dialogControl(w, okButtonId))->click();
    };
    platform.scriptRequest(GoToRequest{});
    EXPECT_TRUE(runFlow());
    EXPECT_EQ(offered, "50.25000 N, 9.50000 E 100 km");
    EXPECT_EQ(readingAtStart, "Latitude, longitude 50.25000 N, 9.50000 E (50 N 15'00\", 009 E 30'00\"), 100 km.");
    EXPECT_EQ(readingTyped, "Latitude, longitude 49.50000 N, 8.75000 E (49 N 30'00\", 008 E 45'00\"), 40 km.");
    ASSERT_EQ(platform.messages().size(), 1u);
    EXPECT_EQ(platform.messages()[0].text, "Cannot read \"95\": a latitude lies within 90 degrees of the equator.");
    EXPECT_EQ(mapsBuilt(), 2);
    EXPECT_EQ(run.view.centreLon, 8.75);
    EXPECT_EQ(run.view.centreLat, 49.5);
    EXPECT_EQ(run.view.displayLength, 40);
}

TEST_F(MoreMaps, DialogsOfferTheCentreThatWasDrawnNearThePole) {
    std::vector<QString> offered;
    QString goTo;
    later = [&](QWidget& w) {
        if (dialogs == 2) {
            auto* degrees = qobject_cast<QLineEdit*>(dialogControl(w, latDegreesId));
            degrees->clear();
            QTest::keyClicks(degrees, "90");
            auto* minutes = qobject_cast<QLineEdit*>(dialogControl(w, latMinutesId));
            minutes->clear();
            QTest::keyClicks(minutes, "0");
            auto* length = qobject_cast<QLineEdit*>(dialogControl(w, lengthId));
            length->clear();
            QTest::keyClicks(length, "3000");
            qobject_cast<QPushButton*>(dialogControl(w, okButtonId))->click();
        } else if (dialogs == 3) {
            for (const int id :
                 {lonDegreesId, lonHemisphereId, lonMinutesId, latDegreesId, latHemisphereId, latMinutesId, lengthId})
                offered.push_back(qobject_cast<QLineEdit*>(dialogControl(w, id))->text());
            qobject_cast<QPushButton*>(dialogControl(w, cancelButtonId))->click();
        } else {
            goTo = qobject_cast<QLineEdit*>(dialogControl(w, goToFieldId))->text();
            qobject_cast<QPushButton*>(dialogControl(w, cancelButtonId))->click();
        }
    };
    platform.scriptRequest(NewMapRequest{});
    platform.scriptRequest(NewMapRequest{});
    platform.scriptRequest(GoToRequest{});
    EXPECT_TRUE(runFlow());
    // 1500 km south of the pole: 90 - 1500 / 111.2 degrees.
    EXPECT_EQ(offered, (std::vector<QString>{"9", "E", "30", "76", "N", "31", "3000"}));
    EXPECT_EQ(goTo, "76.51079 N, 9.50000 E 3000 km");
    EXPECT_EQ(mapsBuilt(), 2);
}

TEST(MapHistory, KeepsAThousandMapsAndDropsTheOldest) {
    MapHistory history;
    ViewGeometry view;
    for (int i = 0; i < 1100; ++i) {
        view.centreLon = i;
        view.displayLength = 20 + i;
        history.drawn(view);
    }
    int backs = 0;
    while (history.back(view)) {
        history.drawn(view);  // the map Back asked for, drawn
        ++backs;
    }
    EXPECT_EQ(backs, 999);
    EXPECT_EQ(view.centreLon, 100.0);
    EXPECT_EQ(view.displayLength, 120);
    ASSERT_TRUE(history.forward(view));
    EXPECT_EQ(view.centreLon, 101.0);
}

TEST(Zoom, KeepsTheLengthWithinTheDialogsRange) {
    struct Case {
        int length, steps, expected;
        bool changed;
    };
    const Case cases[] = {{100, 1, 50, true},    {100, 2, 25, true},     {30, 1, 20, true},
                          {20, 1, 20, false},    {2000, -1, 3000, true}, {3000, -1, 3000, false},
                          {3000, 1, 1500, true}, {20, -1, 40, true},     {45, 1, 23, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " km, " + std::to_string(c.steps) + " steps");
        ViewGeometry view = test::testView(9.5, 50.25, c.length);
        EXPECT_EQ(zoomAt(view, 300, 200, c.steps), c.changed);
        EXPECT_EQ(view.displayLength, c.expected);
        // A step at the limit leaves the centre too.
        if (!c.changed) {
            EXPECT_EQ(view.centreLon, 9.5);
            EXPECT_EQ(view.centreLat, 50.25);
        }
    }
}

TEST(Pan, StopsAtThePoles) {
    struct Case {
        double lat;
        Arrow arrow;
        double expected;
        bool changed;
    };
    const Case cases[] = {{89.9, Arrow::up, 90.0, true},
                          {90.0, Arrow::up, 90.0, false},
                          {-89.9, Arrow::down, -90.0, true},
                          {89.9, Arrow::down, 89.9 - 250 / 111.2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lat);
        ViewGeometry view;
        view.centreLon = 10.0;
        view.centreLat = c.lat;
        view.displayLength = 1000;
        EXPECT_EQ(panBy(view, c.arrow), c.changed);
        EXPECT_NEAR(view.centreLat, c.expected, 1e-9);
        EXPECT_EQ(view.centreLon, 10.0);
    }
}

TEST_F(MoreMaps, NewMapOffersTheLastEntryAndItsCancelKeepsTheMap) {
    std::vector<QString> offered;
    QImage atSecondDialog;
    later = [&](QWidget& w) {
        for (const int id :
             {lonDegreesId, lonHemisphereId, lonMinutesId, latDegreesId, latHemisphereId, latMinutesId, lengthId})
            offered.push_back(qobject_cast<QLineEdit*>(dialogControl(w, id))->text());
        atSecondDialog = platform.canvas().snapshot();
        qobject_cast<QPushButton*>(dialogControl(w, cancelButtonId))->click();
    };
    // Over the map first, so that the panel shows when the item is chosen.
    platform.scriptMouseEvent({mouseMove, 0, 300, 200});
    platform.scriptRequest(NewMapRequest{});
    platform.scriptMouseEvent({mouseMove, 0, 259, 254});
    EXPECT_TRUE(runFlow());

    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(offered, (std::vector<QString>{"9", "E", "30", "50", "N", "15", "100"}));
    EXPECT_EQ(mapsBuilt(), 1);
    EXPECT_EQ(run.view.centreLon, 9.5);
    EXPECT_EQ(run.view.displayLength, 100);
    // While the dialog was open the screen was the map as saved, panel and all.
    const QImage saved("VELDAN.BMP");
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(atSecondDialog.copy(1, 1, saved.width(), saved.height()).convertToFormat(QImage::Format_RGB32),
              saved.convertToFormat(QImage::Format_RGB32));
    // and the map is still inspected afterwards.
    const std::vector<DrawnText> log = platform.canvas().textLog();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[log.size() - 5].text, "Co-ordinates");
    EXPECT_EQ(log.back().text, "Sea");
}

TEST_F(MoreMaps, NewMapWithAnotherEntryIsBuiltAndSaved) {
    later = [&](QWidget& w) {
        auto* length = qobject_cast<QLineEdit*>(dialogControl(w, lengthId));
        length->clear();
        QTest::keyClicks(length, "40");
        qobject_cast<QPushButton*>(dialogControl(w, okButtonId))->click();
    };
    platform.scriptRequest(NewMapRequest{});
    EXPECT_TRUE(runFlow());
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(mapsBuilt(), 2);
    EXPECT_EQ(run.view.displayLength, 40);
    const ScreenRegion r = savedBitmapRegion(800, 600);
    EXPECT_EQ(QImage("VELDAN.BMP").convertToFormat(QImage::Format_RGB32),
              platform.canvas()
                  .snapshot()
                  .copy(r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1)
                  .convertToFormat(QImage::Format_RGB32));
}

TEST_F(MoreMaps, CancelOfTheFirstDialogStillEndsTheRun) {
    dialogs = 1;  // the first dialog goes to later
    later = [](QWidget& w) { qobject_cast<QPushButton*>(dialogControl(w, cancelButtonId))->click(); };
    platform.scriptMouseEvent({mouseMove, 0, 259, 254});
    EXPECT_TRUE(runFlow());
    EXPECT_FALSE(run.mapDrawn);
    EXPECT_EQ(mapsBuilt(), 0);
    EXPECT_FALSE(std::filesystem::exists("VELDAN.BMP"));
}

// --- a map without any data ---

TEST(EmptyMap, SaysOnceWhereTheTilesWereLookedFor) {
    struct Case {
        StartMode mode;
        const char* text;  // @ stands for the working folder
        std::size_t buttons;
    };
    const Case cases[] = {
        // The plain start's one box, as it always was.
        {StartMode::plain, "No tile files were found for this area under drive_c/veldan. DRIVE.DAT names drive C.", 0},
        {StartMode::desktop,
         "No tile files were found for this area under @/drive_c/veldan. DRIVE.DAT names drive C.\n\nChoose a folder "
         "that holds tile data (one with a veldan folder in it), or build the demo tiles (6 E to 16 E, 47 N to 58 N, "
         "about 200 MB, with GMT) into @/drive_c?",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        test::TempWorkingDirectory cwd;
        std::ofstream("DRIVE.DAT") << "C\n";
        HeadlessPlatform platform(800, 600);
        platform.onDialogShown = [](QWidget& w) {
            const std::pair<int, const char*> entries[] = {
                {lonDegreesId, "9"}, {latDegreesId, "50"}, {lengthId, "100"}};
            for (const auto& [id, text] : entries) QTest::keyClicks(dialogControl(w, id), text);
            qobject_cast<QPushButton*>(dialogControl(w, okButtonId))->click();
        };
        bool mapWasDrawn = false;
        platform.onMessage = [&](const RecordedMessage&) {
            mapWasDrawn = findLegendHeading(platform.canvas().textLog()) && QImage("VELDAN.BMP").width() > 0;
        };
        std::size_t buttons = 0;
        platform.onChoice = [&](const std::vector<std::string>& offered) {
            buttons = offered.size();
            return static_cast<int>(offered.size()) - 1;
        };
        // A second map without data says nothing more.
        platform.scriptRequest(PanRequest{Arrow::right});
        RunState run;
        run.mode = c.mode;
        EXPECT_TRUE(runHeadless(platform, [&] { runMainFlow(platform, run); }));
        // The desktop start offers data in its first window too, before the dialog.
        ASSERT_EQ(platform.messages().size(), c.mode == StartMode::desktop ? 2u : 1u);
        std::string text = c.text;
        const std::string here = std::filesystem::current_path().generic_string();
        for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, here);
        EXPECT_EQ(platform.messages().back().text, text);
        EXPECT_EQ(platform.messages().back().caption, "Info");
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_TRUE(mapWasDrawn);
    }
}

TEST(EmptyMap, ReasonNamesTheFolderAndWhereTheDriveCameFrom) {
    struct Case {
        char letter;
        bool fromFile;
        bool oneCellOfData;
        const char* reason;
        bool folderInFull = true;
    };
    const Case cases[] = {
        // @ stands for the working folder: the folder is named in full.
        {'C', true, false, "No tile files were found for this area under @/drive_c/veldan. DRIVE.DAT names drive C."},
        {'d', true, false, "No tile files were found for this area under @/drive_d/veldan. DRIVE.DAT names drive D."},
        {'C', false, false,
         "No tile files were found for this area under @/drive_c/veldan. Drive C is used, as DRIVE.DAT could not be "
         "read."},
        {'1', true, false, "No tile files can be found: DRIVE.DAT names '1', which is not a drive letter A to Z."},
        {' ', true, false, "No tile files can be found: DRIVE.DAT names a blank, which is not a drive letter A to Z."},
        {'C', true, true, ""},
        // The plain start names the working folder's drive folder, as it always did.
        {'C', true, false, "No tile files were found for this area under drive_c/veldan. DRIVE.DAT names drive C.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        RunState run;
        run.view.rasterSize = 400;
        run.lookup.driveLetter = c.letter;
        run.driveFromFile = c.fromFile;
        for (int row = 1; row <= 400; ++row)
            for (int column = 1; column <= 400; ++column) run.raster->at(row, column) = missingDataCode;
        if (c.oneCellOfData) run.raster->at(400, 400) = seaCode;
        std::string reason = c.reason;
        if (const std::size_t at = reason.find('@'); at != std::string::npos)
            reason.replace(at, 1, std::filesystem::current_path().generic_string());
        EXPECT_EQ(emptyMapReason(run, c.folderInFull), reason);
    }
}

}  // namespace
}  // namespace veldan

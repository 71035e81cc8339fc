#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "input/data_input_template.h"
#include "landcover/land_cover_classes.h"
#include "map/map.h"
#include "platform/canvas.h"
#include "platform/dialog_window.h"
#include "platform/headless_platform.h"
#include "support/tile_writer.h"

namespace veldan {
namespace {

QRgb screen(Colour colour) { return toQRgb(colour) | 0xFF000000u; }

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

}  // namespace
}  // namespace veldan

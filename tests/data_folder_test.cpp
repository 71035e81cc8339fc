/*
 * Drives the viewer's main flow without a window and checks what it leaves on disk and on the
 * canvas: the link to a data folder, DRIVE.DAT, the demo tiles, the kept settings, the status line
 * and the file names offered. Answers and requests are placed on a HeadlessPlatform before
 * runMainFlow starts; the flow takes them as it comes to them and stops when no request is left.
 * The viewer's files are named relative to the working folder, so the tests that run the flow hold
 * a TempWorkingDirectory while they do.
 */
#include "app/data_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/main_flow.h"
#include "app/menus.h"
#include "app/settings.h"
#include "app/status_line.h"
#include "input/data_input_template.h"
#include "landcover/land_cover_classes.h"
#include "landcover/tile_reader.h"
#include "platform/canvas.h"
#include "platform/dialog_window.h"
#include "platform/headless_platform.h"
#include "support/test_view.h"
#include "support/tile_writer.h"

namespace veldan {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty text and no exception, so a comparison with the
// expected contents fails in the ordinary way.
std::string contents(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(OwnWorkingFolder, FollowsXdgDataHomeWhenItIsAbsolute) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* folder;
    };
    // An absolute XDG path wins and gets veldan added; a relative one is passed over for
    // .local/share/veldan under the home folder. Where the home folder is needed but absent or
    // relative too, the result is an empty path, so no folder is made relative to wherever the
    // program happens to run.
    const Case cases[] = {
        {"/data/me", "/home/me", "/data/me/veldan"},
        {nullptr, "/home/me", "/home/me/.local/share/veldan"},
        {"", "/home/me", "/home/me/.local/share/veldan"},
        {"relative/data", "/home/me", "/home/me/.local/share/veldan"},
        {nullptr, nullptr, ""},
        {nullptr, "home", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(ownWorkingFolder(c.xdg, c.home).string(), c.folder);
    }
}

TEST(OwnWorkingFolder, IsMadeOnFirstUseAndWorkedIn) {
    test::TempWorkingDirectory cwd;
    const fs::path xdg = cwd.path() / "xdg";
    const char* before = std::getenv("XDG_DATA_HOME");
    // The text is copied because setenv may make the pointer from getenv invalid. The variable is
    // put back at the end, as later tests in the same process read it as well.
    const std::string saved = before ? before : "";
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    std::string error;
    EXPECT_TRUE(enterOwnWorkingFolder(error)) << error;
    // canonical resolves links on the way to the temporary folder, as the current path does, and
    // it throws when the folder does not exist, so this also shows that it was made.
    EXPECT_EQ(fs::current_path(), fs::canonical(xdg / "veldan"));
    // A folder that cannot be made is said, not worked around.
    std::ofstream(cwd.path() / "file") << "x";
    ::setenv("XDG_DATA_HOME", (cwd.path() / "file").c_str(), 1);
    // XDG_DATA_HOME now names a plain file, and no folder can be made below one. The error has to
    // carry the full path that was tried, veldan included.
    EXPECT_FALSE(enterOwnWorkingFolder(error));
    EXPECT_NE(error.find((cwd.path() / "file" / "veldan").string()), std::string::npos) << error;
    if (before)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(DataFolder, LinksAFreeDriveAndNamesItInDriveDat) {
    struct Case {
        const char* name;
        const char* chosen;   // under the case's folder
        const char* already;  // "dir": drive_d is a folder; "link": drive_d links elsewhere; "" none
        char letter;          // 0: refused
    };
    // Letters are tried from D on. A link in the way counts as free and is replaced, but a real
    // folder may hold someone's files, so the search goes on to E. The folder chosen may be the
    // one that holds veldan or veldan itself.
    const Case cases[] = {
        {"the drive folder", "data", "", 'D'},
        {"its veldan folder", "data/veldan", "", 'D'},
        {"with a slash", "data/", "", 'D'},
        {"an old link is replaced", "data", "link", 'D'},
        {"a folder drive_d is left alone", "data", "dir", 'E'},
        {"no tiles in it", "empty", "", 0},
        {"not there", "missing", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempWorkingDirectory cwd;
        const fs::path here = fs::current_path();
        fs::create_directories(here / "data" / "veldan");
        fs::create_directories(here / "empty");
        // The folder inside drive_d gives the test something to lose: it is looked for again at
        // the end, to see that the real folder was left whole.
        if (std::string(c.already) == "dir") fs::create_directories(here / "drive_d" / "mine");
        if (std::string(c.already) == "link") fs::create_directory_symlink(here / "empty", here / "drive_d");
        char letter = 0;
        std::string error;
        const bool linked = linkDataFolder(here, here / c.chosen, letter, error);
        // A refusal must come before anything is written: DRIVE.DAT is absent afterwards, and a
        // missing folder gives the same message as one without tiles.
        if (c.letter == 0) {
            EXPECT_FALSE(linked);
            EXPECT_NE(error.find("holds no veldan folder"), std::string::npos) << error;
            EXPECT_FALSE(fs::exists(here / "DRIVE.DAT"));
            continue;
        }
        ASSERT_TRUE(linked) << error;
        EXPECT_EQ(letter, c.letter);
        EXPECT_EQ(contents(here / "DRIVE.DAT"), std::string(1, c.letter) + "\n");
        // The link's name has the letter in lower case while DRIVE.DAT has it in upper case: 'D'
        // is 68, less 65 is 3, plus 97 is 100, which is 'd'.
        const fs::path link = here / ("drive_" + std::string(1, static_cast<char>(c.letter - 'A' + 'a')));
        ASSERT_TRUE(fs::is_symlink(link));
        // Choosing data, data/ or data/veldan leads to the same link target, the folder above
        // veldan without a closing slash.
        EXPECT_EQ(fs::read_symlink(link), here / "data");
        if (std::string(c.already) == "dir") EXPECT_TRUE(fs::exists(here / "drive_d" / "mine"));
    }
}

// The New-map dialog answered with a centre of 9 E 50 N, 100 km.
void answerDialog(HeadlessPlatform& platform) {
    // The handler runs when the dialog is shown and types into its fields as a user would. The
    // click on OK comes last, as it ends the dialog with what the fields hold by then.
    platform.onDialogShown = [](QWidget& w) {
        const std::pair<int, const char*> entries[] = {{lonDegreesId, "9"}, {latDegreesId, "50"}, {lengthId, "100"}};
        for (const auto& [id, text] : entries) QTest::keyClicks(dialogControl(w, id), text);
        qobject_cast<QPushButton*>(dialogControl(w, okButtonId))->click();
    };
}

// A cell of 0 or more counts as data. The loops stay within the map's own rows and columns because
// the raster's storage beyond them is filled with 0, which would count as data too. A view without
// a map has no rows and gives false.
bool anyData(const RunState& run) {
    for (int row = 1; row <= run.view.rasterSize; ++row)
        for (int column = 1; column <= mapColumns(run.view); ++column)
            if (run.raster->at(row, column) >= 0) return true;
    return false;
}

TEST(DataFolder, AChosenFolderIsUsedForTheMapAtOnce) {
    test::TempWorkingDirectory cwd;
    const fs::path here = fs::current_path();
    // The data lies elsewhere, as drive C's tiles would.
    fs::create_directories(here / "elsewhere");
    // A tile is named by its south-west corner and spans one degree, so these four cover 8 to 10 E
    // and 49 to 51 N and meet at 9 E 50 N, where the map is expected to be centred.
    test::writeTile(here / "elsewhere", 'C', 9, 49, test::uniformCodes(seaCode));
    test::writeTile(here / "elsewhere", 'C', 9, 50, test::uniformCodes(seaCode));
    test::writeTile(here / "elsewhere", 'C', 8, 49, test::uniformCodes(seaCode));
    test::writeTile(here / "elsewhere", 'C', 8, 50, test::uniformCodes(seaCode));
    HeadlessPlatform platform(800, 600);
    // The dialog should not appear in this run. Were it shown, its answer would give the same
    // centre but a length of 100, so the length of 140 checked at the end is what tells the two
    // ways apart.
    answerDialog(platform);
    // The answer is the index of the button pressed, so 0 is the choice of a folder. The
    // comparison also fixes the order of the buttons, on which that index depends.
    platform.onChoice = [](const std::vector<std::string>& buttons) {
        EXPECT_EQ(buttons, (std::vector<std::string>{"Choose data folder...", "Build demo tiles", "Later"}));
        return 0;
    };
    platform.onChooseFolder = [&] { return (here / "elsewhere" / "drive_c").string(); };
    RunState run;
    run.mode = StartMode::desktop;
    EXPECT_TRUE(runHeadless(platform, [&] { runMainFlow(platform, run); }));
    // No "Error opening DRIVE.DAT": the first window's question alone, then
    // the map over the middle of the data, without the dialog.
    ASSERT_EQ(platform.messages().size(), 1u);
    EXPECT_EQ(platform.messages()[0].caption, "Info");
    EXPECT_EQ(platform.messages()[0].text.rfind("Welcome. No land-cover tiles were found yet", 0), 0u);
    EXPECT_EQ(contents(here / "DRIVE.DAT"), "D\n");
    // The link leads to the chosen folder itself, although that is called drive_c: the letter
    // comes from the first free name in the working folder, not from the name of the folder
    // chosen.
    EXPECT_EQ(fs::read_symlink(here / "drive_d"), here / "elsewhere" / "drive_c");
    EXPECT_EQ(run.lookup.driveLetter, 'D');
    EXPECT_TRUE(anyData(run)) << "the map drawn from the chosen folder";
    EXPECT_EQ(run.view.centreLon, 9.0);
    EXPECT_EQ(run.view.centreLat, 50.0);
    // Two degrees of longitude near 50 N come to roughly 140 km and two of latitude to about 222
    // km, so the extent from west to east is the shorter side and sets the length.
    EXPECT_EQ(run.view.displayLength, 140) << "the shorter side of 8 to 10 E, 49 to 51 N";
}

TEST(DataFolder, ACancelledChoiceLeavesEverythingAsItWas) {
    test::TempWorkingDirectory cwd;
    HeadlessPlatform platform(800, 600);
    answerDialog(platform);
    // The folder button is pressed but no folder is given, which stands for a cancelled choice.
    // The run then goes on as without data: the welcome question is the first message, the notice
    // of missing tiles the second, and the map drawn between them comes from the dialog.
    platform.onChoice = [](const std::vector<std::string>&) { return 0; };
    RunState run;
    run.mode = StartMode::desktop;
    EXPECT_TRUE(runHeadless(platform, [&] { runMainFlow(platform, run); }));
    EXPECT_EQ(platform.messages().size(), 2u);
    EXPECT_FALSE(fs::exists("DRIVE.DAT"));
    EXPECT_FALSE(anyData(run));
}

TEST(DataFolder, TheDemoTilesAreBuiltWithTheirProgressOnTheScreen) {
    test::TempWorkingDirectory cwd;
    const fs::path here = fs::current_path();
    HeadlessPlatform platform(800, 600);
    RunState run;
    // The view is set up by hand because the main flow, which would fill it, does not run here;
    // the progress is drawn with it.
    run.view = test::testView(9.5, 54.5, 50);
    std::string error;
    // One tile is enough to show the way; the demo box is the same run, longer.
    ASSERT_TRUE(buildDemoTiles(platform, run.view, VELDAN_TILES_PROGRAM, here, "9/10/54/55", error)) << error;
    // The box is given as west, east, south and north, so 9/10/54/55 is the single tile whose
    // south-west corner is 9 E 54 N.
    EXPECT_TRUE(fs::exists(here / "drive_c" / "veldan" / "e009" / "e009n54.63v"));
    EXPECT_EQ(contents(here / "DRIVE.DAT"), "C\n");
    bool title = false, count = false;
    // The text log keeps what was drawn earlier in the build too, so a progress line is still
    // found after the screen has changed.
    for (const auto& text : platform.canvas().textLog()) {
        title = title || text.text == "Building the demo tiles";
        count = count || text.text.rfind("1 of 1 tiles", 0) == 0;
    }
    EXPECT_TRUE(title);
    EXPECT_TRUE(count) << "the builder's progress line shown";

    // The demo's overlay over one tile of the Sound: Copenhagen's town and
    // the coastal strip of Køge Bay, as scripts/demo-overlay.sh builds them.
    ASSERT_TRUE(buildDemoTiles(platform, run.view, VELDAN_TILES_PROGRAM, here, "12/13/55/56", error, "12/13/55/56"))
        << error;
    // A new LookupState for each point keeps a tile held from an earlier read from answering for
    // this one. The drive letter C leads to the tiles through drive_c in the working folder.
    const auto sampleAt = [&](double lon, double lat) {
        LookupState lookup;
        lookup.driveLetter = 'C';
        LandCoverClass code = missingDataCode;
        std::int32_t status = 0;
        readLandCover(lookup, lon, lat, code, status);
        return code;
    };
    // Town and coast are bits set on top of the cover code, so they are tested with a mask: the
    // code below them may be any. The third point must have neither bit, which shows that the
    // overlay did not mark the whole tile.
    EXPECT_EQ(sampleAt(12.57, 55.68) & townFlag, townFlag) << "Copenhagen";
    EXPECT_EQ(sampleAt(12.24, 55.55) & coastalFlag, coastalFlag) << "the strip along Køge Bay";
    EXPECT_EQ(sampleAt(12.85, 55.90) & (townFlag | coastalFlag), 0) << "elsewhere the shorelines alone";

    // A builder that is not there, or that fails, is said, and DRIVE.DAT stays as it was.
    fs::remove(here / "DRIVE.DAT");
    // DRIVE.DAT was removed before these two calls, so finding it afterwards would show that a
    // failed build had written it. The first call never gets a builder to run; the second starts
    // one with west 10 beyond east 5, which ends with status 2.
    EXPECT_FALSE(buildDemoTiles(platform, run.view, here / "no-such-program", here, "9/10/54/55", error));
    EXPECT_NE(error.find("not installed"), std::string::npos) << error;
    EXPECT_FALSE(buildDemoTiles(platform, run.view, VELDAN_TILES_PROGRAM, here, "10/5/54/55", error));
    EXPECT_NE(error.find("status 2"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(here / "DRIVE.DAT"));
}

// --- the two starts ---

bool enabled(const Platform& platform, MenuAction action) {
    for (const Menu& menu : platform.menus())
        for (const MenuItem& item : menu.entries)
            if (item.action == action) return item.state == menuItemEnabled;
    return false;
}

TEST(StartMode, EachStartFromAnEmptyOrAFilledFolder) {
    struct Case {
        const char* what;
        StartMode mode;
        bool data;
        const char* settings;  // nullptr: no file
        std::vector<std::string> messageStarts;
        bool dialog;  // the first map through the centre-point dialog
        double lon, lat;
        int length;
        MapLayout layout;
        bool warned;  // one line on standard error
    };
    // The first map comes from the last one kept, else from the middle of the data, else from the
    // dialog; the plain start goes straight to the dialog. A latitude of 95 spoils the whole
    // settings file, so its 8.25 is not used either and the data's middle, 9 E 50 N, is taken. The
    // foreign file's first byte is a literal of its own because the E after it would be read as
    // another hexadecimal digit.
    const Case cases[] = {
        {"plain, no data",
         StartMode::plain,
         false,
         nullptr,
         {"Error opening DRIVE.DAT. Drive 'C' is used.", "No tile files were found for this area under drive_c"},
         true,
         9.0,
         50.0,
         100,
         MapLayout::classic,
         false},
        {"plain, with data",
         StartMode::plain,
         true,
         nullptr,
         {"Error opening DRIVE.DAT."},
         true,
         9.0,
         50.0,
         100,
         MapLayout::classic,
         false},
        {"desktop, no data",
         StartMode::desktop,
         false,
         nullptr,
         {"Welcome. No land-cover tiles were found yet", "No tile files were found for this area under /"},
         true,
         9.0,
         50.0,
         100,
         MapLayout::large,
         false},
        {"desktop, with data: the middle of it",
         StartMode::desktop,
         true,
         nullptr,
         {},
         false,
         9.0,
         50.0,
         140,
         MapLayout::large,
         false},
        {"desktop, with data and a last map",
         StartMode::desktop,
         true,
         "veldan-viewer settings 1\nmap 8.25 49.5 60\nwindow 1200 800 normal\n",
         {},
         false,
         8.25,
         49.5,
         60,
         MapLayout::large,
         false},
        {"desktop, a damaged settings file",
         StartMode::desktop,
         true,
         "veldan-viewer settings 1\nmap 8.25 95 60\n",
         {},
         false,
         9.0,
         50.0,
         140,
         MapLayout::large,
         true},
        {"desktop, a foreign file",
         StartMode::desktop,
         true,
         "\x7F"
         "ELF\x02\x01",
         {},
         false,
         9.0,
         50.0,
         140,
         MapLayout::large,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempWorkingDirectory cwd;
        if (c.data)
            for (const int lon : {8, 9})
                for (const int lat : {49, 50}) test::writeTile(cwd.path(), 'C', lon, lat, test::uniformCodes(seaCode));
        if (c.settings) std::ofstream(settingsFile) << c.settings;
        HeadlessPlatform platform(1024, 768);
        answerDialog(platform);
        int dialogs = 0;
        // A copy of the handler that answerDialog has set, since the next assignment replaces it.
        // The new one counts the dialog and then passes it on to be answered.
        const auto shown = platform.onDialogShown;
        platform.onDialogShown = [&](QWidget& w) {
            ++dialogs;
            shown(w);
        };
        RunState run;
        run.mode = c.mode;
        // Warnings go to standard error and not to the platform's messages, so they are caught
        // here. The capture has to be ended before the checks, or their own output would go into
        // it.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(runHeadless(platform, [&] { runMainFlow(platform, run); }));
        const std::string err = testing::internal::GetCapturedStderr();
        // Asserted before the loop, which indexes both lists by the same number. Just the
        // beginnings are compared, as the texts go on with details of the run.
        ASSERT_EQ(platform.messages().size(), c.messageStarts.size());
        for (std::size_t k = 0; k < c.messageStarts.size(); ++k)
            EXPECT_EQ(platform.messages()[k].text.rfind(c.messageStarts[k], 0), 0u) << platform.messages()[k].text;
        EXPECT_EQ(dialogs, c.dialog ? 1 : 0);
        EXPECT_EQ(run.view.centreLon, c.lon);
        EXPECT_EQ(run.view.centreLat, c.lat);
        EXPECT_EQ(run.view.displayLength, c.length);
        EXPECT_EQ(run.view.layout, c.layout);
        EXPECT_EQ(err.empty(), !c.warned) << err;
        if (c.warned) {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_EQ(err.rfind("veldan-viewer: settings.txt ignored: ", 0), 0u) << err;
        }
        // The desktop start keeps the map for the next one, the plain start nothing.
        if (c.mode == StartMode::desktop) {
            // A plain start must not even create the file, and the desktop start must write one
            // that its own reader accepts. For the damaged and the foreign file this also shows
            // that the ignored contents were replaced.
            std::string why;
            const std::optional<Settings> kept = readSettings(settingsFile, why);
            ASSERT_TRUE(kept) << why;
            ASSERT_TRUE(kept->lastMap);
            EXPECT_EQ(kept->lastMap->lon, c.lon);
            EXPECT_EQ(kept->lastMap->length, c.length);
        } else {
            EXPECT_FALSE(fs::exists(settingsFile));
        }
        // Nothing to go back or forward to after the first map.
        EXPECT_FALSE(enabled(platform, MenuAction::back));
        EXPECT_FALSE(enabled(platform, MenuAction::forward));
    }
}

TEST(StartMode, BackAndForwardAreGreyedWhenThereIsNothingToGoTo) {
    test::TempWorkingDirectory cwd;
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(seaCode));
    HeadlessPlatform platform(1024, 768);
    RunState run;
    run.mode = StartMode::desktop;
    std::vector<std::pair<bool, bool>> states;
    platform.onMessage = [](const RecordedMessage&) {};
    // Each map's states, read when the next request is taken.
    ASSERT_FALSE(runHeadless(platform, [&] { startUp(platform, run); }));
    // True means that a first map was found without asking, here the middle of the one tile. The
    // steps of the main flow are called one by one because the menu's state has to be read between
    // maps.
    ASSERT_TRUE(placeFirstMap(platform, run));
    const auto show = [&] {
        drawMap(platform, run);
        // The history is told of the map before mapShown runs, and the states are read after both.
        // Read earlier, they would still be those of the map before.
        run.history.drawn(run.view);
        mapShown(platform, run);
        states.emplace_back(enabled(platform, MenuAction::back), enabled(platform, MenuAction::forward));
    };
    ASSERT_FALSE(runHeadless(platform, show));
    // The first map has nothing on either side. The pan leaves one place behind it, back turns
    // that into one place ahead, and forward turns it round again, which gives the four pairs
    // expected below.
    for (const MapRequest& request : std::vector<MapRequest>{PanRequest{Arrow::right}, BackRequest{}, ForwardRequest{}})
        ASSERT_FALSE(runHeadless(platform, [&] {
            ASSERT_TRUE(changeArea(platform, run, request));
            show();
        }));
    EXPECT_EQ(states,
              (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}, {true, false}}));
}

TEST(StartMode, AResizeDrawsTheSameMapForTheNewSize) {
    test::TempWorkingDirectory cwd;
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(seaCode));
    HeadlessPlatform platform(1920, 1080);
    RunState run;
    run.mode = StartMode::desktop;
    // Down to 1200x800 and back; below the working size the map is drawn as if at it.
    platform.scriptRequest(ResizeRequest{1200, 800});
    platform.scriptRequest(ResizeRequest{1200, 800});  // the same size: nothing to draw
    platform.scriptRequest(ResizeRequest{1920, 1080});
    platform.scriptRequest(ResizeRequest{700, 500});
    platform.scriptRequest(BackRequest{});
    std::vector<std::pair<int, int>> sizes;
    // Row 1 comes once for each map drawn, so the list has one size for each drawing. Five
    // requests follow the first map but four sizes are expected in all: the repeated 1200 x 800
    // and the back request draw nothing.
    run.onRow = [&](int row, int) {
        if (row == 1) sizes.emplace_back(run.view.screenWidth, run.view.screenHeight);
    };
    EXPECT_TRUE(runHeadless(platform, [&] { runMainFlow(platform, run); }));
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{1920, 1080}, {1200, 800}, {1920, 1080}, {800, 600}}));
    EXPECT_EQ(platform.canvas().width(), 800);
    EXPECT_EQ(platform.canvas().height(), 600);
    // At 800 x 600 the map is taller than it is wide, 435 rows by 400 columns, so the length spans
    // its width. The 400 columns are the smallest raster of the large layout.
    EXPECT_EQ(run.view.rasterSize, 435);
    EXPECT_EQ(mapColumns(run.view), 400);
    EXPECT_FALSE(enabled(platform, MenuAction::back)) << "another size is no new place to go back to";
    EXPECT_EQ(run.view.centreLon, 9.5);
}

TEST(StatusLine, GivesTheExtentTheCellAndTheScaleOnThisScreen) {
    struct Case {
        const char* what;
        int length, rows, columns;
        ScreenDensity density;
        const char* text;
    };
    // The scale divides the ground length of a cell by its length on the screen. For 1 km and one
    // dot at 96 dpi, 25.4 / 96 is 0.2646 mm, and 1 000 000 mm over that is about 3 779 500,
    // rounded to three figures as 3 780 000. At 192 dpi with two dots to a cell the cell is just
    // as long, and so is the scale. A density of 0 or 5 dpi leaves the scale out and keeps the
    // rest.
    const Case cases[] = {
        {"a square of 550 cells",
         200,
         550,
         550,
         {96.0, 1.0},
         "Across 200 km, down 200 km   cell 364 m   1 : 1 370 000 at 96 dpi"},
        {"a rectangle",
         670,
         670,
         870,
         {96.0, 1.0},
         "Across 870 km, down 670 km   cell 1.00 km   1 : 3 780 000 at 96 dpi"},
        {"taller than wide",
         300,
         1000,
         600,
         {144.0, 1.0},
         "Across 300 km, down 500 km   cell 500 m   1 : 2 830 000 at 144 dpi"},
        {"twice the dots, twice the dots to a cell",
         670,
         670,
         870,
         {192.0, 2.0},
         "Across 870 km, down 670 km   cell 1.00 km   1 : 3 780 000 at 192 dpi"},
        {"a large length",
         20000,
         500,
         500,
         {96.0, 1.0},
         "Across 20000 km, down 20000 km   cell 40.0 km   1 : 151 000 000 at 96 dpi"},
        {"no density known", 670, 670, 870, {0.0, 1.0}, "Across 870 km, down 670 km   cell 1.00 km"},
        {"a density no screen has", 670, 670, 870, {5.0, 1.0}, "Across 870 km, down 670 km   cell 1.00 km"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewGeometry view;
        view.displayLength = c.length;
        view.rasterSize = static_cast<std::int16_t>(c.rows);
        // A square is stored with 0 columns, as the view itself does, so that the text is also
        // tested where the column count has to be taken from the rows.
        view.rasterColumns = static_cast<std::int16_t>(c.columns == c.rows ? 0 : c.columns);
        // The length spans the shorter side: 300 km over 600 columns is 0.5 km a cell, and 1000
        // rows of that are the 500 km down.
        view.kmPerPixel = static_cast<double>(c.length) / std::min(c.rows, c.columns);
        EXPECT_EQ(mapStatusText(view, c.density), c.text);
    }
}

// The desktop start's status line follows each map, outside the screen
// drawn on; the plain start has none.
TEST(StatusLine, FollowsEachMapInTheDesktopStartOnly) {
    for (const StartMode mode : {StartMode::plain, StartMode::desktop}) {
        const bool desktop = mode == StartMode::desktop;
        SCOPED_TRACE(desktop ? "desktop start" : "plain start");
        test::TempWorkingDirectory cwd;
        // With DRIVE.DAT in place the drive letter is read from it in both starts. The dialog's
        // answer set below is needed by the plain start, which asks for its first map.
        std::ofstream("DRIVE.DAT") << "C\n";
        test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(seaCode));
        HeadlessPlatform platform(1024, 768);
        platform.setScreenDensity({96.0, 1.0});
        answerDialog(platform);
        platform.scriptRequest(ZoomRequest{1, -1, -1, true});
        // Both branches lead to a third map after the first and the zoomed one; the desktop start
        // gets there by a resize, to see that the line follows that too.
        if (desktop)
            platform.scriptRequest(ResizeRequest{1200, 800});
        else
            platform.scriptRequest(PanRequest{Arrow::left});
        RunState run;
        run.mode = mode;
        std::vector<std::string> expected;
        // The text expected is worked out at a map's last row, when the view still describes that
        // map. Later the next request would have changed it.
        run.onRow = [&](int row, int rows) {
            if (row == rows) expected.push_back(mapStatusText(run.view, {96.0, 1.0}));
        };
        EXPECT_TRUE(runHeadless(platform, [&] { runMainFlow(platform, run); }));
        EXPECT_EQ(platform.statusLineShown(), desktop);
        ASSERT_EQ(expected.size(), 3u);
        if (!desktop) {
            EXPECT_THAT(platform.statusTexts(), testing::IsEmpty());
            continue;
        }
        // Equal lists mean one text for each map, in order, with none left out or set twice.
        EXPECT_EQ(platform.statusTexts(), expected);
        EXPECT_EQ(platform.statusTexts().back().rfind("Across ", 0), 0u) << platform.statusTexts().back();
        EXPECT_NE(platform.statusTexts().back().find(" at 96 dpi"), std::string::npos);
        for (const DrawnText& drawn : platform.canvas().textLog())
            EXPECT_EQ(drawn.text.find("dpi"), std::string::npos) << "on the screen drawn on: " << drawn.text;
    }
}

// The window's size as it is closed is kept, with the last folder saved in,
// through the same writer as after each map; a close that changes nothing
// writes nothing.
TEST(StartMode, TheWindowSizeIsKeptAsTheWindowCloses) {
    test::TempWorkingDirectory cwd;
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(seaCode));
    // The file's window size differs from the platform's 1024 x 768, so the width read after the
    // map shows that the file was written anew.
    std::ofstream(settingsFile) << "veldan-viewer settings 1\nmap 9.5 50.5 60\nwindow 1000 700 normal\n";
    HeadlessPlatform platform(1024, 768);
    platform.setWindowSize({1024, 768, false});
    RunState run;
    run.mode = StartMode::desktop;
    EXPECT_TRUE(runHeadless(platform, [&] { runMainFlow(platform, run); }));
    std::string why;
    // A file that cannot be read is reported and replaced by default settings, so the checks that
    // follow can still run.
    const auto read = [&] {
        const std::optional<Settings> kept = readSettings(settingsFile, why);
        EXPECT_TRUE(kept) << why;
        return kept.value_or(Settings{});
    };
    EXPECT_EQ(read().windowWidth, 1024) << "written after the map";

    // Resized without a map after it, then closed.
    platform.setWindowSize({1300, 900, false});
    // The save options are read, changed in one field and set again, as a save dialog would leave
    // them. closeWindow then has to write the new folder and size while keeping the last map,
    // which has not changed.
    SaveOptions save = platform.saveOptions();
    save.folder = (cwd.path() / "maps").string();
    platform.setSaveOptions(save);
    platform.closeWindow();
    Settings kept = read();
    EXPECT_EQ(kept.windowWidth, 1300);
    EXPECT_EQ(kept.windowHeight, 900);
    EXPECT_FALSE(kept.maximized);
    EXPECT_EQ(kept.saveFolder, save.folder);
    ASSERT_TRUE(kept.lastMap);
    EXPECT_EQ(kept.lastMap->lon, 9.5);
    EXPECT_EQ(kept.lastMap->length, 60);
    // A map that the program thread finishes as the process ends is not kept over it.
    std::string error;
    // After the close the keeper still reports success but leaves the file as it is: the default
    // settings passed here would otherwise have replaced the width of 1300.
    EXPECT_TRUE(run.settingsKeeper->write(Settings{}, error)) << error;
    EXPECT_EQ(read().windowWidth, 1300);

    // Closed again as it was: the file is the one written before.
    struct stat before {};
    // The inode number tells whether the file was replaced by a new one. It is the same before and
    // after the second close, so equal settings were not written again.
    ASSERT_EQ(::stat(settingsFile, &before), 0);
    platform.closeWindow();
    struct stat after {};
    ASSERT_EQ(::stat(settingsFile, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // Maximized and closed.
    platform.setWindowSize({1920, 1050, true});
    platform.closeWindow();
    kept = read();
    // The maximized state is kept along with the size, and the last map is still there after
    // several closes.
    EXPECT_TRUE(kept.maximized);
    EXPECT_EQ(kept.windowWidth, 1920);
    EXPECT_EQ(kept.lastMap->length, 60);
}

// A close in the plain start keeps nothing; one before the first map keeps
// the size alone.
TEST(StartMode, ACloseKeepsOnlyWhatTheStartRemembers) {
    for (const StartMode mode : {StartMode::plain, StartMode::desktop}) {
        const bool desktop = mode == StartMode::desktop;
        SCOPED_TRACE(desktop ? "desktop start" : "plain start");
        test::TempWorkingDirectory cwd;
        HeadlessPlatform platform(1024, 768);
        platform.onMessage = [](const RecordedMessage&) {};
        RunState run;
        run.mode = mode;
        // startUp alone is run, so the window closes before a map exists. The settings written
        // then have no map line, and the folder is the default one, as nothing was saved yet.
        ASSERT_FALSE(runHeadless(platform, [&] { startUp(platform, run); }));
        platform.setWindowSize({1100, 700, false});
        platform.closeWindow();
        ASSERT_EQ(fs::exists(settingsFile), desktop);
        if (!desktop) continue;
        EXPECT_EQ(contents(settingsFile),
                  "veldan-viewer settings 1\nwindow 1100 700 normal\nfolder " + picturesFolder().string() + "\n");
    }
}

// The co-ordinate texts of the panel in the order they were drawn.
std::vector<std::string> readOuts(const std::vector<DrawnText>& log) {
    std::vector<std::string> texts;
    // The value is the text drawn right after its label, so a label at the very end has none and
    // is left out. Adding 1 to the index, not taking 1 from the size, keeps an empty log from
    // wrapping round.
    for (std::size_t i = 0; i + 1 < log.size(); ++i)
        if (log[i].text == "Co-ordinates") texts.push_back(log[i + 1].text);
    return texts;
}

TEST(StartMode, OnARectangleZoomDragAndBackKeepThePointUnderThePointer) {
    test::TempWorkingDirectory cwd;
    for (const int lon : {8, 9})
        for (const int lat : {49, 50}) test::writeTile(cwd.path(), 'C', lon, lat, test::uniformCodes(landCode));
    HeadlessPlatform platform(1280, 1024);
    RunState run;
    run.mode = StartMode::desktop;
    // Positions are given as int and narrowed here, which keeps the script below free of casts.
    // keys holds the buttons down during the event, so the release has none.
    const auto at = [](int kind, int x, int y, int keys = 0) {
        return MouseEvent{kind, keys, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
    };
    // East of the middle column and north of the middle row, where a square's
    // arithmetic would put another point under the pointer.
    platform.scriptMouseEvent(at(mouseMove, 900, 300));
    // The read-outs in order: 0 before the zoom, 1 after it at the same pixel, 2 at the press, 3
    // at 700, 500 after the drag, 4 at 900, 300 after going back. The point grabbed at 900, 300
    // has to be the one found at 700, 500 once the map is redrawn.
    platform.scriptRequest(ZoomRequest{1, 900, 300});
    platform.scriptMouseEvent(at(mouseMove, 900, 300));
    platform.scriptMouseEvent(at(mouseLeftDown, 900, 300, keyLeftButton));
    platform.scriptMouseEvent(at(mouseMove, 700, 500, keyLeftButton));
    platform.scriptMouseEvent(at(mouseLeftUp, 700, 500));
    platform.scriptMouseEvent(at(mouseMove, 700, 500));
    platform.scriptRequest(BackRequest{});
    platform.scriptMouseEvent(at(mouseMove, 900, 300));
    EXPECT_TRUE(runHeadless(platform, [&] { runMainFlow(platform, run); }));
    ASSERT_NE(mapColumns(run.view), run.view.rasterSize) << "a rectangle";
    const std::vector<std::string> texts = readOuts(platform.canvas().textLog());
    ASSERT_EQ(texts.size(), 5u);  // the press shows the panel too
    EXPECT_EQ(texts[1], texts[0]) << "zoomed about the pointer";
    EXPECT_EQ(texts[3], texts[0]) << "dragged with the pointer";
    EXPECT_EQ(texts[4], texts[0]) << "back to the zoomed map";
    // The zoom halved the first map's 140 km. Back undid the drag and not the zoom, so 70 is still
    // the length.
    EXPECT_EQ(run.view.displayLength, 70);
}

TEST(Settings, ReadBackAsWrittenAndRefusedWhenDamaged) {
    test::TempWorkingDirectory cwd;
    Settings settings;
    settings.lastMap = MapPlace{12.5683, 55.6761, 200};
    settings.windowWidth = 1200;
    settings.windowHeight = 800;
    settings.maximized = false;
    settings.saveFolder = "/home/someone/My pictures";
    std::string error;
    ASSERT_TRUE(writeSettings(settingsFile, settings, error)) << error;
    std::string why;
    const std::optional<Settings> back = readSettings(settingsFile, why);
    ASSERT_TRUE(back) << why;
    // Exact equality of doubles: the file has to hold enough digits for the number to come back
    // unchanged.
    EXPECT_EQ(back->lastMap->lon, 12.5683);
    EXPECT_EQ(back->lastMap->lat, 55.6761);
    EXPECT_EQ(back->lastMap->length, 200);
    EXPECT_EQ(back->windowWidth, 1200);
    EXPECT_FALSE(back->maximized);
    EXPECT_EQ(back->saveFolder, "/home/someone/My pictures");
    // A missing file is a success with nothing in it, unlike a damaged one, which gives no
    // settings and a reason. The caller can so start afresh without a warning.
    EXPECT_TRUE(readSettings("none.txt", why)) << "no file: nothing kept yet";

    // One fault in a line is enough to refuse the file: another version, a number missing or not
    // finite, a length under 20 km, a width of 0, an unknown window state, a folder that is not
    // absolute, or an unknown key.
    const char* damaged[] = {
        "",
        "veldan-viewer settings 2\n",
        "veldan-viewer settings 1\nmap 12 55\n",
        "veldan-viewer settings 1\nmap 12 55 10\n",  // below the shortest length
        "veldan-viewer settings 1\nmap nan 55 100\n",
        "veldan-viewer settings 1\nwindow 0 800 normal\n",
        "veldan-viewer settings 1\nwindow 1200 800 tiny\n",
        "veldan-viewer settings 1\nfolder relative/path\n",
        "veldan-viewer settings 1\ncolour red\n",
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        std::ofstream(settingsFile, std::ios::trunc) << text;
        EXPECT_FALSE(readSettings(settingsFile, why));
        EXPECT_FALSE(why.empty());
    }
    // A correct first line does not save a file that goes on with 9000 characters of something
    // else.
    std::ofstream(settingsFile, std::ios::trunc) << "veldan-viewer settings 1\n" << std::string(9000, '#');
    EXPECT_FALSE(readSettings(settingsFile, why));
    // The file has to go first, as a folder cannot be made under a name in use.
    fs::remove(settingsFile);
    fs::create_directory(settingsFile);
    EXPECT_FALSE(readSettings(settingsFile, why)) << "a folder in its place";
}

TEST(DesktopFiles, NamesFromTheMapInThePicturesFolder) {
    struct NameCase {
        double lon, lat;
        int length;
        const char* name;
    };
    // Degrees are rounded to two decimals, 55.6761 to 55.68, and the sign becomes a letter, -70.65
    // to 70.65W. Zero counts as north and east.
    for (const NameCase& c : {NameCase{12.5683, 55.6761, 200, "veldan 55.68N 12.57E 200 km"},
                              NameCase{-70.65, -33.45, 3000, "veldan 33.45S 70.65W 3000 km"},
                              NameCase{0.0, 0.0, 20, "veldan 0.00N 0.00E 20 km"}}) {
        ViewGeometry view;
        view.centreLon = c.lon;
        view.centreLat = c.lat;
        view.displayLength = c.length;
        EXPECT_EQ(mapFileName(view), c.name);
    }

    test::TempWorkingDirectory cwd;
    const fs::path home = fs::current_path();
    fs::create_directories(home / "Bilder");
    fs::create_directories(home / ".config");
    fs::create_directories(home / "Shots");
    EXPECT_EQ(picturesFolder(nullptr, nullptr, home.c_str()), home) << "no user-dirs.dirs: home";
    // With the second argument null the file is looked for in .config under the home folder, and
    // $HOME in its entry is replaced by that home folder.
    std::ofstream(home / ".config" / "user-dirs.dirs") << "# xdg-user-dirs\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ(picturesFolder(nullptr, nullptr, home.c_str()), home / "Bilder");
    // A folder passed in directly comes before the one in user-dirs.dirs, but it has to exist;
    // gone does not, so the file's entry is used. When that folder is missing as well, home is
    // left, and without a home the path is empty.
    EXPECT_EQ(picturesFolder((home / "Shots").c_str(), nullptr, home.c_str()), home / "Shots");
    EXPECT_EQ(picturesFolder((home / "gone").c_str(), nullptr, home.c_str()), home / "Bilder") << "not a folder";
    fs::remove_all(home / "Bilder");
    EXPECT_EQ(picturesFolder(nullptr, nullptr, home.c_str()), home) << "named but missing";
    EXPECT_EQ(picturesFolder(nullptr, nullptr, nullptr), fs::path());
}

TEST(DesktopFiles, HelpListsTheDesktopMenusAndWhereFilesGo) {
    const std::string help = desktopHelpText();
    // The help takes its key list from the same function as the plain start's, with the desktop
    // items switched on, so a new menu item reaches both texts through the table.
    EXPECT_NE(help.find(menuKeyList(true)), std::string::npos);
    EXPECT_NE(help.find("Data folder..."), std::string::npos);
    EXPECT_NE(help.find("pictures folder"), std::string::npos);
    EXPECT_NE(help.find("\nPlace names: GeoNames (geonames.org), CC BY 4.0.\n"), std::string::npos);
    EXPECT_EQ(menuKeyList(false).find("Data folder..."), std::string::npos) << "the plain start's list as it was";
}

}  // namespace
}  // namespace veldan

#include "app/data_folder.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/main_flow.h"
#include "input/data_input_template.h"
#include "landcover/land_cover_classes.h"
#include "platform/canvas.h"
#include "platform/dialog_window.h"
#include "platform/headless_platform.h"
#include "support/test_view.h"
#include "support/tile_writer.h"

namespace veldan {
namespace {

namespace fs = std::filesystem;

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
    const std::string saved = before ? before : "";
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    std::string error;
    EXPECT_TRUE(enterOwnWorkingFolder(error)) << error;
    EXPECT_EQ(fs::current_path(), fs::canonical(xdg / "veldan"));
    // A folder that cannot be made is said, not worked around.
    std::ofstream(cwd.path() / "file") << "x";
    ::setenv("XDG_DATA_HOME", (cwd.path() / "file").c_str(), 1);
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
        if (std::string(c.already) == "dir") fs::create_directories(here / "drive_d" / "mine");
        if (std::string(c.already) == "link") fs::create_directory_symlink(here / "empty", here / "drive_d");
        char letter = 0;
        std::string error;
        const bool linked = linkDataFolder(here, here / c.chosen, letter, error);
        if (c.letter == 0) {
            EXPECT_FALSE(linked);
            EXPECT_NE(error.find("holds no veldan folder"), std::string::npos) << error;
            EXPECT_FALSE(fs::exists(here / "DRIVE.DAT"));
            continue;
        }
        ASSERT_TRUE(linked) << error;
        EXPECT_EQ(letter, c.letter);
        EXPECT_EQ(contents(here / "DRIVE.DAT"), std::string(1, c.letter) + "\n");
        const fs::path link = here / ("drive_" + std::string(1, static_cast<char>(c.letter - 'A' + 'a')));
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), here / "data");
        if (std::string(c.already) == "dir") EXPECT_TRUE(fs::exists(here / "drive_d" / "mine"));
    }
}

// The New-map dialog answered with a centre of 9 E 50 N, 100 km.
void answerDialog(HeadlessPlatform& platform) {
    platform.onDialogShown = [](QWidget& w) {
        const std::pair<int, const char*> entries[] = {{lonDegreesId, "9"}, {latDegreesId, "50"}, {lengthId, "100"}};
        for (const auto& [id, text] : entries) QTest::keyClicks(dialogControl(w, id), text);
        qobject_cast<QPushButton*>(dialogControl(w, okButtonId))->click();
    };
}

bool anyData(const RunState& run) {
    for (int row = 1; row <= run.view.rasterSize; ++row)
        for (int column = 1; column <= run.view.rasterSize; ++column)
            if (run.raster->at(row, column) >= 0) return true;
    return false;
}

TEST(DataFolder, AChosenFolderIsUsedForTheMapAtOnce) {
    test::TempWorkingDirectory cwd;
    const fs::path here = fs::current_path();
    // The data lies elsewhere, as drive C's tiles would.
    fs::create_directories(here / "elsewhere");
    test::writeTile(here / "elsewhere", 'C', 9, 49, test::uniformCodes(seaCode));
    test::writeTile(here / "elsewhere", 'C', 9, 50, test::uniformCodes(seaCode));
    test::writeTile(here / "elsewhere", 'C', 8, 49, test::uniformCodes(seaCode));
    test::writeTile(here / "elsewhere", 'C', 8, 50, test::uniformCodes(seaCode));
    HeadlessPlatform platform(800, 600);
    answerDialog(platform);
    platform.onChoice = [](const std::vector<std::string>& buttons) {
        EXPECT_EQ(buttons, (std::vector<std::string>{"Choose data folder...", "Build demo tiles", "OK"}));
        return 0;
    };
    platform.onChooseFolder = [&] { return (here / "elsewhere" / "drive_c").string(); };
    RunState run;
    run.mode = StartMode::desktop;
    EXPECT_TRUE(runHeadless(platform, [&] { runMainFlow(platform, run); }));
    // "Error opening DRIVE.DAT" at the start, then the one question.
    ASSERT_EQ(platform.messages().size(), 2u);
    EXPECT_EQ(platform.messages()[1].caption, "Info");
    EXPECT_EQ(contents(here / "DRIVE.DAT"), "D\n");
    EXPECT_EQ(fs::read_symlink(here / "drive_d"), here / "elsewhere" / "drive_c");
    EXPECT_EQ(run.lookup.driveLetter, 'D');
    EXPECT_TRUE(anyData(run)) << "the map drawn again from the chosen folder";
}

TEST(DataFolder, ACancelledChoiceLeavesEverythingAsItWas) {
    test::TempWorkingDirectory cwd;
    HeadlessPlatform platform(800, 600);
    answerDialog(platform);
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
    run.view = test::testView(9.5, 54.5, 50);
    std::string error;
    // One tile is enough to show the way; the demo box is the same run, longer.
    ASSERT_TRUE(buildDemoTiles(platform, run.view, VELDAN_TILES_PROGRAM, here, "9/10/54/55", error)) << error;
    EXPECT_TRUE(fs::exists(here / "drive_c" / "veldan" / "e009" / "e009n54.63v"));
    EXPECT_EQ(contents(here / "DRIVE.DAT"), "C\n");
    bool title = false, count = false;
    for (const auto& text : platform.canvas().textLog()) {
        title = title || text.text == "Building the demo tiles";
        count = count || text.text.rfind("1 of 1 tiles", 0) == 0;
    }
    EXPECT_TRUE(title);
    EXPECT_TRUE(count) << "the builder's progress line shown";

    // A builder that is not there, or that fails, is said, and DRIVE.DAT stays as it was.
    fs::remove(here / "DRIVE.DAT");
    EXPECT_FALSE(buildDemoTiles(platform, run.view, here / "no-such-program", here, "9/10/54/55", error));
    EXPECT_NE(error.find("not installed"), std::string::npos) << error;
    EXPECT_FALSE(buildDemoTiles(platform, run.view, VELDAN_TILES_PROGRAM, here, "10/5/54/55", error));
    EXPECT_NE(error.find("status 2"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(here / "DRIVE.DAT"));
}

}  // namespace
}  // namespace veldan

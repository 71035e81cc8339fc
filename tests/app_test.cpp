/*
 * Runs the viewer's start-up steps and its command-line parser and compares what they leave
 * behind: menus, messages, pixels, drive letters and texts. The start-up steps report to a
 * HeadlessPlatform, which records what it is told, and runHeadless returns whether the code given
 * to it stopped the program. The tests of DRIVE.DAT put their files in a temporary folder. The
 * last test starts the real viewer as a child process with an environment of its own, and is built
 * where VELDAN_VIEWER_PROGRAM names the executable.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/viewer_command_line.h"
#include "platform/canvas.h"
#include "platform/headless_platform.h"
#include "support/wait.h"

namespace veldan {
namespace {

TEST(StartUp, VersionTextIsFiveCharacters) {
    // The text is padded on the left, so 1.01 gets a leading space. 12.345f is rounded to two
    // decimals, 12.35, and just fits; 123.0f would need six characters, 123.00, and gives question
    // marks in the same width.
    EXPECT_EQ(makeVersionText(), " 1.01");
    EXPECT_EQ(makeVersionText(12.345f), "12.35");
    EXPECT_EQ(makeVersionText(123.0f), "??.??") << "too wide for five characters";
}

struct ScreenCase {
    int width, height;
    bool refused;
    int workingWidth, workingHeight;
};

class ScreenCheck : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenCheck, RefusesSmallWindowsAndRaisesToTheMinimum) {
    const ScreenCase c = GetParam();
    HeadlessPlatform platform(c.width, c.height);
    ViewGeometry view;
    // setUpWindow comes first because it puts the window's size into the view. After both calls
    // the view holds the size to draw at, unless the run was stopped on the way.
    const bool stopped = runHeadless(platform, [&] {
        setUpWindow(platform, view);
        checkScreen(platform, view);
    });
    EXPECT_EQ(stopped, c.refused);
    if (c.refused) {
        ASSERT_EQ(platform.messages().size(), 1u);
        EXPECT_EQ(platform.messages()[0].text, "This program requires at least a 800 x 600 pixels screen!");
        EXPECT_EQ(platform.messages()[0].caption, "Resolution");
    } else {
        EXPECT_TRUE(platform.messages().empty());
        EXPECT_EQ(view.screenWidth, c.workingWidth);
        EXPECT_EQ(view.screenHeight, c.workingHeight);
    }
}

// 775 and 575 are one pixel short of the limits and refused although the other side is large
// enough. 776 x 576 is the smallest size accepted and is raised to 800 x 600, while 801 x 601 is
// over the working size and stays as it is.
INSTANTIATE_TEST_SUITE_P(Sizes, ScreenCheck,
                         testing::Values(ScreenCase{775, 600, true, 0, 0}, ScreenCase{800, 575, true, 0, 0},
                                         ScreenCase{776, 576, false, 800, 600}, ScreenCase{801, 601, false, 801, 601},
                                         ScreenCase{1024, 600, false, 1024, 600},
                                         ScreenCase{1920, 1080, false, 1920, 1080}));

TEST(StartUp, WindowIsSetUpAsTheProgramNeedsIt) {
    for (const bool desktop : {false, true}) {
        SCOPED_TRACE(desktop ? "desktop start" : "plain start");
        HeadlessPlatform platform(1024, 768);
        ViewGeometry view;
        // Leaves a coloured pixel and a draw colour behind, so that the white canvas and the black
        // draw colour checked below show that setUpWindow reset them and did not just find them
        // so.
        platform.setDrawColour(0x123456);
        platform.setPixel(5, 5);
        setUpWindow(platform, view, desktop);

        // The bar holds the table's items of the start and nothing else, each
        // where the table puts it.
        std::size_t menuCount = 0, entryCount = 0;
        // Menu and item numbers in the table count from 1, and item 0 marks a menu's title, so the
        // lookups subtract 1. An item is found by its number and not by its text, which ties its
        // place on the bar to the table.
        for (const MenuBarItem& item : viewerMenus) {
            if (!shownIn(item, desktop)) continue;
            SCOPED_TRACE(item.text);
            ASSERT_GE(item.menu, 1);
            ASSERT_LE(static_cast<std::size_t>(item.menu), platform.menus().size());
            const Menu& menu = platform.menus()[static_cast<std::size_t>(item.menu - 1)];
            if (item.item == 0) {
                ++menuCount;
                EXPECT_EQ(menu.title.text, item.text);
                EXPECT_EQ(menu.title.action, item.action);
                EXPECT_EQ(menu.title.mnemonic, item.mnemonic);
                EXPECT_EQ(menu.title.shortcut, item.shortcut);
                EXPECT_EQ(menu.title.state, menuItemEnabled);
            } else {
                ++entryCount;
                ASSERT_LE(static_cast<std::size_t>(item.item), menu.entries.size());
                const MenuItem& entry = menu.entries[static_cast<std::size_t>(item.item - 1)];
                EXPECT_EQ(entry.text, item.text);
                EXPECT_EQ(entry.action, item.action);
                EXPECT_EQ(entry.mnemonic, item.mnemonic);
                EXPECT_EQ(entry.shortcut, item.shortcut);
                EXPECT_EQ(entry.state, menuItemEnabled);
            }
        }
        // The loop above finds what the table has; these totals find what it has not. A menu or
        // entry put on the bar from elsewhere would make the bar's count larger than the table's.
        EXPECT_EQ(platform.menus().size(), menuCount);
        std::size_t entriesOnBar = 0;
        for (const Menu& m : platform.menus()) entriesOnBar += m.entries.size();
        EXPECT_EQ(entriesOnBar, entryCount);

        EXPECT_EQ(platform.windowTitle(), "VELDAN_VIEWER program");
        EXPECT_EQ(platform.exitMode(), exitModeCloseAtStop);
        EXPECT_EQ(platform.frameState(), windowMaximized);
        EXPECT_EQ(platform.graphicsState(), windowMaximized);
        EXPECT_EQ(view.screenWidth, 1024);
        EXPECT_EQ(view.screenHeight, 768);
        EXPECT_EQ(platform.canvas().pixel(5, 5), 0xFFFFFFFFu) << "cleared to white";
        EXPECT_EQ(platform.canvas().drawColour(), 0x000000u);

        const std::string& about = platform.aboutText();
        EXPECT_EQ(about.substr(0, about.find('\n')), "VELDAN_VIEWER program by");
        if (!desktop) {
            EXPECT_EQ(std::count(about.begin(), about.end(), '\n'), 3);
        }
        EXPECT_NE(about.find("\nPhone: none (write to veldan@veldan-viewer.org instead)"), std::string::npos);
        if (desktop) {
            // A fifth line there only: the place names' credit.
            EXPECT_EQ(std::count(about.begin(), about.end(), '\n'), 4);
            EXPECT_TRUE(about.ends_with(" instead)\nPlace names: GeoNames (geonames.org), CC BY 4.0")) << about;
        }
    }
}

TEST(StartUp, MenuKeysAreOnePerMenuAndEachMnemonicIsInItsText) {
    for (const MenuBarItem& item : viewerMenus) {
        SCOPED_TRACE(item.text);
        EXPECT_NE(std::string(item.text).find(item.mnemonic), std::string::npos);
        for (const MenuBarItem& other : viewerMenus) {
            if (&other == &item) continue;
            // Only items that one start shows together.
            if (!(shownIn(item, false) && shownIn(other, false)) && !(shownIn(item, true) && shownIn(other, true)))
                continue;
            // Titles share the bar, entries their menu.
            const bool sameLevel = item.item == 0 ? other.item == 0 : other.item != 0 && other.menu == item.menu;
            if (sameLevel) {
                EXPECT_NE(item.mnemonic, other.mnemonic) << other.text;
            }
            // Shortcuts work without opening a menu, so unlike mnemonics they are compared across
            // titles and menus. Items without one, such as Place names, are left out, as two of
            // them would otherwise count as a clash.
            if (*item.shortcut) {
                EXPECT_STRNE(item.shortcut, other.shortcut) << other.text;
            }
        }
    }
}

TEST(CommandLine, ViewerTakesHelpVersionAndQtsOwnOptionsOnly) {
    using Outcome = CommandLine::Outcome;
    struct Case {
        std::vector<std::string> args;
        Outcome outcome;
        const char* error;  // a part of it
    };
    // Qt's own options pass with one dash, the value following as the next argument or after an
    // equals sign, or with no value, as -reverse. -platform alone fails because its value is
    // missing, --help=yes because help takes none, and for -zoom=2 the message names the option
    // without its value.
    const Case cases[] = {
        {{}, Outcome::run, ""},
        {{"--help"}, Outcome::help, ""},
        {{"-h"}, Outcome::help, ""},
        {{"--version"}, Outcome::version, ""},
        {{"-v"}, Outcome::version, ""},
        {{"-platform", "offscreen"}, Outcome::run, ""},
        {{"-style=fusion", "-reverse"}, Outcome::run, ""},
        {{"--zoom"}, Outcome::error, "unknown option '--zoom'"},
        {{"-zoom=2"}, Outcome::error, "unknown option '-zoom'"},
        {{"map.dat"}, Outcome::error, "unexpected argument 'map.dat'"},
        {{"--help=yes"}, Outcome::error, "--help"},
        {{"-platform"}, Outcome::error, "-platform"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const CommandLine line = parseCommandLine(viewerCommandLine(), c.args);
        EXPECT_EQ(line.outcome, c.outcome);
        EXPECT_NE(line.error.find(c.error), std::string::npos) << line.error;
    }

    const std::string help = helpText(viewerCommandLine());
    EXPECT_EQ(help.rfind("Usage: veldan-viewer [options]\n", 0), 0u) << help;
    for (const char* part : {"--help", "--version", "DRIVE.DAT", "Ctrl+N", "Example:\n  cd demo && veldan-viewer"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    EXPECT_EQ(versionText(viewerCommandLine()),
              "veldan-viewer 1.01\nThe Veldan viewer project <veldan@veldan-viewer.org>\n");
}

TEST(CommandLine, ViewerHelpAndTheReadmeListTheMenusAsTheTableHasThem) {
    const std::string list = menuKeyList();
    EXPECT_EQ(list,
              "  Exit Program             Alt+E  Ctrl+Q\n"
              "  Screen                   Alt+S\n"
              "    Print screen           P      Ctrl+P\n"
              "    Save screen as         S      Ctrl+S\n"
              "    Export map as GeoTIFF  E      Ctrl+E\n"
              "    New map                N      Ctrl+N\n"
              "    Go to                  G      Ctrl+G\n"
              "    Back                   B      Alt+Left\n"
              "    Forward                F      Alt+Right\n"
              "    Large map              L      Ctrl+L\n"
              "    Place names            M\n"
              "  About                    Alt+A  F1\n");
    const std::string help = helpText(viewerCommandLine());
    EXPECT_NE(help.find(list), std::string::npos) << help;

    std::ifstream readme(VELDAN_README);
    ASSERT_TRUE(readme) << VELDAN_README;
    const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
    // The list must stand in the README as a code block of its own, with a fence directly before
    // and after it, so a line too many or too few fails.
    EXPECT_NE(text.find("```\n" + list + "```\n"), std::string::npos)
        << "the README's key list is not the viewer's; paste this as a code block:\n"
        << list;
}

TEST(CommandLine, KeepsTheOrderOfTheOptionsGiven) {
    const CommandLineProgram program{"p", "1", "", {{"a", "A", ""}, {"b", "B", ""}, {"s", nullptr, ""}}, "", false};
    // Option a is given twice: given keeps both in their places, a=1 first and a=-3 last, while
    // values holds the later one. The -3 is taken as a value although it starts with a dash.
    const CommandLine line = parseCommandLine(program, {"--a", "1", "--b=2", "-s", "--a", "-3"});
    ASSERT_EQ(line.outcome, CommandLine::Outcome::run) << line.error;
    const std::vector<std::pair<std::string, std::string>> expected{{"a", "1"}, {"b", "2"}, {"s", ""}, {"a", "-3"}};
    EXPECT_EQ(line.given, expected);
    EXPECT_EQ(line.values.at("a"), "-3") << "the last one counts where only one can";
    EXPECT_TRUE(line.has("s"));
    EXPECT_FALSE(parseCommandLine(program, {"--s=1"}).error.empty()) << "a switch takes no value";
}

struct DriveCase {
    const char* name;
    bool exists;
    std::string content;
    char letter;
    const char* message;  // nullptr: none
};

class DriveFile : public testing::TestWithParam<DriveCase> {};

TEST_P(DriveFile, GivesTheLetterOrTheDefaultWithOneMessage) {
    const DriveCase c = GetParam();
    QTemporaryDir dir;
    const std::string path = dir.filePath("DRIVE.DAT").toStdString();
    if (c.exists) std::ofstream(path, std::ios::binary) << c.content;
    HeadlessPlatform platform;
    EXPECT_EQ(readDriveLetter(platform, path), c.letter);
    if (c.message) {
        ASSERT_EQ(platform.messages().size(), 1u);
        EXPECT_EQ(platform.messages()[0].text, c.message);
        EXPECT_EQ(platform.messages()[0].caption, "Info");
    } else {
        EXPECT_TRUE(platform.messages().empty());
    }
}

const char* const openError = "Error opening DRIVE.DAT. Drive 'C' is used.";
const char* const readError = "Error reading DRIVE.DAT. Drive 'C' is used.";

// The letter is the first byte of the first line, taken as it is: lower case stays lower, and a
// zero byte or one that is not UTF-8 is accepted without a message. An empty first line gives a
// space, also when it ends in a carriage return. The binary content is built with its length of 3,
// because its leading zero byte would otherwise end it at once.
INSTANTIATE_TEST_SUITE_P(Contents, DriveFile,
                         testing::Values(DriveCase{"missing", false, "", 'C', openError},
                                         DriveCase{"empty", true, "", 'C', readError},
                                         DriveCase{"upper", true, "D:\\data\n", 'D', nullptr},
                                         DriveCase{"lower", true, "e\n", 'e', nullptr},
                                         DriveCase{"emptyFirstLine", true, "\nD\n", ' ', nullptr},
                                         DriveCase{"crlfEmptyFirstLine", true, "\r\nD\r\n", ' ', nullptr},
                                         DriveCase{"binary", true, std::string("\x00\xff\x01", 3), '\0', nullptr},
                                         DriveCase{"notUtf8", true, "\xe9t\xe9", '\xe9', nullptr},
                                         DriveCase{"veryLong", true, std::string(5'000'000, 'x'), 'x', nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriveFile, DirectoryOrUnreadableFileGivesOneMessage) {
    QTemporaryDir dir;
    HeadlessPlatform platform;
    // On Linux a folder can be opened for reading and fails at the first read, yet it must give
    // the open message here, not the read one.
    EXPECT_EQ(readDriveLetter(platform, dir.path().toStdString()), 'C');
    ASSERT_EQ(platform.messages().size(), 1u);
    EXPECT_EQ(platform.messages()[0].text, openError);

    if (geteuid() != 0) {  // root reads anything
        const std::string path = dir.filePath("DRIVE.DAT").toStdString();
        std::ofstream(path) << "D\n";
        chmod(path.c_str(), 0);
        HeadlessPlatform second;
        EXPECT_EQ(readDriveLetter(second, path), 'C');
        EXPECT_EQ(second.messages().size(), 1u);
    }
}

// Opening a pipe would wait for a writer and a device read without end:
// neither holds start-up, each is a file that cannot be opened.
TEST(DriveFile, PipeOrDeviceGivesTheOpenMessageWithoutWaiting) {
    struct Case {
        const char* what;
        void (*place)(const std::string& path);
    };
    const Case cases[] = {
        {"a named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
        {"a link to a device", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::string path = dir.filePath("DRIVE.DAT").toStdString();
        c.place(path);
        HeadlessPlatform platform;
        // The read runs on a thread of its own so that the test can watch it and go on when it
        // hangs. The future of std::async waits for its thread when destroyed, so a stuck read has
        // to be freed before the loop's body ends.
        auto letter = std::async(std::launch::async, [&] { return readDriveLetter(platform, path); });
        // Stuck opening the pipe, seen there, is set free by opening its other end.
        const auto returned = [&] { return letter.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        // Ends as soon as the read has come back or a thread of this process is seen asleep in
        // wait_for_partner, the place in the Linux kernel where opening a pipe waits for its other
        // end. A hang is thus noticed without a fixed delay.
        test::waitUntil([&] { return returned() || test::sleepsIn(getpid(), "wait_for_partner"); });
        if (!returned()) {
            ADD_FAILURE() << "the read did not return";
            // With O_NONBLOCK a pipe opens for writing only while a reader has it open. The stuck
            // read counts as that reader, so the open succeeds and wakes it, and the test does not
            // block in turn.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        EXPECT_EQ(letter.get(), 'C');
        ASSERT_EQ(platform.messages().size(), 1u);
        EXPECT_EQ(platform.messages()[0].text, openError);
        EXPECT_EQ(platform.messages()[0].caption, "Info");
    }
}

#ifdef VELDAN_VIEWER_PROGRAM
// The viewer itself where it finds no display: one line that says what to
// do and status 1, instead of Qt's abort and its advice on plugins.
TEST(StartUp, NoDisplayIsOneLineAndStatusOne) {
    QTemporaryDir cwd;
    ASSERT_TRUE(cwd.isValid());
    const std::string tail = ": set DISPLAY, or QT_QPA_PLATFORM=offscreen for no window\n";
    struct Case {
        const char* what;
        std::vector<std::string> environment;
        std::string error;
    };
    const Case cases[] = {
        {"DISPLAY unset",
         {"QT_QPA_PLATFORM=xcb"},
         "veldan-viewer: cannot open the display (DISPLAY is not set)" + tail},
        {"no server at DISPLAY",
         {"QT_QPA_PLATFORM=xcb", "DISPLAY=:31999"},
         "veldan-viewer: cannot open the display \":31999\"" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> environment = c.environment;
        environment.push_back("PATH=/usr/bin:/bin");
        // Qt warns on standard error when XDG_RUNTIME_DIR is not set, and that line would spoil
        // the comparison of the whole output below.
        environment.push_back("XDG_RUNTIME_DIR=" + cwd.path().toStdString());
        // The pointers lead into the strings of environment, so nothing may be added to it from
        // here on: growing the vector would move them. The child gets these variables and no
        // others, so a DISPLAY of the shell that runs the tests cannot reach the first case.
        std::vector<char*> envp;
        for (std::string& s : environment) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = VELDAN_VIEWER_PROGRAM;
        char* argv[] = {program.data(), nullptr};
        const std::string log = cwd.filePath(QStringLiteral("stderr.txt")).toStdString();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child carries these out in the order added: its working folder, then standard error
        // into the log. O_TRUNC empties the log of the case before, as both cases share the
        // folder.
        posix_spawn_file_actions_addchdir_np(&actions, cwd.path().toLocal8Bit().constData());
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::ifstream in(log);
        const std::string error((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
        EXPECT_EQ(error, c.error);
    }
}
#endif

}  // namespace
}  // namespace veldan

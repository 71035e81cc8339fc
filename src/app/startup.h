// Start-up of the viewer: the window, its menus, the screen check and the
// data drive, then the steps of the main flow over one run's state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/inspect.h"
#include "cli/command_line.h"
#include "landcover/tile_reader.h"
#include "map/map.h"
#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

inline constexpr const char* windowTitle = "VELDAN_VIEWER program";
inline constexpr const char* aboutText =
    "VELDAN_VIEWER program by\n"
    "The Veldan viewer project\n"
    "Kiel, Germany\n"
    "Phone: none (write to the project instead)";

// The viewer refuses a window below the smallest size and draws on one at
// least the working size.
inline constexpr int smallestScreenWidth = 776;
inline constexpr int smallestScreenHeight = 576;
inline constexpr int workingScreenWidth = 800;
inline constexpr int workingScreenHeight = 600;

// One item of the menu bar: item 0 is the menu's title on the bar, items
// from 1 its drop-down entries. The mnemonic is the letter of the text that
// goes with Alt; the shortcut is in Qt's portable key text, "" for none.
struct MenuBarItem {
    int menu;
    int item;
    const char* text;
    MenuAction action;
    char mnemonic;
    const char* shortcut;
};

// The viewer's menus, in the order setUpWindow inserts them, all enabled.
// clang-format off
inline constexpr std::array viewerMenus{
    MenuBarItem{1, 0, "Exit Program",   MenuAction::exit,       'E', "Ctrl+Q"},
    MenuBarItem{2, 0, "Screen",         MenuAction::none,       'S', ""},
    MenuBarItem{2, 1, "Print screen",   MenuAction::print,      'P', "Ctrl+P"},
    MenuBarItem{2, 2, "Save screen as", MenuAction::saveBitmap, 'S', "Ctrl+S"},
    MenuBarItem{2, 3, "New map",        MenuAction::newMap,     'N', "Ctrl+N"},
    MenuBarItem{3, 0, "About",          MenuAction::about,      'A', "F1"},
};
// clang-format on

// What the steps of one run hand on to one another. The viewer's main flow
// owns one for the whole run; the render tool makes its own and runs the
// same steps on it.
struct RunState {
    std::string version;  // as the banner and the dialog show it
    ViewGeometry view;
    LookupState lookup;
    std::unique_ptr<MapRaster> raster = std::make_unique<MapRaster>();
    std::unique_ptr<ProfileBuffer> profile = std::make_unique<ProfileBuffer>();
    std::int32_t profileStatus = 0;  // never reset within a run
    std::unique_ptr<InfoPanel> panel = std::make_unique<InfoPanel>();
    RowProgress onRow;           // told of each finished raster row; may be empty
    bool driveFromFile = false;  // DRIVE.DAT was read, not replaced by drive C
    bool mapDrawn = false;       // a map is on the screen, to come back to
    bool saveMapBitmap = true;   // VELDAN.BMP after each map
    bool emptyMapTold = false;   // the last map was all missing data and the user was told why
};

// The version right-aligned in five characters with two decimals.
std::string makeVersionText(float version = programVersion);

// The viewer's command line: no options of its own beside --help and
// --version; Qt's are let through to QApplication.
const CommandLineProgram& viewerCommandLine();

// Steps 2 to 10 of the start-up: menus, exit mode, window, fonts, About
// text, colours and the cleared screen. Leaves the usable size in view.
void setUpWindow(Platform& platform, ViewGeometry& view);

// Refuses a window below the smallest size (a message, then a stop) and
// raises the size drawn on to at least the working size.
void checkScreen(Platform& platform, ViewGeometry& view);

// The drive letter from the first character of the file's first line, or
// 'C' after one of the two "Info" messages; fromFile, when given, says which.
char readDriveLetter(Platform& platform, const std::string& path = "DRIVE.DAT", bool* fromFile = nullptr);

// The steps of the main flow, in their order.
// Window, screen check, DRIVE.DAT and the dialog's template; sets version.
void startUp(Platform& platform, RunState& run);
// The input dialog for centre and length, showing the map on the screen if
// there is one; false when it was cancelled.
bool askForArea(Platform& platform, RunState& run);
// The centre and length that a request from the inspection asks for (the
// dialog for newMapChosen, a zoom or a pan); false when they stay as they are.
bool changeArea(Platform& platform, RunState& run, const MouseEvent& request);
// The map for the view's centre and length, up to its saved bitmap.
void drawMap(Platform& platform, RunState& run);
// Why every cell of the map is missing data, naming the folder the tiles
// were looked for in; empty when some cell has data.
std::string emptyMapReason(const RunState& run);
// An "Info" box with that reason after the first of a row of such maps.
void tellWhyMapIsEmpty(Platform& platform, RunState& run);
// The panel under the pointer until the user asks for another map; returns
// that request.
MouseEvent inspectMap(Platform& platform, RunState& run);

// The whole run, from start-up until the user ends it, on run.
void runMainFlow(Platform& platform, RunState& run);
void runMainFlow(Platform& platform);

}  // namespace veldan

// Start-up of the viewer: the window, its menus, the screen check and the
// data drive, then the steps of the main flow over one run's state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/inspect.h"
#include "landcover/tile_reader.h"
#include "map/map.h"
#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

inline constexpr float programVersion = 1.01f;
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
// from 1 its drop-down entries.
struct MenuBarItem {
    int menu;
    int item;
    const char* text;
    MenuAction action;
};

// The viewer's menus, in the order setUpWindow inserts them, all enabled.
// clang-format off
inline constexpr std::array viewerMenus{
    MenuBarItem{1, 0, "Exit Program", MenuAction::exit},
    MenuBarItem{2, 0, "Screen", MenuAction::none},
    MenuBarItem{2, 1, "Print screen", MenuAction::print},
    MenuBarItem{2, 2, "Save screen as", MenuAction::saveBitmap},
    MenuBarItem{3, 0, "About", MenuAction::about},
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
    RowProgress onRow;  // told of each finished raster row; may be empty
};

// The version right-aligned in five characters with two decimals.
std::string makeVersionText(float version = programVersion);

// Steps 2 to 10 of the start-up: menus, exit mode, window, fonts, About
// text, colours and the cleared screen. Leaves the usable size in view.
void setUpWindow(Platform& platform, ViewGeometry& view);

// Refuses a window below the smallest size (a message, then a stop) and
// raises the size drawn on to at least the working size.
void checkScreen(Platform& platform, ViewGeometry& view);

// The drive letter from the first character of the file's first line, or
// 'C' after one of the two "Info" messages.
char readDriveLetter(Platform& platform, const std::string& path = "DRIVE.DAT");

// The steps of the main flow, in their order.
// Window, screen check, DRIVE.DAT and the dialog's template; sets version.
void startUp(Platform& platform, RunState& run);
// The input dialog for centre and length; false when it was cancelled.
bool askForArea(Platform& platform, RunState& run);
// The map for the view's centre and length, up to its saved bitmap.
void drawMap(Platform& platform, RunState& run);
// The panel under the pointer for the rest of the run.
[[noreturn]] void inspectMap(Platform& platform, RunState& run);

// The whole run, from start-up to the last step that is built.
void runMainFlow(Platform& platform);

}  // namespace veldan

// Start-up of the viewer: the window, its menus, the screen check and the
// data drive.
#pragma once

#include <string>

#include "app/menus.h"
#include "cli/command_line.h"
#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

inline constexpr const char* windowTitle = "VELDAN_VIEWER program";
// The About box; the desktop start's has a fifth line, placesCredit
// (places/gazetteer.h).
inline constexpr const char* aboutText = "VELDAN_VIEWER program by\n" VELDAN_PROJECT_NAME
                                         "\n"
                                         "Kiel, Germany\n"
                                         "Phone: none (write to " VELDAN_PROJECT_ADDRESS " instead)";

// The version right-aligned in five characters with two decimals.
std::string makeVersionText(float version = programVersion);

// Steps 2 to 10 of the start-up: menus, exit mode, window, fonts, About
// text, colours and the cleared screen. Leaves the usable size in view.
void setUpWindow(Platform& platform, ViewGeometry& view, bool desktop = false);

// Refuses a window below the smallest size (a message, then a stop) and
// raises the size drawn on to at least the working size.
void checkScreen(Platform& platform, ViewGeometry& view);

// The drive letter from the first character of the file's first line, or
// 'C' after one of the two "Info" messages (without them unless tell);
// fromFile, when given, says which.
char readDriveLetter(Platform& platform, const std::string& path = "DRIVE.DAT", bool* fromFile = nullptr,
                     bool tell = true);

}  // namespace veldan

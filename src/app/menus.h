// The viewer's menu bar: every item's text, action, Alt letter and shortcut
// in one table, which the window and the --help text are both built from.
#pragma once

#include <array>
#include <string>

#include "platform/platform.h"

namespace veldan {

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
    bool checkable = false;  // an on/off choice with a check mark
};

// The viewer's menus, in the order they are inserted, all enabled.
// clang-format off
inline constexpr std::array viewerMenus{
    MenuBarItem{1, 0, "Exit Program",          MenuAction::exit,          'E', "Ctrl+Q"},
    MenuBarItem{2, 0, "Screen",                MenuAction::none,          'S', ""},
    MenuBarItem{2, 1, "Print screen",          MenuAction::print,         'P', "Ctrl+P"},
    MenuBarItem{2, 2, "Save screen as",        MenuAction::saveBitmap,    'S', "Ctrl+S"},
    MenuBarItem{2, 3, "Export map as GeoTIFF", MenuAction::exportGeoTiff, 'E', "Ctrl+E"},
    MenuBarItem{2, 4, "New map",               MenuAction::newMap,        'N', "Ctrl+N"},
    MenuBarItem{2, 5, "Go to",                 MenuAction::goTo,          'G', "Ctrl+G"},
    MenuBarItem{2, 6, "Back",                  MenuAction::back,          'B', "Alt+Left"},
    MenuBarItem{2, 7, "Forward",               MenuAction::forward,       'F', "Alt+Right"},
    MenuBarItem{2, 8, "Large map",             MenuAction::largeMap,      'L', "Ctrl+L", true},
    MenuBarItem{2, 9, "Place names",           MenuAction::placeNames,    'm', "",       true},
    MenuBarItem{3, 0, "About",                 MenuAction::about,         'A', "F1"},
};
// clang-format on

// Empties the bar, whatever the platform's default, and inserts the table.
void insertViewerMenus(Platform& platform);

// The table as a list for people, one item a line, entries indented under
// their menu: the text, the key that goes with Alt (Alt+letter on the bar,
// the letter in an open menu) and the shortcut. Each line ends in '\n'.
std::string menuKeyList();

}  // namespace veldan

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
    // The start that shows the item: both, or only the plain or the desktop one.
    enum class Faces { both, plain, desktop } faces = Faces::both;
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
    MenuBarItem{2, 10, "Data folder...",       MenuAction::dataFolder,    'D', "",       false, MenuBarItem::Faces::desktop},
    MenuBarItem{3, 0, "About",                 MenuAction::about,         'A', "F1",     false, MenuBarItem::Faces::plain},
    MenuBarItem{3, 0, "Help",                  MenuAction::help,          'H', "F1",     false, MenuBarItem::Faces::desktop},
    MenuBarItem{4, 0, "About",                 MenuAction::about,         'A', "",       false, MenuBarItem::Faces::desktop},
};
// clang-format on

// Whether the start shows the item.
constexpr bool shownIn(const MenuBarItem& item, bool desktop) {
    return item.faces == MenuBarItem::Faces::both || (item.faces == MenuBarItem::Faces::desktop) == desktop;
}

// Empties the bar, whatever the platform's default, and inserts the table's
// items of the plain or the desktop start.
void insertViewerMenus(Platform& platform, bool desktop = false);

// The table as a list for people, one item a line, entries indented under
// their menu: the text, the key that goes with Alt (Alt+letter on the bar,
// the letter in an open menu) and the shortcut. Each line ends in '\n'.
std::string menuKeyList(bool desktop = false);

// The desktop start's help window (F1): the keys and the mouse, the forms
// Go to reads, the layouts, where files go, and the menu list above.
std::string desktopHelpText();

}  // namespace veldan

#include "app/menus.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "places/gazetteer.h"

namespace veldan {

void insertViewerMenus(Platform& platform, bool desktop) {
    for (int position = 7; position >= 1; --position) platform.deleteMenu(position, 0);
    for (const MenuBarItem& m : viewerMenus)
        if (shownIn(m, desktop))
            platform.insertMenuItem(m.menu, m.item, menuItemEnabled, m.text, m.action, m.mnemonic, m.shortcut,
                                    m.checkable);
}

std::string menuKeyList(bool desktop) {
    const auto indent = [](const MenuBarItem& m) { return std::string(m.item == 0 ? 2 : 4, ' '); };
    const auto keyOf = [](const MenuBarItem& m) {
        const std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(m.mnemonic))));
        return m.item == 0 ? "Alt+" + letter : letter;
    };
    std::size_t textColumn = 0, keyColumn = 0;
    for (const MenuBarItem& m : viewerMenus) {
        if (!shownIn(m, desktop)) continue;
        textColumn = std::max(textColumn, indent(m).size() + std::strlen(m.text) + 2);
        keyColumn = std::max(keyColumn, keyOf(m).size() + 2);
    }
    std::string list;
    for (const MenuBarItem& m : viewerMenus) {
        if (!shownIn(m, desktop)) continue;
        std::string line = indent(m) + m.text;
        line.resize(textColumn, ' ');
        line += keyOf(m);
        if (*m.shortcut) {
            line.resize(textColumn + keyColumn, ' ');
            line += m.shortcut;
        }
        list += line + '\n';
    }
    return list;
}

std::string desktopHelpText() {
    return "The map\n"
           "  The wheel, + and - zoom about the pointer (each step halves or doubles the length).\n"
           "  Drag the map with the left button to move it; the arrow keys move it a quarter of its length.\n"
           "  Back and Forward (Alt+Left, Alt+Right, the mouse's side buttons) step through the maps shown.\n"
           "  Over the map the panel shows the co-ordinates and the class under the pointer, on the large map\n"
           "  also the nearest place (8 km SW of K\xF8ge).\n"
           "  Ctrl+C or the right button's Copy position copies the position under the pointer; Shift+drag or\n"
           "  the right button's Measure from here measures the distance and bearing between two points.\n"
           "\n"
           "Go to reads a place: Copenhagen; Paris, Texas; sao paulo 500 km (the candidates show as you type,\n"
           "  Up and Down pick one, Enter takes it), or a position as maps and web pages give it:\n"
           "  55.6761, 12.5683 (latitude, longitude), 55,6761 12,5683, 55.68N 12.57E in either order,\n"
           "  55\xB0"
           "40'34\"N 12\xB0"
           "34'06\"E, the dialog's own 12 E 34  55 N 40, a geo: address or an OpenStreetMap or\n"
           "  Google Maps link, with a length after it (200 km) or without (the length stays).\n"
           "\n"
           "Layouts: the large map (the map as large as the window, the legend with each class's share beside it)\n"
           "  or the classic one of 400 or 550 cells (Screen, Large map). Screen, Place names shows the largest\n"
           "  places on the large map.\n"
           "\n" +
           std::string(placesCredit) +
           ".\n"
           "\n"
           "Files: Save screen as, Print screen to a file and Export map as GeoTIFF open in the pictures folder\n"
           "  (or the one last used) with a name made from the map. The program keeps its data links, the last\n"
           "  map and the window size in its own folder, $XDG_DATA_HOME/veldan (~/.local/share/veldan).\n"
           "  Screen, Data folder... chooses a folder of tile data or builds the demo tiles there.\n"
           "\n"
           "The menus, the key that opens or picks each, and its shortcut:\n" +
           menuKeyList(true);
}

}  // namespace veldan

#include "app/menus.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace veldan {

void insertViewerMenus(Platform& platform) {
    for (int position = 7; position >= 1; --position) platform.deleteMenu(position, 0);
    for (const MenuBarItem& m : viewerMenus)
        platform.insertMenuItem(m.menu, m.item, menuItemEnabled, m.text, m.action, m.mnemonic, m.shortcut, m.checkable);
}

std::string menuKeyList() {
    const auto indent = [](const MenuBarItem& m) { return std::string(m.item == 0 ? 2 : 4, ' '); };
    const auto keyOf = [](const MenuBarItem& m) {
        const std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(m.mnemonic))));
        return m.item == 0 ? "Alt+" + letter : letter;
    };
    std::size_t textColumn = 0, keyColumn = 0;
    for (const MenuBarItem& m : viewerMenus) {
        textColumn = std::max(textColumn, indent(m).size() + std::strlen(m.text) + 2);
        keyColumn = std::max(keyColumn, keyOf(m).size() + 2);
    }
    std::string list;
    for (const MenuBarItem& m : viewerMenus) {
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

}  // namespace veldan

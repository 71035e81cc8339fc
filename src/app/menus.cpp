#include "app/menus.h"

namespace veldan {

void insertViewerMenus(Platform& platform) {
    for (int position = 7; position >= 1; --position) platform.deleteMenu(position, 0);
    for (const MenuBarItem& m : viewerMenus)
        platform.insertMenuItem(m.menu, m.item, menuItemEnabled, m.text, m.action, m.mnemonic, m.shortcut);
}

}  // namespace veldan

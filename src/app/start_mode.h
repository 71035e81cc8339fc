// The viewer's two faces, decided once at start-up: the plain start from a
// terminal, which behaves as it always has, and the desktop start (the
// desktop entry's --own-folder), with the defaults a desktop program has.
// Every difference between them is a field of StartDefaults, read from here.
#pragma once

#include "shared/shared_state.h"

namespace veldan {

enum class StartMode { plain, desktop };

struct StartDefaults {
    // The "Info" boxes when DRIVE.DAT cannot be read (drive C is used).
    bool tellUnreadableDriveFile;
    // Without data: the plain start's one box naming the folder; the desktop
    // start's window that offers to choose a data folder or to build the
    // demo tiles, and the "Data folder..." item.
    bool offerDataSetUp;
    // Folders named in full in messages: started from a menu, the working
    // folder is not one the user chose.
    bool fullFolderNames;
    // The first map at once (the last one, or over the middle of the data
    // found) instead of the centre-point dialog first.
    bool mapAtStart;
    // The layout without a record or a --layout.
    MapLayout layout;
    // The ending the save dialogs choose first, whether they open in the
    // pictures folder with a name made from the map, and whether the last
    // map, the window size and the last folder are kept for the next run.
    const char* saveSuffix;
    bool savesWherePicturesGo;
    bool remembers;
    // The large map's place names before a choice is recorded.
    bool placeNames;
    // A status line under the map with its length across and down, its cell
    // and its scale on this screen.
    bool statusLine;
};

constexpr StartDefaults startDefaults(StartMode mode) {
    if (mode == StartMode::desktop) return {false, true, true, true, MapLayout::large, "png", true, true, true, true};
    return {true, false, false, false, MapLayout::classic, "bmp", false, false, false, false};
}

}  // namespace veldan

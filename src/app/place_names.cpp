/*
 * Settles whether place names are shown, from the start's default or the recorded choice, and
 * keeps the view, the menu's check mark and the file in step.
 */
#include "app/place_names.h"

#include <string_view>

#include "files/outside_file.h"

namespace veldan {

void takeUpPlaceNames(Platform& platform, RunState& run) {
    bool on = startDefaults(run.mode).placeNames;
    if (run.rememberLayout) {
        const FileHandle file = openRegularFile(placeNamesFile);
        char text[4] = {};
        if (file.isOpen() && readFileAt(file, text, 3, 0)) {
            // Both words are told apart by exactly three bytes, "on" counting its line end; a
            // shorter file or other content leaves the default.
            if (std::string_view(text, 3) == "on\n") on = true;
            if (std::string_view(text, 3) == "off") on = false;
        }
    }
    run.view.placeNames = on;
    platform.setMenuItemChecked(MenuAction::placeNames, on);
}

bool choosePlaceNames(Platform& platform, RunState& run, bool on) {
    const bool changed = on != run.view.placeNames;
    run.view.placeNames = on;
    platform.setMenuItemChecked(MenuAction::placeNames, on);
    std::string error;
    // A failed write is only reported; the choice still holds for this run.
    if (run.rememberLayout && !replaceFile(placeNamesFile, on ? "on\n" : "off\n", error))
        platform.messageBox("The place names choice could not be recorded: " + error, "Info", messageOk);
    return changed && run.mapDrawn && run.view.layout == MapLayout::large;
}

}  // namespace veldan

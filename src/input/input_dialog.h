// The centre-point dialog: the user enters the centre of the map in degrees
// and minutes with hemisphere letters, and the side length of the square
// area in km. Every change to a field is checked at once; OK checks the
// whole entry and converts it.
#pragma once

#include <string>

#include "platform/dialog.h"
#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

// The side length of the area that the viewer accepts, in km.
inline constexpr int shortestDisplayLength = 20;
inline constexpr int longestDisplayLength = 3000;

// Runs DATA_INPUT. True on OK, with centreLon, centreLat (degrees, East and
// North positive) and displayLength (km, within the range above) in view; false on
// Cancel, with view untouched. With showView the fields start with view's
// centre, to the nearest minute, and its length. Without the template it
// shows its message and stops the program.
bool runInputDialog(Platform& platform, const std::string& versionText, ViewGeometry& view, bool showView = false);

// The callback of the seven entry fields and of OK; decides by controlId
// alone.
void inputDialogCallback(Platform& platform, ViewGeometry& view, Dialog& dialog, int controlId, int eventKind);

}  // namespace veldan

// "Go to": one field that takes a position as people paste it (see
// position_text.h), a line under it that says what it was read as, or why
// not, at every change, and OK and Cancel.
#pragma once

#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

inline constexpr int goToTemplateNumber = 102;
inline constexpr int goToFieldId = 1100;
inline constexpr int goToReadingId = 1101;

// Registers the template; runGoToDialog needs it.
void registerGoToTemplate(Platform& platform);

// The field starts with view's centre and length. True on OK with an entry
// read, its centre and length (the current one when it gives none) in
// view; OK on an entry that cannot be read shows the refusal in a box and
// keeps the dialog open. False on Cancel, view untouched.
bool runGoToDialog(Platform& platform, ViewGeometry& view);

}  // namespace veldan

// "Go to": one field that takes a position as people paste it, or a place's
// name (see position_text.h); a line under it that says what it was read
// as, or why not, at every change; under that the places the name may be
// (name, region, country, population; Up and Down in the field pick one),
// and OK and Cancel with the places' credit between them.
#pragma once

#include <string>

#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

class Gazetteer;
struct Place;

inline constexpr int goToTemplateNumber = 102;
inline constexpr int goToFieldId = 1100;
inline constexpr int goToReadingId = 1101;
inline constexpr int goToCandidatesId = 1102;
inline constexpr int goToCreditId = 1103;  // the places' credit, between Cancel and OK

// Registers the template; runGoToDialog needs it.
void registerGoToTemplate(Platform& platform);

// The field starts with view's centre and length. True on OK (or Enter, or
// a double-click on a candidate) with an entry read: the picked candidate,
// else what the field reads as, a name as the first candidate; its centre
// and length (the current one when it gives none) in view. OK on an entry
// that cannot be read shows the refusal in a box and keeps the dialog open.
// False on Cancel, view untouched. Names are looked up in places, by default
// the built-in gazetteer.
bool runGoToDialog(Platform& platform, ViewGeometry& view);
bool runGoToDialog(Platform& platform, ViewGeometry& view, const Gazetteer& places);

// A candidate's line: "Paris, Texas, United States of America  (24,782)".
std::string candidateLine(const Place& place);

}  // namespace veldan

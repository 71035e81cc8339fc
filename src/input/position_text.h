// A position typed or pasted as text, in the forms maps and web pages give:
// decimal degrees with or without hemisphere letters ("55.6761, 12.5683" is
// latitude, longitude; with letters either order), degrees, minutes and
// seconds with marks or spaces ("55°40'34\"N 12°34'06\"E"), the dialog's own
// degrees, letter and minutes ("12 E 34  55 N 40"), and an optional length
// at the end ("... 200 km").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldan {

struct PositionEntry {
    bool ok = false;
    double lon = 0.0;  // degrees, East and North positive
    double lat = 0.0;
    std::int32_t length = 0;  // km; 0 when none was given
    std::string refusal;      // when not ok: one sentence naming the part not read
    std::string place;        // the place read by its name ("Paris, Texas, United States of America"), else empty
};

class Gazetteer;  // places/gazetteer.h
struct Place;

// Text in UTF-8 (the marks °, º, ′, ″, ’, ” and '' as well as ASCII).
PositionEntry readPosition(std::string_view text);
// The same, and a text with letters and no digits as the name of a place:
// the first the gazetteer finds.
PositionEntry readPosition(std::string_view text, const Gazetteer& places);

// The places that text, read as a name, may be, the first being the one
// readPosition takes; none for a text that is not a name.
std::vector<const Place*> placeCandidates(std::string_view text, const Gazetteer& places, std::size_t limit);
// text read with this place where its name stands (its length kept).
PositionEntry readPositionAt(std::string_view text, const Place& place);

// What an entry was read as, in plain ASCII, with the length that applies
// when it gives none.
std::string describePosition(const PositionEntry& entry, std::int32_t currentLength);

}  // namespace veldan

#include "input/go_to_dialog.h"

#include <cstdio>
#include <string>
#include <vector>

#include "input/data_input_template.h"
#include "input/position_text.h"
#include "places/gazetteer.h"
#include "platform/dialog.h"

namespace veldan {

namespace {

// The candidates the list shows at most.
constexpr std::size_t candidateCount = 8;

// The labels are Latin-1, the reader's texts UTF-8: a character beyond
// Latin-1 (a place's "Ł") shows as '?'.
std::string latin1FromUtf8(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        std::size_t length = u < 0x80             ? 1
                             : (u & 0xE0) == 0xC0 ? 2
                             : (u & 0xF0) == 0xE0 ? 3
                             : (u & 0xF8) == 0xF0 ? 4
                                                  : 1;
        if (i + length > text.size()) length = 1;
        if (length == 1) {
            out += u < 0x80 ? text[i] : '?';
        } else if (length == 2 && u <= 0xC3) {
            out += static_cast<char>(((u & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
        } else {
            out += '?';
        }
        i += length;
    }
    return out;
}

std::string fieldText(Platform& platform, Dialog& dialog) { return platform.dialogGetUtf8Text(dialog, goToFieldId); }

}  // namespace

std::string candidateLine(const Place& place) {
    std::string line = place.name;
    if (!place.region.empty() && place.region != place.name) line += ", " + place.region;
    if (!place.country.empty()) line += ", " + place.country;
    return line + "  (" + populationText(place.population) + ")";
}

bool runGoToDialog(Platform& platform, ViewGeometry& view) {
    return runGoToDialog(platform, view, Gazetteer::builtIn());
}

bool runGoToDialog(Platform& platform, ViewGeometry& view, const Gazetteer& places) {
    Dialog dialog;
    if (!platform.dialogInit(goToTemplateNumber, dialog)) return false;
    char start[80];
    std::snprintf(start, sizeof start, "%.5f %c, %.5f %c %d km", view.centreLat < 0 ? -view.centreLat : view.centreLat,
                  view.centreLat < 0 ? 'S' : 'N', view.centreLon < 0 ? -view.centreLon : view.centreLon,
                  view.centreLon < 0 ? 'W' : 'E', static_cast<int>(view.displayLength));
    platform.dialogSetText(dialog, goToFieldId, start);
    platform.dialogSetText(dialog, goToReadingId,
                           latin1FromUtf8(describePosition(readPosition(start, places), view.displayLength)));
    const std::int32_t currentLength = view.displayLength;
    // The places the list shows for the field's text; the pick, when there
    // is one, is what OK takes.
    std::vector<const Place*> shown;
    const auto entryNow = [&](Dialog& d) {
        const std::string text = fieldText(platform, d);
        const int picked = platform.dialogPickedLine(d, goToCandidatesId);
        if (picked >= 0 && static_cast<std::size_t>(picked) < shown.size())
            return readPositionAt(text, *shown[static_cast<std::size_t>(picked)]);
        return readPosition(text, places);
    };
    platform.dialogSetCallback(dialog, goToFieldId, [&](Dialog& d, int, int) {
        const std::string text = fieldText(platform, d);
        shown = placeCandidates(text, places, candidateCount);
        std::vector<std::string> lines;
        for (const Place* place : shown) lines.push_back(candidateLine(*place));
        platform.dialogSetLines(d, goToCandidatesId, lines);
        platform.dialogSetText(d, goToReadingId,
                               latin1FromUtf8(describePosition(readPosition(text, places), currentLength)));
    });
    const auto take = [&](Dialog& d) {
        const PositionEntry entry = entryNow(d);
        if (!entry.ok) {
            platform.messageBox(latin1FromUtf8(entry.refusal), "Go to", messageOk);
            return;
        }
        view.centreLon = entry.lon;
        view.centreLat = entry.lat;
        if (entry.length) view.displayLength = entry.length;
        platform.dialogSetReturn(d, okButtonId);
        platform.dialogClose(d);
    };
    platform.dialogSetCallback(dialog, goToCandidatesId, [&](Dialog& d, int, int kind) {
        if (kind == dialogClicked) {
            take(d);
            return;
        }
        platform.dialogSetText(d, goToReadingId, latin1FromUtf8(describePosition(entryNow(d), currentLength)));
    });
    platform.dialogSetCallback(dialog, okButtonId, [&](Dialog& d, int, int) { take(d); });
    const int result = platform.dialogRunModal(dialog);
    platform.dialogRelease(dialog);
    return result == okButtonId;
}

}  // namespace veldan

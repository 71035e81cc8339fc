#include "input/go_to_dialog.h"

#include <cstdio>
#include <string>

#include "input/data_input_template.h"
#include "input/position_text.h"
#include "platform/dialog.h"

namespace veldan {

namespace {

// The labels are Latin-1, the reader's refusals UTF-8.
std::string latin1FromUtf8(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if ((u == 0xC2 || u == 0xC3) && i + 1 < text.size()) {
            out += static_cast<char>(((u & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

DialogTemplate makeGoTo() {
    DialogTemplate t;
    t.name = "GO_TO";
    t.caption = "Go to";
    t.fontFace = "MS Sans Serif";
    t.fontPoints = 12;
    t.width = 330;
    t.height = 96;
    DialogControl field{goToFieldId, ControlKind::entryField, "", 7, 22, 316, 12};
    field.tabStop = true;
    DialogControl ok{okButtonId, ControlKind::pushButton, "OK", 273, 75, 50, 14};
    ok.tabStop = true;
    ok.defaultButton = true;
    DialogControl cancel{cancelButtonId, ControlKind::pushButton, "Cancel", 7, 75, 50, 14};
    cancel.tabStop = true;
    t.controls = {
        field,
        ok,
        cancel,
        {noControlId, ControlKind::label, "Position, and a length in km if another (55.6761, 12.5683 200 km):", 7, 8,
         316, 8},
        {goToReadingId, ControlKind::label, "", 7, 42, 316, 24},
    };
    return t;
}

std::string fieldText(Platform& platform, Dialog& dialog) { return platform.dialogGetUtf8Text(dialog, goToFieldId); }

}  // namespace

void registerGoToTemplate(Platform& platform) { platform.registerDialogTemplate(goToTemplateNumber, makeGoTo()); }

bool runGoToDialog(Platform& platform, ViewGeometry& view) {
    Dialog dialog;
    if (!platform.dialogInit(goToTemplateNumber, dialog)) return false;
    char start[80];
    std::snprintf(start, sizeof start, "%.5f %c, %.5f %c %d km", view.centreLat < 0 ? -view.centreLat : view.centreLat,
                  view.centreLat < 0 ? 'S' : 'N', view.centreLon < 0 ? -view.centreLon : view.centreLon,
                  view.centreLon < 0 ? 'W' : 'E', static_cast<int>(view.displayLength));
    platform.dialogSetText(dialog, goToFieldId, start);
    platform.dialogSetText(dialog, goToReadingId,
                           latin1FromUtf8(describePosition(readPosition(start), view.displayLength)));
    const std::int32_t currentLength = view.displayLength;
    platform.dialogSetCallback(dialog, goToFieldId, [&](Dialog& d, int, int) {
        platform.dialogSetText(d, goToReadingId,
                               latin1FromUtf8(describePosition(readPosition(fieldText(platform, d)), currentLength)));
    });
    platform.dialogSetCallback(dialog, okButtonId, [&](Dialog& d, int, int) {
        const PositionEntry entry = readPosition(fieldText(platform, d));
        if (!entry.ok) {
            platform.messageBox(latin1FromUtf8(entry.refusal), "Go to", messageOk);
            return;
        }
        view.centreLon = entry.lon;
        view.centreLat = entry.lat;
        if (entry.length) view.displayLength = entry.length;
        platform.dialogSetReturn(d, okButtonId);
        platform.dialogClose(d);
    });
    const int result = platform.dialogRunModal(dialog);
    platform.dialogRelease(dialog);
    return result == okButtonId;
}

}  // namespace veldan

// The Go-to dialog's template, apart from the dialog itself: the start-up
// registers it, and veldan-render, which starts up as the viewer does but
// opens no dialog, then links none of the dialog code.
#include "input/data_input_template.h"
#include "input/go_to_dialog.h"
#include "places/gazetteer.h"

namespace veldan {

namespace {

DialogTemplate makeGoTo() {
    DialogTemplate t;
    t.name = "GO_TO";
    t.caption = "Go to";
    t.fontFace = "MS Sans Serif";
    t.fontPoints = 12;
    t.width = 330;
    t.height = 158;
    DialogControl field{goToFieldId, ControlKind::entryField, "", 7, 22, 316, 12};
    field.tabStop = true;
    DialogControl ok{okButtonId, ControlKind::pushButton, "OK", 273, 137, 50, 14};
    ok.tabStop = true;
    ok.defaultButton = true;
    DialogControl cancel{cancelButtonId, ControlKind::pushButton, "Cancel", 7, 137, 50, 14};
    cancel.tabStop = true;
    t.controls = {
        field,
        ok,
        cancel,
        {noControlId, ControlKind::label,
         "Position or place, and a length in km if another (55.6761, 12.5683 200 km; Paris, Texas):", 7, 8, 316, 8},
        {goToReadingId, ControlKind::label, "", 7, 38, 316, 24},
        {goToCandidatesId, ControlKind::list, "", 7, 64, 316, 66},
        {goToCreditId, ControlKind::label, placesCredit, 62, 140, 206, 8},
    };
    t.controls[4].wordWrap = true;  // a place's reading may take two lines
    return t;
}

}  // namespace

void registerGoToTemplate(Platform& platform) { platform.registerDialogTemplate(goToTemplateNumber, makeGoTo()); }

}  // namespace veldan

#include "input/data_input_template.h"

namespace veldan {

namespace {

DialogControl entry(int id, int x, int y, int width, int height, bool capitals = false) {
    DialogControl c{id, ControlKind::entryField, "", x, y, width, height};
    c.tabStop = true;
    c.capitals = capitals;
    return c;
}

DialogControl button(int id, const char* text, int x, int y, int width, int height, bool isDefault) {
    DialogControl c{id, ControlKind::pushButton, text, x, y, width, height};
    c.tabStop = true;
    c.defaultButton = isDefault;
    return c;
}

DialogControl label(const char* text, int x, int y, int width, int height, bool rightAligned = false,
                    int id = noControlId) {
    DialogControl c{id, ControlKind::label, text, x, y, width, height};
    c.rightAligned = rightAligned;
    return c;
}

DialogTemplate makeDataInput() {
    DialogTemplate t;
    t.name = "DATA_INPUT";
    t.caption = "VELDAN_VIEWER data - input";
    t.fontFace = "MS Sans Serif";
    t.fontPoints = 12;
    t.width = 262;
    t.height = 179;
    t.controls = {
        entry(lonDegreesId, 44, 61, 20, 12),
        entry(lonHemisphereId, 73, 61, 13, 12, true),
        entry(lonMinutesId, 95, 61, 18, 12),
        entry(latDegreesId, 155, 61, 18, 12),
        entry(latHemisphereId, 181, 61, 13, 12, true),
        entry(latMinutesId, 204, 61, 21, 12),
        entry(lengthId, 44, 112, 40, 12),
        button(okButtonId, "OK", 205, 158, 50, 14, true),
        button(cancelButtonId, "Cancel", 7, 158, 50, 14, false),
        label("VELDAN_VIEWER", 61, 16, 120, 8),
        label("Please enter the co-ordinates of the centerpoint", 44, 36, 171, 8),
        label("Longitude", 7, 63, 36, 8, true),
        label("E/W", 73, 52, 14, 8),
        label("Minutes", 92, 52, 27, 8),
        label("Latitude", 121, 63, 32, 8, true),
        label("Minutes", 202, 52, 27, 8),
        label("??.??", 189, 16, 34, 8, false, versionLabelId),
        label("Degrees", 40, 52, 29, 8),
        label("Degrees", 148, 52, 31, 8),
        label("Length of display area", 43, 94, 152, 8),
        label("km", 88, 113, 10, 8),
        label("N/S", 182, 52, 13, 8),
    };
    return t;
}

}  // namespace

const DialogTemplate& dataInputTemplate() {
    static const DialogTemplate t = makeDataInput();
    return t;
}

void registerDataInputTemplate(Platform& platform) {
    platform.registerDialogTemplate(dataInputTemplateNumber, dataInputTemplate());
}

}  // namespace veldan

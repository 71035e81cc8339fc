// Dialog templates: the layout of a dialog as data, kept by number and
// turned into widgets by dialogInit. Positions and sizes are dialog units,
// so that a template keeps its proportions whatever face the machine has
// (dialog_units.h).
#pragma once

#include <string>
#include <vector>

namespace veldan {

// The id of controls that the program never addresses, such as most labels.
inline constexpr int noControlId = -1;

// A list shows lines to pick from (UTF-8); the Up and Down keys in the
// dialog's entry fields move its pick.
enum class ControlKind { entryField, pushButton, label, list };

struct DialogControl {
    int id = noControlId;
    ControlKind kind = ControlKind::label;
    std::string text;  // at start
    int x = 0;         // top-left corner, dialog units
    int y = 0;
    int width = 0;
    int height = 0;
    bool tabStop = false;
    bool defaultButton = false;  // push buttons: what Enter presses
    bool capitals = false;       // entry fields: letters become capitals as they are typed
    bool rightAligned = false;   // labels
    bool wordWrap = false;       // labels: a long text goes on on the next line
};

// Every dialog is modal and opens centred over the window, with a title bar
// and a close box.
struct DialogTemplate {
    std::string name;  // for messages only; the number is the key
    std::string caption;
    std::string fontFace;
    int fontPoints = 8;
    int width = 0;  // client area, dialog units
    int height = 0;
    // Tab stops follow this order.
    std::vector<DialogControl> controls;
};

}  // namespace veldan

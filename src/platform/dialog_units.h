// Dialog units to pixels. A horizontal unit is a quarter of the dialog
// font's average character width, a vertical unit an eighth of its
// character height.
#pragma once

namespace veldan {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct DialogUnits {
    double averageCharWidth = 0.0;  // pixels, from the 52 letters A-Z and a-z
    int charHeight = 0;             // pixels

    int toPixelsX(int units) const;
    int toPixelsY(int units) const;
    // Edges are converted, not sizes, so that controls whose edges meet in
    // the template still meet on the screen.
    PixelRect toPixels(int x, int y, int width, int height) const;
};

}  // namespace veldan

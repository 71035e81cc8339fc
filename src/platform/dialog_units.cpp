#include "platform/dialog_units.h"

#include <cmath>

namespace veldan {

int DialogUnits::toPixelsX(int units) const { return static_cast<int>(std::lround(units * averageCharWidth / 4.0)); }

int DialogUnits::toPixelsY(int units) const {
    return static_cast<int>(std::lround(static_cast<double>(units) * charHeight / 8.0));
}

PixelRect DialogUnits::toPixels(int x, int y, int width, int height) const {
    const int left = toPixelsX(x);
    const int top = toPixelsY(y);
    return {left, top, toPixelsX(x + width) - left, toPixelsY(y + height) - top};
}

}  // namespace veldan

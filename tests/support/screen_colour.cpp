#include "support/screen_colour.h"

#include "platform/canvas.h"

namespace veldan::test {

QRgb screen(Colour colour) { return toQRgb(colour) | 0xFF000000u; }

}  // namespace veldan::test

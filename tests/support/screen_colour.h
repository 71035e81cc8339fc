// The screen colour of a 0x00BBGGRR drawing colour: the canvas's pixel, opaque.
#pragma once

#include <QRgb>

#include "platform/drawing.h"

namespace veldan::test {

QRgb screen(Colour colour);

}  // namespace veldan::test

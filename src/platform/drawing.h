// What the canvas and the Platform interface share of drawing: the colour as
// the program writes it and the rectangle modes. Plain C++, no Qt.
#pragma once

#include <cstdint>

namespace veldan {

// 0x00BBGGRR: red in the low byte.
using Colour = std::uint32_t;

inline constexpr int rectangleOutline = 2;
inline constexpr int rectangleFilled = 3;

}  // namespace veldan

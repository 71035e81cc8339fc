// The fonts of the viewer's screen as option strings for selectFont: the
// title, the ordinary text (banner, legend, progress, cursor panel) and the
// graticule's labels.
#pragma once

namespace veldan {

inline constexpr const char* titleFontOptions = "t'MS Sans Serif'H24w18eb";
inline constexpr const char* textFontOptions = "t'MS Sans Serif'H14w10eb";
inline constexpr const char* labelFontOptions = "t'MS Sans Serif'H10w6eb";

}  // namespace veldan

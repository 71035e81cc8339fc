// The canvas's font option strings and the fonts made of them.
#pragma once

#include <QFont>
#include <QString>
#include <string_view>

namespace veldan {

// What selectFont made of an option string.
struct FontRequest {
    QString face;
    int height = 0;  // character cell in pixels; 0 leaves the face's default
    int width = 0;   // most average character width in pixels; 0 for no limit
    bool bold = false;
    bool bestFit = false;
};
// Letters t'face', h<n>, w<n>, e (bold), b (best fit), in either case.
// Unknown letters are skipped.
FontRequest parseFontOptions(std::string_view options);

// The family that stands in for a face that is not installed: its widths
// are close to those the screen layout was made for. The project installs it.
inline constexpr const char* fallbackFace = "Liberation Sans";

// The height is the character cell (ascent plus descent), as the layout of
// the map counts it, and the width an upper bound on the average character
// width. Aliased, unhinted and unkerned, as every text on the screen.
QFont makeFont(const FontRequest& request);

// The font at s times its size in pixels, for s device pixels per logical one.
QFont scaledFont(const QFont& font, double s);

// Loads the system's font configuration, as Qt's first font would, but
// without also reading every template rule file only to list their
// descriptions (fontconfig does that at its own start: twice the files of
// the configuration itself). The configuration, fonts and rules are the
// same. Before the first font; where it cannot load the configuration, it
// leaves the start to fontconfig.
void loadFontConfiguration();
// The same on a thread of its own, while the program starts; the first font
// that needs the font database waits for it (awaitFontConfiguration, which
// makeFont, scaledFont and Platform::initFonts call). Called once, before
// any other thread runs. A font made without waiting would only have
// fontconfig load the same configuration itself.
void startFontConfiguration();
void awaitFontConfiguration();

}  // namespace veldan

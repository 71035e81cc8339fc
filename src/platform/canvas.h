// The screen: one RGB32 image with the current colour, position and font.
// Every drawing operation lands here in exact pixels (no antialiasing). The
// program thread draws while the GUI thread copies for repaints, printing and
// saving, so every access takes the canvas mutex.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drawing.h"

namespace veldan {

// One text as it was drawn, for tests: top-left position, colour, the font's
// option string and the text.
struct DrawnText {
    int x = 0;
    int y = 0;
    Colour colour = 0;
    std::string font;
    std::string text;
};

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

// The log holds the latest texts only: the inspection loop draws texts for as
// long as the program runs. Far more than any one screen of the viewer draws.
inline constexpr std::size_t textLogCapacity = 10000;

class Canvas {
public:
    Canvas(int width = 800, int height = 600);

    void resize(int width, int height);
    int width() const;
    int height() const;

    Colour setDrawColour(Colour colour);
    Colour setBackgroundColour(Colour colour);
    void clear();
    void moveTo(int x, int y);
    void lineTo(int x, int y);
    void drawRectangle(int mode, int x1, int y1, int x2, int y2);
    void setPixel(int x, int y);

    int selectFont(std::string_view options);
    int textWidth(std::string_view text);
    void drawText(std::string_view text);

    std::int32_t imageSize(int x1, int y1, int x2, int y2) const;
    void captureImage(int x1, int y1, int x2, int y2, std::vector<std::uint8_t>& buffer) const;
    void restoreImage(int x, int y, const std::vector<std::uint8_t>& buffer);
    // Writes the rectangle with Qt's image writer; the format follows the
    // file name's ending (BMP when it has none that Qt knows). On failure
    // error holds the reason.
    bool saveRegion(const QString& fileName, int x1, int y1, int x2, int y2, QString* error = nullptr) const;

    // A copy of the whole screen, for repaints, printing and saving.
    QImage snapshot() const;
    QRgb pixel(int x, int y) const;
    int currentX() const;
    int currentY() const;
    Colour drawColour() const;
    // Oldest first; at most textLogCapacity of the latest texts.
    std::vector<DrawnText> textLog() const;
    void clearTextLog();

    // True once after every change; the window polls it to coalesce repaints.
    bool takeChanged() { return changed_.exchange(false, std::memory_order_acq_rel); }

private:
    void plot(int x, int y, QRgb rgb);
    void markChanged() { changed_.store(true, std::memory_order_release); }

    mutable std::mutex mutex_;
    QImage image_;
    Colour drawColour_ = 0x000000;
    Colour backgroundColour_ = 0xFFFFFF;
    int x_ = 0;
    int y_ = 0;
    QFont font_;
    std::string fontOptions_;
    std::deque<DrawnText> textLog_;
    std::atomic<bool> changed_{true};
};

// 0x00BBGGRR to Qt's 0xAARRGGBB and back.
QRgb toQRgb(Colour colour);
Colour fromQRgb(QRgb rgb);

// The system's texts are 8-bit; they cross into Qt as Latin-1.
QString toQString(std::string_view text);

}  // namespace veldan

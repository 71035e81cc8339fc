// The screen: one RGB32 image with the current colour, position and font.
// Every drawing operation lands here in exact pixels (no antialiasing). The
// program thread draws while the GUI thread copies for repaints, printing and
// saving, so every access takes the canvas lock, which goes to whoever asked
// first: a repaint waits for at most the one drawing call under way, however
// many cores let the drawing thread ask again at once.
//
// That logical image is what every pixel rule, capture, restore and save
// reads. On a screen with more than one device pixel per logical pixel a
// display image at device resolution receives every operation too: each
// logical pixel becomes the block of device pixels between its rounded
// edges, and texts are drawn with their font scaled, so they stay sharp.
//
// The drawing is in canvas.cpp; captures and their byte format in
// canvas_capture.cpp. Fonts come from font_options.h, files are written by
// image_file.h, and print.h draws the screen afresh for a page.
#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// The log holds the latest texts only: the inspection loop draws texts for as
// long as the program runs. Far more than any one screen of the viewer draws.
inline constexpr std::size_t textLogCapacity = 10000;

// Beyond this a display image would take more memory than any screen needs.
inline constexpr double maxDevicePixelRatio = 8.0;
// Texts kept for drawing afresh: each screen of the viewer draws far fewer,
// and every screen that covers its texts takes them off again.
inline constexpr std::size_t liveTextCapacity = 4096;
inline constexpr int textBlockSize = 16;
// Captures whose texts are kept for their restores: the viewer keeps one.
inline constexpr std::size_t capturedTextsCapacity = 8;

// A lock taken in turns, in the order asked (a ticket lock). A plain mutex
// goes to whichever thread is running when it is let go: the drawing thread,
// which asks again at once, took it back again and again while the window
// waited for a repaint for seconds on many cores.
class TurnLock {
public:
    void lock() {
        const std::uint32_t mine = next_.fetch_add(1, std::memory_order_relaxed);
        for (std::uint32_t now = serving_.load(std::memory_order_acquire); now != mine;
             now = serving_.load(std::memory_order_acquire)) {
            serving_.wait(now, std::memory_order_acquire);
        }
    }
    void unlock() {
        serving_.fetch_add(1, std::memory_order_release);
        serving_.notify_all();
    }

private:
    std::atomic<std::uint32_t> next_{0};
    std::atomic<std::uint32_t> serving_{0};
};

class Canvas {
public:
    Canvas(int width = 800, int height = 600);

    void resize(int width, int height);
    int width() const;
    int height() const;

    // Device pixels per logical pixel of the screen that shows the canvas.
    // Above 1 the display image is kept; a change rebuilds it from the
    // logical image, whose texts then stay as blocks until drawn again.
    void setDevicePixelRatio(double ratio);
    double devicePixelRatio() const;

    Colour setDrawColour(Colour colour);
    Colour setBackgroundColour(Colour colour);
    void clear();
    void moveTo(int x, int y);
    void lineTo(int x, int y);
    void drawRectangle(int mode, int x1, int y1, int x2, int y2);
    void setPixel(int x, int y);
    // colours[i] at (x + i, y): what setPixel in each colour would draw, for
    // one lock and one change mark a row.
    void drawPixelRow(int x, int y, std::span<const Colour> colours);

    int selectFont(std::string_view options);
    int textWidth(std::string_view text);
    void drawText(std::string_view text);

    std::int32_t imageSize(int x1, int y1, int x2, int y2) const;
    void captureImage(int x1, int y1, int x2, int y2, std::vector<std::uint8_t>& buffer) const;
    void restoreImage(int x, int y, const std::vector<std::uint8_t>& buffer);
    // Writes the rectangle as writeImageFile does (image_file.h). On failure
    // error holds the reason.
    bool saveRegion(const QString& fileName, int x1, int y1, int x2, int y2, QString* error = nullptr) const;

    // A copy of the whole screen, for repaints, printing and saving.
    QImage snapshot() const;
    // The screen as the window shows it: the display image at the device
    // pixel ratio (the logical image itself at 1), with that ratio set.
    QImage displaySnapshot() const;
    // The part of the display image that shows the logical rectangle, from
    // the device pixel at the rectangle's rounded-down corner on; origin is
    // set to that device pixel. For repaints of a changed area.
    QImage displayRegion(const QRect& logical, QPoint& origin) const;
    // A text that may be drawn afresh: nothing has been drawn over it since.
    struct LiveText {
        QRect box;     // the logical pixels the text changed
        QImage under;  // what they were before
        QFont font;
        QString text;
        int x = 0;
        int y = 0;
        QRgb rgb = 0;
    };
    // The logical image with the texts that may be drawn afresh taken down
    // to what was under them, and those texts in texts: what printing draws
    // again at its own resolution.
    QImage withoutLiveTexts(std::vector<LiveText>& texts) const;
    QRgb pixel(int x, int y) const;
    int currentX() const;
    int currentY() const;
    Colour drawColour() const;
    // Oldest first; at most textLogCapacity of the latest texts.
    std::vector<DrawnText> textLog() const;
    void clearTextLog();

    // The logical rectangle changed since the last call (empty for none).
    QRect takeChanged();
    // Called on the drawing thread, outside the canvas mutex, when the screen
    // changes after the changed area was taken: once until it is taken again,
    // so that any number of changes cost one repaint.
    void setChangeListener(std::function<void()> listener);

private:
    void plot(int x, int y, QRgb rgb);
    // A new logical image of the size, with the old one's pixels where they
    // fit and the background elsewhere.
    void resizeImage(int width, int height);
    // Both images: the logical pixels of the rectangle (inclusive, already
    // clipped to the screen) and, scaled, their device pixels.
    void fillLogical(int left, int top, int right, int bottom, QRgb rgb);
    void fillDevice(int left, int top, int right, int bottom, QRgb rgb);
    int edge(int v) const {
        return v >= 0 && static_cast<std::size_t>(v) < edges_.size() ? edges_[static_cast<std::size_t>(v)]
                                                                     : scaledEdgeOf(v, ratio_);
    }
    static int scaledEdgeOf(int v, double ratio);
    void rebuildDisplay();
    void drawDisplayText(const QString& s, int x, int y, QRgb rgb);
    // Records the change (clipped when taken); true when the listener is to
    // be told. Called for every pixel of a map, so kept to a few compares.
    [[nodiscard]] bool markChanged(int left, int top, int right, int bottom) {
        changed_.left = std::min(changed_.left, left);
        changed_.top = std::min(changed_.top, top);
        changed_.right = std::max(changed_.right, right);
        changed_.bottom = std::max(changed_.bottom, bottom);
        return !std::exchange(told_, true);
    }
    void notify();
    // Drawing over a text's pixels ends its claim to be drawn afresh.
    void coverTexts(int left, int top, int right, int bottom);
    void rememberText(const QImage& under, const QRect& around, const QString& s, QRgb rgb);
    void resetTexts();
    void rememberCapture(int left, int top, int w, int h, const std::uint8_t* buffer) const;
    void restoreTexts(int x, int y, int w, int h, const std::uint8_t* buffer);
    void countBlocks(const QRect& box, int step);

    mutable TurnLock mutex_;
    QImage image_;
    Colour drawColour_ = 0x000000;
    Colour backgroundColour_ = 0xFFFFFF;
    int x_ = 0;
    int y_ = 0;
    QFont font_;
    std::string fontOptions_;
    // Each option string's font, made once: a map draws the same few fonts
    // again and again, and making one measures it at several sizes.
    std::map<std::string, QFont, std::less<>> madeFonts_;
    std::deque<DrawnText> textLog_;
    struct Area {
        // Inclusive; empty as made, when left > right.
        int left = std::numeric_limits<int>::max(), top = std::numeric_limits<int>::max();
        int right = std::numeric_limits<int>::min(), bottom = std::numeric_limits<int>::min();
    } changed_;
    bool told_ = false;
    std::function<void()> listener_;
    double ratio_ = 1.0;
    // Neither image is ever shared (copies are made pixel by pixel), so their
    // pixels stay where they are until the image is replaced.
    uchar* imageBits_ = nullptr;
    qsizetype imageStride_ = 0;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    QImage display_;  // null at a ratio of 1
    uchar* displayBits_ = nullptr;
    qsizetype displayStride_ = 0;
    int displayWidth_ = 0;
    int displayHeight_ = 0;
    std::vector<int> edges_;  // edges_[v]: where logical pixel v starts on the display
    QFont displayFont_;
    // Texts nothing has been drawn over since, with the pixels they covered,
    // and per block of the screen how many of them reach into it.
    std::vector<LiveText> liveTexts_;
    struct CapturedText {
        LiveText text;
        QImage shown;  // its box as it was when captured
    };
    struct CapturedTexts {
        QRect area;
        std::vector<CapturedText> texts;
        std::vector<std::uint8_t> pixels;  // the logical pixels as captured
    };
    mutable std::deque<CapturedTexts> captures_;
    std::vector<std::uint16_t> textBlocks_;
    int blockColumns_ = 0;
};

// 0x00BBGGRR to Qt's 0xAARRGGBB and back.
QRgb toQRgb(Colour colour);
Colour fromQRgb(QRgb rgb);

// The system's texts are 8-bit; they cross into Qt as Latin-1.
QString toQString(std::string_view text);

}  // namespace veldan

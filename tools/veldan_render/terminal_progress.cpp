#include "veldan_render/terminal_progress.h"

#include <chrono>

#include "platform/canvas.h"

namespace veldan {

namespace {

// The acquisition draws its bar in this red from x 50 to at most w - 75,
// between y0 - 5 and y0 + 5; its end is all that is read here.
constexpr Colour barColour = 0x0000E0;
constexpr int barStart = 50;
constexpr int barWidth = 40;  // characters on the terminal

}  // namespace

TerminalProgress::TerminalProgress(const Canvas& canvas, int screenWidth, int screenHeight, std::FILE* out)
    : canvas_(canvas), width_(screenWidth), barY_((screenHeight - 100) / 2 - 3), out_(out) {
    thread_ = std::thread([this] { watch(); });
}

TerminalProgress::~TerminalProgress() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (shown_ >= 0) std::fprintf(out_, "\n");
}

void TerminalProgress::watch() {
    const QRgb red = toQRgb(barColour);
    const int last = width_ - 75;
    int end = barStart - 1;  // rightmost red pixel seen
    std::unique_lock lock(mutex_);
    while (!done_) {
        lock.unlock();
        const bool started = canvas_.pixel(barStart, barY_) == red;
        if (started) {
            // The bar only grows, and covers the ticks it passes.
            while (end < last && canvas_.pixel(end + 1, barY_) == red) ++end;
            show(100 * (end - barStart) / (last - barStart));
        } else if (end >= barStart) {
            show(100);  // the screen was cleared for the finished map
        }
        lock.lock();
        if (shown_ == 100) break;
        wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
    }
}

void TerminalProgress::show(int percent) {
    if (percent == shown_) return;
    shown_ = percent;
    char bar[barWidth + 1];
    const int filled = percent * barWidth / 100;
    for (int k = 0; k < barWidth; ++k) bar[k] = k < filled ? '#' : '.';
    bar[barWidth] = '\0';
    std::fprintf(out_, "\r[%s] %3d%%", bar, percent);
    std::fflush(out_);
}

}  // namespace veldan

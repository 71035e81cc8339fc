// The map build's progress bar, mirrored from the canvas to a terminal line.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace veldan {

class Canvas;

// Watches the bar that the raster acquisition draws and redraws it as text
// until it is full, the screen is cleared, or the object goes.
class TerminalProgress {
public:
    TerminalProgress(const Canvas& canvas, int screenWidth, int screenHeight, std::FILE* out);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

private:
    void watch();
    void show(int percent);

    const Canvas& canvas_;
    int width_;
    int barY_;
    std::FILE* out_;
    int shown_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace veldan

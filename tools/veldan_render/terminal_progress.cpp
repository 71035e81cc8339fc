#include "veldan_render/terminal_progress.h"

namespace veldan {

namespace {

constexpr int barWidth = 40;  // characters on the terminal

}  // namespace

TerminalProgress::TerminalProgress(std::FILE* out) : out_(out) {}

TerminalProgress::~TerminalProgress() { endLine(); }

void TerminalProgress::showRow(int row, int n) {
    if (n <= 0) return;
    const int percent = static_cast<int>(100LL * row / n);
    if (percent == shown_) return;
    shown_ = percent;
    char bar[barWidth + 1];
    const int filled = percent * barWidth / 100;
    for (int k = 0; k < barWidth; ++k) bar[k] = k < filled ? '#' : '.';
    bar[barWidth] = '\0';
    std::fprintf(out_, "\r[%s] %3d%%", bar, percent);
    std::fflush(out_);
}

void TerminalProgress::endLine() {
    if (shown_ < 0) return;
    std::fprintf(out_, "\n");
    std::fflush(out_);
    shown_ = -1;
}

}  // namespace veldan

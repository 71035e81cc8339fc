// The map build's progress as a bar on a terminal line.
#pragma once

#include <cstdio>

namespace veldan {

// Redraws the line as rows finish; a line that was begun is ended before a
// message or when the object goes.
class TerminalProgress {
public:
    explicit TerminalProgress(std::FILE* out);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Row k of n (from 1) is finished.
    void showRow(int row, int n);
    // Ends the bar's line, so that what follows starts on a line of its own.
    void endLine();

private:
    std::FILE* out_;
    int shown_ = -1;  // percent on the line; -1 for no line begun
};

}  // namespace veldan

// The stop signals: SIGHUP (a terminal gone), SIGINT, SIGQUIT, SIGTERM, and
// SIGPIPE from outside or from a write to a pipe that nobody reads (standard
// error into a log reader that ended). Each ends a run the same way: children
// ended, temporaries and lock files removed, exit status 130.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace veldan {

// The exit status of a run ended by any stop signal, as a shell shows Ctrl-C.
inline constexpr int stoppedStatus = 130;

// The stop signals but SIGPIPE, which a write raises in the thread that
// wrote and is taken by a handler instead; without those the process was
// started ignoring.
sigset_t blockedStopSignals();

// Blocks the stop signals in the thread that makes it, so make it before
// any other thread (they inherit the mask), and takes them on a thread of
// its own. On a stop it calls begin there, then, every 20 ms for grace,
// nudge, until the program has finished (the destructor). A stop that has
// not finished when the grace is over, or at once when grace is zero, ends
// the process: the children given to endOnStop are sent SIGTERM and waited
// for (up to 5 s, then killed), removeForStop takes the temporaries,
// message (when not empty) goes to standard error, and _exit(stoppedStatus).
// A signal that the process was started ignoring (nohup's SIGHUP) stays
// ignored.
class StopSignals {
public:
    struct Actions {
        std::function<void()> begin;
        std::function<void()> nudge;
        std::chrono::milliseconds grace{0};
        std::string message;
    };
    explicit StopSignals(Actions actions);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Also at once after a write into a closed pipe, before the watcher's
    // next look.
    bool stopped() const;

private:
    void watch();
    [[noreturn]] void endNow();

    Actions actions_;
    int signalFd_ = -1;  // the blocked stop signals
    int wakeFd_ = -1;    // an eventfd: the program finished, or a pipe broke
    std::atomic<bool> finished_{false};
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

// A child process that a stop ends and waits for before the process ends
// (the viewer's tile builder); forgetOnStop once it has been reaped.
void endOnStop(pid_t child);
void forgetOnStop(pid_t child);

}  // namespace veldan

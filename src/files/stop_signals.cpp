#include "files/stop_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "files/outside_file.h"

namespace veldan {

namespace {

// Set by the SIGPIPE handler, which wakes the watcher through its eventfd
// (a write is safe in a handler).
std::atomic<int> brokenPipe{0};
std::atomic<int> wakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void wake(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void onBrokenPipe(int) {
    const int saved = errno;
    brokenPipe.store(1, std::memory_order_relaxed);
    wake(wakeFd.load(std::memory_order_relaxed));
    errno = saved;
}

bool ignoredAtStart(int signal) {
    struct sigaction now {};
    return ::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

struct Children {
    std::mutex mutex;
    std::set<pid_t> pids;
};

Children& children() {
    static Children* all = new Children;  // never destroyed: a stop may come while the process ends
    return *all;
}

void endChildren() {
    std::set<pid_t> pids;
    {
        const std::lock_guard lock(children().mutex);
        pids = children().pids;
    }
    for (const pid_t pid : pids) ::kill(pid, SIGTERM);
    // Waited for without reaping, so that the thread that started a child
    // still reaps it, and no id is signalled after it was handed on.
    // One that takes longer (or blocks SIGTERM) is killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (const pid_t pid : pids) {
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace

sigset_t blockedStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        if (!ignoredAtStart(signal)) sigaddset(&set, signal);
    }
    return set;
}

StopSignals::StopSignals(Actions actions) : actions_(std::move(actions)) {
    const sigset_t signals = blockedStopSignals();
    signalFd_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
    // Without a descriptor to take them from, the signals keep their
    // default actions rather than being blocked for ever.
    if (signalFd_ >= 0) ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Both stay open after the watcher has gone: a late SIGPIPE's handler
    // may still write to this one.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wakeFd.store(wakeFd_);
    if (!ignoredAtStart(SIGPIPE)) {
        struct sigaction action {};
        action.sa_handler = onBrokenPipe;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    }
    try {
        thread_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
        // No thread to spare (a low limit of memory or tasks): the stop
        // signals keep their default actions, as without a descriptor.
        if (signalFd_ >= 0) ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    }
}

bool StopSignals::stopped() const { return stopped_ || brokenPipe.load(std::memory_order_relaxed) != 0; }

StopSignals::~StopSignals() {
    finished_ = true;
    wake(wakeFd_);  // at once, so that the program ends without waiting
    if (thread_.joinable()) thread_.join();
}

void StopSignals::watch() {
    for (;;) {
        pollfd ready[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0 && errno != EINTR) return;
        if (finished_) return;
        if (ready[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd_, &info, sizeof info) == sizeof info) break;
        }
        if (ready[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
            if (brokenPipe.load(std::memory_order_relaxed)) break;
        }
    }
    stopped_ = true;
    if (actions_.begin) actions_.begin();
    const auto deadline = std::chrono::steady_clock::now() + actions_.grace;
    while (!finished_ && std::chrono::steady_clock::now() < deadline) {
        if (actions_.nudge) actions_.nudge();
        pollfd finish{wakeFd_, POLLIN, 0};
        ::poll(&finish, 1, 20);
    }
    if (!finished_) endNow();
}

void StopSignals::endNow() {
    endChildren();
    removeForStop();
    if (!actions_.message.empty()) std::fprintf(stderr, "%s\n", actions_.message.c_str());
    removeAgainForStop();
    ::_exit(stoppedStatus);
}

void endOnStop(pid_t child) {
    const std::lock_guard lock(children().mutex);
    children().pids.insert(child);
}

void forgetOnStop(pid_t child) {
    const std::lock_guard lock(children().mutex);
    children().pids.erase(child);
}

}  // namespace veldan

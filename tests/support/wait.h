// Waiting for an event rather than for a time, so that a test means the
// same on a loaded two-core machine as on an idle one: the condition is
// looked at again every few milliseconds until it holds. The patience only
// ends a wait for what never comes, far beyond what any load delays.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

namespace veldan::test {

inline constexpr std::chrono::seconds patience{120};

// True as soon as ready() is; false when it still is not after `within`.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds within = patience);

// A thread of process pid sleeps in that kernel function, as
// /proc/<pid>/task/<tid>/wchan names it ("wait_for_partner": opening a
// named pipe that nobody opens from the other end).
bool sleepsIn(pid_t pid, std::string_view kernelFunction);

// Thread tid of this process is asleep (blocked on a lock, a condition or
// a read), not running or ready to run.
bool threadSleeps(pid_t tid);

// Process pid has the file open.
bool holdsOpen(pid_t pid, const std::filesystem::path& file);

}  // namespace veldan::test

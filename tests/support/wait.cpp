#include "support/wait.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace veldan::test {

namespace fs = std::filesystem;

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    // Looked at again soon at first, so that what comes at once costs no
    // more than it takes; then every few milliseconds.
    std::chrono::microseconds pause{20};
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
    }
    return true;
}

bool sleepsIn(pid_t pid, std::string_view kernelFunction) {
    std::error_code ec;
    for (fs::directory_iterator task("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && task != end;
         task.increment(ec)) {
        std::ifstream wchan(task->path() / "wchan");
        std::string function;
        if (std::getline(wchan, function) && function == kernelFunction) return true;
    }
    return false;
}

bool threadSleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state follows the command's name, which may hold spaces and parentheses.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

bool holdsOpen(pid_t pid, const fs::path& file) {
    std::error_code ec;
    const fs::path wanted = fs::weakly_canonical(file, ec);
    for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && fd != end;
         fd.increment(ec)) {
        std::error_code linkError;
        if (fs::read_symlink(fd->path(), linkError) == wanted) return true;
    }
    return false;
}

}  // namespace veldan::test

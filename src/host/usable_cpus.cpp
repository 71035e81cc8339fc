#include "host/usable_cpus.h"

#include <sched.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace veldan {

namespace {

bool parseWhole(std::string_view text, long long& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int affinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

int cpusOfQuota(std::string_view cpuMax) {
    while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) cpuMax.remove_suffix(1);
    const std::size_t space = cpuMax.find(' ');
    if (space == std::string_view::npos) return 0;
    long long quota = 0, period = 0;
    if (!parseWhole(cpuMax.substr(0, space), quota) || !parseWhole(cpuMax.substr(space + 1), period)) return 0;
    if (quota <= 0 || period <= 0) return 0;
    const long long cpus = (quota + period - 1) / period;
    return cpus > 4096 ? 4096 : static_cast<int>(cpus);
}

int cgroupCpuLimit(const std::filesystem::path& mount, std::string_view selfCgroup) {
    // The unified hierarchy's line; the v1 controllers' lines name theirs.
    std::string_view path;
    for (std::size_t start = 0; start < selfCgroup.size();) {
        std::size_t end = selfCgroup.find('\n', start);
        if (end == std::string_view::npos) end = selfCgroup.size();
        const std::string_view line = selfCgroup.substr(start, end - start);
        if (line.substr(0, 3) == "0::") path = line.substr(3);
        start = end + 1;
    }
    if (path.empty() || path.front() != '/') return 0;
    // Every level's quota holds for what lies below it.
    std::filesystem::path level = mount;
    int limit = cpusOfQuota(contentsOf(level / "cpu.max"));
    for (const std::filesystem::path& part : std::filesystem::path(path).relative_path()) {
        if (part == "..") return limit;
        level /= part;
        const int cpus = cpusOfQuota(contentsOf(level / "cpu.max"));
        if (cpus > 0 && (limit == 0 || cpus < limit)) limit = cpus;
    }
    return limit;
}

int usableCpus() {
    int cpus = affinityCpus();
    const std::string self = contentsOf("/proc/self/cgroup");
    // The v2 tree alone, or beside the v1 controllers on a hybrid system.
    for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::path(mount) / "cgroup.controllers", ec)) continue;
        const int quota = cgroupCpuLimit(mount, self);
        if (quota > 0 && quota < cpus) cpus = quota;
        break;
    }
    return cpus < 1 ? 1 : cpus;
}

}  // namespace veldan

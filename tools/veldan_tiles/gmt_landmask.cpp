#include "veldan_tiles/gmt_landmask.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

extern char** environ;

namespace veldan {

namespace {

// GMT's native binary grid (format "bs"): a fixed header, then 16-bit
// integers in the machine's byte order, north row first.
constexpr std::size_t nativeHeaderBytes = 892;

template <typename T>
T fieldAt(const std::vector<char>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::string firstLineOf(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos) continue;
        line = line.substr(start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.size() > 300) line.resize(300);
        return line;
    }
    return {};
}

// wesn: the edges the grid must have, so that a region GMT adjusted is caught.
bool readNativeGrid(const std::filesystem::path& path, int columns, int rows, const double (&wesn)[4], ShoreGrid& grid,
                    std::string& error) {
    // Read in one call, not a character at a time: a 3-second tile's grid
    // is 2.9 MB.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    std::vector<char> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (!bytes.empty()) {
        in.seekg(0);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (bytes.size() < nativeHeaderBytes) {
        error = "GMT wrote no grid to " + path.string();
        return false;
    }
    // Header: columns, rows, registration (0: nodes on the grid lines), then
    // doubles: west, east, south, north, two increments, z range, scale, offset.
    const auto headerColumns = fieldAt<std::int32_t>(bytes, 0);
    const auto headerRows = fieldAt<std::int32_t>(bytes, 4);
    const auto registration = fieldAt<std::int32_t>(bytes, 8);
    bool edgesMatch = true;
    for (int k = 0; k < 4; ++k) edgesMatch = edgesMatch && fieldAt<double>(bytes, 12 + 8 * k) == wesn[k];
    const auto scale = fieldAt<double>(bytes, 76);
    const auto offset = fieldAt<double>(bytes, 84);
    const std::size_t nodes = std::size_t(columns) * std::size_t(rows);
    if (headerColumns != columns || headerRows != rows || registration != 0 || !edgesMatch || scale != 1.0 ||
        offset != 0.0 || bytes.size() != nativeHeaderBytes + 2 * nodes) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "GMT wrote an unexpected grid: %d x %d nodes, registration %d, %zu bytes; wanted %d x %d",
                      headerColumns, headerRows, registration, bytes.size(), columns, rows);
        error = text;
        return false;
    }
    grid.columns = columns;
    grid.rows = rows;
    grid.levels.resize(nodes);
    std::memcpy(grid.levels.data(), bytes.data() + nativeHeaderBytes, 2 * nodes);
    for (const std::int16_t level : grid.levels) {
        if (level < shoreOcean || level > shorePond) {
            error = "GMT wrote a shore level outside 0 to 4: " + std::to_string(level);
            return false;
        }
    }
    return true;
}

// The child's environment: ours, with GMT's temporary folder (where it
// writes its history file) moved into the work directory.
std::vector<std::string> childEnvironment(const std::filesystem::path& workDir) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "GMT_TMPDIR=", 11) != 0) env.emplace_back(*e);
    }
    env.push_back("GMT_TMPDIR=" + workDir.string());
    return env;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool runGmt(const std::filesystem::path& gmt, std::vector<std::string> arguments, const std::filesystem::path& workDir,
            const std::string& logName, ChildProcesses& children, std::string& error) {
    arguments.insert(arguments.begin(), gmt.string());
    const std::filesystem::path log = workDir / logName;
    const int status = children.run(arguments, workDir, log);
    if (status == 0) return true;
    if (children.stopping()) {
        error = "stopped";
    } else {
        const std::string why = firstLineOf(log);
        error = "gmt grdlandmask failed" + (why.empty() ? std::string() : ": " + why);
    }
    return false;
}

}  // namespace

std::filesystem::path findGmt() {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;  // an empty entry would mean the working directory: not trusted
        const std::filesystem::path candidate = std::filesystem::path(folder) / "gmt";
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

namespace {

constexpr const char* workPrefix = "veldan-tiles-";
constexpr const char* workLockName = "running.lock";

std::filesystem::path temporaryFolder() {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : folder;
}

// An exclusive lock on an open file, released by the kernel when the process
// ends in any way, SIGKILL included.
bool lockFile(int fd) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

}  // namespace

WorkDirectory::WorkDirectory() {
    std::string pattern = (temporaryFolder() / (std::string(workPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return;
    path_ = pattern;
    // Locked before it takes its name, so that no other build's sweep sees
    // it unlocked and takes this folder for an abandoned one.
    const std::filesystem::path starting = path_ / "starting.lock";
    lock_ = ::open(starting.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ >= 0 && (!lockFile(lock_) || ::rename(starting.c_str(), (path_ / workLockName).c_str()) != 0)) {
        ::close(lock_);
        lock_ = -1;
    }
}

WorkDirectory::~WorkDirectory() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (lock_ >= 0) ::close(lock_);
}

int WorkDirectory::removeAbandoned() {
    const std::filesystem::path folder = temporaryFolder();
    const std::string prefix = workPrefix;
    int removed = 0;
    std::error_code ec;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        // Only this user's own folders, never one reached through a link.
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const int fd = ::open((entry.path() / workLockName).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        bool abandoned;
        if (fd >= 0) {
            abandoned = lockFile(fd);
        } else {
            // Without a lock file: made by an older build, or by one killed
            // before it made the file; young folders may still be starting.
            abandoned = errno == ENOENT && std::time(nullptr) - st.st_mtime > 600;
        }
        if (abandoned) {
            std::error_code removeError;
            std::filesystem::remove_all(entry.path(), removeError);
            removed += !removeError;
        }
        if (fd >= 0) ::close(fd);
    }
    return removed;
}

int ChildProcesses::run(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                        const std::filesystem::path& errorLog) {
    // Everything the child needs is made before the fork: after it, in a
    // process of many threads, only async-signal-safe calls are allowed.
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointersTo(args);
    std::vector<std::string> env = childEnvironment(workDir);
    std::vector<char*> envp = pointersTo(env);
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int logFd = ::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (nullFd < 0 || logFd < 0) {
        if (nullFd >= 0) ::close(nullFd);
        if (logFd >= 0) ::close(logFd);
        return -1;
    }
    const pid_t parent = ::getpid();

    pid_t pid = -1;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) pid = ::fork();
        if (pid == 0) {
            // Killed when the thread that started it ends, the builder's
            // death by SIGKILL included, so that no GMT runs on orphaned
            // after a scheduler has ended the task. The parent may have died
            // before the request took hold: then the child's parent is
            // another process already.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            // The builder blocks the stop signals to take them itself;
            // its children must not inherit that.
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE})
                ::sigaction(signal, &byDefault, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (::dup2(nullFd, STDIN_FILENO) < 0 || ::dup2(nullFd, STDOUT_FILENO) < 0 ||
                ::dup2(logFd, STDERR_FILENO) < 0 || ::chdir(workDir.c_str()) != 0) {
                ::_exit(127);
            }
            ::execve(argp[0], argp.data(), envp.data());
            ::_exit(127);
        }
        if (pid > 0) running_.insert(pid);
    }
    ::close(nullFd);
    ::close(logFd);
    if (pid < 0) return -1;

    // Wait without reaping first, so that stopAll never signals a process
    // id that has been handed to someone else.
    siginfo_t info;
    while (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    {
        std::lock_guard lock(mutex_);
        running_.erase(pid);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A scheduler's stop reaches the whole task, GMT too, often before
        // the builder takes it: a child ended by a stop signal is the stop,
        // not a failed tile.
        if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM ||
                                    WTERMSIG(status) == SIGHUP || WTERMSIG(status) == SIGQUIT)) {
            stopping_ = true;
            for (const pid_t other : running_) ::kill(other, SIGTERM);
        }
        if (stopping_) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcesses::stopAll() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const pid_t pid : running_) ::kill(pid, SIGTERM);
}

bool ChildProcesses::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool gmtAtHand(const std::filesystem::path& gmt, const std::filesystem::path& workDir, std::string& error) {
    if (gmt.empty()) {
        error = "GMT is missing: no program gmt on PATH (Debian packages gmt and gmt-gshhg-full)";
        return false;
    }
    if (workDir.empty()) {
        error = "cannot make a temporary folder";
        return false;
    }
    return true;
}

bool probeGmt(const std::filesystem::path& gmt, const std::filesystem::path& workDir, ChildProcesses& children,
              std::string& error) {
    if (!gmtAtHand(gmt, workDir, error)) return false;
    // A coarse grid of one tile: quick, and it fails exactly when the
    // full-resolution shorelines cannot be read.
    const std::filesystem::path out = workDir / "probe.grd";
    std::string why;
    ShoreGrid grid;
    if (!runGmt(gmt, {"grdlandmask", "-R0/1/0/1", "-I30m", "-Df", "-N0/1/2/3/4", "-G" + out.string() + "=bs"}, workDir,
                "probe.log", children, why) ||
        !readNativeGrid(out, 3, 3, {0, 1, 0, 1}, grid, why)) {
        error =
            "GMT cannot compute a land mask from the full-resolution GSHHG shorelines (Debian package "
            "gmt-gshhg-full): " +
            why;
        return false;
    }
    std::filesystem::remove(out);
    return true;
}

bool computeShoreGrid(const std::filesystem::path& gmt, const TileCorner& tile, const std::filesystem::path& workDir,
                      ChildProcesses& children, ShoreGrid& grid, std::string& error) {
    const TileKind kind = tileKindFor(tile.southEdge);
    const int columns = tileColumns(kind);
    const int rows = tileRows;
    char region[64];
    std::snprintf(region, sizeof region, "-R%d/%d/%d/%d", tile.westEdge, tile.westEdge + 1, tile.southEdge,
                  tile.southEdge + 1);
    // Gridline registration (the default) puts nodes on both edges, which
    // are the shared edge samples of the tile's blocks.
    const std::string increment = kind == TileKind::threeSecond ? "-I3s" : "-I6s/3s";
    const std::string name = tileNameOf(tile);
    const std::filesystem::path out = workDir / (name + ".grd");
    const bool ok = runGmt(gmt, {"grdlandmask", region, increment, "-Df", "-N0/1/2/3/4", "-G" + out.string() + "=bs"},
                           workDir, name + ".log", children, error) &&
                    readNativeGrid(out, columns, rows,
                                   {double(tile.westEdge), double(tile.westEdge + 1), double(tile.southEdge),
                                    double(tile.southEdge + 1)},
                                   grid, error);
    std::error_code ec;
    std::filesystem::remove(out, ec);
    std::filesystem::remove(workDir / (name + ".log"), ec);
    return ok;
}

bool computeSurveyGrid(const std::filesystem::path& gmt, int west, int east, int south, int north,
                       const std::filesystem::path& workDir, ChildProcesses& children, ShoreGrid& grid,
                       std::string& error) {
    char region[96];
    std::snprintf(region, sizeof region, "-R%d/%d/%d/%d", west, east, south, north);
    const std::filesystem::path out = workDir / "survey.grd";
    const bool ok = runGmt(gmt, {"grdlandmask", region, "-I6m", "-Dh", "-N0/1/2/3/4", "-G" + out.string() + "=bs"},
                           workDir, "survey.log", children, error) &&
                    readNativeGrid(out, 10 * (east - west) + 1, 10 * (north - south) + 1,
                                   {double(west), double(east), double(south), double(north)}, grid, error);
    std::error_code ec;
    std::filesystem::remove(out, ec);
    std::filesystem::remove(workDir / "survey.log", ec);
    return ok;
}

}  // namespace veldan

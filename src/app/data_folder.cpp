#include "app/data_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/outside_file.h"
#include "files/stop_signals.h"
#include "landcover/tile_format.h"
#include "map/fonts.h"

namespace veldan {

namespace fs = std::filesystem;

fs::path ownWorkingFolder(const char* xdgDataHome, const char* home) {
    // A relative XDG_DATA_HOME is to be ignored: it would depend on where the
    // program happened to start.
    if (xdgDataHome && xdgDataHome[0] == '/') return fs::path(xdgDataHome) / "veldan";
    if (home && home[0] == '/') return fs::path(home) / ".local" / "share" / "veldan";
    return {};
}

bool enterOwnWorkingFolder(std::string& error) {
    const fs::path folder = ownWorkingFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (folder.empty()) {
        error = "cannot find a folder of its own: neither XDG_DATA_HOME nor HOME is an absolute path";
        return false;
    }
    std::error_code failure;
    fs::create_directories(folder, failure);
    if (failure || ::chdir(folder.c_str()) != 0) {
        error = "cannot work in " + folder.string() + ": " + (failure ? failure.message() : std::strerror(errno));
        return false;
    }
    return true;
}

bool linkDataFolder(const fs::path& workingFolder, const fs::path& chosen, char& letter, std::string& error) {
    std::error_code failure;
    fs::path drive = fs::absolute(chosen, failure).lexically_normal();
    if (drive.filename().empty()) drive = drive.parent_path();
    if (!fs::is_directory(drive / "veldan", failure)) {
        if (drive.filename() == "veldan" && fs::is_directory(drive, failure)) {
            drive = drive.parent_path();
        } else {
            error = drive.string() + " holds no veldan folder of tile files.";
            return false;
        }
    }
    for (char x = 'd'; x <= 'z'; ++x) {
        const fs::path link = workingFolder / driveFolder(x);
        const fs::file_status status = fs::symlink_status(link, failure);
        if (fs::exists(status) && !fs::is_symlink(status)) continue;
        // A new link put in place by a rename: one that was there is replaced whole, and a
        // start that reads the folder meanwhile sees the old link or the new one.
        const fs::path temporary = workingFolder / ("." + link.filename().string() + ".new");
        fs::remove(temporary, failure);
        fs::create_symlink(drive, temporary, failure);
        if (!failure) fs::rename(temporary, link, failure);
        if (failure) {
            fs::remove(temporary, failure);
            error = "cannot link " + link.string() + " to " + drive.string() + ": " + failure.message();
            return false;
        }
        letter = static_cast<char>(x - 'a' + 'A');
        if (!replaceFile((workingFolder / "DRIVE.DAT").string(), std::string(1, letter) + "\n", error)) return false;
        return true;
    }
    error = "every drive_d to drive_z in " + workingFolder.string() + " is a folder of its own.";
    return false;
}

fs::path tilesProgramBesideViewer() {
    std::error_code failure;
    const fs::path program = fs::read_symlink("/proc/self/exe", failure);
    if (failure) return {};
    return program.parent_path() / "veldan-tiles";
}

namespace {

void drawBuildProgress(Platform& platform, const ViewGeometry& view, int done, int total, const std::string& line) {
    const int w = view.screenWidth;
    const int y0 = (view.screenHeight - 100) / 2;
    platform.clearScreen(0);
    platform.setDrawColour(0x000000);
    platform.selectFont(titleFontOptions);
    const char* title = "Building the demo tiles";
    platform.moveTo(w / 2 - platform.textWidth(title) / 2, 80);
    platform.drawText(title);
    platform.drawRectangle(rectangleOutline, 50, y0 - 5, w - 75, y0 + 5);
    if (total > 0 && done > 0) {
        platform.setDrawColour(0x0000E0);
        platform.drawRectangle(rectangleFilled, 50, y0 - 5, 50 + (w - 125) * done / total, y0 + 5);
        platform.setDrawColour(0x000000);
    }
    platform.selectFont(textFontOptions);
    platform.moveTo(50, y0 + 30);
    platform.drawText(line);
}

// "k of n tiles, ..." as the builder's progress lines begin.
bool progressOf(const std::string& line, int& done, int& total) {
    return std::sscanf(line.c_str(), "%d of %d tiles", &done, &total) == 2;
}

}  // namespace

bool buildDemoTiles(Platform& platform, const ViewGeometry& view, const fs::path& tilesProgram,
                    const fs::path& workingFolder, const std::string& region, std::string& error) {
    std::error_code failure;
    if (tilesProgram.empty() || !fs::exists(tilesProgram, failure)) {
        error = "The tile builder veldan-tiles is not installed beside the viewer" +
                (tilesProgram.empty() ? std::string(".") : " (" + tilesProgram.string() + ").");
        return false;
    }
    const std::string drive = (workingFolder / driveFolder('c')).string();
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        error = std::string("cannot start the tile builder: ") + std::strerror(errno);
        return false;
    }
    const pid_t parent = ::getpid();
    const std::string programText = tilesProgram.string();
    std::vector<std::string> args{programText, "--region", region, "--drive", drive};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // The builder stops (and tidies up) when the viewer goes, however it goes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(pipeEnds[1], STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    if (child > 0) endOnStop(child);  // a stop of the viewer waits for the builder's own
    if (child < 0) {
        ::close(pipeEnds[0]);
        error = std::string("cannot start the tile builder: ") + std::strerror(errno);
        return false;
    }
    int done = 0, total = 0;
    std::string pending, last = "Starting the tile builder";
    drawBuildProgress(platform, view, done, total, last);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.empty()) continue;
            last = line.rfind("veldan-tiles: ", 0) == 0 ? line.substr(14) : line;
            progressOf(line, done, total);
            drawBuildProgress(platform, view, done, total, last);
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    siginfo_t ended{};
    while (::waitid(P_PID, child, &ended, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    forgetOnStop(child);  // before the id is free for another process
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "The demo tiles could not be built";
        error += WIFEXITED(status) ? " (veldan-tiles ended with status " + std::to_string(WEXITSTATUS(status)) + ")"
                                   : std::string(" (veldan-tiles was ended by a signal)");
        error += ": " + last;
        return false;
    }
    return replaceFile((workingFolder / "DRIVE.DAT").string(), "C\n", error);
}

}  // namespace veldan

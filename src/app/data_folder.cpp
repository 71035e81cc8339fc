#include "app/data_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "files/outside_file.h"
#include "files/stop_signals.h"
#include "geo/sphere.h"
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

namespace {

// The builder with these arguments after its name, its progress on the screen.
bool runTilesBuilder(Platform& platform, const ViewGeometry& view, const fs::path& tilesProgram,
                     std::vector<std::string> args, std::string& error) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        error = std::string("cannot start the tile builder: ") + std::strerror(errno);
        return false;
    }
    const pid_t parent = ::getpid();
    args.insert(args.begin(), tilesProgram.string());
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
    return true;
}

// An ESRI ASCII grid of WGS 84 with its .prj, which GDAL reads as any
// raster: value(lon, lat) at each cell's centre, 0 as nodata.
bool writeAsciiGrid(const fs::path& path, double west, double south, double cell, int columns, int rows,
                    const std::function<int(double lon, double lat)>& value, std::string& error) {
    std::string text = "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(rows) + "\n";
    char line[160];
    std::snprintf(line, sizeof line, "xllcorner %.6f\nyllcorner %.6f\ncellsize %.6f\nNODATA_value 0\n", west, south,
                  cell);
    text += line;
    text.reserve(text.size() + static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) * 2);
    for (int row = 0; row < rows; ++row) {
        const double lat = south + (rows - row - 0.5) * cell;
        for (int column = 0; column < columns; ++column) {
            text += std::to_string(value(west + (column + 0.5) * cell, lat));
            text += column + 1 < columns ? ' ' : '\n';
        }
    }
    fs::path prj = path;
    prj.replace_extension(".prj");
    return replaceFile(path.string(), text, error) &&
           replaceFile(prj.string(),
                       "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137,298.257223563]],"
                       "PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453292519943295]]\n",
                       error);
}

struct LonLat {
    double lon, lat;
};

bool insidePolygon(const std::vector<LonLat>& ring, double lon, double lat) {
    bool inside = false;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const LonLat& a = ring[i];
        const LonLat& b = ring[j];
        if ((a.lat > lat) != (b.lat > lat) && lon < (b.lon - a.lon) * (lat - a.lat) / (b.lat - a.lat) + a.lon)
            inside = !inside;
    }
    return inside;
}

}  // namespace

bool writeDemoOverlay(const fs::path& folder, std::string& error) {
    std::error_code failure;
    fs::create_directories(folder, failure);
    if (failure) {
        error = "cannot make " + folder.string() + ": " + failure.message();
        return false;
    }
    // Squares of about 4 to 8 km: Copenhagen, Malmö, Helsingør, Helsingborg,
    // Roskilde, Lund and Køge, as built-up land (50) of the worldcover legend
    // among tree cover (10).
    struct Box {
        double west, south, east, north;
    };
    const Box towns[] = {{12.50, 55.64, 12.64, 55.72}, {12.96, 55.56, 13.06, 55.62}, {12.57, 56.01, 12.63, 56.05},
                         {12.68, 56.02, 12.76, 56.07}, {12.05, 55.62, 12.11, 55.66}, {13.16, 55.68, 13.23, 55.72},
                         {12.14, 55.44, 12.21, 55.47}};
    const auto town = [&](double lon, double lat) {
        for (const Box& b : towns)
            if (lon > b.west && lon < b.east && lat > b.south && lat < b.north) return 50;
        return 10;
    };
    // A strip about 6 km wide across the shore of Køge Bay (1, coastal) and a
    // lake of about 3 km east of Lund (2, water).
    const std::vector<LonLat> strip{{12.10, 55.40}, {12.28, 55.40}, {12.42, 55.60},
                                    {12.30, 55.62}, {12.14, 55.50}, {12.10, 55.40}};
    const Box lake{13.42, 55.66, 13.48, 55.69};
    const auto coast = [&](double lon, double lat) {
        if (insidePolygon(strip, lon, lat)) return 1;
        if (lon > lake.west && lon < lake.east && lat > lake.south && lat < lake.north) return 2;
        return 0;
    };
    // One second for the towns, as the tiles' finest spacing; a little
    // finer than that for the strip's slanted edges.
    const double second = 1.0 / 3600.0;
    return writeAsciiGrid(folder / "towns.asc", 11.8, 55.4, second * 4, 1440, 720, town, error) &&
           writeAsciiGrid(folder / "coast.asc", 12.0, 55.35, second * 2, 2700, 720, coast, error) &&
           replaceFile((folder / "coast.map").string(),
                       "# coast.asc: 1 the coastal strip, 2 the lake\n1 coastal\n2 water\n", error);
}

bool buildDemoTiles(Platform& platform, const ViewGeometry& view, const fs::path& tilesProgram,
                    const fs::path& workingFolder, const std::string& region, std::string& error,
                    const std::string& overlayRegion) {
    std::error_code failure;
    if (tilesProgram.empty() || !fs::exists(tilesProgram, failure)) {
        error = "The tile builder veldan-tiles is not installed beside the viewer" +
                (tilesProgram.empty() ? std::string(".") : " (" + tilesProgram.string() + ").");
        return false;
    }
    const std::string drive = (workingFolder / driveFolder('c')).string();
    if (!runTilesBuilder(platform, view, tilesProgram, {"--region", region, "--drive", drive}, error)) return false;
    if (!overlayRegion.empty()) {
        // Towns, a coastal strip and a lake over the shorelines, so that every
        // row of the legend can show on a map of the demo.
        const fs::path overlay = workingFolder / "demo-overlay";
        if (!writeDemoOverlay(overlay, error)) return false;
        if (!runTilesBuilder(platform, view, tilesProgram,
                             {"--region", overlayRegion, "--drive", drive, "--overlay",
                              (overlay / "towns.asc").string(), "--class-map", "worldcover", "--overlay",
                              (overlay / "coast.asc").string(), "--class-map", (overlay / "coast.map").string()},
                             error))
            return false;
    }
    return replaceFile((workingFolder / "DRIVE.DAT").string(), "C\n", error);
}

std::optional<MapPlace> middleOfData(char driveLetter) {
    const fs::path drive = driveFolder(driveLetter);
    if (drive.empty()) return std::nullopt;
    std::error_code failure;
    int west = 1000, east = -1000, south = 1000, north = -1000;
    // Tiles are named by their south-west corner, in folders of the name's
    // first four characters; a name is taken when it reads back as itself.
    for (const fs::directory_entry& folder : fs::directory_iterator(drive / "veldan", failure)) {
        std::error_code inner;
        for (const fs::directory_entry& file : fs::directory_iterator(folder.path(), inner)) {
            const std::string name = file.path().filename().string();
            char ew = 0, ns = 0;
            int lon = 0, lat = 0;
            if (std::sscanf(name.c_str(), "%c%3d%c%2d", &ew, &lon, &ns, &lat) != 4) continue;
            const int w = ew == 'w' ? -lon : lon;
            const int s = ns == 's' ? -lat : lat;
            if (w < -180 || w > 179 || s < -90 || s > 89) continue;
            const TileKey key = tileKeyFromSignedWest(w, s);
            if (tileName(key.westEdge, key.southEdge) != name || !file.is_regular_file(inner)) continue;
            west = std::min(west, w);
            east = std::max(east, w + 1);
            south = std::min(south, s);
            north = std::max(north, s + 1);
        }
    }
    if (west > east) return std::nullopt;
    MapPlace place;
    place.lon = (west + east) / 2.0;
    place.lat = (south + north) / 2.0;
    const double across = (east - west) * kmPerDegree * std::cos(place.lat * pi / 180.0);
    const double down = (north - south) * kmPerDegree;
    // A round length: the next lower ten kilometres.
    const long km = std::lround(std::min(across, down)) / 10 * 10;
    place.length = static_cast<std::int32_t>(std::clamp<long>(km, 20, 3000));
    return place;
}

namespace {

bool isFolder(const fs::path& path) {
    std::error_code failure;
    return path.is_absolute() && fs::is_directory(path, failure);
}

// XDG_PICTURES_DIR="$HOME/Pictures" or an absolute path, as xdg-user-dirs
// writes it.
fs::path picturesFromUserDirs(const fs::path& file, const char* home) {
    std::ifstream in(file);
    std::string line;
    const std::string key = "XDG_PICTURES_DIR=\"";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0) {
            if (!home || home[0] != '/') return {};
            value = std::string(home) + value.substr(5);
        }
        return value;
    }
    return {};
}

}  // namespace

fs::path picturesFolder(const char* xdgPicturesDir, const char* xdgConfigHome, const char* home) {
    if (xdgPicturesDir && isFolder(xdgPicturesDir)) return xdgPicturesDir;
    fs::path config;
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        config = xdgConfigHome;
    else if (home && home[0] == '/')
        config = fs::path(home) / ".config";
    if (!config.empty())
        if (const fs::path named = picturesFromUserDirs(config / "user-dirs.dirs", home); isFolder(named)) return named;
    if (home && isFolder(home)) return home;
    return {};
}

fs::path picturesFolder() {
    return picturesFolder(std::getenv("XDG_PICTURES_DIR"), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::string mapFileName(const ViewGeometry& view) {
    char name[96];
    std::snprintf(name, sizeof name, "veldan %.2f%c %.2f%c %d km", std::fabs(view.centreLat),
                  view.centreLat < 0.0 ? 'S' : 'N', std::fabs(view.centreLon), view.centreLon < 0.0 ? 'W' : 'E',
                  view.displayLength);
    return name;
}

}  // namespace veldan

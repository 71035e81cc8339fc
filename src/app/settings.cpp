/*
 * Reads and writes the settings as a short text file: a fixed first line, then one "key value"
 * line for each setting. readSettings takes the whole file or nothing, and settingsText leaves out
 * what is not set. SettingsKeeper holds the last known settings under a mutex, so that writes
 * during the run and the one at close cannot interleave.
 */
#include "app/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "files/outside_file.h"
#include "input/input_dialog.h"

namespace veldan {

namespace {

constexpr const char* header = "veldan-viewer settings 1";
// Far more than the settings take: a larger file is none of ours.
constexpr std::size_t largestFile = 8192;

bool readMap(const std::string& rest, MapPlace& place) {
    char end = 0;
    // The final %c matches only if something other than blanks follows the numbers, so "12.5 55.6
    // 200 x" gives 4 and is refused.
    if (std::sscanf(rest.c_str(), "%lf %lf %d %c", &place.lon, &place.lat, &place.length, &end) != 3) return false;
    // The negated comparisons also refuse NaN, which %lf can read and which fails every
    // comparison.
    if (!(std::fabs(place.lon) <= 180.0) || !(std::fabs(place.lat) <= 90.0)) return false;
    return place.length >= shortestDisplayLength && place.length <= longestDisplayLength;
}

// May leave settings half changed when it returns false; readSettings then drops the whole object.
bool readWindow(const std::string& rest, Settings& settings) {
    char state[16] = {};
    char end = 0;
    if (std::sscanf(rest.c_str(), "%d %d %15s %c", &settings.windowWidth, &settings.windowHeight, state, &end) != 3)
        return false;
    if (settings.windowWidth < 1 || settings.windowWidth > 32767 || settings.windowHeight < 1 ||
        settings.windowHeight > 32767)
        return false;
    if (std::strcmp(state, "maximized") == 0)
        settings.maximized = true;
    else if (std::strcmp(state, "normal") == 0)
        settings.maximized = false;
    else
        return false;
    return true;
}

}  // namespace

std::optional<Settings> readSettings(const std::string& path, std::string& why) {
    struct stat seen {};
    // Only a missing file gives the defaults. lstat does not follow links, so a link to nowhere
    // counts as present and goes on to the open.
    if (::lstat(path.c_str(), &seen) != 0 && errno == ENOENT) return Settings{};
    const FileHandle file = openRegularFile(path, &why);
    if (!file.isOpen()) return std::nullopt;
    // One byte more than allowed, so that a file over the limit shows as such instead of being cut
    // to fit.
    std::string text(largestFile + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const std::size_t want = std::min<std::size_t>(512, text.size() - size);
        // A file of 1000 bytes gives one piece of 512 here; the second fails, and the loop below
        // fetches the other 488 bytes singly.
        if (!readFileAt(file, text.data() + size, want, static_cast<off_t>(size))) break;
        size += want;
    }
    // readFileAt reads whole pieces only: the last short piece a byte at a time.
    while (size < text.size() && readFileAt(file, text.data() + size, 1, static_cast<off_t>(size))) ++size;
    if (size > largestFile) {
        why = "it is larger than settings are";
        return std::nullopt;
    }
    text.resize(size);
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != header) {
        why = "its first line is not \"" + std::string(header) + "\"";
        return std::nullopt;
    }
    Settings settings;
    int number = 1;
    while (std::getline(lines, line)) {
        ++number;
        // Without a space the whole line is the key and rest is empty. A blank line or an unknown
        // key leaves fine false, which refuses the file; of a repeated key the last one counts.
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        bool fine = false;
        if (key == "map") {
            MapPlace place;
            fine = readMap(rest, place);
            if (fine) settings.lastMap = place;
        } else if (key == "window") {
            fine = readWindow(rest, settings);
        } else if (key == "folder") {
            fine = !rest.empty() && rest[0] == '/' && rest.find('\0') == std::string::npos;
            if (fine) settings.saveFolder = rest;
        }
        if (!fine) {
            why = "line " + std::to_string(number) + " does not read as a setting";
            return std::nullopt;
        }
    }
    return settings;
}

std::string settingsText(const Settings& settings) {
    std::string text = std::string(header) + "\n";
    char line[128];
    if (settings.lastMap) {
        const MapPlace& m = *settings.lastMap;
        std::snprintf(line, sizeof line, "map %.9f %.9f %d\n", m.lon, m.lat, m.length);
        text += line;
    }
    if (settings.windowWidth > 0 && settings.windowHeight > 0) {
        std::snprintf(line, sizeof line, "window %d %d %s\n", settings.windowWidth, settings.windowHeight,
                      settings.maximized ? "maximized" : "normal");
        text += line;
    }
    // A line end in the folder's name would split the entry in two, and readSettings would then
    // refuse the file or read another folder.
    if (!settings.saveFolder.empty() && settings.saveFolder.find('\n') == std::string::npos)
        text += "folder " + settings.saveFolder + "\n";
    return text;
}

bool writeSettings(const std::string& path, const Settings& settings, std::string& error) {
    return replaceFile(path, settingsText(settings), error);
}

// Remembers the settings without writing them, as the state writeAtClose starts from and compares
// with.
void SettingsKeeper::keep(const Settings& settings) {
    std::lock_guard lock(mutex_);
    last_ = settings;
}

bool SettingsKeeper::write(const Settings& settings, std::string& error) {
    std::lock_guard lock(mutex_);
    // Once the closing write has begun, a later one is dropped and reported as done, so it cannot
    // replace the closing state.
    if (closing_) return true;
    last_ = settings;
    return writeSettings(path_, settings, error);
}

bool SettingsKeeper::writeAtClose(int width, int height, bool maximized, const std::string& saveFolder,
                                  std::string& error) {
    std::lock_guard lock(mutex_);
    closing_ = true;
    Settings settings = last_;
    // A width or height of 0 or less keeps the window remembered before, as an empty saveFolder
    // keeps the folder.
    if (width > 0 && height > 0) {
        settings.windowWidth = width;
        settings.windowHeight = height;
        settings.maximized = maximized;
    }
    if (!saveFolder.empty()) settings.saveFolder = saveFolder;
    // Comparing the texts asks whether the file's content would differ, so a change in a position
    // too small for nine decimals causes no write.
    if (settingsText(settings) == settingsText(last_)) return true;
    last_ = settings;
    return writeSettings(path_, settings, error);
}

}  // namespace veldan

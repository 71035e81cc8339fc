// What the desktop start keeps for the next run, in its own folder: the last
// map's centre and length (its layout is LAYOUT.DAT's), the window's size and
// the folder the user last saved in. Written whole through replaceFile; a
// file that does not read as one is ignored.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "shared/shared_state.h"

namespace veldan {

inline constexpr const char* settingsFile = "settings.txt";

struct MapPlace {
    double lon = 0.0;
    double lat = 0.0;
    std::int32_t length = 0;
};

struct Settings {
    std::optional<MapPlace> lastMap;
    int windowWidth = 0;  // 0: none kept
    int windowHeight = 0;
    bool maximized = true;
    std::string saveFolder;  // absolute; empty: none kept
};

// The settings the file holds; empty ones for a file that is not there.
// Nothing, with why set, for one that is damaged or not this program's.
std::optional<Settings> readSettings(const std::string& path, std::string& why);
std::string settingsText(const Settings& settings);
bool writeSettings(const std::string& path, const Settings& settings, std::string& error);

// The file's one writer for both threads that write it: the program thread
// after each map, the window's thread as the window closes. A write is
// whole and one at a time, so the last one made is the file.
class SettingsKeeper {
public:
    explicit SettingsKeeper(std::string path = settingsFile) : path_(std::move(path)) {}

    // The settings as read at the start: what a close writes its size into
    // when no map has been shown.
    void keep(const Settings& settings);
    // Nothing once the window is closing: the process is ending, and what the
    // close wrote is the last word.
    bool write(const Settings& settings, std::string& error);
    // The settings last written or kept with the window's size and the last
    // folder saved in; nothing is written when they hold these already.
    bool writeAtClose(int width, int height, bool maximized, const std::string& saveFolder, std::string& error);

private:
    std::mutex mutex_;
    std::string path_;
    Settings last_;
    bool closing_ = false;
};

}  // namespace veldan

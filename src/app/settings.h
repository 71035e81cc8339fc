// What the desktop start keeps for the next run, in its own folder: the last
// map's centre and length (its layout is LAYOUT.DAT's), the window's size and
// the folder the user last saved in. Written whole through replaceFile; a
// file that does not read as one is ignored.
#pragma once

#include <optional>
#include <string>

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

}  // namespace veldan

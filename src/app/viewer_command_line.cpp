#include "app/viewer_command_line.h"

#include <string>

#include "app/menus.h"

namespace veldan {

const CommandLineProgram& viewerCommandLine() {
    static const std::string summary = [] {
        std::string text =
            "Shows the land-cover map of a square area around a centre point, read from the one-degree tile files.\n"
            "The centre (degrees and minutes) and the side length (20 to 3000 km) are asked for in a dialog.\n"
            "Run it in the folder that holds DRIVE.DAT, whose first character names the data drive; drive X is\n"
            "the folder drive_x there (drive C when DRIVE.DAT cannot be read). Each map is also saved there as\n"
            "VELDAN.BMP. Over the map, the wheel zooms at the pointer and the arrow keys move the map; Ctrl+C\n"
            "(or the right button's Copy position) copies the position under the pointer as latitude, longitude,\n"
            "Shift+drag (or Measure from here) measures the distance and bearing between two points. Go to takes\n"
            "a place's name (\"Paris, Texas\"), a position, a geo: address or an OpenStreetMap or Google Maps link.\n"
            "Place names: GeoNames (geonames.org), CC BY 4.0. SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE end it\n"
            "with status 130, every file left as it was.\n"
            "\n"
            "The menus, the key that opens or picks each, and its shortcut:\n" +
            menuKeyList();
        text.pop_back();  // the help puts its own blank line under the summary
        return text;
    }();
    static const CommandLineProgram program{
        "veldan-viewer",
        versionNumber(),
        summary.c_str(),
        {
            {"own-folder", nullptr,
             "The desktop start, as the desktop menu starts it: works in a folder of its own, $XDG_DATA_HOME/veldan "
             "(~/.local/share/veldan when XDG_DATA_HOME is unset), made on first use, instead of the folder it is "
             "started in (DRIVE.DAT, the drive folders, VELDAN.BMP and settings.txt are there); offers to choose a "
             "data folder or build the demo tiles when it has none, else shows the last map at once; the large map "
             "fills the window; files are saved in the pictures folder; F1 opens the help."},
            {"layout", "NAME",
             "classic: the map of 400 or 550 cells with the legend at the right edge; large: the map as large as "
             "the window allows (400 to 4000 cells), the legend with each class's share of the map and the scale "
             "bar beside it, the centre, length and cell size captioned under it. For this run only; the choice "
             "in the menu (Screen, Large map) is kept for the next run in LAYOUT.DAT (default: that choice, "
             "classic at first)."},
        },
        "  cd demo && veldan-viewer\n"
        "      the viewer on the demo tiles; enter 12 34 E, 55 41 N, 200 km for Copenhagen",
        true,
    };
    return program;
}

std::optional<MapLayout> viewerLayout(const std::string& value) {
    if (value == "classic") return MapLayout::classic;
    if (value == "large") return MapLayout::large;
    return std::nullopt;
}

StartMode startModeOf(const CommandLine& line) {
    return line.has("own-folder") ? StartMode::desktop : StartMode::plain;
}

}  // namespace veldan

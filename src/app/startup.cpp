#include "app/startup.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/navigation.h"
#include "files/outside_file.h"
#include "input/data_input_template.h"
#include "input/input_dialog.h"
#include "map/fonts.h"

namespace veldan {

std::string makeVersionText(float version) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%5.2f", static_cast<double>(version));
    if (n != 5) return "??.??";
    return std::string(text, 5);
}

const CommandLineProgram& viewerCommandLine() {
    static const CommandLineProgram program{
        "veldan-viewer",
        versionNumber(),
        "Shows the land-cover map of a square area around a centre point, read from the one-degree tile files.\n"
        "The centre (degrees and minutes) and the side length (20 to 3000 km) are asked for in a dialog.\n"
        "Run it in the folder that holds DRIVE.DAT, whose first character names the data drive; drive X is\n"
        "the folder drive_x there (drive C when DRIVE.DAT cannot be read). Each map is also saved there as\n"
        "VELDAN.BMP. Over the map, the wheel zooms at the pointer and the arrow keys move the map.\n"
        "Keys: Ctrl+N new map, Ctrl+P print, Ctrl+S save screen, Ctrl+Q exit, F1 About; Alt with the underlined\n"
        "letter opens its menu.",
        {},
        "  cd demo && veldan-viewer\n"
        "      the viewer on the demo tiles; enter 12 34 E, 55 41 N, 200 km for Copenhagen",
        true,
    };
    return program;
}

void setUpWindow(Platform& platform, ViewGeometry& view) {
    // The bar is empty afterwards whatever the platform's default length.
    for (int position = 7; position >= 1; --position) platform.deleteMenu(position, 0);
    for (const MenuBarItem& m : viewerMenus)
        platform.insertMenuItem(m.menu, m.item, menuItemEnabled, m.text, m.action, m.mnemonic, m.shortcut);

    platform.setExitMode(exitModeCloseAtStop);

    WindowConfig config;
    config.title = windowTitle;
    config.title.resize(80, ' ');
    platform.configureWindow(config);
    view.screenWidth = config.pixelWidth;
    view.screenHeight = config.pixelHeight;

    platform.setWindowState(WindowPart::frame, windowMaximized);
    platform.setWindowState(WindowPart::graphics, windowMaximized);
    platform.initFonts();
    platform.selectFont(titleFontOptions);
    platform.showTextCursor(0);
    platform.setAboutText(aboutText);
    platform.setDrawColour(0x000000);
    platform.setBackgroundColour(0xFFFFFF);
    platform.clearScreen(0);
}

void checkScreen(Platform& platform, ViewGeometry& view) {
    // A screen up to 24 pixels short of the working size is accepted and
    // drawn as if it were that size.
    if (view.screenWidth < smallestScreenWidth || view.screenHeight < smallestScreenHeight) {
        platform.messageBox("This program requires at least a 800 x 600 pixels screen!", "Resolution", messageOk);
        platform.stopProgram();
    }
    if (view.screenWidth <= workingScreenWidth) view.screenWidth = workingScreenWidth;
    if (view.screenHeight <= workingScreenHeight) view.screenHeight = workingScreenHeight;
}

char readDriveLetter(Platform& platform, const std::string& path, bool* fromFile) {
    if (fromFile) *fromFile = false;
    // A folder, a pipe or a device in its place is a file that cannot be
    // opened: start-up never waits on it.
    const FileHandle file = openRegularFile(path);
    if (!file.isOpen()) {
        platform.messageBox("Error opening DRIVE.DAT. Drive 'C' is used.", "Info", messageOk);
        return 'C';
    }
    // Only the first character of the first line matters; an empty first
    // line gives a blank.
    unsigned char first = 0;
    if (!readFileAt(file, &first, 1, 0)) {
        platform.messageBox("Error reading DRIVE.DAT. Drive 'C' is used.", "Info", messageOk);
        return 'C';
    }
    if (fromFile) *fromFile = true;
    if (first == '\n' || first == '\r') return ' ';
    return static_cast<char>(first);
}

void startUp(Platform& platform, RunState& run) {
    run.version = makeVersionText();
    setUpWindow(platform, run.view);
    checkScreen(platform, run.view);
    run.lookup.driveLetter = readDriveLetter(platform, "DRIVE.DAT", &run.driveFromFile);
    registerDataInputTemplate(platform);
}

bool askForArea(Platform& platform, RunState& run) {
    return runInputDialog(platform, run.version, run.view, run.mapDrawn);
}

bool changeArea(Platform& platform, RunState& run, const MouseEvent& request) {
    switch (request.event) {
        case newMapChosen:
            return askForArea(platform, run);
        case mouseWheel:
            return zoomAt(run.view, request.x, request.y, request.wheelSteps);
        case arrowKey:
            return panBy(run.view, request.arrow);
        default:
            return false;
    }
}

void drawMap(Platform& platform, RunState& run) {
    buildMap(platform, run.view, *run.raster, {run.lookup, *run.profile, run.profileStatus, run.onRow}, run.version);
    // The save is not checked: without the file the map is still on screen.
    if (run.saveMapBitmap) {
        const ScreenRegion region = savedBitmapRegion(run.view.screenWidth, run.view.screenHeight);
        platform.saveScreenRegion(mapBitmapFile, region.x1, region.y1, region.x2, region.y2);
    }
    run.mapDrawn = true;
}

std::string emptyMapReason(const RunState& run) {
    const int n = std::min<int>(run.view.rasterSize, MapRaster::capacity);
    if (n <= 0) return {};  // no map yet
    for (int row = 1; row <= n; ++row)
        for (int column = 1; column <= n; ++column)
            if (run.raster->at(row, column) >= 0) return {};
    const char letter = run.lookup.driveLetter;
    const std::filesystem::path drive = driveFolder(letter);
    if (drive.empty()) {
        const std::string shown = letter == ' ' ? std::string("a blank") : "'" + std::string(1, letter) + "'";
        return "No tile files can be found: DRIVE.DAT names " + shown + ", which is not a drive letter A to Z.";
    }
    const char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
    std::string reason = "No tile files were found for this area under " + (drive / "veldan").generic_string() + ".";
    if (run.driveFromFile)
        reason += std::string(" DRIVE.DAT names drive ") + upper + ".";
    else
        reason += " Drive C is used, as DRIVE.DAT could not be read.";
    return reason;
}

void tellWhyMapIsEmpty(Platform& platform, RunState& run) {
    const std::string reason = emptyMapReason(run);
    if (!reason.empty() && !run.emptyMapTold) platform.messageBox(reason, "Info", messageOk);
    run.emptyMapTold = !reason.empty();
}

MouseEvent inspectMap(Platform& platform, RunState& run) {
    return inspectLoop(platform, run.view, *run.raster, *run.panel);
}

void runMainFlow(Platform& platform, RunState& run) {
    startUp(platform, run);
    // The first map is asked for as every later one is; only without a map
    // to go back to does a cancelled dialog end the run.
    MouseEvent request{newMapChosen};
    for (;;) {
        if (changeArea(platform, run, request)) {
            drawMap(platform, run);
            tellWhyMapIsEmpty(platform, run);
        } else if (!run.mapDrawn) {
            platform.stopProgram();
        }
        request = inspectMap(platform, run);
    }
}

void runMainFlow(Platform& platform) {
    RunState run;
    runMainFlow(platform, run);
}

}  // namespace veldan

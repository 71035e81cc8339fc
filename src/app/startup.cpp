#include "app/startup.h"

#include <cstdio>

#include "files/outside_file.h"
#include "map/fonts.h"
#include "places/gazetteer.h"

namespace veldan {

std::string makeVersionText(float version) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%5.2f", static_cast<double>(version));
    if (n != 5) return "??.??";
    return std::string(text, 5);
}

void setUpWindow(Platform& platform, ViewGeometry& view, bool desktop) {
    insertViewerMenus(platform, desktop);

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
    platform.setAboutText(desktop ? std::string(aboutText) + '\n' + placesCredit : std::string(aboutText));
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

char readDriveLetter(Platform& platform, const std::string& path, bool* fromFile, bool tell) {
    if (fromFile) *fromFile = false;
    // A folder, a pipe or a device in its place is a file that cannot be
    // opened: start-up never waits on it.
    const FileHandle file = openRegularFile(path);
    if (!file.isOpen()) {
        if (tell) platform.messageBox("Error opening DRIVE.DAT. Drive 'C' is used.", "Info", messageOk);
        return 'C';
    }
    // Only the first character of the first line matters; an empty first
    // line gives a blank.
    unsigned char first = 0;
    if (!readFileAt(file, &first, 1, 0)) {
        if (tell) platform.messageBox("Error reading DRIVE.DAT. Drive 'C' is used.", "Info", messageOk);
        return 'C';
    }
    if (fromFile) *fromFile = true;
    if (first == '\n' || first == '\r') return ' ';
    return static_cast<char>(first);
}

}  // namespace veldan

#include "app/startup.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/inspect.h"
#include "input/data_input_template.h"
#include "input/input_dialog.h"
#include "landcover/tile_reader.h"
#include "map/map.h"

namespace veldan {

namespace {

struct File {
    std::FILE* handle = nullptr;
    ~File() {
        if (handle) std::fclose(handle);
    }
};

}  // namespace

std::string makeVersionText(float version) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%5.2f", static_cast<double>(version));
    if (n != 5) return "??.??";
    return std::string(text, 5);
}

void setUpWindow(Platform& platform, ViewGeometry& view) {
    // The bar is empty afterwards whatever the platform's default length.
    for (int position = 7; position >= 1; --position) platform.deleteMenu(position, 0);
    platform.insertMenuItem(1, 0, menuItemEnabled, "Exit Program", MenuAction::exit);
    platform.insertMenuItem(2, 0, menuItemEnabled, "Screen", MenuAction::none);
    platform.insertMenuItem(2, 1, menuItemEnabled, "Print screen", MenuAction::print);
    platform.insertMenuItem(2, 2, menuItemEnabled, "Save screen as", MenuAction::saveBitmap);
    platform.insertMenuItem(3, 0, menuItemEnabled, "About", MenuAction::about);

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
    platform.selectFont(titleFont);
    platform.showTextCursor(0);
    platform.setAboutText(aboutText);
    platform.setDrawColour(0x000000);
    platform.setBackgroundColour(0xFFFFFF);
    platform.clearScreen(0);
}

void checkScreen(Platform& platform, ViewGeometry& view) {
    // 776 and 576, not 800 and 600: a screen up to 24 pixels short of
    // 800 x 600 is accepted and drawn as if it were that size.
    if (view.screenWidth < 776 || view.screenHeight < 576) {
        platform.messageBox("This program requires at least a 800 x 600 pixels screen!", "Resolution", messageOk);
        platform.stopProgram();
    }
    if (view.screenWidth <= 800) view.screenWidth = 800;
    if (view.screenHeight <= 600) view.screenHeight = 600;
}

char readDriveLetter(Platform& platform, const std::string& path) {
    std::error_code ec;
    File file;
    if (!std::filesystem::is_directory(path, ec)) file.handle = std::fopen(path.c_str(), "rb");
    if (!file.handle) {
        platform.messageBox("Error opening DRIVE.DAT. Drive 'C' is used.", "Info", messageOk);
        return 'C';
    }
    // Only the first character of the first line matters; an empty first
    // line gives a blank.
    const int c = std::fgetc(file.handle);
    if (c == EOF) {
        platform.messageBox("Error reading DRIVE.DAT. Drive 'C' is used.", "Info", messageOk);
        return 'C';
    }
    if (c == '\n' || c == '\r') return ' ';
    return static_cast<char>(c);
}

void runMainFlow(Platform& platform) {
    const std::string version = makeVersionText();
    auto view = std::make_unique<ViewGeometry>();
    auto lookup = std::make_unique<LookupState>();

    setUpWindow(platform, *view);
    checkScreen(platform, *view);
    lookup->driveLetter = readDriveLetter(platform);
    registerDataInputTemplate(platform);
    if (!runInputDialog(platform, version, *view)) platform.stopProgram();

    auto raster = std::make_unique<MapRaster>();
    auto profile = std::make_unique<ProfileBuffer>();
    auto panel = std::make_unique<InfoPanel>();
    std::int32_t profileStatus = 0;
    buildMap(platform, *view, *raster, *profile, *lookup, profileStatus, view->screenWidth, view->screenHeight,
             version);
    inspectLoop(platform, *view, *raster, *panel);
}

}  // namespace veldan

// The steps of the main flow that veldan-render runs too: the start-up, the
// map drawn, and what is told of it. Apart from the viewer's loop
// (main_flow.cpp), which asks through dialogs and inspects the map, so that
// the tool links none of that.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "app/data_folder.h"
#include "app/main_flow.h"
#include "app/place_names.h"
#include "app/status_line.h"
#include "files/outside_file.h"
#include "input/data_input_template.h"
#include "input/go_to_dialog.h"
#include "landcover/tile_format.h"

namespace veldan {

// Changes only the view and the tick and draws nothing. The map follows because chooseLayout
// returns true for a changed layout and runMainFlow then calls drawMap.
void takeUpLayout(Platform& platform, RunState& run, MapLayout layout) {
    run.view.layout = layout;
    platform.setMenuItemChecked(MenuAction::largeMap, layout == MapLayout::large);
}

MapLayout readLayoutFile(const std::string& path, MapLayout fallback) {
    const FileHandle file = openRegularFile(path);
    char text[8] = {};
    if (!file.isOpen()) return fallback;
    // Only the leading bytes count, in lower case, so the line end and whatever follows are
    // ignored: "larger" also reads as large. The shorter word is read first with its own length,
    // because a file holding "large" and a line end has just six bytes, fewer than the seven asked
    // for below.
    if (readFileAt(file, text, 5, 0) && std::string_view(text, 5) == "large") return MapLayout::large;
    if (readFileAt(file, text, 7, 0) && std::string_view(text, 7) == "classic") return MapLayout::classic;
    return fallback;
}

bool writeLayoutFile(const std::string& path, MapLayout layout, std::string& error) {
    // The words must stay the ones readLayoutFile compares, or the choice falls back to the
    // default at the next start.
    return replaceFile(path, layout == MapLayout::large ? "large\n" : "classic\n", error);
}

void readRunSettings(RunState& run) {
    // The flag is set before the read, so a failed read is not tried or reported again when
    // startUp calls this after main has.
    if (std::exchange(run.settingsRead, true)) return;
    std::string why;
    if (const std::optional<Settings> kept = readSettings(settingsFile, why))
        run.settings = *kept;
    else
        std::fprintf(stderr, "veldan-viewer: %s ignored: %s\n", settingsFile, why.c_str());
    // Reached after a failed read too; the keeper then gets the settings as run already held them.
    run.settingsKeeper->keep(run.settings);
}

void startUp(Platform& platform, RunState& run) {
    const StartDefaults defaults = startDefaults(run.mode);
    const bool desktop = run.mode == StartMode::desktop;
    run.version = makeVersionText();
    if (defaults.statusLine) platform.showStatusLine();
    setUpWindow(platform, run.view, desktop);
    run.view.fillScreen = desktop;
    if (desktop) platform.followWindowSize();
    checkScreen(platform, run.view);
    run.lookup.driveLetter =
        readDriveLetter(platform, "DRIVE.DAT", &run.driveFromFile, defaults.tellUnreadableDriveFile);
    registerDataInputTemplate(platform);
    registerGoToTemplate(platform);
    // The command line's layout comes before the recorded one, and the start mode's default serves
    // only when the file gives none. With neither branch taken, the view's layout and the menu's
    // tick stay untouched.
    if (run.layoutGiven)
        takeUpLayout(platform, run, *run.layoutGiven);
    else if (run.rememberLayout)
        takeUpLayout(platform, run, readLayoutFile(layoutFile, defaults.layout));
    // The hook captures the shared pointer by value, not run, so the keeper stays alive for as
    // long as the platform holds the hook.
    if (defaults.remembers) {
        readRunSettings(run);
        // The size the window is closed at, written at once: the process ends
        // there, without waiting for the program thread or its destructors.
        platform.setClosingHook([keeper = run.settingsKeeper](const WindowSize& size, const SaveOptions& save) {
            std::string error;
            if (!keeper->writeAtClose(size.width, size.height, size.maximized, save.folder, error))
                std::fprintf(stderr, "veldan-viewer: %s not written: %s\n", settingsFile, error.c_str());
        });
    }
    takeUpPlaceNames(platform, run);
    if (desktop) platform.setHelpText(desktopHelpText());
    SaveOptions save;
    save.defaultSuffix = defaults.saveSuffix;
    // Needs the settings read above. An empty saveFolder means that none is kept, and the pictures
    // folder is used.
    if (defaults.savesWherePicturesGo)
        save.folder = run.settings.saveFolder.empty() ? picturesFolder().string() : run.settings.saveFolder;
    platform.setSaveOptions(save);
    platform.setMenuItemEnabled(MenuAction::back, false);
    platform.setMenuItemEnabled(MenuAction::forward, false);
}

// Call it after history.drawn, as runMainFlow does, or the two menu items show the state from
// before this map.
void mapShown(Platform& platform, RunState& run) {
    platform.setMenuItemEnabled(MenuAction::back, run.history.canGoBack());
    platform.setMenuItemEnabled(MenuAction::forward, run.history.canGoForward());
    const StartDefaults defaults = startDefaults(run.mode);
    if (defaults.savesWherePicturesGo) {
        // Read back and changed, not built anew, so that the suffix and folder in force stay and
        // only the name follows the map. The folder then goes into the settings, where the next
        // start finds it.
        SaveOptions save = platform.saveOptions();
        save.name = mapFileName(run.view);
        platform.setSaveOptions(save);
        run.settings.saveFolder = save.folder;
    }
    if (defaults.statusLine) platform.setStatusText(mapStatusText(run.view, platform.screenDensity()));
    if (!defaults.remembers) return;
    // placeFirstMap opens the next desktop run with this place.
    run.settings.lastMap = MapPlace{run.view.centreLon, run.view.centreLat, run.view.displayLength};
    const WindowSize size = platform.windowSize();
    // Without a positive width the size kept earlier stays in the settings.
    if (size.width > 0) {
        run.settings.windowWidth = size.width;
        run.settings.windowHeight = size.height;
        run.settings.maximized = size.maximized;
    }
    std::string error;
    // Not kept is no reason to stop: the next start begins afresh.
    if (!run.settingsKeeper->write(run.settings, error))
        std::fprintf(stderr, "veldan-viewer: %s not written: %s\n", settingsFile, error.c_str());
}

void drawMap(Platform& platform, RunState& run) {
    buildMap(platform, run.view, *run.raster, {run.lookup, *run.profile, run.profileStatus, run.onRow, run.rowsAhead},
             run.version);
    run.rowsAhead = nullptr;  // taken by this map, or ended
    // The save is not checked: without the file the map is still on screen.
    if (run.saveMapBitmap) {
        const ScreenRegion region = savedBitmapRegion(run.view);
        platform.saveScreenRegion(mapBitmapFile, region.x1, region.y1, region.x2, region.y2);
    }
    // From here on a cancelled dialog leads back to this map instead of ending the run, and the
    // layout, export and resize requests take effect.
    run.mapDrawn = true;
}

std::string emptyMapReason(const RunState& run, bool folderInFull) {
    // The scan stays within the raster's capacity even if the view asks for more: a size of 700
    // with a capacity of 600 checks 600 rows.
    const int n = std::min<int>(run.view.rasterSize, run.raster->capacity);
    const int columns = std::min(mapColumns(run.view), run.raster->capacity);
    if (n <= 0) return {};  // no map yet
    // Rows and columns count from 1. A negative cell is missing data, so a single cell of 0 or
    // more ends the search with an empty reason.
    for (int row = 1; row <= n; ++row)
        for (int column = 1; column <= columns; ++column)
            if (run.raster->at(row, column) >= 0) return {};
    const char letter = run.lookup.driveLetter;
    const std::filesystem::path drive = driveFolder(letter);
    if (drive.empty()) {
        const std::string shown = letter == ' ' ? std::string("a blank") : "'" + std::string(1, letter) + "'";
        return "No tile files can be found: DRIVE.DAT names " + shown + ", which is not a drive letter A to Z.";
    }
    // For the message only: 'd' is 3 past 'a', which gives 'D'.
    const char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
    std::error_code failure;
    const std::filesystem::path folder =
        folderInFull ? std::filesystem::absolute(drive / "veldan", failure) : drive / "veldan";
    // If the full path cannot be formed, the relative one is named instead.
    std::string reason =
        "No tile files were found for this area under " + (failure ? drive / "veldan" : folder).generic_string() + ".";
    // The flag is also set by useDrive, so a folder chosen during the run is reported as the drive
    // file's.
    if (run.driveFromFile)
        reason += std::string(" DRIVE.DAT names drive ") + upper + ".";
    else
        reason += " Drive C is used, as DRIVE.DAT could not be read.";
    return reason;
}

std::string incompleteMapReason(const LookupStats& stats) {
    std::string reason;
    if (stats.opensShortOfFiles > 0) {
        rlimit limit{};
        std::string files = "the limit";
        // rlim_cur is the soft limit, the one that opening files runs into and that ulimit -n
        // shows. An unlimited value is kept out of the text, since it would print as a huge
        // number.
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            files = std::to_string(limit.rlim_cur);
        reason = "Some tile files could not be opened: the program may have only " + files +
                 " files open at once (ulimit -n). The map shows missing data where they lie.";
    }
    // Both shortages can occur in one map; the second sentence then starts on its own line.
    if (stats.opensShortOfMemory > 0) {
        if (!reason.empty()) reason += '\n';
        reason += "Some tile files could not be read for want of memory. The map shows missing data where they lie.";
    }
    return reason;
}

std::string incompleteMapReason(const RunState& run) { return incompleteMapReason(run.lookup.stats); }

// Keeps no record of having told, unlike tellWhyMapIsEmpty with emptyMapTold. The main loop calls
// it first of the two, so failed tiles are explained before a map is called empty.
void tellWhyMapIsIncomplete(Platform& platform, const RunState& run) {
    if (const std::string reason = incompleteMapReason(run); !reason.empty())
        platform.messageBox(reason, "Info", messageOk);
}

}  // namespace veldan

#include "app/main_flow.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

#include "app/data_folder.h"
#include "app/navigation.h"
#include "app/place_names.h"
#include "files/outside_file.h"
#include "input/data_input_template.h"
#include "input/go_to_dialog.h"
#include "input/input_dialog.h"
#include "landcover/tile_format.h"

namespace veldan {

namespace {

constexpr const char* exportTitle = "Export map as GeoTIFF";

void takeUpLayout(Platform& platform, RunState& run, MapLayout layout) {
    run.view.layout = layout;
    platform.setMenuItemChecked(MenuAction::largeMap, layout == MapLayout::large);
}

// A new layout is recorded for the next run; a failed record is told and the
// layout still taken up.
bool chooseLayout(Platform& platform, RunState& run, MapLayout layout) {
    if (!run.mapDrawn) return false;
    const bool changed = layout != run.view.layout;
    takeUpLayout(platform, run, layout);
    std::string error;
    if (run.rememberLayout && !writeLayoutFile(layoutFile, layout, error))
        platform.messageBox("The layout could not be recorded: " + error, "Info", messageOk);
    return changed;
}

void exportMap(Platform& platform, RunState& run) {
    if (!run.mapDrawn) return;
    if (!run.exportGeoTiff) {
        platform.messageBox("GeoTIFF files cannot be written by this program.", exportTitle, messageOk);
        return;
    }
    const std::string path = platform.askSaveFileName(exportTitle, geoTiffFilters());
    if (path.empty()) return;
    std::string error;
    if (!run.exportGeoTiff(run.view, *run.raster, path, error))
        platform.messageBox("The map could not be exported as " + path + ": " + error, exportTitle, messageOk);
}

}  // namespace

MapLayout readLayoutFile(const std::string& path) {
    const FileHandle file = openRegularFile(path);
    char text[8] = {};
    if (!file.isOpen() || !readFileAt(file, text, 5, 0)) return MapLayout::classic;
    return std::string_view(text, 5) == "large" ? MapLayout::large : MapLayout::classic;
}

bool writeLayoutFile(const std::string& path, MapLayout layout, std::string& error) {
    return replaceFile(path, layout == MapLayout::large ? "large\n" : "classic\n", error);
}

void startUp(Platform& platform, RunState& run) {
    run.version = makeVersionText();
    setUpWindow(platform, run.view);
    checkScreen(platform, run.view);
    run.lookup.driveLetter = readDriveLetter(platform, "DRIVE.DAT", &run.driveFromFile);
    registerDataInputTemplate(platform);
    registerGoToTemplate(platform);
    if (run.layoutGiven)
        takeUpLayout(platform, run, *run.layoutGiven);
    else if (run.rememberLayout)
        takeUpLayout(platform, run, readLayoutFile(layoutFile));
    takeUpPlaceNames(platform, run);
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
        case zoomKey: {
            // About the pointer when it is over the map, else about the middle.
            const ViewGeometry& v = run.view;
            const bool over = overMap(v, request.x, request.y);
            return zoomAt(run.view, over ? request.x : v.mapOriginX + v.rasterSize / 2,
                          over ? request.y : v.mapOriginY + v.rasterSize / 2, request.wheelSteps);
        }
        case mouseDrag:
            return dragBy(run.view, request.fromX, request.fromY, request.x, request.y);
        case goToChosen:
            return run.mapDrawn && runGoToDialog(platform, run.view);
        case historyBack:
            return run.history.back(run.view);
        case historyForward:
            return run.history.forward(run.view);
        case arrowKey:
            return panBy(run.view, request.arrow);
        case layoutChosen:
            return chooseLayout(platform, run, request.x == 1 ? MapLayout::large : MapLayout::classic);
        case exportChosen:
            exportMap(platform, run);
            return false;
        case placeNamesChosen:
            return choosePlaceNames(platform, run, request.x == 1);
        default:
            return false;
    }
}

void drawMap(Platform& platform, RunState& run) {
    buildMap(platform, run.view, *run.raster, {run.lookup, *run.profile, run.profileStatus, run.onRow}, run.version);
    // The save is not checked: without the file the map is still on screen.
    if (run.saveMapBitmap) {
        const ScreenRegion region = savedBitmapRegion(run.view);
        platform.saveScreenRegion(mapBitmapFile, region.x1, region.y1, region.x2, region.y2);
    }
    run.mapDrawn = true;
}

std::string emptyMapReason(const RunState& run) {
    const int n = std::min<int>(run.view.rasterSize, run.raster->capacity);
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
    // The folder in full: started from the desktop menu, the working folder is not one the user chose.
    std::error_code failure;
    const std::filesystem::path folder = std::filesystem::absolute(drive / "veldan", failure);
    std::string reason =
        "No tile files were found for this area under " + (failure ? drive / "veldan" : folder).generic_string() + ".";
    if (run.driveFromFile)
        reason += std::string(" DRIVE.DAT names drive ") + upper + ".";
    else
        reason += " Drive C is used, as DRIVE.DAT could not be read.";
    return reason;
}

std::string incompleteMapReason(const RunState& run) {
    if (run.lookup.stats.opensShortOfFiles == 0) return {};
    rlimit limit{};
    std::string files = "the limit";
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        files = std::to_string(limit.rlim_cur);
    return "Some tile files could not be opened: the program may have only " + files +
           " files open at once (ulimit -n). The map shows missing data where they lie.";
}

void tellWhyMapIsIncomplete(Platform& platform, const RunState& run) {
    if (const std::string reason = incompleteMapReason(run); !reason.empty())
        platform.messageBox(reason, "Info", messageOk);
}

namespace {

// The lookup anew for the data now named, as a start-up would make it.
void useDrive(RunState& run, char letter) {
    const int threads = run.lookup.threads;
    run.lookup = LookupState{};
    run.lookup.threads = threads;
    run.lookup.driveLetter = letter;
    run.driveFromFile = true;
    run.emptyMapTold = false;
}

}  // namespace

bool tellWhyMapIsEmpty(Platform& platform, RunState& run) {
    const std::string reason = emptyMapReason(run);
    const bool tell = !reason.empty() && !run.emptyMapTold;
    run.emptyMapTold = !reason.empty();
    if (!tell) return false;
    if (driveFolder(run.lookup.driveLetter).empty()) {
        platform.messageBox(reason, "Info", messageOk);
        return false;
    }
    std::error_code failure;
    const std::filesystem::path here = std::filesystem::current_path(failure);
    const std::string offer = reason +
                              "\n\nChoose a folder that holds tile data (one with a veldan folder in it), or build "
                              "the demo tiles (6 E to 16 E, 47 N to 58 N, about 200 MB, with GMT) into " +
                              (here / driveFolder('c')).generic_string() + "?";
    const int choice = platform.askChoice(offer, "Info", {"Choose data folder...", "Build demo tiles", "OK"});
    std::string error;
    if (choice == 0) {
        const std::string chosen = platform.chooseFolder("Choose the data folder");
        if (chosen.empty()) return false;
        char letter = 'D';
        if (!linkDataFolder(here, chosen, letter, error)) {
            platform.messageBox(error, "Error", messageOk);
            return false;
        }
        useDrive(run, letter);
        return true;
    }
    if (choice == 1) {
        const bool built = buildDemoTiles(platform, run.view, tilesProgramBesideViewer(), here, demoRegion, error);
        if (!built) {
            platform.messageBox(error, "Error", messageOk);
            // The map as it was, under the builder's progress.
            return true;
        }
        useDrive(run, 'C');
        return true;
    }
    return false;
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
            // Drawn again when the user set up data for an empty map.
            bool again = true;
            while (again) {
                drawMap(platform, run);
                // The dialogs offer the centre the map was drawn around.
                run.view.centreLat = drawnCentreLatitude(run.view);
                tellWhyMapIsIncomplete(platform, run);
                again = tellWhyMapIsEmpty(platform, run);
            }
            // The same map in another layout is no new place to go back to.
            if (request.event != layoutChosen) run.history.drawn(run.view);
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

#include "app/main_flow.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <variant>

#include "app/data_folder.h"
#include "app/navigation.h"
#include "app/place_names.h"
#include "app/status_line.h"
#include "files/outside_file.h"
#include "input/data_input_template.h"
#include "input/go_to_dialog.h"
#include "input/input_dialog.h"
#include "landcover/tile_format.h"

namespace veldan {

namespace {

constexpr const char* exportTitle = "Export map as GeoTIFF";

void placeMap(RunState& run, const MapPlace& place) {
    run.view.centreLon = place.lon;
    run.view.centreLat = place.lat;
    run.view.displayLength = place.length;
}

std::string demoOffer(const std::filesystem::path& here) {
    return "Choose a folder that holds tile data (one with a veldan folder in it), or build the demo tiles (6 E to "
           "16 E, 47 N to 58 N, about 200 MB, with GMT) into " +
           (here / driveFolder('c')).generic_string() + "?";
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

bool placeFirstMap(Platform& platform, RunState& run) {
    if (run.mode != StartMode::desktop) return false;
    std::optional<MapPlace> data = middleOfData(run.lookup.driveLetter);
    if (!data) {
        std::error_code failure;
        const std::filesystem::path here = std::filesystem::current_path(failure);
        const std::string text = "Welcome. No land-cover tiles were found yet (in " +
                                 (here / driveFolder(run.lookup.driveLetter) / "veldan").generic_string() + ").\n\n" +
                                 demoOffer(here);
        // New data: its middle (or the demo's own first map), not a map of the data before.
        bool demo = false;
        if (!offerDataSetUp(platform, run, text, "Later", &demo)) return false;
        data = middleOfData(run.lookup.driveLetter);
        if (!data) return false;
        run.settings.lastMap.reset();
        if (demo) data = demoMap;
    }
    placeMap(run, run.settings.lastMap ? *run.settings.lastMap : *data);
    return true;
}

bool askForArea(Platform& platform, RunState& run) {
    return runInputDialog(platform, run.version, run.view, run.mapDrawn);
}

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// clang before 17 deduces no aggregate's arguments (the fuzz build's clang 14).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

bool changeArea(Platform& platform, RunState& run, const MapRequest& request) {
    ViewGeometry& v = run.view;
    return std::visit(
        Overloaded{
            [&](const NewMapRequest&) { return askForArea(platform, run); },
            [&](const GoToRequest&) { return run.mapDrawn && runGoToDialog(platform, v); },
            [&](const BackRequest&) { return run.history.back(v); },
            [&](const ForwardRequest&) { return run.history.forward(v); },
            [&](const LayoutRequest& r) {
                return chooseLayout(platform, run, r.large ? MapLayout::large : MapLayout::classic);
            },
            [&](const ZoomRequest& r) {
                // A key zooms about the pointer when it is over the map, else about the middle.
                if (!r.fromKey || overMap(v, r.x, r.y)) return zoomAt(v, r.x, r.y, r.steps);
                return zoomAt(v, v.mapOriginX + mapColumns(v) / 2, v.mapOriginY + v.rasterSize / 2, r.steps);
            },
            [&](const PanRequest& r) { return panBy(v, r.arrow); },
            [&](const DragRequest& r) { return dragBy(v, r.fromX, r.fromY, r.x, r.y); },
            [&](const ExportRequest&) {
                exportMap(platform, run);
                return false;
            },
            [&](const PlaceNamesRequest& r) { return choosePlaceNames(platform, run, r.on); },
            [&](const ResizeRequest& r) {
                // The same map drawn for the new size, never smaller than the working size.
                const int width = std::clamp(r.width, workingScreenWidth, 32767);
                const int height = std::clamp(r.height, workingScreenHeight, 32767);
                if (!run.mapDrawn || (width == v.screenWidth && height == v.screenHeight)) return false;
                platform.resizeScreen(width, height);
                v.screenWidth = static_cast<std::int16_t>(width);
                v.screenHeight = static_cast<std::int16_t>(height);
                return true;
            },
            [&](const DataFolderRequest&) {
                std::error_code failure;
                bool demo = false;
                if (!offerDataSetUp(platform, run, demoOffer(std::filesystem::current_path(failure)), "Cancel", &demo))
                    return false;
                // The map over the data now named, or as it was when none is found there.
                if (const std::optional<MapPlace> data = middleOfData(run.lookup.driveLetter))
                    placeMap(run, demo ? demoMap : *data);
                return true;
            },
        },
        request);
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

bool offerDataSetUp(Platform& platform, RunState& run, const std::string& text, const std::string& none, bool* demo) {
    std::error_code failure;
    const std::filesystem::path here = std::filesystem::current_path(failure);
    const int choice = platform.askChoice(text, "Info", {"Choose data folder...", "Build demo tiles", none});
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
        const bool built =
            buildDemoTiles(platform, run.view, tilesProgramBesideViewer(), here, demoRegion, error, demoOverlayRegion);
        if (!built) {
            platform.messageBox(error, "Error", messageOk);
            // The map as it was, under the builder's progress.
            return true;
        }
        useDrive(run, 'C');
        if (demo) *demo = true;
        return true;
    }
    return false;
}

bool tellWhyMapIsEmpty(Platform& platform, RunState& run) {
    const std::string reason = emptyMapReason(run, startDefaults(run.mode).fullFolderNames);
    const bool tell = !reason.empty() && !run.emptyMapTold;
    run.emptyMapTold = !reason.empty();
    if (!tell) return false;
    if (!startDefaults(run.mode).offerDataSetUp || driveFolder(run.lookup.driveLetter).empty()) {
        platform.messageBox(reason, "Info", messageOk);
        return false;
    }
    std::error_code failure;
    return offerDataSetUp(platform, run, reason + "\n\n" + demoOffer(std::filesystem::current_path(failure)), "OK");
}

MapRequest inspectMap(Platform& platform, RunState& run) {
    return inspectLoop(platform, run.view, *run.raster, *run.panel);
}

void runMainFlow(Platform& platform, RunState& run) {
    startUp(platform, run);
    // The first map is asked for as every later one is, unless the desktop
    // start places it; only without a map to go back to does a cancelled
    // dialog end the run.
    MapRequest request = NewMapRequest{};
    bool placed = placeFirstMap(platform, run);
    for (;;) {
        if (std::exchange(placed, false) || changeArea(platform, run, request)) {
            // Drawn again when the user set up data for an empty map.
            bool again = true;
            while (again) {
                drawMap(platform, run);
                // The dialogs offer the centre the map was drawn around.
                run.view.centreLat = drawnCentreLatitude(run.view);
                tellWhyMapIsIncomplete(platform, run);
                again = tellWhyMapIsEmpty(platform, run);
            }
            // The same map in another layout, size or with the place names
            // on or off is no new place to go back to.
            if (!std::holds_alternative<LayoutRequest>(request) && !std::holds_alternative<ResizeRequest>(request) &&
                !std::holds_alternative<PlaceNamesRequest>(request))
                run.history.drawn(run.view);
            mapShown(platform, run);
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

// The viewer's main flow: the steps from start-up to the inspection of each
// map, over one run's state, and the loop that runs them until the user ends
// the run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/inspect.h"
#include "app/navigation.h"
#include "app/settings.h"
#include "app/start_mode.h"
#include "app/startup.h"
#include "landcover/tile_reader.h"
#include "map/map.h"
#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

// The working folder's record of the layout chosen in the menu, for the next
// run: "large" or "classic" and a line end.
inline constexpr const char* layoutFile = "LAYOUT.DAT";
// The layout the file records; fallback when it is missing or says neither.
MapLayout readLayoutFile(const std::string& path, MapLayout fallback = MapLayout::classic);
bool writeLayoutFile(const std::string& path, MapLayout layout, std::string& error);

// Writes the map raster with its co-ordinate system and colours to a GeoTIFF
// file; false with the reason in error.
using GeoTiffExport =
    std::function<bool(const ViewGeometry& view, const MapRaster& raster, const std::string& path, std::string& error)>;

// What the steps of one run hand on to one another. The viewer's main flow
// owns one for the whole run; the render tool makes its own and runs the
// same steps on it.
struct RunState {
    StartMode mode = StartMode::plain;  // decided once, by main()
    std::string version;                // as the banner and the dialog show it
    ViewGeometry view;
    LookupState lookup;
    std::unique_ptr<MapRaster> raster = std::make_unique<MapRaster>();
    std::unique_ptr<ProfileBuffer> profile = std::make_unique<ProfileBuffer>();
    std::int32_t profileStatus = 0;  // never reset within a run
    std::unique_ptr<InfoPanel> panel = std::make_unique<InfoPanel>();
    RowProgress onRow;               // told of each finished raster row; may be empty
    RowsAhead* rowsAhead = nullptr;  // the next map's rows, started before it (veldan-render); may be none
    bool driveFromFile = false;      // DRIVE.DAT was read, not replaced by drive C
    bool mapDrawn = false;           // a map is on the screen, to come back to
    bool saveMapBitmap = true;       // VELDAN.BMP after each map
    bool emptyMapTold = false;       // the last map was all missing data and the user was told why
    MapHistory history;              // the viewer's maps, for Back and Forward
    // The layout of the command line; none: the one layoutFile records, and
    // a choice in the menu is recorded there.
    std::optional<MapLayout> layoutGiven;
    bool rememberLayout = true;   // the viewer reads and writes layoutFile; the render tool neither
    GeoTiffExport exportGeoTiff;  // "Export map as GeoTIFF"; empty: not available
    Settings settings;            // the desktop start's, as read and as last written
    bool settingsRead = false;    // read already (main reads them before the window)
    // Their writer, shared with the window's closing hook.
    std::shared_ptr<SettingsKeeper> settingsKeeper = std::make_shared<SettingsKeeper>();
};

// The desktop start's settings into run, once; a damaged file is told on
// standard error in one line and ignored.
void readRunSettings(RunState& run);

// The steps of the main flow, in their order.
// Window, screen check, DRIVE.DAT and the dialog's template; sets version.
void startUp(Platform& platform, RunState& run);
// The layout as the map's, and the menu's tick beside it.
void takeUpLayout(Platform& platform, RunState& run, MapLayout layout);
// The input dialog for centre and length, showing the map on the screen if
// there is one; false when it was cancelled.
bool askForArea(Platform& platform, RunState& run);
// The desktop start's first map without the dialog: the last map of the
// previous run, or a map over the middle of the data found; without data
// first the window that offers to choose a data folder or to build the demo
// tiles. False when the dialog is to ask for it, as in the plain start.
bool placeFirstMap(Platform& platform, RunState& run);
// Asks to choose a data folder or to build the demo tiles, with text above
// the buttons and the last button's text (which does neither); true when
// data was set up, demo (when given) true when it is the demo's.
bool offerDataSetUp(Platform& platform, RunState& run, const std::string& text, const std::string& none,
                    bool* demo = nullptr);
// After each map: Back and Forward greyed when there is nothing to go to;
// in the desktop start the save dialogs' name, the status line and the
// settings for the next run.
void mapShown(Platform& platform, RunState& run);
// The centre, length or layout that a request from the inspection asks for
// (the dialog for "New map", a zoom, a pan or a drag, Back or Forward, the
// layout); false when they stay as they are.
bool changeArea(Platform& platform, RunState& run, const MapRequest& request);
// The map for the view's centre and length, up to its saved bitmap.
void drawMap(Platform& platform, RunState& run);
// Why every cell of the map is missing data, naming the folder the tiles
// were looked for in (in full, or as the working folder's drive_x/veldan);
// empty when some cell has data.
std::string emptyMapReason(const RunState& run, bool folderInFull = true);
// An "Info" box with that reason after the first of a row of such maps; in
// the desktop start it offers to choose a data folder or to build the demo
// tiles. True when it set up data, so that the map is to be drawn again.
bool tellWhyMapIsEmpty(Platform& platform, RunState& run);
// That tiles of the last map could not be opened for want of file
// descriptors, or read for want of memory, so that some of its missing data
// is not missing; empty when none failed so.
std::string incompleteMapReason(const RunState& run);
std::string incompleteMapReason(const LookupStats& stats);
// An "Info" box with that reason after each such map.
void tellWhyMapIsIncomplete(Platform& platform, const RunState& run);
// The panel under the pointer until the user asks for another map; returns
// that request.
MapRequest inspectMap(Platform& platform, RunState& run);

// The whole run, from start-up until the user ends it, on run.
void runMainFlow(Platform& platform, RunState& run);
void runMainFlow(Platform& platform);

}  // namespace veldan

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
#include "app/startup.h"
#include "landcover/tile_reader.h"
#include "map/map.h"
#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

// The working folder's record of the layout chosen in the menu, for the next
// run: "large" or "classic" and a line end.
inline constexpr const char* layoutFile = "LAYOUT.DAT";
// The layout the file records; classic when it is missing or says neither.
MapLayout readLayoutFile(const std::string& path);
bool writeLayoutFile(const std::string& path, MapLayout layout, std::string& error);

// Writes the map raster with its co-ordinate system and colours to a GeoTIFF
// file; false with the reason in error.
using GeoTiffExport =
    std::function<bool(const ViewGeometry& view, const MapRaster& raster, const std::string& path, std::string& error)>;

// What the steps of one run hand on to one another. The viewer's main flow
// owns one for the whole run; the render tool makes its own and runs the
// same steps on it.
struct RunState {
    std::string version;  // as the banner and the dialog show it
    ViewGeometry view;
    LookupState lookup;
    std::unique_ptr<MapRaster> raster = std::make_unique<MapRaster>();
    std::unique_ptr<ProfileBuffer> profile = std::make_unique<ProfileBuffer>();
    std::int32_t profileStatus = 0;  // never reset within a run
    std::unique_ptr<InfoPanel> panel = std::make_unique<InfoPanel>();
    RowProgress onRow;           // told of each finished raster row; may be empty
    bool driveFromFile = false;  // DRIVE.DAT was read, not replaced by drive C
    bool mapDrawn = false;       // a map is on the screen, to come back to
    bool saveMapBitmap = true;   // VELDAN.BMP after each map
    bool emptyMapTold = false;   // the last map was all missing data and the user was told why
    MapHistory history;          // the viewer's maps, for Back and Forward
    // The layout of the command line; none: the one layoutFile records, and
    // a choice in the menu is recorded there.
    std::optional<MapLayout> layoutGiven;
    bool rememberLayout = true;        // the viewer reads and writes layoutFile; the render tool neither
    GeoTiffExport exportGeoTiff;       // "Export map as GeoTIFF"; empty: not available
    bool placeNamesByDefault = false;  // the place labels' choice before one is recorded (app/place_names.h)
};

// The steps of the main flow, in their order.
// Window, screen check, DRIVE.DAT and the dialog's template; sets version.
void startUp(Platform& platform, RunState& run);
// The input dialog for centre and length, showing the map on the screen if
// there is one; false when it was cancelled.
bool askForArea(Platform& platform, RunState& run);
// The centre and length that a request from the inspection asks for (the
// dialog for newMapChosen, a zoom, a pan or a drag, Back or Forward); false
// when they stay as they are.
bool changeArea(Platform& platform, RunState& run, const MouseEvent& request);
// The map for the view's centre and length, up to its saved bitmap.
void drawMap(Platform& platform, RunState& run);
// Why every cell of the map is missing data, naming the folder the tiles
// were looked for in; empty when some cell has data.
std::string emptyMapReason(const RunState& run);
// An "Info" box with that reason after the first of a row of such maps, which
// offers to choose a data folder or to build the demo tiles; true when it set
// up data, so that the map is to be drawn again.
bool tellWhyMapIsEmpty(Platform& platform, RunState& run);
// That tiles of the last map could not be opened for want of file
// descriptors, so that some of its missing data is not missing; empty when
// none failed so.
std::string incompleteMapReason(const RunState& run);
// An "Info" box with that reason after each such map.
void tellWhyMapIsIncomplete(Platform& platform, const RunState& run);
// The panel under the pointer until the user asks for another map; returns
// that request.
MouseEvent inspectMap(Platform& platform, RunState& run);

// The whole run, from start-up until the user ends it, on run.
void runMainFlow(Platform& platform, RunState& run);
void runMainFlow(Platform& platform);

}  // namespace veldan

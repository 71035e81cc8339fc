// The map display: the extent of the square area, the raster read row by row
// behind a progress display, the banner, the frame with its graticule, the
// legend, the scale bar, the painted raster and its bitmap file.
//
// Positions are 16-bit pixels from the window's top-left, y down; angles are
// double degrees, East and North positive; lengths are km.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

struct LookupState;  // landcover/tile_reader.h
struct ProfileEnds;  // landcover/profile.h

inline constexpr const char* mapBitmapFile = "VELDAN.BMP";
inline constexpr const char* profileErrorText = "Error in profile. Length of display area not correct!";

// Two blanks, then the credit that ends the version line.
inline constexpr const char* bannerCredit = "  Veldan group";

// Told after each raster row k of n (from 1) has been read.
using RowProgress = std::function<void(int row, int n)>;

// The screen rectangle saved as the map's bitmap (mapBitmapFile) after each
// map, both corners included.
struct ScreenRegion {
    int x1, y1, x2, y2;
};
ScreenRegion savedBitmapRegion(int screenWidth, int screenHeight);
// The region of the view's layout: the one above for the classic layout, the
// banner, the map with its caption, the legend and the scale bar for the
// large one.
ScreenRegion savedBitmapRegion(const ViewGeometry& view);

// What the rows of a map are read with: the run's lookup, its profile buffer
// and its status, and who is told of each finished row (may be empty). The
// status is never reset here; 1000 or more after a row stops the program
// with a message.
struct RowsAhead;
struct RowReading {
    LookupState& lookup;
    ProfileBuffer& profile;
    std::int32_t& profileStatus;
    RowProgress onRow = {};
    RowsAhead* ahead = nullptr;  // rows already under way (startRowsAhead); may be none
};

// A map's rows started before its screen is drawn, by a caller that knows
// the map first (veldan-render, before the start-up's fonts): its helpers
// sample while the screen is set up. acquireRaster takes them when the view it
// completes reads the same rows from the same drive into the same raster, and
// otherwise ends them and reads its own. Only for a run's next map: nothing
// else may read through lookup or profile, nor touch the raster, meanwhile.
// Only where memory is not short either: the screen's drawing runs beside
// the rows, and it cannot give way as they do.
using RowsAheadHandle = std::unique_ptr<RowsAhead, void (*)(RowsAhead*)>;
RowsAheadHandle startRowsAhead(const ViewGeometry& completedView, MapRaster& raster, LookupState& lookup,
                               ProfileBuffer& profile);

// The whole map, from the banner to the painted raster. Reads the centre,
// the length and the screen size from view and leaves the rest of the view
// completed, the raster and the finished screen.
void buildMap(Platform& platform, ViewGeometry& view, MapRaster& raster, const RowReading& reading,
              const std::string& version);

// The title centred at the top and the version line at the right; leaves
// the text font selected.
void drawBanner(Platform& platform, const ViewGeometry& view, const std::string& version);

// --- extent (extent.cpp) ---

// Every field of the view that follows from its entry (centre and length)
// and its screen size: the extent, N, kmPerPixel, latStep and the map origin.
void completeView(ViewGeometry& view);
// Its steps, each open to its own tests. Edges, corners and their pole
// limits from centreLon, centreLat and displayLength:
void computeExtent(ViewGeometry& view);
// N, kmPerPixel and where cell (1, 1) lies on the screen, by the screen width.
void chooseRasterSize(ViewGeometry& view);
// The same for the large layout, from largeLayout.
void chooseLargeRasterSize(ViewGeometry& view);

// --- raster acquisition (acquisition.cpp) ---

// The progress display and rows 1..N of the raster, reading.onRow told of
// each. Needs a completed view.
void acquireRaster(Platform& platform, const ViewGeometry& view, MapRaster& raster, const RowReading& reading);
// The ends of rows 1..n, west first. Needs the extent and latStep.
std::vector<ProfileEnds> rowEnds(const ViewGeometry& view, int n);
// x of progress tick k (0 to 10) and the bar's right end after row k of n.
int progressTickX(int screenWidth, int k);
int progressBarEnd(int screenWidth, int k, int n);

// --- frame and graticule (graticule.cpp) ---

enum class GraticuleSide { left, bottom, top };

void drawFrameAndGraticule(Platform& platform, const ViewGeometry& view);
// Minutes between ticks for a side of extent S whole minutes.
std::int16_t tickInterval(GraticuleSide side, std::int16_t extentMinutes);
// The ticks and labels of one side from start to end (latitudes on the left
// side, longitudes on the others), in the font already selected.
void drawSideTicks(Platform& platform, const ViewGeometry& view, GraticuleSide side, double start, double end);

// --- legend, scale bar and painting (legend.cpp, scale_bar.cpp, paint.cpp) ---

// Legend, scale bar and the raster one pixel per cell.
void paintMap(Platform& platform, const ViewGeometry& view, const MapRaster& raster);

// Legend rows are this far apart.
int legendRowSpacing(int screenHeight);
// Draws the heading and the nine rows; returns the y below them.
int drawLegend(Platform& platform, const ViewGeometry& view);

// The raw length rounded down to a step of the scale.
std::int32_t scaleLength(std::int32_t rawKm);
// Caption and bar below the legend, whose last y is legendEnd.
void drawScaleBar(Platform& platform, const ViewGeometry& view, int legendEnd);

// The cells of rows and columns 1..N, a row at a time.
void paintRaster(Platform& platform, const ViewGeometry& view, const MapRaster& raster);

// --- the large layout (large_layout.cpp) ---

// Both corners included.
struct PixelBox {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Where everything of a large map lies on its screen.
struct LargeLayout {
    int rasterSize = 0;  // N, the rows
    int columns = 0;     // N too, but for a rectangle
    int originX = 0, originY = 0;
    PixelBox frame;     // the frame with its ticks and labels
    PixelBox caption;   // the extent's lines under the map
    PixelBox legend;    // heading, the class rows with their shares
    PixelBox scaleBar;  // caption and bar, under the legend
    int legendRowSpacing = 0;
};

// The rows the cursor panel takes over a map whose cell (1, 1) lies at row
// originY, both included: the classic layout's two lines, the large
// layout's three (the nearest place too), the first 4 pixels under the top
// and each panelLineSpacing under the one before.
struct PanelBand {
    int top, bottom;
};
inline constexpr int panelLineSpacing = 26;
constexpr int panelLineY(PanelBand band, int line) { return band.top + 4 + (line - 1) * panelLineSpacing; }
constexpr PanelBand panelBand(int originY, MapLayout layout) {
    const int top = 4 * originY;
    // The large band ends 20 pixels under its third line's top.
    return {top, layout == MapLayout::large ? panelLineY({top, 0}, 3) + 20 : 5 * originY};
}

// The most lines extentCaption makes; the space under a large map holds them.
inline constexpr int largeCaptionLines = 3;

// requestedRaster 0 takes as many cells as the screen holds: the map as high
// as the space left above its labels and caption, and as wide as the space
// left of the legend's column, but at least 400 and at most 4000 cells.
LargeLayout largeLayout(int screenWidth, int screenHeight, int requestedRaster = 0);
// The large map as a rectangle that fills the screen: as many rows as the
// height holds under the map's top and above its caption, as many columns as
// the width holds left of the legend's column, each 400 to 4000 (requested
// ones, when above 0, instead).
LargeLayout largeRectangle(int screenWidth, int screenHeight, int requestedRows = 0, int requestedColumns = 0);
// The one of the view: a rectangle when it fills the screen.
LargeLayout largeLayout(const ViewGeometry& view);
// The smallest screen on which the large layout has N cells, or rows by
// columns.
void largeScreenFor(int n, int& width, int& height);
void largeScreenFor(int rows, int columns, int& width, int& height);

// The large map's legend (each class with its share of the map), scale bar,
// cells and the caption of its extent; the drive letter names the tiles
// that are missing.
void paintLargeMap(Platform& platform, const ViewGeometry& view, const MapRaster& raster, char driveLetter);
// A length as the caption gives a cell: in km, to two decimals under 10 km
// and one from there; under 1 km in metres.
std::string kmText(double km);
// The caption's lines, first to last.
std::vector<std::string> extentCaption(Platform& platform, const ViewGeometry& view, const MapRaster& raster,
                                       char driveLetter);
// What the caption adds to a rectangle whose length is as long as its
// longer side allows (longestLengthFor), so that a zoom out that stops there
// or a length cut down says why; empty otherwise.
std::string lengthLimitNote(const ViewGeometry& view);

// --- class areas (class_areas.cpp) ---

// One class's share of a map: every cell with its true area on the sphere.
struct ClassArea {
    LandCoverClass code = 0;
    std::string name;  // the panel's name, "Missing data" for the missing cells
    std::int64_t cells = 0;
    double km2 = 0.0;
    double percent = 0.0;  // of the map's area
};

// The area on the sphere of a cell of the given column (from 1): every row
// has the same cells, which narrow away from the centre meridian.
double cellAreaKm2(const ViewGeometry& view, int column);
// Every class of the class table in its order (missing data first), then any
// code the table does not know; needs a completed view and its raster.
std::vector<ClassArea> classAreas(const ViewGeometry& view, const MapRaster& raster);
// The table as CSV (a header line, then one line a class) or as JSON.
std::string classAreasCsv(const std::vector<ClassArea>& areas);
std::string classAreasJson(const std::vector<ClassArea>& areas);
// The pieces of those tables, for every writer of a class table: a number in
// a printf format, a CSV field quoted when it holds a comma or a quote, a
// JSON string.
std::string formattedNumber(const char* format, double value);
std::string csvField(const std::string& text);
std::string jsonString(const std::string& text);

}  // namespace veldan

// The map display: the extent of the square area, the raster read row by row
// behind a progress display, the banner, the frame with its graticule, the
// legend, the scale bar, the painted raster and its bitmap file.
//
// Positions are 16-bit pixels from the window's top-left, y down; angles are
// double degrees, East and North positive; lengths are km.
#pragma once

#include <cstdint>
#include <functional>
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

// The whole map, from the banner to the painted raster. Reads the centre and
// the length from view and leaves every extent field, the raster and the
// finished screen. profileStatus is the run's status: never reset here, and
// 1000 or more after a row stops the program with a message.
void buildMap(Platform& platform, ViewGeometry& view, MapRaster& raster, ProfileBuffer& profile, LookupState& lookup,
              std::int32_t& profileStatus, std::int16_t screenWidth, std::int16_t screenHeight,
              const std::string& version, const RowProgress& onRow = {});

// The title centred at the top and the version line at the right; leaves
// the text font selected.
void drawBanner(Platform& platform, std::int16_t screenWidth, const std::string& version);

// --- extent (extent.cpp) ---

// Edges, corners and their pole limits from centreLon, centreLat and
// displayLength.
void computeExtent(ViewGeometry& view);
// N and kmPerPixel for the screen width.
void chooseRasterSize(ViewGeometry& view, std::int16_t screenWidth);
// Where cell (1, 1) lies on the screen, by N.
void setMapOrigin(ViewGeometry& view);

// --- raster acquisition (acquisition.cpp) ---

// The progress display and rows 1..N of the raster, onRow told of each;
// sets latStep. Needs the extent, rasterSize and kmPerPixel.
void acquireRaster(Platform& platform, ViewGeometry& view, MapRaster& raster, ProfileBuffer& profile,
                   LookupState& lookup, std::int32_t& profileStatus, std::int16_t screenWidth,
                   std::int16_t screenHeight, const RowProgress& onRow = {});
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
void paintMap(Platform& platform, const ViewGeometry& view, const MapRaster& raster, std::int16_t screenWidth,
              std::int16_t screenHeight);

// Legend rows are this far apart.
int legendRowSpacing(int screenHeight);
// Draws the heading and the nine rows; returns the y below them.
int drawLegend(Platform& platform, std::int16_t screenWidth, std::int16_t screenHeight);

// The raw length rounded down to a step of the scale.
std::int32_t scaleLength(std::int32_t rawKm);
// Caption and bar below the legend, whose last y is legendEnd.
void drawScaleBar(Platform& platform, const ViewGeometry& view, std::int16_t screenWidth, std::int16_t screenHeight,
                  int legendEnd);

// One setPixel per cell of rows and columns 1..N.
void paintRaster(Platform& platform, const ViewGeometry& view, const MapRaster& raster);

}  // namespace veldan

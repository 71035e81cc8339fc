// Land-cover rasters that GDAL opens (a GeoTIFF, a VRT over many files, a
// GeoPackage raster, in any co-ordinate system or placed by ground control
// points) resampled onto a grid of samples in WGS 84 longitude and latitude,
// their values turned into the viewer's classes by a class map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gdal/class_map.h"
#include "landcover/land_cover_classes.h"

namespace veldan {

// Registers GDAL's drivers and keeps its own messages off standard error:
// every failure is told by the caller's message instead. GDAL's block cache,
// shared by every job of the process, is gdalCacheBytes unless GDAL_CACHEMAX
// says otherwise. Once a process, before any other call here.
void initGdal();

inline constexpr std::int64_t gdalCacheBytes = 256LL << 20;

// What one tile may ask of a source by default: its window, in whole blocks
// of the source's cells, at most this many bytes. A source far finer than
// the tiles is refused instead of being read for hours.
inline constexpr std::int64_t defaultWindowLimitBytes = 2048LL << 20;

// Ends every read of a raster in this process as soon as GDAL lets it: the
// warper stops at its next chunk, and a read that waits (an open of a pipe)
// is woken by a signal to its thread, each time wakeRasterReads is called.
// Reads fail from then on, with "stopped" as their message.
void stopRasterReads();
// Wakes the threads inside a raster read; false when there are none.
bool wakeRasterReads();
bool rasterReadsStopped();

// Degrees, East and North positive.
struct GeoBox {
    double west = 0.0;
    double east = 0.0;
    double south = 0.0;
    double north = 0.0;
};

// Opens source and checks that it is a raster that can be placed on the
// globe (a co-ordinate system, or ground control points in one), that its
// first and last blocks can be read, and that it reaches into box;
// footprint is where it lies in WGS 84 degrees, its east edge beyond 180
// when it lies across the 180th meridian. On failure, one message naming
// the source.
bool checkRasterSource(const std::string& source, const GeoBox& box, GeoBox& footprint, std::string& error);

// The shift by whole turns (0, 360 or -360) that brings longitudes west to
// east furthest into footprint; nothing when none reaches into it.
std::optional<double> longitudeShiftInto(const GeoBox& footprint, double west, double east);

// What a layer gives each sample: an overlay only its flags (its land and
// sea add nothing), a source the whole code.
enum class LayerRole { overlay, source };

// A sample's value after resampling: a class code (0 to highestClassCode)
// as described for the role, or this for missing data (the raster's nodata,
// a value mapped to missing, a sample outside the raster).
inline constexpr std::uint8_t missingSample = highestClassCode + 1;

// Samples at west + column * lonStep, north - row * latStep (rows from the
// north, columns from the west, each from 0); each sample stands for the
// cell of one step around it.
struct SampleGrid {
    double west = 0.0;
    double north = 0.0;
    double lonStep = 0.0;
    double latStep = 0.0;
    int columns = 0;
    int rows = 0;
};

struct Resampled {
    std::vector<std::uint8_t> samples;  // rows * columns, row by row
    bool majority = false;              // mode of the source cells, else the nearest one
};

// Reads only the part of source that the grid needs, through GDAL's warper
// in bounded memory (warpMemoryBytes a call, besides GDAL's block cache).
// The majority of the source cells in each sample's cell when the source is
// finer than the grid in both directions, the nearest source cell otherwise;
// the class map applies before the majority is taken, so it is a majority
// of classes, not of raw values. The grid's longitudes are WGS 84's; the
// source is brought to them by PROJ's best transformation for its area.
// A grid whose window of the source is more than windowLimitBytes is
// refused before anything is read. Safe to call from several threads at
// once: each call opens the source for itself.
bool resampleOntoGrid(const std::string& source, const ClassMap& map, LayerRole role, const SampleGrid& grid,
                      Resampled& result, std::string& error, std::int64_t windowLimitBytes = defaultWindowLimitBytes);

inline constexpr std::int64_t warpMemoryBytes = 64LL << 20;

// Whether a tile on grid may read source: its window against
// windowLimitBytes, as resampleOntoGrid checks it, without reading a cell.
bool checkWindow(const std::string& source, const SampleGrid& grid, std::int64_t windowLimitBytes, std::string& error);

}  // namespace veldan

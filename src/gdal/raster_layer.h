// Land-cover rasters that GDAL opens (a GeoTIFF, a VRT over many files, a
// GeoPackage raster, in any co-ordinate system) resampled onto a grid of
// samples in longitude and latitude, their values turned into the viewer's
// classes by a class map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gdal/class_map.h"
#include "landcover/land_cover_classes.h"

namespace veldan {

// Registers GDAL's drivers and keeps its own messages off standard error:
// every failure is told by the caller's message instead. Once a process,
// before any other call here.
void initGdal();

// Degrees, East and North positive.
struct GeoBox {
    double west = 0.0;
    double east = 0.0;
    double south = 0.0;
    double north = 0.0;
};

// Opens source and checks that it is a raster with a co-ordinate system and
// that it reaches into box; footprint is where it lies. On failure, one
// message naming the source.
bool checkRasterSource(const std::string& source, const GeoBox& box, GeoBox& footprint, std::string& error);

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
// in bounded memory. The majority of the source cells in each sample's cell
// when the source is finer than the grid in both directions, the nearest
// source cell otherwise; the class map applies before the majority is
// taken, so it is a majority of classes, not of raw values. Safe to call
// from several threads at once: each call opens the source for itself.
bool resampleOntoGrid(const std::string& source, const ClassMap& map, LayerRole role, const SampleGrid& grid,
                      Resampled& result, std::string& error);

}  // namespace veldan

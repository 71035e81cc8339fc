// GeoTIFF files of the viewer's class codes: four bits a cell, tiled and
// compressed, under a named co-ordinate system; the export also as a
// cloud-optimized GeoTIFF with overviews made by mode. The colour table has
// an entry for each code from 0 to 14 and one for missing data, the nodata
// value 15: the colour map of a 4-bit TIFF holds exactly those 16 (an 8-bit
// one always has 256, which GIS programs list as 256 classes), and a
// palette image such as a PNG cannot hold a value beyond its palette. The
// colour table is in the TIFF itself, so that the file alone shows the
// classes; it, the class names and the map's whole co-ordinate system also
// go to the side file PATH.aux.xml, which GDAL and the GIS programs built on
// it read before the file's own keys: the two travel together, and are put
// in place together or not at all, raster first, never written through a
// link. A third file goes with them: the QGIS style PATH without its ending
// .qml, which QGIS loads as the layer's own style, so that its legend lists
// the classes alone, by name, where it would list every value of 0 to 15.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "landcover/land_cover_classes.h"
#include "shared/shared_state.h"

namespace veldan {

// The stored value of a code: codes 0 to highestClassCode as themselves,
// missing data and codes beyond them as nodata.
inline constexpr std::uint8_t geoTiffNodata = missingDataValue;
std::uint8_t geoTiffValue(LandCoverClass code);

struct ClassGeoTiff {
    int width = 0;
    int height = 0;
    double geoTransform[6] = {0, 1, 0, 0, 0, -1};  // GDAL's: x0, dx, 0, y0, 0, -dy of the top-left corner
    std::string crs;                               // in the file's own keys: an EPSG code, a PROJ string or WKT
    std::string sideCrs;                           // WKT of the whole co-ordinate system for the side file; empty: crs
    int blockSide = 256;                           // a multiple of 16
    bool cloudOptimized = false;
    // Four bits a cell, so that the TIFF's own colour map has the 16 entries
    // alone; otherwise a byte, whose colour map has 256 (the 16, then black),
    // which the cloud-optimized copy and its mode overviews read and write in
    // about 60 % of the time.
    bool fourBits = true;
    // GDAL's threads for compressing blocks and for the overviews of the
    // cloud-optimized copy; the file is the same on any number.
    int threads = 1;
};

// Fills rows first to first + count - 1 (from 0, north first) of the raster,
// count * width values row by row; false stops the writing with its error.
using ClassRows = std::function<bool(int first, int count, std::vector<std::uint8_t>& values, std::string& error)>;

// How far a write is: strips of blockSide rows, then for a cloud-optimized
// file the copy into its layout (overviews first) in percent.
struct GeoTiffProgress {
    int strips = 0;
    int stripsDone = 0;
    int layoutPercent = -1;  // -1 until the copy starts
};
// Told after each strip and each step of the copy; false stops the write.
using GeoTiffProgressFn = std::function<bool(const GeoTiffProgress&)>;

// Streams the strips to a temporary file beside path, so that memory holds
// one strip and GDAL's block cache whatever the size; a cloud-optimized file
// is copied from that temporary into its own. On failure, or when progress
// stops it, path and its side file are as they were and error says why,
// naming the file.
bool writeClassGeoTiff(const std::filesystem::path& path, const ClassGeoTiff& layout, const ClassRows& rows,
                       const GeoTiffProgressFn& progress, std::string& error);

// The style file's name and text: the classes in the legend's order, each
// with its stored value, colour and standard name.
std::filesystem::path geoTiffStylePath(const std::filesystem::path& path);
std::string geoTiffStyleFile();

// The side file's text: the colour table and names of the codes, and the
// whole co-ordinate system when there is one beyond the file's keys.
std::string geoTiffSideFile(const ClassGeoTiff& layout);

}  // namespace veldan

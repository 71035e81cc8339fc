// GeoTIFF files of the viewer's class codes: 16 bits a cell, tiled and
// compressed, the class table's colours as the colour table and its names
// as category names, missing data as nodata. A file is put in place whole
// or not at all, never written through a link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shared/shared_state.h"

namespace veldan {

// The stored value of a code: a negative code (missing data) is nodata.
inline constexpr std::uint16_t geoTiffNodata = 65535;
std::uint16_t geoTiffValue(LandCoverClass code);

struct ClassGeoTiff {
    int width = 0;
    int height = 0;
    double geoTransform[6] = {0, 1, 0, 0, 0, -1};  // GDAL's: x0, dx, 0, y0, 0, -dy of the top-left corner
    std::string crs;                               // a PROJ string or WKT
    int blockSide = 256;                           // a multiple of 16
};

// Fills rows first to first + count - 1 (from 0, north first) of the raster,
// count * width values row by row; false stops the writing with its error.
using ClassRows = std::function<bool(int first, int count, std::vector<std::uint16_t>& values, std::string& error)>;

// Asks rows in strips of blockSide rows; the file is made in memory (a few
// MB for the demo box) before it is put in place. The category names go to the side
// file PATH.aux.xml, where GDAL and the GIS programs built on it read them.
bool writeClassGeoTiff(const std::filesystem::path& path, const ClassGeoTiff& layout, const ClassRows& rows,
                       std::string& error);

}  // namespace veldan

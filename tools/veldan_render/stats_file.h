// The class areas of a map as a table for other programs (--stats): the
// classes by the standard names and values the GeoTIFFs give them, so that
// the two join on either, missing data as the GeoTIFFs' nodata value; each
// row also carries the map it belongs to: its centre, lengths and cell size.
// The screen keeps the viewer's own texts.
#pragma once

#include <string>
#include <vector>

#include "map/map.h"

namespace veldan {

// A CSV of a header line and one line a class, or a JSON array of one
// object a class, in the order of classAreas.
std::string statsCsv(const ViewGeometry& view, const std::vector<ClassArea>& areas);
std::string statsJson(const ViewGeometry& view, const std::vector<ClassArea>& areas);

}  // namespace veldan

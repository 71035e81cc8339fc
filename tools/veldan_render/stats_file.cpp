#include "veldan_render/stats_file.h"

#include <cstdio>

#include "geo/sphere.h"
#include "landcover/land_cover_classes.h"

namespace veldan {

namespace {

struct Row {
    LandCoverClass value;
    std::string name;
};

// A code the class table does not know keeps its code and has no name.
Row rowOf(const ClassArea& area) {
    const LandCoverClassInfo* info = classInfo(area.code);
    return {area.code < 0 ? missingDataValue : area.code, info ? info->standardName : ""};
}

// The map's facts, the same on every row: the centre in degrees, the side
// the map was asked for, the raster's width and height and one cell's, in km.
struct MapFacts {
    std::string centreLon, centreLat, lengthKm, widthKm, heightKm, cellWidthKm, cellHeightKm;
};

MapFacts factsOf(const ViewGeometry& view) {
    const double cellHeight = view.latStep * kmPerDegree;
    return {formattedNumber("%.10g", view.centreLon),
            formattedNumber("%.10g", view.centreLat),
            std::to_string(view.displayLength),
            formattedNumber("%.3f", view.rasterSize * view.kmPerPixel),
            formattedNumber("%.3f", view.rasterSize * cellHeight),
            formattedNumber("%.6f", view.kmPerPixel),
            formattedNumber("%.6f", cellHeight)};
}

}  // namespace

std::string statsCsv(const ViewGeometry& view, const std::vector<ClassArea>& areas) {
    const MapFacts m = factsOf(view);
    const std::string facts = ',' + m.centreLon + ',' + m.centreLat + ',' + m.lengthKm + ',' + m.widthKm + ',' +
                              m.heightKm + ',' + m.cellWidthKm + ',' + m.cellHeightKm + '\n';
    std::string text =
        "code,name,cells,km2,percent,centre_lon,centre_lat,length_km,width_km,height_km,cell_width_km,"
        "cell_height_km\n";
    for (const ClassArea& a : areas) {
        const Row row = rowOf(a);
        text += std::to_string(row.value) + ',' + csvField(row.name) + ',' + std::to_string(a.cells) + ',' +
                formattedNumber("%.3f", a.km2) + ',' + formattedNumber("%.4f", a.percent) + facts;
    }
    return text;
}

std::string statsJson(const ViewGeometry& view, const std::vector<ClassArea>& areas) {
    const MapFacts m = factsOf(view);
    const std::string facts = ", \"centre_lon\": " + m.centreLon + ", \"centre_lat\": " + m.centreLat +
                              ", \"length_km\": " + m.lengthKm + ", \"width_km\": " + m.widthKm +
                              ", \"height_km\": " + m.heightKm + ", \"cell_width_km\": " + m.cellWidthKm +
                              ", \"cell_height_km\": " + m.cellHeightKm + '}';
    std::string text = "[\n";
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const ClassArea& a = areas[i];
        const Row row = rowOf(a);
        text += "  {\"code\": " + std::to_string(row.value) + ", \"name\": " + jsonString(row.name) +
                ", \"cells\": " + std::to_string(a.cells) + ", \"km2\": " + formattedNumber("%.3f", a.km2) +
                ", \"percent\": " + formattedNumber("%.4f", a.percent) + facts + (i + 1 < areas.size() ? ",\n" : "\n");
    }
    return text + "]\n";
}

}  // namespace veldan

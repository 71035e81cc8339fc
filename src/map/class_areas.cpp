// A map's rows are great circles that cross the centre meridian at right
// angles, one cell high there; the cells of a row lie one cell apart along
// it. Two such circles draw together as cos(x / R) at x km from the meridian,
// so a cell's true area is its height there times R (sin(b / R) - sin(a / R))
// for a column spanning a to b km from the meridian.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "geo/sphere.h"
#include "landcover/land_cover_classes.h"
#include "map/map.h"

namespace veldan {

namespace {

constexpr double earthRadiusKm = kmPerDegree * 180.0 / pi;

std::string tableName(const LandCoverClassInfo& info) {
    if (info.code == missingDataCode) return "Missing data";
    return info.name ? info.name : "";
}

}  // namespace

std::string formattedNumber(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Quotes for a CSV field that holds a comma or a quote.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

double cellAreaKm2(const ViewGeometry& view, int column) {
    const double width = view.kmPerPixel;
    const double height = view.latStep * kmPerDegree;
    const double west = (column - 1) * width - mapAcrossKm(view) / 2.0;
    return height * earthRadiusKm * (std::sin((west + width) / earthRadiusKm) - std::sin(west / earthRadiusKm));
}

std::vector<ClassArea> classAreas(const ViewGeometry& view, const MapRaster& raster) {
    const int n = view.rasterSize < raster.capacity ? view.rasterSize : raster.capacity;
    const int columns = std::min(mapColumns(view), raster.capacity);
    std::vector<double> columnArea(static_cast<std::size_t>(columns > 0 ? columns : 0));
    for (int column = 1; column <= columns; ++column)
        columnArea[static_cast<std::size_t>(column - 1)] = cellAreaKm2(view, column);

    std::map<LandCoverClass, ClassArea> byCode;
    double total = 0.0;
    for (int row = 1; row <= n; ++row) {
        for (int column = 1; column <= columns; ++column) {
            LandCoverClass code = raster.at(row, column);
            if (code < 0) code = missingDataCode;
            ClassArea& area = byCode[code];
            ++area.cells;
            area.km2 += columnArea[static_cast<std::size_t>(column - 1)];
        }
    }
    for (const auto& [code, area] : byCode) total += area.km2;

    std::vector<ClassArea> table;
    const auto add = [&](LandCoverClass code, std::string name) {
        ClassArea area = byCode[code];
        area.code = code;
        area.name = std::move(name);
        area.percent = total > 0.0 ? 100.0 * area.km2 / total : 0.0;
        table.push_back(area);
        byCode.erase(code);
    };
    for (const LandCoverClassInfo& info : landCoverClasses) add(info.code, tableName(info));
    while (!byCode.empty()) add(byCode.begin()->first, "");
    return table;
}

std::string classAreasCsv(const std::vector<ClassArea>& areas) {
    std::string text = "code,name,cells,km2,percent\n";
    for (const ClassArea& a : areas)
        text += std::to_string(a.code) + ',' + csvField(a.name) + ',' + std::to_string(a.cells) + ',' +
                formattedNumber("%.3f", a.km2) + ',' + formattedNumber("%.4f", a.percent) + '\n';
    return text;
}

std::string classAreasJson(const std::vector<ClassArea>& areas) {
    std::string text = "[\n";
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const ClassArea& a = areas[i];
        text += "  {\"code\": " + std::to_string(a.code) + ", \"name\": " + jsonString(a.name) +
                ", \"cells\": " + std::to_string(a.cells) + ", \"km2\": " + formattedNumber("%.3f", a.km2) +
                ", \"percent\": " + formattedNumber("%.4f", a.percent) + '}' + (i + 1 < areas.size() ? ",\n" : "\n");
    }
    return text + "]\n";
}

}  // namespace veldan

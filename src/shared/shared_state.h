// The state that the steps of the viewer hand on to one another. Plain data:
// the main flow owns one of each for the whole run, a test makes its own.
//
// Numbering: rows, columns and profile samples count from 1, as the formulas
// that use them do; the accessors below hide the 0-based storage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace veldan {

// A land-cover class code; the codes and what each means are the table of
// landcover/land_cover_classes.h.
using LandCoverClass = std::int32_t;

// The viewer refuses a window below the smallest size and draws on one at
// least the working size.
inline constexpr int smallestScreenWidth = 776;
inline constexpr int smallestScreenHeight = 576;
inline constexpr int workingScreenWidth = 800;
inline constexpr int workingScreenHeight = 600;

// How the screen is laid out around the map: the classic one (N of 400 or
// 550 by the screen width, the legend at the right edge) or the large one (N
// as large as the drawing area allows, legend and scale bar beside the map,
// the extent captioned under it).
enum class MapLayout : std::uint8_t { classic, large };

// The large layout's raster sizes.
inline constexpr int smallestLargeRaster = 400;
inline constexpr int largestLargeRaster = 4000;

// Angles in double degrees, East and North positive; positions in pixels.
struct ViewGeometry {
    MapLayout layout = MapLayout::classic;
    // The large layout's N when it is given (veldan-render --raster); 0 for
    // as many cells as the screen holds.
    std::int16_t requestedRaster = 0;
    // The large layout's place labels (the classic layout has none).
    bool placeNames = false;
    std::int16_t screenWidth = 0;
    std::int16_t screenHeight = 0;
    double centreLon = 0.0;
    double centreLat = 0.0;
    std::int32_t displayLength = 20;  // km, 20 to 3000
    double northEdge = 0.0;
    double southEdge = 0.0;
    double latStep = 0.0;  // degrees per raster row
    double southWestLon = 0.0;
    double southWestLat = 0.0;
    double northWestLon = 0.0;
    double northWestLat = 0.0;
    double southEastLon = 0.0;
    double northEastLon = 0.0;
    std::int16_t rasterSize = 0;  // N: 400 or 550 in the classic layout, up to 4000 in the large
    // The large map as a rectangle that fills the screen beside its legend
    // (the desktop start; veldan-render --raster WxH): rasterSize is then its
    // rows, rasterColumns its columns, and the length spans the shorter side,
    // cut down where the longer one would pass longestMapSideKm.
    bool fillScreen = false;
    std::int16_t requestedColumns = 0;  // with requestedRaster as rows; 0: as many as the screen holds
    std::int16_t rasterColumns = 0;     // 0: as many as rasterSize, a square map
    double kmPerPixel = 0.0;
    std::int16_t mapOriginX = 0;
    std::int16_t mapOriginY = 0;
};

// The map's columns: rasterSize for a square map.
inline int mapColumns(const ViewGeometry& view) {
    return view.rasterColumns > 0 ? view.rasterColumns : view.rasterSize;
}
// The map's extent from west to east and from north to south in km: the
// entered length for a square map; a rectangle's shorter side is that length.
inline double mapAcrossKm(const ViewGeometry& view) {
    const int columns = mapColumns(view);
    const int rows = view.rasterSize;
    return columns <= rows ? view.displayLength : static_cast<double>(view.displayLength) * columns / rows;
}
inline double mapDownKm(const ViewGeometry& view) {
    const int columns = mapColumns(view);
    const int rows = view.rasterSize;
    return rows <= columns ? view.displayLength : static_cast<double>(view.displayLength) * rows / columns;
}

// No side of a map spans more than the longest length the dialog takes, so
// that a rectangle's rows stay well within the longest profile sampled
// (landcover/profile.cpp) and its columns never reach round a pole.
inline constexpr std::int32_t longestMapSideKm = 3000;

// The longest length of a map of rows by columns cells: its longer side then
// spans at most longestMapSideKm; a square takes the whole of it.
inline std::int32_t longestLengthFor(int rows, int columns) {
    const int shorter = rows < columns ? rows : columns;
    const int longer = rows < columns ? columns : rows;
    if (shorter <= 0) return longestMapSideKm;
    return static_cast<std::int32_t>(std::int64_t{longestMapSideKm} * shorter / longer);
}
// The same for the map the view holds (a completed view).
inline std::int32_t longestLengthFor(const ViewGeometry& view) {
    return longestLengthFor(view.rasterSize, mapColumns(view));
}

// Row 1 is the north edge, column 1 the west end of a row. Stored rows are
// capacity cells apart: 550 until a larger map needs more.
struct MapRaster {
    static constexpr int classicCapacity = 550;
    int capacity = classicCapacity;
    std::vector<LandCoverClass> cells = std::vector<LandCoverClass>(std::size_t{classicCapacity} * classicCapacity);

    // Room for n rows of n cells; a raster that grows for it starts empty.
    void fit(int n) {
        if (n <= capacity) return;
        // The cells first: without the memory for them, the raster stays as it was.
        cells.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0);
        capacity = n;
    }
    LandCoverClass& at(int row, int column) { return cells[index(row, column)]; }
    LandCoverClass at(int row, int column) const { return cells[index(row, column)]; }

private:
    std::size_t index(int row, int column) const {
        return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(capacity) +
               static_cast<std::size_t>(column - 1);
    }
};

// Sample k (from 1) lies k - 1 steps from the first point of the profile.
struct ProfileBuffer {
    static constexpr int capacity = 31000;
    std::array<LandCoverClass, capacity> samples{};
    std::int32_t count = 0;

    // Sine and cosine of each sample's distance from the first point (index
    // k - 1) for the step they were worked out for: every row of a map has
    // the same step, so they are worked out once a map.
    double arcStep = 0.0;
    std::vector<double> arcSines, arcCosines;

    LandCoverClass& sample(int k) { return samples[k - 1]; }
    LandCoverClass sample(int k) const { return samples[k - 1]; }
};

}  // namespace veldan

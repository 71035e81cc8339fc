// The large layout: the map as large as the screen allows, the legend and
// the scale bar in a column right of it, the extent captioned under it. The
// frame, the graticule and the cells are drawn as in the classic layout, at
// the new origin and size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "geo/coordinates.h"
#include "landcover/land_cover_classes.h"
#include "landcover/map_reads.h"
#include "landcover/profile.h"
#include "landcover/tile_format.h"
#include "map/fonts.h"
#include "map/map.h"
#include "map/place_labels.h"

namespace veldan {

namespace {

constexpr Colour black = 0x000000;

constexpr int originX = 80;
constexpr int originY = 65;
// Under the map: the bottom ticks and labels, then the caption's lines (as
// many as extentCaption makes at most) and a margin.
constexpr int captionGap = 30;
constexpr int captionLineSpacing = 18;
constexpr int captionLines = largeCaptionLines;
constexpr int captionBottomMargin = 16;
constexpr int belowMap = captionGap + captionLines * captionLineSpacing + captionBottomMargin;
// The legend's column starts this far right of the map and is at most this
// wide, with this margin to the window's right edge.
constexpr int columnGap = 45;
constexpr int columnWidth = 250;
constexpr int rightMargin = 25;
constexpr int smallestRightMargin = 6;
// A legend row: its box, its name and, under the name, its share.
constexpr int legendHeadingGap = 30;
constexpr int rowSpacing = 40;
constexpr int boxSide = 20;
constexpr int nameIndent = 30;
constexpr int shareOffset = 18;
// The scale bar: caption, then the bar with its end marks.
constexpr int scaleGap = 20;
constexpr int scaleBarOffset = 30;
constexpr int scaleMark = 5;
// Below the cursor panel's band when the screen is high enough.
constexpr int panelBandEnd = panelBand(originY, MapLayout::large).bottom;
constexpr int bottomMargin = 10;

// Rows closer than this would put a share on the next row's name.
constexpr int closestRowSpacing = 34;

// The large legend's rows: the legend's own, then each named class that has
// none (coastal inland water, painted in the town's colour), so that every
// class's area stands under its own name.
constexpr int largeLegendRowCount = [] {
    int rows = legendRowCount;
    for (const LandCoverClassInfo& info : landCoverClasses) rows += info.legendRow == 0 && info.name ? 1 : 0;
    return rows;
}();

// Row r from 1 of the large legend.
const LandCoverClassInfo& largeLegendClass(int r) {
    if (r <= legendRowCount) return legendClass(r);
    int extra = legendRowCount;
    for (const LandCoverClassInfo& info : landCoverClasses)
        if (info.legendRow == 0 && info.name && ++extra == r) return info;
    return landCoverClasses[0];  // never reached for a row in range
}

const char* largeLegendText(const LandCoverClassInfo& info) { return info.legendText ? info.legendText : info.name; }

int legendRowsHeight(int spacing) { return legendHeadingGap + largeLegendRowCount * spacing - 4; }
int columnHeight(int spacing) { return legendRowsHeight(spacing) + scaleGap + scaleBarOffset + scaleMark; }

std::string shareText(double percent, double km2) {
    char text[64];
    if (km2 >= 1000.0)
        std::snprintf(text, sizeof text, "%.1f %%  %.0f km\xB2", percent, km2);
    else
        std::snprintf(text, sizeof text, "%.1f %%  %.1f km\xB2", percent, km2);
    return text;
}

// The tiles the map's rows read whose files are not there, by name, each
// once: the reader's own answer for the map just read.
std::vector<std::string> missingTiles(const ViewGeometry& view, char driveLetter) {
    (void)view;
    std::vector<std::string> missing;
    for (const TileKey& key : missingTilesOfLastMap(driveLetter))
        missing.push_back(tileName(key.westEdge, key.southEdge));
    return missing;
}

// The share of each row of the large legend.
std::vector<ClassArea> legendShares(const ViewGeometry& view, const MapRaster& raster) {
    std::vector<ClassArea> rows(static_cast<std::size_t>(largeLegendRowCount));
    for (const ClassArea& area : classAreas(view, raster))
        for (int r = 1; r <= largeLegendRowCount; ++r)
            if (classInfo(area.code) == &largeLegendClass(r)) rows[static_cast<std::size_t>(r - 1)] = area;
    return rows;
}

void drawLegendColumn(Platform& platform, const ViewGeometry& view, const MapRaster& raster, const LargeLayout& l) {
    const int x = l.legend.x1;
    platform.selectFont(textFontOptions);
    platform.setDrawColour(black);
    platform.moveTo(x, l.legend.y1);
    platform.drawText("Morphological information");
    const std::vector<ClassArea> shares = legendShares(view, raster);
    for (int r = 1; r <= largeLegendRowCount; ++r) {
        const LandCoverClassInfo& row = largeLegendClass(r);
        const int y = l.legend.y1 + legendHeadingGap + (r - 1) * l.legendRowSpacing;
        platform.setDrawColour(row.colour);
        platform.drawRectangle(rectangleFilled, x + 2, y + 2, x + boxSide - 2, y + boxSide - 2);
        platform.setDrawColour(black);
        platform.drawRectangle(rectangleOutline, x, y, x + boxSide, y + boxSide);
        platform.moveTo(x + nameIndent, y);
        platform.drawText(largeLegendText(row));
        const ClassArea& share = shares[static_cast<std::size_t>(r - 1)];
        platform.moveTo(x + nameIndent, y + shareOffset);
        platform.drawText(shareText(share.percent, share.km2));
    }
}

void drawScaleColumn(Platform& platform, const ViewGeometry& view, const LargeLayout& l) {
    const PixelBox& box = l.scaleBar;
    const int n = std::min<int>(view.rasterSize, mapColumns(view));  // the length's cells
    const int room = box.x2 - box.x1 - 10;
    const std::int32_t raw = static_cast<std::int32_t>(static_cast<double>(view.displayLength) * room / n);
    const std::int32_t km = std::max<std::int32_t>(1, scaleLength(raw));
    const int length = static_cast<int>(std::lround(n * (static_cast<double>(km) / view.displayLength)));
    const int centre = (box.x1 + box.x2) / 2;
    platform.setDrawColour(black);
    const std::string caption = "Scale for " + std::to_string(km) + " km";
    platform.moveTo(centre - platform.textWidth(caption) / 2, box.y1);
    platform.drawText(caption);
    const int left = centre - length / 2;
    const int right = left + length;
    const int barY = box.y1 + scaleBarOffset;
    platform.moveTo(left, barY);
    platform.lineTo(right, barY);
    platform.moveTo(right, barY - scaleMark);
    platform.lineTo(right, barY + scaleMark);
    platform.moveTo(left, barY + scaleMark);
    platform.lineTo(left, barY - scaleMark);
}

}  // namespace

std::string kmText(double km) {
    char text[32];
    if (km >= 10.0)
        std::snprintf(text, sizeof text, "%.1f km", km);
    else if (km >= 1.0)
        std::snprintf(text, sizeof text, "%.2f km", km);
    else
        std::snprintf(text, sizeof text, "%.0f m", km * 1000.0);
    return text;
}

namespace {

// The boxes around a map of rows by columns cells.
LargeLayout layOut(int screenWidth, int screenHeight, int rows, int columns) {
    LargeLayout l;
    l.rasterSize = rows;
    l.columns = columns;
    l.originX = originX;
    l.originY = originY;
    l.frame = {originX - 55, originY - 23, originX + columns + 25, originY + rows + 22};
    l.caption = {originX - 55, originY + rows + captionGap, originX + columns + 25,
                 originY + rows + captionGap + captionLines * captionLineSpacing - 1};
    const int columnX = originX + columns + columnGap;
    const int columnRight = std::min(columnX + columnWidth, screenWidth - smallestRightMargin);
    // Under the cursor panel's band, with the rows drawn closer if need be,
    // where the screen is high enough; else from the map's top, where the
    // panel covers a few rows while it shows, as it does the classic legend.
    const int belowPanel = panelBandEnd + 1;
    const int room = screenHeight - bottomMargin - belowPanel - columnHeight(0);
    const int spacing = std::min(rowSpacing, room / largeLegendRowCount);
    const int top = spacing >= closestRowSpacing ? belowPanel : originY;
    l.legendRowSpacing = spacing >= closestRowSpacing ? spacing : rowSpacing;
    l.legend = {columnX, top, columnRight, top + legendRowsHeight(l.legendRowSpacing)};
    l.scaleBar = {columnX, l.legend.y2 + scaleGap, columnRight, l.legend.y2 + scaleGap + scaleBarOffset + scaleMark};
    return l;
}

int rowsBy(int screenHeight) { return screenHeight - originY - belowMap; }
int columnsBy(int screenWidth) { return screenWidth - rightMargin - columnWidth - columnGap - originX; }

}  // namespace

LargeLayout largeLayout(int screenWidth, int screenHeight, int requestedRaster) {
    int n = requestedRaster;
    if (n <= 0) n = std::min(rowsBy(screenHeight), columnsBy(screenWidth));
    n = std::clamp(n, smallestLargeRaster, largestLargeRaster);
    return layOut(screenWidth, screenHeight, n, n);
}

LargeLayout largeRectangle(int screenWidth, int screenHeight, int requestedRows, int requestedColumns) {
    const int rows = requestedRows > 0 ? requestedRows : rowsBy(screenHeight);
    const int columns = requestedColumns > 0 ? requestedColumns : columnsBy(screenWidth);
    return layOut(screenWidth, screenHeight, std::clamp(rows, smallestLargeRaster, largestLargeRaster),
                  std::clamp(columns, smallestLargeRaster, largestLargeRaster));
}

LargeLayout largeLayout(const ViewGeometry& view) {
    if (view.fillScreen)
        return largeRectangle(view.screenWidth, view.screenHeight, view.requestedRaster, view.requestedColumns);
    return largeLayout(view.screenWidth, view.screenHeight, view.requestedRaster);
}

void largeScreenFor(int n, int& width, int& height) { largeScreenFor(n, n, width, height); }

void largeScreenFor(int rows, int columns, int& width, int& height) {
    width = originX + columns + columnGap + columnWidth + rightMargin;
    height = std::max(originY + rows + belowMap, originY + columnHeight(rowSpacing) + bottomMargin);
}

void chooseLargeRasterSize(ViewGeometry& view) {
    const LargeLayout l = largeLayout(view);
    view.rasterSize = static_cast<std::int16_t>(l.rasterSize);
    view.rasterColumns = static_cast<std::int16_t>(view.fillScreen ? l.columns : 0);
    view.mapOriginX = static_cast<std::int16_t>(l.originX);
    view.mapOriginY = static_cast<std::int16_t>(l.originY);
    // Every way to a length (the dialogs, the wheel, Back to a map of another
    // window, a resize, the last run's map, veldan-render) comes through here.
    if (view.fillScreen) view.displayLength = std::min(view.displayLength, longestLengthFor(l.rasterSize, l.columns));
    view.kmPerPixel = static_cast<double>(view.displayLength) / std::min(l.rasterSize, l.columns);
}

std::string lengthLimitNote(const ViewGeometry& view) {
    const std::int32_t longest = longestLengthFor(view);
    if (!view.fillScreen || longest >= longestMapSideKm || view.displayLength < longest) return {};
    return "   (no side over " + std::to_string(longestMapSideKm) + " km)";
}

std::vector<std::string> extentCaption(Platform& platform, const ViewGeometry& view, const MapRaster& raster,
                                       char driveLetter) {
    std::vector<std::string> lines;
    const std::string centre = "Centre " + formatDegreesMinutesSeconds(view.centreLon, 'E', 'W') + "  " +
                               formatDegreesMinutesSeconds(view.centreLat, 'N', 'S');
    if (mapColumns(view) == view.rasterSize)
        lines.push_back(centre + "   length " + std::to_string(view.displayLength) + " km   cell " +
                        kmText(view.kmPerPixel));
    else
        lines.push_back(centre + "   across " + std::to_string(std::lround(mapAcrossKm(view))) + " km, down " +
                        std::to_string(std::lround(mapDownKm(view))) + " km   cell " + kmText(view.kmPerPixel));
    const LargeLayout l = largeLayout(view);
    const int width = l.caption.x2 - l.caption.x1;
    // After the extent where it fits, else after the next line or on its own,
    // so that the caption keeps its three lines at most.
    const std::string note = lengthLimitNote(view);
    bool noteTaken = note.empty();
    if (!noteTaken && platform.textWidth(lines.front() + note) <= width) {
        lines.front() += note;
        noteTaken = true;
    }

    const std::vector<ClassArea> areas = classAreas(view, raster);
    const ClassArea& missing = areas.front();  // the class table starts with missing data
    if (missing.cells == 0) {
        if (!noteTaken) lines.push_back(note.substr(note.find_first_not_of(' ')));
        return lines;
    }
    char amount[96];
    std::snprintf(amount, sizeof amount, "No data on %.1f %% of the map (%.0f km\xB2)", missing.percent, missing.km2);
    lines.emplace_back(amount);
    if (!noteTaken) lines.back() += note;

    const std::vector<std::string> tiles = missingTiles(view, driveLetter);
    if (tiles.empty()) return lines;
    // As many names as the caption's width holds, then how many more.
    std::string line = tiles.size() == 1 ? "Tile missing: " : "Tiles missing: ";
    std::size_t shown = 0;
    for (; shown < tiles.size(); ++shown) {
        const std::string next = line + (shown ? ", " : "") + tiles[shown];
        const std::size_t left = tiles.size() - shown - 1;
        const std::string tail = left ? " and " + std::to_string(left) + " more" : "";
        if (shown > 0 && platform.textWidth(next + tail) > width) break;
        line = next;
    }
    if (shown < tiles.size()) line += " and " + std::to_string(tiles.size() - shown) + " more";
    lines.push_back(line);
    return lines;
}

void paintLargeMap(Platform& platform, const ViewGeometry& view, const MapRaster& raster, char driveLetter) {
    const LargeLayout l = largeLayout(view);
    drawLegendColumn(platform, view, raster, l);
    drawScaleColumn(platform, view, l);
    paintRaster(platform, view, raster);
    if (view.placeNames) drawPlaceLabels(platform, view);
    platform.selectFont(textFontOptions);
    platform.setDrawColour(black);
    int y = l.caption.y1;
    for (const std::string& line : extentCaption(platform, view, raster, driveLetter)) {
        platform.moveTo(l.caption.x1, y);
        platform.drawText(line);
        y += captionLineSpacing;
    }
}

ScreenRegion savedBitmapRegion(const ViewGeometry& view) {
    if (view.layout != MapLayout::large) return savedBitmapRegion(view.screenWidth, view.screenHeight);
    const LargeLayout l = largeLayout(view);
    const int right = std::max({view.screenWidth - 25, l.legend.x2, l.scaleBar.x2});
    const int bottom = std::max(l.caption.y2, l.scaleBar.y2) + 5;
    return {1, 1, std::min(right, view.screenWidth - 1), std::min(bottom, view.screenHeight - 1)};
}

}  // namespace veldan

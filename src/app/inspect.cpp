#include "app/inspect.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/measure.h"
#include "geo/coordinates.h"
#include "geo/destination.h"
#include "landcover/land_cover_classes.h"
#include "map/fonts.h"
#include "map/map.h"
#include "places/gazetteer.h"

namespace veldan {

namespace {

constexpr Colour panelFill = 0xFF0000;     // blue
constexpr Colour panelOutline = 0x00FFFF;  // yellow, also the texts

// The labels start this far right of the map, their values this far right
// of the labels.
constexpr int labelIndent = 35;
constexpr int valueColumn = 90;

// The large layout's third line: where the pointer lies from the nearest
// place, cut to the panel's width.
void drawNearestPlace(Platform& platform, const InfoPanel& panel, int textX, int valueX, int y, double lon,
                      double lat) {
    std::string near = ": " + latin1Spelling(nearestPlaceText(Gazetteer::builtIn(), lon, lat));
    const int room = panel.x2 - 3 - (textX + valueX);
    while (near.size() > 2 && platform.textWidth(near) > room) {
        near.pop_back();
        while (near.size() > 2 && near.back() == ' ') near.pop_back();
        if (platform.textWidth(near + "...") <= room) {
            near += "...";
            break;
        }
    }
    platform.moveTo(textX, y);
    platform.drawText("Near");
    platform.moveTo(textX + valueX, y);
    platform.drawText(near);
}

void drawPanel(Platform& platform, const ViewGeometry& view, const MapRaster& raster, const InfoPanel& panel, int x,
               int y) {
    const int x0 = view.mapOriginX;
    const int y0 = view.mapOriginY;

    // The fill covers whatever an earlier event drew.
    platform.setDrawColour(panelFill);
    platform.drawRectangle(rectangleFilled, panel.x1, panel.y1, panel.x2, panel.y2);
    platform.setDrawColour(panelOutline);
    platform.drawRectangle(rectangleOutline, panel.x1, panel.y1, panel.x2, panel.y2);

    double lon = 0.0;
    double lat = 0.0;
    pointerPosition(view, x, y, lon, lat);

    const int textX = x0 + mapColumns(view) + labelIndent;
    const PanelBand band = panelBand(y0, view.layout);
    const int firstY = panelLineY(band, 1);
    platform.moveTo(textX, firstY);
    platform.drawText("Co-ordinates");
    platform.moveTo(textX + valueColumn, firstY);
    platform.drawText(": " + formatCoordinates(lon, lat));

    const int secondY = panelLineY(band, 2);
    platform.moveTo(textX, secondY);
    platform.drawText("Morphology");
    platform.moveTo(textX + valueColumn, secondY);
    platform.drawText(": ");
    const char* name = className(raster.at(y - y0 + 1, x - x0 + 1));
    if (name) platform.drawText(name);
    if (view.layout == MapLayout::large)
        drawNearestPlace(platform, panel, textX, valueColumn, panelLineY(band, 3), lon, lat);
}

// The widest text in the value column: each place of the co-ordinate text
// takes its widest possible character (texts are drawn without kerning, so
// widths add up), or the longest class name.
int widestPanelText(Platform& platform) {
    std::string coordinates = formatCoordinates(0.0, 0.0);
    const auto wider = [&platform](char a, char b) {
        return platform.textWidth(std::string(1, b)) > platform.textWidth(std::string(1, a)) ? b : a;
    };
    for (const CoordinateField& field : coordinateFields()) {
        const char* choices = coordinateFieldCharacters(field.kind);
        char best = choices[0];
        for (const char* c = choices; *c; ++c) best = wider(best, *c);
        for (std::size_t i = 0; i < field.width; ++i) coordinates[field.first + i] = best;
    }
    int width = platform.textWidth(": " + coordinates);
    for (const LandCoverClassInfo& info : landCoverClasses)
        if (info.name) width = std::max(width, platform.textWidth(std::string(": ") + info.name));
    return width;
}

// Where no map lies under a map being dragged.
constexpr Colour dragBackground = 0xC0C0C0;

// The map's cells as if moved by (dx, dy), inside the map's own rectangle,
// so that the map follows the pointer while the button is held.
void paintShifted(Platform& platform, const ViewGeometry& view, const MapRaster& raster, int dx, int dy) {
    const int rows = std::min<int>(view.rasterSize, raster.capacity);
    const int columns = std::min(mapColumns(view), raster.capacity);
    std::vector<Colour> cells(static_cast<std::size_t>(columns > 0 ? columns : 0));
    const Colour drawn = platform.setDrawColour(0x000000);
    for (int row = 1; row <= rows; ++row) {
        const int from = row - dy;
        Colour colour = dragBackground;
        for (int column = 1; column <= columns; ++column) {
            const int source = column - dx;
            if (from < 1 || from > rows || source < 1 || source > columns)
                colour = dragBackground;
            else  // a code without a colour keeps the one before it, as painted
                paintColour(raster.at(from, source), colour);
            cells[static_cast<std::size_t>(column - 1)] = colour;
        }
        platform.drawPixelRow(static_cast<std::int16_t>(view.mapOriginX),
                              static_cast<std::int16_t>(view.mapOriginY + row - 1), cells);
    }
    platform.setDrawColour(drawn);
}

}  // namespace

const char* className(LandCoverClass code) {
    const LandCoverClassInfo* info = classInfo(code);
    return info ? info->name : nullptr;
}

void setUpInfoPanel(Platform& platform, const ViewGeometry& view, InfoPanel& panel) {
    // The map display leaves this font selected; chosen again so that the
    // panel reads the same whatever ran before.
    platform.selectFont(textFontOptions);
    panel.x1 = static_cast<std::int16_t>(view.mapOriginX + mapColumns(view) + 30);
    panel.y1 = static_cast<std::int16_t>(panelBand(view.mapOriginY, view.layout).top);
    panel.x2 = static_cast<std::int16_t>(view.screenWidth - 60);
    panel.y2 = static_cast<std::int16_t>(panelBand(view.mapOriginY, view.layout).bottom);
    // The large layout's third line, the nearest place: the places are read
    // now rather than at the first move.
    if (view.layout == MapLayout::large) Gazetteer::builtIn();
    // Between 801 and about 960 pixels the texts would reach past the panel,
    // where neither the fill nor the restore would take them down again and
    // every event would leave a trail: the panel then reaches to their end.
    const int textEnd = view.mapOriginX + mapColumns(view) + labelIndent + valueColumn + widestPanelText(platform) + 3;
    if (textEnd > panel.x2) panel.x2 = static_cast<std::int16_t>(std::min(textEnd, view.screenWidth - 1));

    // No usable size is treated as a failed allocation: without the saved
    // area the panel could never be taken down again.
    const std::int32_t bytes = platform.imageSize(panel.x1, panel.y1, panel.x2, panel.y2);
    bool allocated = bytes > 0;
    if (allocated) {
        try {
            panel.image.assign(static_cast<std::size_t>(bytes), 0);
        } catch (const std::bad_alloc&) {
            allocated = false;
        }
    }
    if (!allocated) {
        platform.messageBox(allocationErrorText, "Error", messageOk);
        platform.stopProgram();
    }
    platform.captureImage(panel.x1, panel.y1, panel.x2, panel.y2, panel.image);
}

int pointerColumnOffset(const ViewGeometry& view, int x, double& azimuth) {
    // The column just west of xc shows the centre meridian itself; xc is
    // already one pixel east.
    const int xc = view.mapOriginX + mapColumns(view) / 2;
    if (x < xc) {
        azimuth = 270.0;
        return xc - x - 1;
    }
    azimuth = 90.0;
    return x - xc + 1;
}

void pointerPosition(const ViewGeometry& view, int x, int y, double& lon, double& lat) {
    const int y0 = view.mapOriginY;
    const int n = view.rasterSize;
    const double pointerLat = view.northEdge - (y - y0) * view.latStep;
    double azimuth = 90.0;
    const int offset = pointerColumnOffset(view, x, azimuth);
    // The cell's width: the length over the shorter side's cells.
    const double km = (static_cast<double>(view.displayLength) / std::min(n, mapColumns(view))) * offset;
    destinationPointDeg(view.centreLon, pointerLat, azimuth, km, lon, lat);
}

bool overMap(const ViewGeometry& view, int x, int y) {
    const int x0 = view.mapOriginX;
    const int y0 = view.mapOriginY;
    const int n = view.rasterSize;
    // Strict on all four sides: the first column and row count as outside.
    return x0 < x && x < x0 + mapColumns(view) && y0 < y && y < y0 + n;
}

void showPointer(Platform& platform, const ViewGeometry& view, const MapRaster& raster, const InfoPanel& panel, int x,
                 int y) {
    if (overMap(view, x, y))
        drawPanel(platform, view, raster, panel, x, y);
    else
        platform.restoreImage(panel.x1, panel.y1, panel.image, restoreReplace);
}

MapRequest inspectLoop(Platform& platform, const ViewGeometry& view, const MapRaster& raster, InfoPanel& panel) {
    setUpInfoPanel(platform, view, panel);
    // A press over the map that may become a drag; a release this close to
    // it is a click, not a new map.
    constexpr int dragThreshold = 3;
    bool pressed = false;
    bool dragging = false;  // the map drawn moved with the pointer
    std::int16_t pressX = 0;
    std::int16_t pressY = 0;
    MeasureLine measure;  // copying and measuring (app/measure.h)
    for (;;) {
        const UserInput input = platform.nextInput();
        if (const auto* point = std::get_if<PointRequest>(&input)) {
            measure.ask(platform, view, *point);
            continue;
        }
        std::optional<MapRequest> request;
        if (const auto* asked = std::get_if<MapRequest>(&input)) request = *asked;
        const MouseEvent event = request ? MouseEvent{} : std::get<MouseEvent>(input);
        if (!request && measure.handle(platform, view, event)) continue;
        const int dx = event.x - pressX;
        const int dy = event.y - pressY;
        const bool far = std::max(std::abs(dx), std::abs(dy)) >= dragThreshold;
        if (event.event == mouseMove && pressed && (event.keyState & keyLeftButton) && (dragging || far)) {
            if (!dragging) platform.restoreImage(panel.x1, panel.y1, panel.image, restoreReplace);
            dragging = true;
            paintShifted(platform, view, raster, dx, dy);
            continue;
        }
        if (event.event == mouseLeftUp) {
            const bool dragged = pressed && far;
            pressed = false;
            // Let go near the press: the map where it was.
            if (dragging && !dragged) paintShifted(platform, view, raster, 0, 0);
            dragging = false;
            if (!dragged) continue;
            request = DragRequest{pressX, pressY, event.x, event.y};
        }
        if (request) {
            // The next map, or a dialog that is cancelled, starts from the
            // map as it was drawn.
            platform.restoreImage(panel.x1, panel.y1, panel.image, restoreReplace);
            return *request;
        }
        if (event.event == mouseLeftDown) {
            pressed = overMap(view, event.x, event.y);
            pressX = event.x;
            pressY = event.y;
        }
        showPointer(platform, view, raster, panel, event.x, event.y);
    }
}

}  // namespace veldan

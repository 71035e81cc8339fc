/*
 * Turns map pixels into position and distance texts, and keeps one measure line on the screen. A
 * request in ask or a Shift press in handle leads to start, which fixes the first point; pointer
 * moves then redraw the line until a click or a release ends it. Each draw first puts back the
 * pixels saved by the one before, so under_ and its corner must match what is on the screen.
 */
#include "app/measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <variant>

#include "app/inspect.h"
#include "geo/great_circle.h"
#include "map/fonts.h"

namespace veldan {

namespace {

constexpr Colour black = 0x000000;
constexpr Colour white = 0xFFFFFF;
constexpr int textHeight = 16;
constexpr int textGap = 6;

// The pixel inside the map's cells nearest to (x, y).
void clampToMap(const ViewGeometry& view, int& x, int& y) {
    x = std::clamp(x, view.mapOriginX + 1, view.mapOriginX + mapColumns(view) - 1);
    y = std::clamp(y, view.mapOriginY + 1, view.mapOriginY + view.rasterSize - 1);
}

}  // namespace

std::string copiedPositionText(const ViewGeometry& view, int x, int y) {
    double lon = 0.0, lat = 0.0;
    pointerPosition(view, x, y, lon, lat);
    char text[48];
    std::snprintf(text, sizeof text, "%.5f, %.5f", lat, lon);
    return text;
}

std::string measureText(const ViewGeometry& view, int x1, int y1, int x2, int y2) {
    double lon1 = 0.0, lat1 = 0.0, lon2 = 0.0, lat2 = 0.0;
    pointerPosition(view, x1, y1, lon1, lat1);
    pointerPosition(view, x2, y2, lon2, lat2);
    const double km = greatCircleKm(lon1, lat1, lon2, lat2);
    const double bearing = initialBearing(lon1, lat1, lon2, lat2);
    char text[64];
    // A bearing of 359.7 rounds to 360, which fmod turns into 0; the compass point still comes
    // from the unrounded value. The format is picked before rounding, so 9.996 km reads "10.00
    // km".
    std::snprintf(text, sizeof text, km < 10.0 ? "%.2f km, bearing %.0f\xB0 (%s)" : "%.1f km, bearing %.0f\xB0 (%s)",
                  km, std::fmod(std::round(bearing), 360.0), compassPoint(bearing).c_str());
    return text;
}

void MeasureLine::ask(Platform& platform, const ViewGeometry& view, const PointRequest& request) {
    if (const auto* copy = std::get_if<CopyPositionRequest>(&request)) {
        if (overMap(view, copy->x, copy->y)) platform.copyToClipboard(copiedPositionText(view, copy->x, copy->y));
    } else if (const auto* from = std::get_if<MeasureFromRequest>(&request)) {
        if (overMap(view, from->x, from->y)) start(platform, view, from->x, from->y, false);
    }
}

bool MeasureLine::handle(Platform& platform, const ViewGeometry& view, const MouseEvent& event) {
    const bool over = overMap(view, event.x, event.y);
    switch (event.event) {
        case mouseLeftDown:
            // Tested before Shift, so a Shift click here ends the measure instead of starting
            // another. It counts beside the map too, since draw moves the end back inside.
            if (following_ && !byDrag_) {  // the click that ends "Measure from here"
                draw(platform, view, event.x, event.y);
                following_ = false;
                return true;
            }
            if (over && (event.keyState & keyShift)) {
                start(platform, view, event.x, event.y, true);
                return true;
            }
            return false;
        case mouseLeftUp:
            // A measure begun from the menu ignores releases and waits for the next press.
            if (!following_ || !byDrag_) return false;
            draw(platform, view, event.x, event.y);
            following_ = false;
            return true;
        case mouseMove:
            if (following_ && event.x >= 0) draw(platform, view, event.x, event.y);
            return false;
        default:
            return false;
    }
}

// Replaces a measure still on the screen, finished or not, and draws the new one at once with both
// ends on the start pixel.
void MeasureLine::start(Platform& platform, const ViewGeometry& view, int x, int y, bool byDrag) {
    takeDown(platform);
    following_ = true;
    byDrag_ = byDrag;
    fromX_ = x;
    fromY_ = y;
    draw(platform, view, x, y);
}

void MeasureLine::takeDown(Platform& platform) {
    // An empty under_ means there is nothing to put back, so a repeated call does nothing.
    if (under_.empty()) return;
    platform.restoreImage(underX_, underY_, under_, restoreReplace);
    under_.clear();
}

void MeasureLine::draw(Platform& platform, const ViewGeometry& view, int x, int y) {
    // The old line has to go before the capture below, or its pixels would be saved as if they
    // were map.
    takeDown(platform);
    clampToMap(view, x, y);
    platform.selectFont(textFontOptions);
    text_ = measureText(view, fromX_, fromY_, x, y);
    // The text right of the end and a little below, or left of it where the
    // map ends.
    const int width = platform.textWidth(text_);
    int textX = x + textGap;
    // With the origin at 0, 400 columns, x = 350 and a text 150 wide, 356 + 150 + 2 passes the
    // edge, so the text starts at 350 - 6 - 150 = 194. The next line stops a long text from
    // starting left of the map.
    if (textX + width + 2 >= view.mapOriginX + mapColumns(view)) textX = x - textGap - width;
    textX = std::max(textX, view.mapOriginX + 2);
    const int textY = std::clamp(y + textGap, view.mapOriginY + 2, view.mapOriginY + view.rasterSize - textHeight - 2);
    const int x1 = std::min({fromX_, x, textX - 2}) - 1, y1 = std::min({fromY_, y, textY - 1}) - 1;
    const int x2 = std::max({fromX_, x, textX + width + 1}) + 1, y2 = std::max({fromY_, y, textY + textHeight}) + 1;
    underX_ = static_cast<std::int16_t>(x1);
    underY_ = static_cast<std::int16_t>(y1);
    const std::int32_t bytes =
        platform.imageSize(underX_, underY_, static_cast<std::int16_t>(x2), static_cast<std::int16_t>(y2));
    // Without saved pixels the line could not be taken down again, so nothing is drawn; text_
    // already holds the new text.
    if (bytes <= 0) return;
    under_.assign(static_cast<std::size_t>(bytes), 0);
    platform.captureImage(underX_, underY_, static_cast<std::int16_t>(x2), static_cast<std::int16_t>(y2), under_);

    platform.setDrawColour(black);
    platform.moveTo(static_cast<std::int16_t>(fromX_), static_cast<std::int16_t>(fromY_));
    platform.lineTo(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    for (const auto& [ex, ey] : {std::pair{fromX_, fromY_}, std::pair{x, y}})
        platform.drawRectangle(rectangleFilled, static_cast<std::int16_t>(ex - 2), static_cast<std::int16_t>(ey - 2),
                               static_cast<std::int16_t>(ex + 2), static_cast<std::int16_t>(ey + 2));
    platform.setDrawColour(white);
    platform.drawRectangle(rectangleFilled, static_cast<std::int16_t>(textX - 2), static_cast<std::int16_t>(textY - 1),
                           static_cast<std::int16_t>(textX + width + 1), static_cast<std::int16_t>(textY + textHeight));
    platform.setDrawColour(black);
    platform.moveTo(static_cast<std::int16_t>(textX), static_cast<std::int16_t>(textY));
    platform.drawText(text_);
}

}  // namespace veldan

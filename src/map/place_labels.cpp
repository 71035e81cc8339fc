/*
 * Chooses which places get a label on a view's map, then draws the chosen ones. placeLabels walks
 * the gazetteer from the largest place down, turns each position into a pixel with mapPixelOf, and
 * keeps a label only if its dot and one of four text positions fit beside those already kept.
 * Earlier labels are not moved, so a larger place wins over a smaller one. drawPlaceLabels selects
 * the font before it measures, then paints the result and returns it.
 */
#include "map/place_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "geo/great_circle.h"
#include "geo/sphere.h"
#include "map/fonts.h"
#include "places/gazetteer.h"

namespace veldan {

namespace {

constexpr Colour black = 0x000000;
constexpr Colour white = 0xFFFFFF;
constexpr int dotRadius = 2;  // a 5 by 5 dot in a white ring
constexpr int textGap = 4;    // between the dot's ring and the name
// The name's height in the text font, for its box.
constexpr int labelTextHeight = 16;

constexpr double radians = pi / 180.0;

// Both corners belong to a box, so boxes that share a single pixel column or row overlap: x2 = 10
// meets x1 = 10 but not x1 = 11.
bool overlaps(const PixelBox& a, const PixelBox& b) {
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

bool inside(const PixelBox& box, const PixelBox& area) {
    return box.x1 >= area.x1 && box.x2 <= area.x2 && box.y1 >= area.y1 && box.y2 <= area.y2;
}

}  // namespace

bool mapPixelOf(const ViewGeometry& view, double lon, double lat, double& x, double& y) {
    // The remainder takes the short way round the globe: from centre 179 to longitude -179 the
    // difference is -358, which becomes 2 degrees.
    const double dLon = std::remainder(lon - view.centreLon, 360.0) * radians;
    const double phi = lat * radians;
    // The row's great circle leaves the centre meridian due east or west at
    // rowLat and passes the point alongAngle of arc from there.
    const double across = std::cos(phi) * std::cos(dLon);
    if (across <= 0.0 && std::fabs(dLon) > pi / 2) return false;
    const double along = std::asin(clampUnit(std::cos(phi) * std::sin(dLon)));
    // The row is not the point's own latitude unless it lies on the centre meridian: at latitude
    // 60 and 60 degrees east of the centre, atan2(0.866, 0.25) gives about 73.9.
    const double rowLat = std::atan2(std::sin(phi), across) / radians;
    const double km = along / radians * kmPerDegree;
    const int xc = view.mapOriginX + mapColumns(view) / 2;
    x = xc - 1 + km / view.kmPerPixel;
    y = view.mapOriginY + (view.northEdge - rowLat) / view.latStep;
    return std::isfinite(x) && std::isfinite(y);
}

std::vector<PlaceLabel> placeLabels(const ViewGeometry& view, const Gazetteer& places,
                                    const std::function<int(const std::string&)>& textWidth, int textHeight) {
    std::vector<PlaceLabel> labels;
    // Written as negated comparisons so that a NaN scale is turned away too; mapPixelOf divides by
    // both.
    if (view.rasterSize <= 0 || !(view.kmPerPixel > 0.0) || !(view.latStep > 0.0)) return labels;
    const int rows = view.rasterSize;
    const int columns = mapColumns(view);
    // The cells, less the outermost row and column, where the panel counts
    // the pointer as off the map.
    const PixelBox cells{view.mapOriginX + 1, view.mapOriginY + 1, view.mapOriginX + columns - 2,
                         view.mapOriginY + rows - 2};
    // No map reaches further from its centre than its half diagonal (on the
    // sphere a little less), taken with some margin.
    const double reach = 0.53 * std::hypot(mapAcrossKm(view), mapDownKm(view));
    for (const Place& place : places.places()) {
        if (greatCircleKm(view.centreLon, view.centreLat, place.lon, place.lat) > reach) continue;
        double fx = 0.0, fy = 0.0;
        if (!mapPixelOf(view, place.lon, place.lat, fx, fy)) continue;
        const int x = static_cast<int>(std::lround(fx)), y = static_cast<int>(std::lround(fy));
        PlaceLabel label;
        // The box covers the ring as well as the dot, 7 by 7 pixels, so the fit and overlap tests
        // below keep the ring clear too.
        label.dot = {x - dotRadius - 1, y - dotRadius - 1, x + dotRadius + 1, y + dotRadius + 1};
        if (!inside(label.dot, cells)) continue;
        // A dot is refused only if it is near in both directions: 99 across and 99 down is too
        // close, 100 across and 0 down is not.
        const bool crowded = std::any_of(labels.begin(), labels.end(), [&](const PlaceLabel& other) {
            return std::abs(other.dotX - x) < placeLabelSpacing && std::abs(other.dotY - y) < placeLabelSpacing;
        });
        if (crowded) continue;
        // Points into the gazetteer's own vector, so a label must not outlive the gazetteer.
        label.place = &place;
        label.dotX = x;
        label.dotY = y;
        label.name = latin1Spelling(place.name);
        const int width = textWidth(label.name);
        // With the dot at (200, 100), a width of 40 and a height of 16, the text spans y 92 to 107
        // beside the dot, at x 207 to 246 on the right or 154 to 193 on the left.
        const int top = y - textHeight / 2;
        // Right of the dot, else left of it, else above or below it.
        const PixelBox choices[] = {
            {label.dot.x2 + textGap, top, label.dot.x2 + textGap + width - 1, top + textHeight - 1},
            {label.dot.x1 - textGap - width + 1, top, label.dot.x1 - textGap, top + textHeight - 1},
            {x - width / 2, label.dot.y1 - textHeight, x - width / 2 + width - 1, label.dot.y1 - 1},
            {x - width / 2, label.dot.y2 + 1, x - width / 2 + width - 1, label.dot.y2 + textHeight},
        };
        bool placed = false;
        for (const PixelBox& text : choices) {
            if (!inside(text, cells)) continue;
            // The last test is needed because this dot may fall on an earlier name even where its
            // own text would be clear.
            const bool hit = std::any_of(labels.begin(), labels.end(), [&](const PlaceLabel& other) {
                return overlaps(text, other.text) || overlaps(text, other.dot) || overlaps(label.dot, other.text);
            });
            if (hit) continue;
            label.text = text;
            placed = true;
            break;
        }
        // A place with no free position leaves nothing behind, so a smaller place nearby may still
        // take the space.
        if (placed) labels.push_back(std::move(label));
    }
    return labels;
}

std::vector<PlaceLabel> drawPlaceLabels(Platform& platform, const ViewGeometry& view) {
    // Must come before placeLabels, whose callback measures names in the font then selected.
    platform.selectFont(textFontOptions);
    const std::vector<PlaceLabel> labels = placeLabels(
        view, Gazetteer::builtIn(), [&](const std::string& text) { return platform.textWidth(text); }, labelTextHeight);
    for (const PlaceLabel& label : labels) {
        // The white box goes first and the smaller black one over it, which leaves a ring one
        // pixel wide; black then stays set for the name.
        platform.setDrawColour(white);
        platform.drawRectangle(rectangleFilled, static_cast<std::int16_t>(label.dot.x1),
                               static_cast<std::int16_t>(label.dot.y1), static_cast<std::int16_t>(label.dot.x2),
                               static_cast<std::int16_t>(label.dot.y2));
        platform.setDrawColour(black);
        platform.drawRectangle(rectangleFilled, static_cast<std::int16_t>(label.dotX - dotRadius),
                               static_cast<std::int16_t>(label.dotY - dotRadius),
                               static_cast<std::int16_t>(label.dotX + dotRadius),
                               static_cast<std::int16_t>(label.dotY + dotRadius));
        platform.moveTo(static_cast<std::int16_t>(label.text.x1), static_cast<std::int16_t>(label.text.y1));
        platform.drawText(label.name);
    }
    return labels;
}

}  // namespace veldan

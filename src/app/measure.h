// Copying the position under the pointer and measuring between two points
// of the map: the inspection's Ctrl+C and right-button menu ("Copy position",
// "Measure from here") and its Shift+drag. A measure is drawn as a line with
// its great-circle distance and initial bearing at its end, and stays until
// the next map (or the next measure, which takes it down first).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

// The position of pixel (x, y) of the map as Go to reads it back to the
// same cell: "55.67610, 12.56830" (latitude, longitude).
std::string copiedPositionText(const ViewGeometry& view, int x, int y);

// From pixel 1 to pixel 2: "50.0 km, bearing 90° (E)" in Latin-1 (the
// degree sign 0xB0); under 10 km with two decimals.
std::string measureText(const ViewGeometry& view, int x1, int y1, int x2, int y2);

class MeasureLine {
public:
    // "Copy position" or "Measure from here" at a pixel; nothing off the map.
    void ask(Platform& platform, const ViewGeometry& view, const PointRequest& request);
    // What one pointer event does to measuring; true when it was one of its
    // own and is done with (a move still shows the panel).
    bool handle(Platform& platform, const ViewGeometry& view, const MouseEvent& event);

    bool following() const { return following_; }
    // The last text drawn, for tests.
    const std::string& text() const { return text_; }

private:
    void start(Platform& platform, const ViewGeometry& view, int x, int y, bool byDrag);
    void draw(Platform& platform, const ViewGeometry& view, int x, int y);
    void takeDown(Platform& platform);

    bool following_ = false;  // the end follows the pointer
    bool byDrag_ = false;     // Shift+drag: ends on the release; else on the next click
    int fromX_ = 0, fromY_ = 0;
    std::int16_t underX_ = 0, underY_ = 0;
    std::vector<std::uint8_t> under_;  // what the line and its text cover
    std::string text_;
};

}  // namespace veldan

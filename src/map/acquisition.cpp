// The progress display of a map's reading, and the raster filled from the
// rows that landcover/map_reads.h hands over in order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "geo/destination.h"
#include "landcover/land_cover_classes.h"
#include "landcover/map_reads.h"
#include "landcover/profile.h"
#include "map/fonts.h"
#include "map/map.h"

namespace veldan {

namespace {

constexpr Colour black = 0x000000;
constexpr Colour barColour = 0x0000E0;  // red

void drawCentred(Platform& platform, int screenWidth, int y, const char* text) {
    platform.moveTo(screenWidth / 2 - platform.textWidth(text) / 2, y);
    platform.drawText(text);
}

void drawProgressDisplay(Platform& platform, int w, int h) {
    const int y0 = (h - 100) / 2;
    platform.setDrawColour(black);
    platform.selectFont(titleFontOptions);
    drawCentred(platform, w, 80, "Reading VELDAN data");

    platform.moveTo(50, y0);
    platform.lineTo(w - 75, y0);
    for (int k = 0; k <= 10; ++k) {
        const int x = progressTickX(w, k);
        platform.moveTo(x, y0 + 10);
        platform.lineTo(x, y0 - 10);
    }

    platform.selectFont(textFontOptions);
    platform.moveTo(48, y0 + 25);
    platform.drawText("0");
    for (int k = 1; k <= 9; ++k) {
        char label[8];
        std::snprintf(label, sizeof label, "%2d", 10 * k);
        platform.moveTo(progressTickX(w, k) - 5, y0 + 25);
        platform.drawText(label);
    }
    platform.moveTo(w - 85, y0 + 25);
    platform.drawText("100 %");

    platform.selectFont(titleFontOptions);
    drawCentred(platform, w, h - 150, "Please wait");
}

}  // namespace

int progressTickX(int screenWidth, int k) {
    // Single precision on purpose: it decides which ticks a half moves.
    const float spacing = static_cast<float>(screenWidth - 125) / 10.0f;
    return 50 + static_cast<int>(std::lround(static_cast<float>(k) * spacing));
}

int progressBarEnd(int screenWidth, int k, int n) {
    // k * width / n is exact before its one division, so a bar end that
    // falls on a half rounds the same way for every k.
    return 50 + static_cast<int>(std::lround(static_cast<double>(k) * (screenWidth - 125) / n));
}

std::vector<ProfileEnds> rowEnds(const ViewGeometry& view, int n) {
    const double half = mapAcrossKm(view) / 2.0;
    std::vector<ProfileEnds> rows(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int k = 1; k <= n; ++k) {
        // The south edge itself is never sampled: row N lies one step north.
        const double lat = view.northEdge - (k - 1) * view.latStep;
        ProfileEnds& e = rows[static_cast<std::size_t>(k - 1)];
        destinationPoint(view.centreLon, lat, 270.0, half, e.lon1, e.lat1);
        destinationPoint(view.centreLon, lat, 90.0, half, e.lon2, e.lat2);
    }
    return rows;
}

namespace {

// The raster made room for the view's rows, and its rows as the reads want them.
MapRows rowsOf(const ViewGeometry& view, MapRaster& raster) {
    raster.fit(std::max(view.rasterSize, static_cast<std::int16_t>(mapColumns(view))));
    const int n = view.rasterSize < raster.capacity ? view.rasterSize : raster.capacity;
    const int columns = std::min(mapColumns(view), raster.capacity);
    return {rowEnds(view, n), view.kmPerPixel, columns, view.displayLength};
}

// Each part of a row writes only its own cells. A profile that came out
// short must not leave the samples of an earlier row in this one.
MapReads::Delivery storeInto(MapRaster& raster, int columns) {
    return [&raster, columns](int k, int first, int last, const ProfileBuffer& profile) {
        const int delivered = profile.count < columns ? profile.count : columns;
        const int end = last < columns ? last : columns;
        for (int column = first; column <= end && column <= delivered; ++column)
            raster.at(k, column) = profile.sample(column);
        for (int column = first > delivered ? first : delivered + 1; column <= end; ++column)
            raster.at(k, column) = missingDataCode;
    };
}

bool sameRows(const MapRows& a, const MapRows& b) {
    return a.kmPerPixel == b.kmPerPixel && a.columns == b.columns && a.lengthKm == b.lengthKm &&
           std::equal(a.ends.begin(), a.ends.end(), b.ends.begin(), b.ends.end(),
                      [](const ProfileEnds& x, const ProfileEnds& y) {
                          return x.lon1 == y.lon1 && x.lat1 == y.lat1 && x.lon2 == y.lon2 && x.lat2 == y.lat2;
                      });
}

}  // namespace

struct RowsAhead {
    const MapRaster* raster = nullptr;
    const LookupState* lookup = nullptr;
    char driveLetter = 0;
    MapRows rows;
    std::unique_ptr<MapReads> reads;
};

RowsAheadHandle startRowsAhead(const ViewGeometry& completedView, MapRaster& raster, LookupState& lookup,
                               ProfileBuffer& profile) {
    RowsAheadHandle ahead(new RowsAhead, [](RowsAhead* a) { delete a; });
    ahead->raster = &raster;
    ahead->lookup = &lookup;
    ahead->driveLetter = lookup.driveLetter;
    ahead->rows = rowsOf(completedView, raster);
    ahead->reads = std::make_unique<MapReads>(lookup, profile, ahead->rows, storeInto(raster, ahead->rows.columns));
    return ahead;
}

void acquireRaster(Platform& platform, const ViewGeometry& view, MapRaster& raster, const RowReading& reading) {
    const int w = view.screenWidth;
    const int y0 = (view.screenHeight - 100) / 2;
    MapRows rows = rowsOf(view, raster);
    const int n = static_cast<int>(rows.ends.size());
    std::unique_ptr<MapReads> own;
    RowsAhead* ahead = reading.ahead;
    if (ahead && ahead->reads &&
        !(ahead->raster == &raster && ahead->lookup == &reading.lookup &&
          ahead->driveLetter == reading.lookup.driveLetter && sameRows(ahead->rows, rows)))
        ahead->reads.reset();  // another map: its rows are ended, and these read afresh
    // Drawn before a map's own rows start: under a low limit of memory the
    // rows give way where they run short, the drawing could not.
    drawProgressDisplay(platform, w, view.screenHeight);
    platform.setDrawColour(barColour);
    if (!ahead || !ahead->reads) {
        const int columns = rows.columns;
        own = std::make_unique<MapReads>(reading.lookup, reading.profile, std::move(rows), storeInto(raster, columns));
    }
    MapReads& reads = own ? *own : *ahead->reads;
    for (int k; (k = reads.nextRow(reading.profileStatus)) > 0;) {
        if (reading.profileStatus >= profileTooLong) {
            platform.messageBox(profileErrorText, "Error", messageOk);
            platform.stopProgram();
        }
        platform.drawRectangle(rectangleFilled, 50, y0 - 5, progressBarEnd(w, k, n), y0 + 5);
        if (reading.onRow) reading.onRow(k, n);
    }
    // Ended here, as a map's own reads are.
    if (!own) ahead->reads.reset();
}

}  // namespace veldan

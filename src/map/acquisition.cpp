#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "geo/destination.h"
#include "host/usable_cpus.h"
#include "landcover/land_cover_classes.h"
#include "landcover/profile.h"
#include "landcover/tile_reader.h"
#include "map/fonts.h"
#include "map/map.h"

namespace veldan {

namespace {

constexpr Colour black = 0x000000;
constexpr Colour barColour = 0x0000E0;  // red
constexpr int maxRowThreads = 8;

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
    const double half = static_cast<double>(view.displayLength) / 2.0;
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

// Samples columns first to last of row k (from 1) into the raster: again
// while a tile it read changed during it, a few times at most.
void sampleRowPart(LookupState& lookup, ProfileBuffer& profile, const ViewGeometry& view, const ProfileEnds& e,
                   MapRaster& raster, int k, int n, int first, int last, std::int32_t& status) {
    for (int attempt = 1;; ++attempt) {
        beginMapRow(lookup);
        sampleProfilePart(lookup, profile, view.kmPerPixel, e.lon1, e.lat1, e.lon2, e.lat2, first, last, status);
        if (endMapRow(lookup) || attempt == 4) break;
    }
    if (status >= profileTooLong) return;  // the map stops; the raster keeps what it had
    // A profile that came out short must not leave the samples of an
    // earlier row in this one.
    const int delivered = profile.count < n ? profile.count : n;
    const int end = last < n ? last : n;
    for (int column = first; column <= end && column <= delivered; ++column)
        raster.at(k, column) = profile.sample(column);
    for (int column = first > delivered ? first : delivered + 1; column <= end; ++column)
        raster.at(k, column) = missingDataCode;
}

void sampleRow(LookupState& lookup, ProfileBuffer& profile, const ViewGeometry& view, const ProfileEnds& e,
               MapRaster& raster, int k, int n, std::int32_t& status) {
    sampleRowPart(lookup, profile, view, e, raster, k, n, 1, ProfileBuffer::capacity, status);
}

int rowThreads(const LookupState& lookup) {
    if (lookup.threads > 0) return std::min(lookup.threads, maxRowThreads);
    return std::clamp(usableCpus(), 1, maxRowThreads);
}

// A part whose sampling wrote no status.
constexpr std::int32_t untouched = INT32_MIN;

// What the helpers hand back for each row, in any order; the progress takes
// the rows in order from it.
struct RowHandOff {
    std::mutex mutex;
    std::condition_variable rowDone;
    std::vector<char> done;            // parts done, by row from 0
    std::vector<std::int32_t> status;  // the status each part's sampling left; `untouched` if none
    std::atomic<int> next{1};          // the next row to take
    std::atomic<bool> stop{false};
    // The rows before this one are all done (under mutex): the pages behind
    // them are given back as it moves. A helper takes no row more than `lead`
    // ahead of it, so that a map holds few pages.
    int doneBefore = 1;
    int lead = 1;
    // Until the map's reads are planned, no pages are given back: the helpers
    // go no further than `lead` rows.
    bool planned = false;
    std::condition_variable doneMoved;

    void stopHelpers() {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        doneMoved.notify_all();
    }
};

}  // namespace

void acquireRaster(Platform& platform, const ViewGeometry& view, MapRaster& raster, const RowReading& reading) {
    LookupState& lookup = reading.lookup;
    ProfileBuffer& profile = reading.profile;
    std::int32_t& profileStatus = reading.profileStatus;
    const RowProgress& onRow = reading.onRow;
    const int w = view.screenWidth;
    const int y0 = (view.screenHeight - 100) / 2;
    raster.fit(view.rasterSize);
    const int n = view.rasterSize < raster.capacity ? view.rasterSize : raster.capacity;
    drawProgressDisplay(platform, w, view.screenHeight);

    platform.setDrawColour(barColour);

    const std::vector<ProfileEnds> rows = rowEnds(view, n);
    // The rows' records are known before the first is read: the disk can
    // fetch them in the order the rows want them while the rows are sampled.
    const auto planReads = [&] { prepareMapReads(lookup, profileReads(rows, view.kmPerPixel)); };

    const auto rowFinished = [&](int k) {
        if (profileStatus >= profileTooLong) {
            platform.messageBox(profileErrorText, "Error", messageOk);
            platform.stopProgram();
        }
        platform.drawRectangle(rectangleFilled, 50, y0 - 5, progressBarEnd(w, k, n), y0 + 5);
        if (onRow) onRow(k, n);
    };

    const int threads = rowThreads(lookup);
    if (threads == 1 || n < 2) {
        planReads();
        for (int k = 1; k <= n; ++k) {
            sampleRow(lookup, profile, view, rows[static_cast<std::size_t>(k - 1)], raster, k, n, profileStatus);
            advanceMapReads(lookup, k + 1);
            passMapRows(lookup, k + 1);
            rowFinished(k);
        }
        if (lookup.stats.opensShortOfFiles > 0) closeTiles(lookup);
        return;
    }

    // Each helper has its own lookup state and profile buffer; the rows are
    // shared out one at a time, and each writes only its own raster row. This
    // thread keeps the read-ahead and the progress, row by row in order, and
    // takes each row's status as a single thread would have left it.
    RowHandOff handOff;
    // A long row crosses many tiles and holds the pages of its strip of each
    // while it is read: a long map's rows are sampled in parts, west to east,
    // so that the helpers at work span fewer rows and hold fewer pages.
    const int parts = std::clamp(static_cast<int>(view.displayLength / 750), 1, 4);
    handOff.done.assign(static_cast<std::size_t>(n), 0);
    handOff.status.assign(static_cast<std::size_t>(n * parts), untouched);
    // Short rows hold few pages: there the helpers may run further ahead and
    // wait less for the slowest row.
    handOff.lead = view.displayLength < 500 ? 4 * threads : std::max(1, threads / parts);
    std::vector<LookupState*> helpers;
    for (int t = 0; t < threads; ++t) helpers.push_back(&helperLookup(lookup, t));
    // The helpers take the parts one at a time, so that they work on
    // neighbouring rows, which read the same pages of the same mapped tiles.
    const auto work = [&](LookupState& own) {
        auto buffer = std::make_unique<ProfileBuffer>();
        for (int u, passed; !handOff.stop && (u = handOff.next.fetch_add(1)) <= n * parts;) {
            const int k = (u - 1) / parts + 1;
            const int part = (u - 1) % parts;
            {
                std::unique_lock lock(handOff.mutex);
                handOff.doneMoved.wait(lock, [&] {
                    return handOff.stop ||
                           (k <= handOff.doneBefore + handOff.lead && (handOff.planned || k <= handOff.lead));
                });
            }
            std::int32_t status = untouched;
            // The east part takes the samples past the raster's edge too, as
            // a whole row would look them up.
            const int first = part * n / parts + 1;
            const int last = part == parts - 1 ? ProfileBuffer::capacity : (part + 1) * n / parts;
            sampleRowPart(own, *buffer, view, rows[static_cast<std::size_t>(k - 1)], raster, k, n, first, last, status);
            {
                const std::lock_guard lock(handOff.mutex);
                handOff.status[static_cast<std::size_t>(u - 1)] = status;
                if (++handOff.done[static_cast<std::size_t>(k - 1)] < parts) continue;
                const int before = handOff.doneBefore;
                while (handOff.doneBefore <= n &&
                       handOff.done[static_cast<std::size_t>(handOff.doneBefore - 1)] == parts)
                    ++handOff.doneBefore;
                handOff.rowDone.notify_one();  // only the map's own thread waits
                if (handOff.doneBefore == before) continue;
                passed = handOff.doneBefore;
            }
            handOff.doneMoved.notify_all();
            passMapRows(lookup, passed);
        }
    };
    struct Helpers {
        RowHandOff& handOff;
        std::vector<std::thread> threads;
        void join() {
            handOff.stopHelpers();
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
        }
        ~Helpers() { join(); }
    } running{handOff, {}};
    for (LookupState* own : helpers) running.threads.emplace_back(work, std::ref(*own));
    // Planned while the helpers start on the first rows; the pages they pass
    // before it are given back with the next rows done.
    planReads();
    {
        const std::lock_guard lock(handOff.mutex);
        handOff.planned = true;
    }
    handOff.doneMoved.notify_all();

    for (int k = 1; k <= n; ++k) {
        {
            std::unique_lock lock(handOff.mutex);
            const auto i = static_cast<std::size_t>(k - 1);
            handOff.rowDone.wait(lock, [&] { return handOff.done[i] == parts; });
            // The status a single thread would have left: that of the
            // easternmost part that wrote one.
            for (int part = parts - 1; part >= 0; --part) {
                const std::size_t j = i * static_cast<std::size_t>(parts) + static_cast<std::size_t>(part);
                if (handOff.status[j] != untouched) {
                    profileStatus = handOff.status[j];
                    break;
                }
            }
        }
        if (profileStatus >= profileTooLong) handOff.stopHelpers();
        // The read-ahead runs ahead of the rows the helpers have taken.
        advanceMapReads(lookup, std::clamp((handOff.next.load() - 1) / parts + 1, k + 1, n + 1));
        rowFinished(k);
    }
    running.join();
    passMapRows(lookup, n + 1);  // the rows of a stopped map count as passed
    for (const LookupState* own : helpers) lookup.stats.opensShortOfFiles += own->stats.opensShortOfFiles;
    if (lookup.stats.opensShortOfFiles > 0)
        for (LookupState* own : helpers) closeTiles(*own);
}

}  // namespace veldan

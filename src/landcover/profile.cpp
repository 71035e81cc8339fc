// Notation: (lon1, lat1) first point, (lon2, lat2) second point, d their
// angular distance, theta the initial azimuth, delta the distance of a sample
// from the first point; all degrees.
#include "landcover/profile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <unordered_map>

#include "geo/destination.h"
#include "geo/sphere.h"
#include "geo/trig.h"
#include "landcover/land_cover_classes.h"
#include "landcover/lookup_rows.h"
#include "landcover/reader_faults.h"
#include "landcover/vector_upper_state.h"

namespace veldan {

namespace {

constexpr double longestProfileKm = 3080.0;
// About 1.7 mm: far above the rounding of d and the step, so the second
// point itself is never taken.
constexpr double endTolerance = 1.5e-8;

void storeSample(LookupState& lookup, ProfileBuffer& profile, int k, double lon, double lat, std::int32_t& status) {
    LandCoverClass cls = 0;
    std::int32_t lookupStatus = lookupOk;
    readLandCover(lookup, lon, lat, cls, lookupStatus);
    if (lookupStatus != lookupOk) {
        cls = missingDataCode;
        status = lookupStatus;
    }
    profile.sample(k) = cls;
}

// Both tables grow or neither: sines without their cosines would place the
// next rows' samples anywhere, or read past the cosines.
void growArcs(ProfileBuffer& profile, std::size_t size) {
    const std::size_t had = profile.arcSines.size();
    try {
        profile.arcSines.resize(size);
        if (readerFaultDue(readerFaults().arcTables)) throw std::bad_alloc();
        profile.arcCosines.resize(size);
    } catch (const std::bad_alloc&) {
        profile.arcSines.resize(had);
        profile.arcCosines.resize(had);
        throw;
    }
}

}  // namespace

// d and the arc of a profile; false when the profile is too long to sample.
bool startProfile(double lon1, double lat1, double lon2, double lat2, double& d, ProfileArc& arc) {
    d = acosDeg(clampUnit(sinDeg(lat1) * sinDeg(lat2) + cosDeg(lat1) * cosDeg(lat2) * cosDeg(lon2 - lon1)));
    // Written so that a length that is not a number (a non-finite end) is
    // refused as well.
    if (!(d * kmPerDegree <= longestProfileKm)) return false;

    // From a pole every direction leads the same way, and the formulas below
    // divide by cos lat1; the samples then follow the second point's meridian.
    const bool fromPole = cosDeg(lat1) == 0.0 || std::fabs(lat1) == 90.0;
    double theta;
    if (fromPole) {
        theta = sinDeg(lat1) > 0.0 ? 180.0 : 0.0;
    } else {
        const double divisor = sinDeg(d) * cosDeg(lat1);
        if (lon1 == lon2 || divisor == 0.0) {
            // A zero divisor here means d = 0: no sample beyond the first.
            theta = lat1 < lat2 ? 0.0 : 180.0;
        } else {
            theta = acosDeg(clampUnit((sinDeg(lat2) - cosDeg(d) * sinDeg(lat1)) / divisor));
        }
        // The shorter way round, also across the 180th meridian.
        const double dLon = std::fabs(lon2 - lon1);
        if ((dLon < 180.0 && lon2 < lon1) || (dLon >= 180.0 && lon2 > lon1)) theta = 360.0 - theta;
    }
    arc = profileArc(lon1, lat1, lon2, theta, fromPole);
    return true;
}

// Which records each row will read, found from points every traceKm along
// it: the arc between two of them lies within a hair of the box they span.
constexpr double traceKm = 40.0;
constexpr double boxMargin = 1e-3;  // degrees; the arc's bulge over 40 km is 3e-4

struct ReadPlan {
    // The range each record of a tile went into, by record; -1 for none yet.
    std::unordered_map<std::uint32_t, std::array<std::int32_t, tileRecords>> seen;
    std::vector<TileRange> ranges;

    void addBox(double lonA, double latA, double lonB, double latB, int row) {
        if (!(std::isfinite(lonA) && std::isfinite(latA) && std::isfinite(lonB) && std::isfinite(latB))) return;
        const double blocks = blocksPerSide;
        const auto lo = [](double a, double b) { return (a < b ? a : b) - boxMargin; };
        const auto hi = [](double a, double b) { return (a > b ? a : b) + boxMargin; };
        const long west = std::lround(std::floor(lo(lonA, lonB) * blocks));
        const long east = std::lround(std::floor(hi(lonA, lonB) * blocks));
        const long south = std::lround(std::floor(std::max(lo(latA, latB), -90.0) * blocks));
        const long north = std::lround(std::floor(std::min(hi(latA, latB), 90.0 - 1e-9) * blocks));
        const long turn = 360 * blocksPerSide;
        for (long y = south; y <= north; ++y) {
            for (long x = west; x <= east; ++x) {
                const long wrapped = ((x % turn) + turn) % turn;
                const TileKey key{static_cast<int>(wrapped / blocksPerSide),
                                  static_cast<int>(std::floor(static_cast<double>(y) / blocks))};
                const int record = recordNumber(static_cast<int>(y - key.southEdge * blocks) + 1,
                                                static_cast<int>(wrapped % blocksPerSide) + 1);
                const std::uint32_t packed =
                    static_cast<std::uint32_t>(key.westEdge) << 8 | static_cast<std::uint32_t>(key.southEdge + 90);
                const auto [found, added] = seen.try_emplace(packed);
                if (added) found->second.fill(-1);
                std::int32_t& in = found->second[static_cast<std::size_t>(record - 1)];
                if (in >= 0) {
                    TileRange& r = ranges[static_cast<std::size_t>(in)];
                    r.lastRow = std::max(r.lastRow, row);
                    continue;
                }
                const TileKind kind = tileKindFor(key.southEdge);
                const std::int64_t offset = recordOffset(kind, record);
                TileRange* last = ranges.empty() ? nullptr : &ranges.back();
                if (last && last->key == key && last->row == row && last->offset + last->bytes == offset) {
                    last->bytes += recordBytes(kind);
                } else {
                    ranges.push_back({key, offset, recordBytes(kind), row, row});
                }
                in = static_cast<std::int32_t>(ranges.size() - 1);
            }
        }
    }
};

void sampleProfile(LookupState& lookup, ProfileBuffer& profile, double kmPerPixel, double lon1, double lat1,
                   double lon2, double lat2, std::int32_t& status) {
    sampleProfilePart(lookup, profile, kmPerPixel, lon1, lat1, lon2, lat2, 1, ProfileBuffer::capacity, status);
}

void sampleProfilePart(LookupState& lookup, ProfileBuffer& profile, double kmPerPixel, double lon1, double lat1,
                       double lon2, double lat2, int first, int last, std::int32_t& status) {
    clearUpperVectorHalves();
    double d = 0.0;
    ProfileArc arc;
    if (!startProfile(lon1, lat1, lon2, lat2, d, arc)) {
        status = profileTooLong;
        return;
    }

    if (first <= 1 && last >= 1) storeSample(lookup, profile, 1, lon1, lat1, status);
    int count = 1;

    const double step = kmPerPixel / kmPerDegree;
    if (!(profile.arcStep == step)) {
        profile.arcStep = step;
        profile.arcSines.clear();
        profile.arcCosines.clear();
    }
    // Whether sample k lies before the second point.
    const auto within = [&](int k) { return k <= ProfileBuffer::capacity && d - (k - 1) * step > endTolerance; };
    // Where samples lie a kilometre or more apart, hardly two share a cache
    // line: positions are worked out `ahead` samples before they are looked
    // up, so that the bytes of the next samples are on their way from memory
    // while this one is read; each once, the same doubles as one at a time.
    const int ahead = kmPerPixel >= 1.0 ? 4 : 0;
    std::array<std::pair<double, double>, 8> positions;
    int placed = std::max(first, 2) - 1;  // samples whose positions are in `positions`, up to
    const auto place = [&](int k) {
        const auto i = static_cast<std::size_t>(k - 1);
        if (profile.arcSines.size() <= i) {
            // Those of the samples before `first` too, which a part skips.
            std::size_t j = std::max<std::size_t>(profile.arcSines.size(), 1);
            growArcs(profile, i + 1);
            for (; j <= i; ++j) sinCosDeg(static_cast<int>(j) * step, profile.arcSines[j], profile.arcCosines[j]);
        }
        auto& [lon, lat] = positions[static_cast<std::size_t>(k) % positions.size()];
        pointOnProfileArc(arc, profile.arcSines[i], profile.arcCosines[i], lon, lat);
        return std::pair{lon, lat};
    };
    // A step that is not positive would never reach the second point.
    for (int k = 2; step > 0.0 && within(k); ++k) {
        count = k;
        if (k < first || k > last) continue;
        for (; placed < std::min(k + ahead, last) && within(placed + 1); ++placed) {
            const auto [lon, lat] = place(placed + 1);
            if (placed + 1 > k) prefetchLandCover(lookup, lon, lat);
        }
        const auto [lon, lat] = positions[static_cast<std::size_t>(k) % positions.size()];
        storeSample(lookup, profile, k, lon, lat, status);
    }
    profile.count = count;
}

std::vector<TileRange> profileReads(const std::vector<ProfileEnds>& rows, double kmPerPixel) {
    ReadPlan plan;
    const double step = kmPerPixel / kmPerDegree;
    if (!(step > 0.0)) return {};
    const int every = static_cast<int>(std::clamp(traceKm / kmPerPixel, 1.0, double{ProfileBuffer::capacity}));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ProfileEnds& e = rows[i];
        // Ends that are no positions plan nothing: a longitude far beyond a
        // turn would never come back within one turn of the point before
        // below, and a latitude beyond a pole bounds no box.
        const auto position = [](double lon, double lat) { return std::fabs(lon) <= 720.0 && std::fabs(lat) <= 90.0; };
        if (!position(e.lon1, e.lat1) || !position(e.lon2, e.lat2)) continue;
        double d = 0.0;
        ProfileArc arc;
        if (!startProfile(e.lon1, e.lat1, e.lon2, e.lat2, d, arc)) continue;
        const int row = static_cast<int>(i) + 1;
        // Samples k = 1 + every * j and the last one, as sampleProfile
        // places them.
        const int last =
            static_cast<int>(std::clamp(std::ceil((d - endTolerance) / step), 1.0, double{ProfileBuffer::capacity}));
        double lonA = e.lon1, latA = e.lat1;
        for (int k = 1;;) {
            const int next = std::min(k + every, last);
            double lonB = lonA, latB = latA;
            if (next > k) {
                pointOnProfileArc(arc, (next - 1) * step, lonB, latB);
                // Keeps the box from spanning the globe where a longitude
                // passes 0.
                while (lonB - lonA > 180.0) lonB -= 360.0;
                while (lonA - lonB > 180.0) lonB += 360.0;
            }
            plan.addBox(lonA, latA, lonB, latB, row);
            if (next <= k) break;
            k = next;
            lonA = lonB;
            latA = latB;
        }
    }
    // Near the poles a row can read a record that only the row before it
    // planned: a range counts as read by one row more.
    const int lastOfAll = static_cast<int>(rows.size());
    for (TileRange& r : plan.ranges) r.lastRow = std::min(r.lastRow + 1, lastOfAll);
    return std::move(plan.ranges);
}

}  // namespace veldan

// Notation: (lon1, lat1) first point, (lon2, lat2) second point, d their
// angular distance, theta the initial azimuth, delta the distance of a sample
// from the first point; all degrees.
#include "landcover/profile.h"

#include <cmath>

#include "geo/sphere.h"
#include "geo/trig.h"
#include "landcover/land_cover_classes.h"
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

}  // namespace

void sampleProfile(LookupState& lookup, ProfileBuffer& profile, double kmPerPixel, double lon1, double lat1,
                   double lon2, double lat2, std::int32_t& status) {
    clearUpperVectorHalves();
    const double d =
        acosDeg(clampUnit(sinDeg(lat1) * sinDeg(lat2) + cosDeg(lat1) * cosDeg(lat2) * cosDeg(lon2 - lon1)));
    // Written so that a length that is not a number (a non-finite end) is
    // refused as well.
    if (!(d * kmPerDegree <= longestProfileKm)) {
        status = profileTooLong;
        return;
    }

    storeSample(lookup, profile, 1, lon1, lat1, status);
    int count = 1;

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

    const double step = kmPerPixel / kmPerDegree;
    // A step that is not positive would never reach the second point.
    for (int k = 2; step > 0.0 && k <= ProfileBuffer::capacity; ++k) {
        const double delta = (k - 1) * step;
        if (!(d - delta > endTolerance)) break;

        double lat;
        double lon;
        if (fromPole) {
            lat = asinDeg(clampUnit(sinDeg(lat1) * cosDeg(delta)));
            lon = lon2;
        } else {
            const double a = sinDeg(delta) * cosDeg(lat1);
            if (a == 0.0) {  // delta underflowed: still at the first point
                lat = lat1;
                lon = lon1;
            } else {
                // Kept as (cos theta + B) * A rather than the textbook sum:
                // the two round differently.
                const double b = sinDeg(lat1) * cosDeg(delta) / a;
                lat = asinDeg(clampUnit((cosDeg(theta) + b) * a));
                if (theta == 0.0 || theta == 180.0) {
                    lon = lon1;
                } else {
                    const double k2 = cosDeg(lat1) * cosDeg(lat);
                    if (k2 == 0.0) {
                        lon = lon2;  // the sample lies on the pole
                    } else {
                        const double dLon = acosDeg(clampUnit((cosDeg(delta) - sinDeg(lat1) * sinDeg(lat)) / k2));
                        lon = theta < 180.0 ? lon1 + dLon : lon1 - dLon;
                    }
                }
            }
        }
        // Above 180 goes on unchanged; the lookup brings it into range.
        if (lon < 0.0) lon += 360.0;
        storeSample(lookup, profile, k, lon, lat, status);
        count = k;
    }
    profile.count = count;
}

}  // namespace veldan

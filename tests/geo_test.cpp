/*
 * Checks the degree-based sine and cosine first, then the calculation of points along great
 * circles, then the 25-character text of a position. Most checks walk a table of cases and compare
 * either exactly, down to the bits, or within a tolerance in degrees. The profile check compares
 * the library with a formula written out here, but both sides call the same degree functions, so
 * an error in those shows only in the trigonometry tests. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "geo/coordinates.h"
#include "geo/destination.h"
#include "geo/trig.h"

namespace veldan {
namespace {

TEST(DegreeTrig, ExactAtQuarterTurnsOnlyForTheReducedPositiveAngles) {
    struct Case {
        double degrees, sine, cosine;
    };
    // The angles reduce to 0, 90, 180 or 270, so 450 must give what 90 gives. The exact zeros
    // matter because other code compares a sine or cosine with 0.0 before dividing by it.
    const Case cases[] = {
        {0, 0, 1}, {90, 1, 0}, {180, 0, -1}, {270, -1, 0}, {360, 0, 1}, {450, 1, 0}, {-360, 0, 1}, {720, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        // Equality of doubles takes -0.0 and 0.0 as the same, so the sign of a zero is not checked
        // here; the bitwise test below does tell them apart.
        EXPECT_EQ(sinDeg(c.degrees), c.sine);
        EXPECT_EQ(cosDeg(c.degrees), c.cosine);
    }
    // -90 keeps its sign through the reduction and is not one of the exact
    // angles: the guards of destinationPointDeg depend on this.
    EXPECT_NE(cosDeg(-90.0), 0.0);
    EXPECT_NEAR(cosDeg(-90.0), 0.0, 1e-15);
    EXPECT_NEAR(sinDeg(30.0), 0.5, 1e-15);
    // -420 is one full turn and -60, whose cosine is 0.5, so a negative angle beyond one turn is
    // reduced as well.
    EXPECT_NEAR(cosDeg(-420.0), 0.5, 1e-15);
    EXPECT_EQ(asinDeg(1.0), 90.0);
    EXPECT_EQ(acosDeg(-1.0), 180.0);
    EXPECT_NEAR(acosDeg(0.5), 60.0, 1e-12);
}

// sinCosDeg against the two single functions, bit for bit, on the angles a
// map uses and on the reduced and special ones.
TEST(DegreeTrig, SineAndCosineTogetherAreTheSingleOnes) {
    // 359.99999999999994 is the double just below 360, and at 1e17 neighbouring doubles lie 16
    // degrees apart, so the reduction is tried at both extremes.
    std::vector<double> angles = {
        0, -0.0, 90, 180, 270, 360, -90, -180, -270, 450, 720, 1e-300, -1e-300, 359.99999999999994, 1e17, -1e17};
    // Runs from -400 to about +400. The trailing 1 in the step keeps the later angles off whole
    // degrees, which the list above covers.
    for (int i = 0; i <= 200000; ++i) angles.push_back(-400.0 + i * 0.0040000001);
    // The minus binds before the remainder, so the exponents run from -1 to -1069, pass 0 at i =
    // 1070 and start again. The smallest angles are therefore subnormal, but none is zero.
    for (int i = 1; i <= 2000; ++i) angles.push_back(std::ldexp(1.0, -i % 1070));
    for (double a : angles) {
        double s = 0, c = 0;
        sinCosDeg(a, s, c);
        // Comparing the bits separates -0.0 from 0.0, which a comparison of the doubles would not.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(s), std::bit_cast<std::uint64_t>(sinDeg(a))) << a;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(c), std::bit_cast<std::uint64_t>(cosDeg(a))) << a;
    }
}

// The profile's points as they were worked out before the arc's constants
// were taken out of the loop: every term for every point.
void referencePoint(double lon1, double lat1, double lon2, double theta, bool fromPole, double delta, double& lon,
                    double& lat) {
    // Rounding can push a sine or cosine just past 1, where the inverse functions have no value. A
    // NaN fails both comparisons and passes through unchanged.
    const auto clampUnit = [](double v) { return v > 1.0 ? 1.0 : v < -1.0 ? -1.0 : v; };
    // At a pole the start has no meridian of its own, so the longitude is that of the other end.
    // From 90 with delta 10 the latitude is asin(cos 10), which is 80.
    if (fromPole) {
        lat = asinDeg(clampUnit(sinDeg(lat1) * cosDeg(delta)));
        lon = lon2;
    } else {
        const double a = sinDeg(delta) * cosDeg(lat1);
        // a is the divisor below. It is exactly zero at delta 0, the first point of each arc, and
        // the start is then returned as it is.
        if (a == 0.0) {
            lat = lat1;
            lon = lon1;
        } else {
            // Dividing by a and multiplying by it again in the next line cancels on paper but not
            // in rounding. Simplifying the pair could change the last bits and break the
            // comparison.
            const double b = sinDeg(lat1) * cosDeg(delta) / a;
            lat = asinDeg(clampUnit((cosDeg(theta) + b) * a));
            if (theta == 0.0 || theta == 180.0) {
                lon = lon1;
            } else {
                const double k2 = cosDeg(lat1) * cosDeg(lat);
                // cosDeg is exactly 0 at latitude 90, so a point that lands there would divide by
                // zero; it takes the longitude of the other end instead.
                if (k2 == 0.0) {
                    lon = lon2;
                } else {
                    // The spherical law of cosines solved for the difference in longitude: with
                    // both latitudes 0 and delta 10 it gives 10. acos yields 0 to 180 without a
                    // side, so theta decides below whether the difference is added or subtracted.
                    const double dLon = acosDeg(clampUnit((cosDeg(delta) - sinDeg(lat1) * sinDeg(lat)) / k2));
                    lon = theta < 180.0 ? lon1 + dLon : lon1 - dLon;
                }
            }
        }
    }
    // Only negative results are moved: 7 - 10 = -3 becomes 357, while an eastward path from 359.5
    // may go on beyond 360.
    if (lon < 0.0) lon += 360.0;
}

// Every point of every row of maps from 20 to 3000 km, pole to pole, and of
// the degenerate starts: the same bits as the reference.
TEST(ProfileArcPoints, BitForBitThePointsOfThePlainFormula) {
    struct Start {
        double lon1, lat1, lon2, theta;
        bool fromPole;
    };
    // In order: both poles, both directions along a meridian, a path across longitude 0, a start
    // close to the south pole and a path across 180.
    std::vector<Start> starts = {
        {10, 90, 20, 180, true},    {10, -90, 20, 0, true},         {5, 50, 5, 0, false},        {5, 50, 5, 180, false},
        {359.5, 0, 0.5, 90, false}, {0.25, -89.999, 7, 270, false}, {170.5, 0, 189.5, 90, false}};
    for (double centreLat = -89.5; centreLat <= 89.5; centreLat += 3.7) {
        for (double length : {20.0, 100.0, 500.0, 1000.0, 3000.0}) {
            for (double rowOffset : {-0.5, 0.0, 0.5}) {
                // A degree of arc is 111.2 km, so the outer rows of a 3000 km map lie about 13.5
                // degrees from its centre. Those that would pass a pole are skipped in the next
                // line.
                const double lat = centreLat + rowOffset * length / 111.2;
                if (lat <= -90 || lat >= 90) continue;
                double westLon, westLat, eastLon, eastLat;
                destinationPoint(12.25, lat, 270, length / 2, westLon, westLat);
                destinationPoint(12.25, lat, 90, length / 2, eastLon, eastLat);
                // The azimuth as the profile finds it, in the range it has.
                const double d = acosDeg(sinDeg(westLat) * sinDeg(eastLat) +
                                         cosDeg(westLat) * cosDeg(eastLat) * cosDeg(eastLon - westLon));
                // The clamp is needed because rounding can take the quotient slightly outside -1
                // to 1, and acos would then give NaN.
                double theta = acosDeg(std::clamp(
                    (sinDeg(eastLat) - cosDeg(d) * sinDeg(westLat)) / (sinDeg(d) * cosDeg(westLat)), -1.0, 1.0));
                // acos gives only 0 to 180, so a western longitude above the eastern one selects
                // the mirrored angle, 90 becoming 270.
                if (westLon > eastLon) theta = 360.0 - theta;
                starts.push_back({westLon < 0 ? westLon + 360 : westLon, westLat, eastLon, theta, false});
                // The same row from its other end: a theta below 180 becomes one above it, which
                // runs the branch that subtracts the difference in longitude.
                starts.push_back({eastLon, eastLat, westLon, 360.0 - theta, false});
            }
        }
    }
    for (const Start& s : starts) {
        // The arc is prepared once for each start and then serves every delta, while the reference
        // works out all its terms anew.
        const ProfileArc arc = profileArc(s.lon1, s.lat1, s.lon2, s.theta, s.fromPole);
        // Steps in degrees: a 20 km line in 550 parts, a 3000 km line in 400 parts, and a coarse
        // step that reaches almost 60 degrees after 600 points.
        for (double step : {20.0 / 550 / 111.2, 3000.0 / 400 / 111.2, 0.1001}) {
            for (int k = 0; k < 600; ++k) {
                const double delta = k * step;
                double lon, lat, wantLon, wantLat;
                pointOnProfileArc(arc, delta, lon, lat);
                referencePoint(s.lon1, s.lat1, s.lon2, s.theta, s.fromPole, delta, wantLon, wantLat);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(lon), std::bit_cast<std::uint64_t>(wantLon))
                    << s.lon1 << ", " << s.lat1 << " delta " << delta;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(lat), std::bit_cast<std::uint64_t>(wantLat))
                    << s.lon1 << ", " << s.lat1 << " delta " << delta;
            }
        }
    }
}

// One path with the result expected from each operation, kept apart because their longitude ranges
// differ. Distances are in kilometres at 111.2 to the degree, so 1112 is 10 degrees of arc; the
// tolerance is in degrees and applies to both results.
struct DestinationCase {
    const char* what;
    double lon1, lat1, azi1, s12;
    double lon, lat;        // destinationPoint
    double lonDeg, latDeg;  // destinationPointDeg
    double tolerance;
};

TEST(Destination, WorkedExamplesOfBothOperations) {
    const DestinationCase cases[] = {
        {"due north", 10, 50, 0, 1112, 10, 60, 10, 60, 1e-9},
        {"across the pole", 10, 85, 0, 1000.8, 10, 86, 10, 86, 1e-9},
        {"east across 180", 175, 0, 90, 1112, -175, 0, -175, 0, 1e-9},
        {"west across 180", -175, 0, 270, 1112, 175, 0, 175, 0, 1e-9},
        {"east off the equator", 10, 50, 90, 1112, 25.3398, 48.9735, 25.3398, 48.9735, 1e-4},
        {"west off the equator", 10, 50, 270, 1112, -5.3398, 48.9735, -5.3398, 48.9735, 1e-4},
        // The ranges differ: (-180, 180] against [-180, 180], and only
        // destinationPoint brings a meridian path's longitude into range.
        {"north from -180", -180, 0, 0, 100, 180, 100 / 111.2, -180, 100 / 111.2, 1e-12},
        {"north from +180", 180, 0, 0, 100, 180, 100 / 111.2, 180, 100 / 111.2, 1e-12},
        {"north from 200", 200, 0, 0, 100, -160, 100 / 111.2, 200, 100 / 111.2, 1e-12},
        {"south from 200", 200, 10, 180, 1112, -160, 0, 200, 0, 1e-9},
        {"south pole onwards", 10, -90, 0, 111.2, 10, -89, 10, -89, 1e-9},
    };
    for (const DestinationCase& c : cases) {
        SCOPED_TRACE(c.what);
        double lon = 0, lat = 0;
        destinationPoint(c.lon1, c.lat1, c.azi1, c.s12, lon, lat);
        EXPECT_NEAR(lon, c.lon, c.tolerance);
        EXPECT_NEAR(lat, c.lat, c.tolerance);
        destinationPointDeg(c.lon1, c.lat1, c.azi1, c.s12, lon, lat);
        EXPECT_NEAR(lon, c.lonDeg, c.tolerance);
        EXPECT_NEAR(lat, c.latDeg, c.tolerance);
    }
}

// Both operations must agree on +180 and differ on -180, which destinationPoint turns into +180.
// The comparison is exact because the edge of the range itself is being tested.
TEST(Destination, EndLongitudeOfExactlyPlusOrMinus180) {
    // 90 degrees of arc west of (-90, 0) is exactly -180 before the range
    // step, 90 degrees east of (90, 0) exactly +180.
    double lon = 0, lat = 0;
    destinationPoint(-90, 0, 270, 90 * 111.2, lon, lat);
    EXPECT_EQ(lon, 180.0);
    destinationPointDeg(-90, 0, 270, 90 * 111.2, lon, lat);
    EXPECT_EQ(lon, -180.0);
    destinationPoint(90, 0, 90, 90 * 111.2, lon, lat);
    EXPECT_EQ(lon, 180.0);
    destinationPointDeg(90, 0, 90, 90 * 111.2, lon, lat);
    EXPECT_EQ(lon, 180.0);
}

TEST(Destination, StartPointReturnedInDegenerateCases) {
    struct Case {
        const char* what;
        // Both operations have the same signature, so one table can drive either through this
        // pointer.
        void (*operation)(double, double, double, double, double&, double&);
        double lon1, lat1, azi1, s12;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The start must come back untouched, even a longitude of 200 that a real move would bring
    // into range. For the degree version, latitude 90 has a cosine of exactly 0 and half a great
    // circle a sine of exactly 0.
    const Case cases[] = {
        {"radian, no distance", destinationPoint, 12.5, 47.25, 90, 0},
        {"radian, negative distance", destinationPoint, 12.5, 47.25, 90, -5},
        {"radian, distance not a number", destinationPoint, 12.5, 47.25, 90, nan},
        {"radian, start not in range", destinationPoint, 200, 47.25, 90, 0},
        {"degree, no distance", destinationPointDeg, 12.5, 47.25, 90, 0},
        {"degree, 0.0001 km", destinationPointDeg, 12.5, 47.25, 0, 0.0001},
        {"degree, negative distance", destinationPointDeg, 12.5, 47.25, 0, -1},
        {"degree, north pole, north", destinationPointDeg, 12.5, 90, 0, 500},
        {"degree, north pole, east", destinationPointDeg, 12.5, 90, 90, 500},
        {"degree, north pole, south", destinationPointDeg, 12.5, 90, 180, 5000},
        {"degree, north pole, west", destinationPointDeg, 12.5, 90, 270, 20},
        {"degree, half a great circle", destinationPointDeg, 12.5, 47.25, 90, 180 * 111.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No case starts at -1, so an operation that returned early without writing its results
        // would fail.
        double lon = -1, lat = -1;
        c.operation(c.lon1, c.lat1, c.azi1, c.s12, lon, lat);
        EXPECT_EQ(lon, c.lon1);
        EXPECT_EQ(lat, c.lat1);
    }
    // Just above the 0.0001 km that still counts as no movement: 0.00011 km due north is about
    // 0.000001 degrees, enough to raise the latitude.
    double lon = 0, lat = 0;
    destinationPointDeg(12.5, 47.25, 0, 0.00011, lon, lat);
    EXPECT_EQ(lon, 12.5);
    EXPECT_GT(lat, 47.25);
}

TEST(FormatCoordinates, WorkedExamples) {
    struct Case {
        double lon, lat;
        const char* text;
    };
    // Seconds are rounded, not cut off: 12.3456 is 12 degrees 20.736 minutes, and 0.736 minutes is
    // 44.16 seconds, written 44. The sign goes into the letter, so -0.0001 degrees, or 0.36
    // seconds, rounds to zero and gets E or N.
    const Case cases[] = {
        {9.5, 50.25, "009 E 30'00\"  50 N 15'00\""},
        {-9.5, -33.75, "009 W 30'00\"  33 S 45'00\""},
        {12.3456, 47.123456, "012 E 20'44\"  47 N 07'24\""},
        {10.999, 0, "010 E 59'56\"  00 N 00'00\""},
        // 59.964 seconds round to 60 and carry into minutes and degrees.
        {179.99999, 89.99999, "180 E 00'00\"  90 N 00'00\""},
        {-180, -90, "180 W 00'00\"  90 S 00'00\""},
        // Rounded to nothing: no hemisphere of its own.
        {-0.0001, -0.0001, "000 E 00'00\"  00 N 00'00\""},
        {-0.0002, -0.01, "000 W 00'01\"  00 S 00'36\""},
        {0.5 + 59.75 / 3600, -(1 + 59.0 / 60 + 59.75 / 3600), "000 E 31'00\"  02 S 00'00\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatCoordinates(c.lon, c.lat), c.text);
    }
}

TEST(FormatCoordinates, AlwaysTwentyFiveCharactersWithFixedBlanks) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double values[][2] = {{0, 0},     {-180, 90},  {999.99999, 99.99999}, {1e300, -1e300},
                                {nan, nan}, {inf, -inf}, {-1000, -100},         {359.5, 95.5}};
    for (const auto& v : values) {
        const std::string text = formatCoordinates(v[0], v[1]);
        SCOPED_TRACE(text);
        ASSERT_EQ(text.size(), 25u);
        // These positions count from one, hence the subtraction; the indices checked below count
        // from zero.
        for (int blank : {4, 6, 13, 14, 17, 19}) EXPECT_EQ(text[blank - 1], ' ');
        EXPECT_EQ(text[8], '\'');
        EXPECT_EQ(text[11], '"');
        EXPECT_EQ(text[21], '\'');
        EXPECT_EQ(text[24], '"');
    }
    // What does not fit its field is not written as some other number.
    const auto unknown = [](std::string text) {
        // Question marks directly before an apostrophe form a trigraph in a literal where
        // trigraphs are enabled, so the expected texts are written with # and converted here.
        std::replace(text.begin(), text.end(), '#', '?');
        return text;
    };
    EXPECT_EQ(formatCoordinates(nan, 1e300), unknown("### E ##'##\"  ## N ##'##\""));
    // 999.99999 rounds up to 1000 degrees, too wide for three digits, and 99.99999 to 100, too
    // wide for two. The letter still follows the sign.
    EXPECT_EQ(formatCoordinates(999.99999, -99.99999), unknown("### E ##'##\"  ## S ##'##\""));
    // Only the width decides: 359.5 and 95.5 lie outside the usual ranges but fit their fields, so
    // they are written as numbers.
    EXPECT_EQ(formatCoordinates(359.5, 95.5), "359 E 30'00\"  95 N 30'00\"");
}

// A field table that no longer matches the text would size the panel for
// the wrong characters: every place the values change lies in a field of
// the right kind, and every place outside the fields never changes.
TEST(FormatCoordinates, FieldsAreWhereTheValuesChange) {
    const std::string fixed = formatCoordinates(0.0, 0.0);
    // One entry for each character, null where no field covers it. The entries point at the fields
    // themselves, so these must outlive the loop that fills the table.
    std::vector<const CoordinateField*> fieldAt(fixed.size(), nullptr);
    for (const CoordinateField& field : coordinateFields()) {
        // Stops the test before a field that runs past the text could index beyond the table.
        ASSERT_LE(field.first + field.width, fixed.size());
        for (std::size_t i = field.first; i < field.first + field.width; ++i) {
            EXPECT_EQ(fieldAt[i], nullptr) << "fields overlap at " << i;
            fieldAt[i] = &field;
        }
    }
    std::string seen;  // every character shown in a field
    // The uneven steps vary degrees, minutes and seconds together, and both signs occur, so all
    // four hemisphere letters can appear.
    for (double lon = -359.99; lon < 360.0; lon += 7.123)
        for (double lat = -89.99; lat < 90.0; lat += 3.917) {
            const std::string text = formatCoordinates(lon, lat);
            ASSERT_EQ(text.size(), fixed.size());
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (!fieldAt[i]) {
                    ASSERT_EQ(text[i], fixed[i]) << text << " at " << i;
                    continue;
                }
                const std::string allowed = coordinateFieldCharacters(fieldAt[i]->kind);
                ASSERT_NE(allowed.find(text[i]), std::string::npos) << text << " at " << i;
                seen += text[i];
            }
        }
    // Shows that the sweep was wide enough: if a digit or letter had never appeared, the checks
    // above would have passed without trying it.
    for (char c : std::string("0123456789EWNS")) EXPECT_NE(seen.find(c), std::string::npos) << c;
}

}  // namespace
}  // namespace veldan

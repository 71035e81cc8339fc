// The gazetteer: searches of the built-in places (prefix, accents, case,
// ranking, qualifiers), the folding they rest on, the nearest place, and
// distance and bearing on the viewer's sphere.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geo/destination.h"
#include "geo/great_circle.h"
#include "places/gazetteer.h"

namespace veldan {
namespace {

TEST(Folding, TakesOffCaseMarksAndPunctuation) {
    struct Case {
        const char* text;
        const char* folded;
    };
    const Case cases[] = {
        {"S\xC3\xA3o Paulo", "sao paulo"},
        {"SAO  PAULO ", "sao paulo"},
        {"K\xC3\xB8ge", "koge"},
        {"M\xC3\xBCnchen", "munchen"},
        {"Stra\xC3\x9F"
         "burg",
         "strassburg"},
        {"\xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "lodz"},
        {"Winston-Salem", "winston salem"},
        {"St. John's", "st johns"},
        {"Ho Chi Minh City", "ho chi minh city"},
        {"H\xC3\xA0 N\xE1\xBB\x99i", "ha noi"},                    // marks on marks
        {"Sa\xCC\x83o", "sao"},                                    // a combining tilde
        {"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x9D\xB1\xE4\xBA\xAC"},  // another script as it is
        {"Ko\xFF"
         "ge\xC3",
         "koge"},  // invalid bytes left out
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(foldForSearch(c.text), c.folded);
    }
}

std::string firstOf(const std::vector<const Place*>& found) {
    return found.empty() ? "(none)" : placeTitle(*found.front());
}

TEST(BuiltInGazetteer, FindsByPrefixLargestFirst) {
    const Gazetteer& places = Gazetteer::builtIn();
    ASSERT_GT(places.places().size(), 20000u);
    struct Case {
        const char* text;
        const char* first;
    };
    const Case cases[] = {
        {"Copenhagen", "Copenhagen, Capital Region, Denmark"},
        {"copenh", "Copenhagen, Capital Region, Denmark"},
        {"sao paulo", "S\xC3\xA3o Paulo, Brazil"},
        {"S\xC3\x83O PAULO", "S\xC3\xA3o Paulo, Brazil"},
        {"koge", "K\xC3\xB8ge, Region Zealand, Denmark"},
        {"Paris", "Paris, \xC3\x8Ele-de-France Region, France"},
        {"Paris, Texas", "Paris, Texas, United States of America"},
        {"paris, tx", "Paris, Texas, United States of America"},
        {"Paris, United States", "Paris, Texas, United States of America"},
        {"paris,tex", "Paris, Texas, United States of America"},
        {"Bath", "Bath, England, United Kingdom"},  // the whole name before larger ones it starts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(firstOf(places.search(c.text, 5)), c.first);
    }
    const std::vector<const Place*> par = places.search("par", 10);
    ASSERT_EQ(par.size(), 10u);
    for (std::size_t k = 1; k < par.size(); ++k) EXPECT_GE(par[k - 1]->population, par[k]->population);
    EXPECT_EQ(par.front()->name, "Paris");
    for (const char* nothing : {"Xqzzy", "", "  ", ",Texas", "Paris, Atlantis"}) {
        SCOPED_TRACE(nothing);
        EXPECT_TRUE(places.search(nothing, 5).empty());
    }
    EXPECT_TRUE(places.search("Paris", 0).empty());
}

TEST(BuiltInGazetteer, NamesAreTheDataSetsOwn) {
    const std::vector<const Place*> found = Gazetteer::builtIn().search("Copenhagen", 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->countryCode, "DK");
    EXPECT_NEAR(found[0]->lat, 55.67594, 1e-5);
    EXPECT_NEAR(found[0]->lon, 12.56553, 1e-5);
    EXPECT_EQ(populationText(found[0]->population), "1,153,615");
    EXPECT_EQ(populationText(999), "999");
    EXPECT_EQ(populationText(1000), "1,000");
}

Place place(const char* name, double lon, double lat, std::uint32_t population) {
    Place p;
    p.name = name;
    p.lon = lon;
    p.lat = lat;
    p.population = population;
    return p;
}

TEST(Gazetteer, NearestIsOnTheSphereAlsoAcrossTheAntimeridian) {
    const Gazetteer places({place("West", -179.5, 0.0, 100), place("Far east", 170.0, 0.0, 200),
                            place("North", 10.0, 60.0, 300), place("Pole", 0.0, 89.0, 50)});
    struct Case {
        double lon, lat;
        const char* nearest;
    };
    const Case cases[] = {
        {179.8, 0.0, "West"},  // 0.7 degrees the short way round
        {171.0, 1.0, "Far east"},
        {10.0, 58.0, "North"},
        {150.0, 88.0, "Pole"},  // near the pole, far in longitude
    };
    for (const Case& c : cases) {
        const Place* found = places.nearest(c.lon, c.lat);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->name, std::string(c.nearest)) << c.lon << " " << c.lat;
    }
    EXPECT_EQ(Gazetteer({}).nearest(0.0, 0.0), nullptr);
    EXPECT_EQ(places.nearest(NAN, 0.0), nullptr);
}

TEST(GreatCircle, BearingsAndCompassPoints) {
    struct Case {
        double lon1, lat1, lon2, lat2;
        double bearing;
        const char* point;
    };
    const Case cases[] = {
        {12.0, 55.0, 12.0, 56.0, 0.0, "N"},  // due north
        {12.0, 55.0, 12.0, 54.0, 180.0, "S"},  {0.0, 0.0, 1.0, 0.0, 90.0, "E"},     {0.0, 0.0, -1.0, 0.0, 270.0, "W"},
        {179.5, 0.0, -179.5, 0.0, 90.0, "E"},  // east across the 180th meridian, not west round the globe
        {-179.5, 0.0, 179.5, 0.0, 270.0, "W"}, {0.0, 0.0, 1.0, 1.0, 44.9956, "NE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        const double b = initialBearing(c.lon1, c.lat1, c.lon2, c.lat2);
        EXPECT_NEAR(b, c.bearing, 1e-3);
        EXPECT_EQ(compassPoint(b), c.point);
    }
    EXPECT_NEAR(greatCircleKm(179.5, 0.0, -179.5, 0.0), 111.2, 1e-9);
    EXPECT_EQ(compassPoint(359.0), "N");
    EXPECT_EQ(compassPoint(22.4), "N");
    EXPECT_EQ(compassPoint(22.6), "NE");
    EXPECT_EQ(compassPoint(-90.0), "W");
}

TEST(GreatCircle, InvertsDestinationPoint) {
    // The measured distance and bearing of a point destinationPoint reached.
    struct Case {
        double lon, lat, azimuth, km;
    };
    const Case cases[] = {{12.5, 55.7, 225.0, 8.0},   {12.5, 55.7, 10.0, 2500.0}, {-70.0, -33.0, 300.0, 900.0},
                          {179.0, 10.0, 80.0, 400.0}, {0.0, 89.0, 135.0, 50.0},   {0.0, 0.0, 90.0, 0.5}};
    for (const Case& c : cases) {
        double lon2 = 0.0, lat2 = 0.0;
        destinationPoint(c.lon, c.lat, c.azimuth, c.km, lon2, lat2);
        EXPECT_NEAR(greatCircleKm(c.lon, c.lat, lon2, lat2), c.km, 1e-6 * c.km + 1e-9) << c.azimuth;
        EXPECT_NEAR(initialBearing(c.lon, c.lat, lon2, lat2), c.azimuth, 1e-6) << c.km;
    }
}

}  // namespace
}  // namespace veldan

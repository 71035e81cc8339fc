// The gazetteer: searches of the built-in places (prefix, accents, case,
// ranking, qualifiers), the folding they rest on, the nearest place, and
// distance and bearing on the viewer's sphere.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/inspect.h"
#include "app/measure.h"
#include "geo/destination.h"
#include "geo/great_circle.h"
#include "input/position_text.h"
#include "map/map.h"
#include "map/place_labels.h"
#include "places/gazetteer.h"
#include "platform/canvas.h"
#include "platform/headless_platform.h"
#include "support/test_view.h"

namespace veldan {
namespace {

// Inputs are UTF-8 bytes and the folded form is what a search compares. The rules shown: marked
// letters give their base letter, runs of blanks shrink to one and those at the end go, a hyphen
// becomes a blank, and full stops and apostrophes vanish.
TEST(Folding, TakesOffCaseMarksAndPunctuation) {
    struct Case {
        const char* text;
        const char* folded;
    };
    // Some strings break after an escape because a hex escape takes in every hex digit that
    // follows: without the break, the b of "burg" would become part of \x9F.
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
        // Names the case in a failure message, which would otherwise show only the two folded
        // strings.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(foldForSearch(c.text), c.folded);
    }
}

// The screen takes one byte a character. A letter Latin-1 has keeps its mark, another falls back
// to its base letter, and one ligature may become two letters. Where nothing fits, a whole
// character gives a single "?", so three bytes of UTF-8 shrink to one. An invalid byte also gives
// "?", whereas foldForSearch drops it.
TEST(Folding, SpellsNamesInLatin1ForTheScreen) {
    const std::pair<const char*, const char*> cases[] = {
        {"K\xC3\xB8ge", "K\xF8ge"},  // Latin-1 has it
        {"\xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "L\xF3"
         "dz"},  // Ł, ź have their base letters
        {"H\xC3\xA0 N\xE1\xBB\x99i", "H\xE0 Noi"},
        {"\xC5\x92uvre", "Oeuvre"},
        {"\xE6\x9D\xB1", "?"},
        {"a\xFF"
         "b",
         "a?b"},
    };
    for (const auto& [utf8, latin1] : cases) EXPECT_EQ(latin1Spelling(utf8), latin1) << utf8;
}

// An empty result gives "(none)", so a search that finds nothing fails as a readable mismatch
// instead of calling front() on an empty vector.
std::string firstOf(const std::vector<const Place*>& found) {
    return found.empty() ? "(none)" : placeTitle(*found.front());
}

// Searches the real data, so the expected titles depend on the built-in places and their
// populations. Changing the data set can change which place comes first.
TEST(BuiltInGazetteer, FindsByPrefixLargestFirst) {
    const Gazetteer& places = Gazetteer::builtIn();
    ASSERT_GT(places.places().size(), 20000u);
    struct Case {
        const char* text;
        const char* first;
    };
    // Text after a comma narrows the search to a region or country. It may be the full name, the
    // start of one ("tex", "United States") or a short code ("tx"), with or without a blank after
    // the comma. Without it, plain "Paris" gives the French city.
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
        {"Bath", "Bath, England, United Kingdom"},
        {"Malm\xC3\xB6", "Malmo, Sk\xC3\xA5ne County, Sweden"},  // the data set writes it without marks  // the whole
                                                                 // name before larger ones it starts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(firstOf(places.search(c.text, 5)), c.first);
    }
    const std::vector<const Place*> par = places.search("par", 10);
    ASSERT_EQ(par.size(), 10u);
    // Equal populations may stand side by side, so the check is for not smaller rather than
    // larger.
    for (std::size_t k = 1; k < par.size(); ++k) EXPECT_GE(par[k - 1]->population, par[k]->population);
    EXPECT_EQ(par.front()->name, "Paris");
    // Each finds nothing for its own reason: an unknown name, no text, blanks only, a qualifier
    // without a name, and a known name whose qualifier matches no region or country. The last must
    // not fall back to plain Paris.
    for (const char* nothing : {"Xqzzy", "", "  ", ",Texas", "Paris, Atlantis"}) {
        SCOPED_TRACE(nothing);
        EXPECT_TRUE(places.search(nothing, 5).empty());
    }
    // A limit of zero wins even for a name that is found above.
    EXPECT_TRUE(places.search("Paris", 0).empty());
}

TEST(BuiltInGazetteer, NamesAreTheDataSetsOwn) {
    const std::vector<const Place*> found = Gazetteer::builtIn().search("Copenhagen", 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->countryCode, "DK");
    // A tolerance of 1e-5 degrees is about a metre of latitude, so the coordinates must come
    // through with the data set's five decimals.
    EXPECT_NEAR(found[0]->lat, 55.67594, 1e-5);
    EXPECT_NEAR(found[0]->lon, 12.56553, 1e-5);
    EXPECT_EQ(populationText(found[0]->population), "1,153,615");
    // 999 and 1000 are the two sides of the first comma.
    EXPECT_EQ(populationText(999), "999");
    EXPECT_EQ(populationText(1000), "1,000");
}

// Longitude comes before latitude, as in nearest() and greatCircleKm(). Swapping them compiles
// without complaint. Only these four fields are set, so a place made here has no country or region
// of its own to test with.
Place place(const char* name, double lon, double lat, std::uint32_t population) {
    Place p;
    p.name = name;
    p.lon = lon;
    p.lat = lat;
    p.population = population;
    return p;
}

// Four places are enough to tell distance on the sphere from a plain difference of degrees. The
// point at 179.8 is 359.3 degrees from West by subtraction but 0.7 degrees in truth, while Far
// east is 9.8 degrees away and would win a flat comparison.
TEST(Gazetteer, NearestIsOnTheSphereAlsoAcrossTheAntimeridian) {
    const Gazetteer places({place("West", -179.5, 0.0, 100), place("Far east", 170.0, 0.0, 200),
                            place("North", 10.0, 60.0, 300), place("Pole", 0.0, 89.0, 50)});
    struct Case {
        double lon, lat;
        const char* nearest;
    };
    // In the last case the point is 2 degrees from the pole and the place 1 degree. Though 150
    // degrees of longitude lie between them, they are only about 2.9 degrees apart.
    const Case cases[] = {
        {179.8, 0.0, "West"},  // 0.7 degrees the short way round
        {171.0, 1.0, "Far east"},
        {10.0, 58.0, "North"},
        {150.0, 88.0, "Pole"},  // near the pole, far in longitude
    };
    for (const Case& c : cases) {
        const Place* found = places.nearest(c.lon, c.lat);
        // The fatal form is needed, as the next line reads through the pointer.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->name, std::string(c.nearest)) << c.lon << " " << c.lat;
    }
    // With no places, or a longitude that is not a number, the answer is a null pointer, so
    // callers have to check it before use.
    EXPECT_EQ(Gazetteer({}).nearest(0.0, 0.0), nullptr);
    EXPECT_EQ(places.nearest(NAN, 0.0), nullptr);
}

TEST(BuiltInGazetteer, NearestIsTheNearestOfAll) {
    // The cells' search against every place, over land, sea, poles and the
    // 180th meridian.
    const Gazetteer& places = Gazetteer::builtIn();
    // The fixed seed gives the same points on every run with the same library, so a failure can be
    // repeated.
    std::mt19937 random(32);
    std::uniform_real_distribution<double> lonOf(-180.0, 180.0), latOf(-90.0, 90.0);
    // Points a random draw would hardly hit: both spellings of the 180th meridian and the two
    // poles, where all longitudes meet, besides one on land or coast and one in open ocean.
    std::vector<std::pair<double, double>> points = {{180.0, 0.0}, {-180.0, -16.5}, {0.0, 90.0},
                                                     {0.0, -90.0}, {12.18, 55.45},  {-30.0, 40.0}};
    // Latitudes are drawn evenly by degree, not by area, so the points lie denser towards the
    // poles, where cells of longitude are narrowest.
    for (int k = 0; k < 300; ++k) points.emplace_back(lonOf(random), latOf(random));
    for (const auto& [lon, lat] : points) {
        const Place* best = nullptr;
        double bestKm = 0.0;
        for (const Place& p : places.places()) {
            const double km = greatCircleKm(lon, lat, p.lon, p.lat);
            // The first place is taken whatever its distance. After that only a strictly nearer
            // one replaces it, so the first of several equals stays.
            if (!best || km < bestKm) best = &p, bestKm = km;
        }
        const Place* found = places.nearest(lon, lat);
        ASSERT_NE(found, nullptr);
        // Distances are compared, not the places themselves: two places may be equally far from a
        // point, and either is then a right answer.
        EXPECT_NEAR(greatCircleKm(lon, lat, found->lon, found->lat), bestKm, 1e-9) << lon << " " << lat;
    }
}

// The direction runs from the place to the point: a point south-west of the place reads "SW of"
// it. The result is UTF-8, so ø takes two bytes here.
TEST(Gazetteer, SaysWhereAPointLiesFromTheNearestPlace) {
    const Gazetteer places({place("K\xC3\xB8ge", 12.18214, 55.45802, 33885), place("Suva", 178.44149, -18.14161, 77366),
                            place("Taveuni", -179.97, -16.8, 15000)});
    struct Case {
        double lon, lat;
        const char* said;
    };
    double lon = 0.0, lat = 0.0;
    destinationPoint(12.18214, 55.45802, 225.0, 8.0, lon, lat);
    // One degree of latitude is 111.2 km on this sphere, so 20.0 / 111.2 degrees are 20 km and one
    // whole degree south of Suva reads 111 km. At 0.4 km the distance and direction give way to
    // "at". West of Taveuni, 0.13 degrees of longitude at 16.8 south are 0.13 * 111.2 * 0.957, or
    // 13.8 km, said as 14.
    const Case cases[] = {
        {lon, lat, "8 km SW of K\xC3\xB8ge"},
        {12.18214, 55.45802 + 20.0 / 111.2, "20 km N of K\xC3\xB8ge"},  // due north
        {12.18214, 55.45802 + 0.4 / 111.2, "at K\xC3\xB8ge"},
        {179.9, -16.8, "14 km W of Taveuni"},  // the short way round, across the 180th meridian
        {-179.5, -16.9, "51 km E of Taveuni"},
        {178.44149, -19.14161, "111 km S of Suva"},
    };
    for (const Case& c : cases) EXPECT_EQ(nearestPlaceText(places, c.lon, c.lat), c.said) << c.lon << " " << c.lat;
    // Without any place the text is empty, so nothing has to be said of a distance to nowhere.
    EXPECT_EQ(nearestPlaceText(Gazetteer({}), 0.0, 0.0), "");
}

// Bearings are degrees clockwise from north at the first point. The diagonal from 0,0 to 1,1
// starts at 44.9956 and not 45, because a degree of longitude at latitude 1 is slightly shorter
// than one of latitude.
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
        // This is a plain difference, with no wrap: a bearing of 359.9999 would fail against the 0
        // of the due north case.
        EXPECT_NEAR(b, c.bearing, 1e-3);
        EXPECT_EQ(compassPoint(b), c.point);
    }
    // One degree of the equator has to be exactly 111.2 km. That figure fixes the sphere, and the
    // other tests here divide by it to turn kilometres into degrees.
    EXPECT_NEAR(greatCircleKm(179.5, 0.0, -179.5, 0.0), 111.2, 1e-9);
    // Eight points of 45 degrees each, centred on their direction, so N runs from 337.5 through 0
    // to 22.5. The values try the wrap below 360, both sides of the edge at 22.5, and a negative
    // bearing, where -90 counts as 270.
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
    // The cases take in a long way of 2500 km, one that crosses the 180th meridian, a start 111.2
    // km from the pole and a step of only half a kilometre.
    const Case cases[] = {{12.5, 55.7, 225.0, 8.0},   {12.5, 55.7, 10.0, 2500.0}, {-70.0, -33.0, 300.0, 900.0},
                          {179.0, 10.0, 80.0, 400.0}, {0.0, 89.0, 135.0, 50.0},   {0.0, 0.0, 90.0, 0.5}};
    for (const Case& c : cases) {
        double lon2 = 0.0, lat2 = 0.0;
        destinationPoint(c.lon, c.lat, c.azimuth, c.km, lon2, lat2);
        // The allowance grows with the distance: 2.5 m for 2500 km and half a millimetre for 0.5
        // km. The small constant keeps it above zero for very short ways.
        EXPECT_NEAR(greatCircleKm(c.lon, c.lat, lon2, lat2), c.km, 1e-6 * c.km + 1e-9) << c.azimuth;
        EXPECT_NEAR(initialBearing(c.lon, c.lat, lon2, lat2), c.azimuth, 1e-6) << c.km;
    }
}

// fill: the rectangle that fills the screen, as the desktop start draws it.
ViewGeometry largeView(double lon, double lat, std::int32_t length, int screenWidth = 1400, int screenHeight = 1000,
                       bool fill = false) {
    // completeView comes last because it works out the rest, such as the raster size and the map's
    // origin that the tests read, from the fields set before it. Setting one of these fields
    // afterwards would leave the two out of step.
    ViewGeometry view;
    view.layout = MapLayout::large;
    view.fillScreen = fill;
    view.screenWidth = static_cast<std::int16_t>(screenWidth);
    view.screenHeight = static_cast<std::int16_t>(screenHeight);
    view.centreLon = lon;
    view.centreLat = lat;
    view.displayLength = length;
    completeView(view);
    return view;
}

TEST(MapPixel, IsWhereThePanelReadsThePoint) {
    // The point the panel names for a pixel falls back on that pixel.
    struct Case {
        double lon, lat;
        int length;
        int width = 1400, height = 1000;  // a rectangle's screen; 0: a square map
    };
    const Case cases[] = {{12.5, 55.7, 300, 0, 0},        {-70.0, -33.0, 1000, 0, 0},    {179.5, 10.0, 400, 0, 0},
                          {0.0, 80.0, 2000, 0, 0},        {12.5, 55.7, 300, 1920, 1080}, {179.5, 10.0, 400, 1920, 1080},
                          {-70.0, -33.0, 1000, 820, 1400}};
    for (const Case& c : cases) {
        const bool fill = c.width > 0;
        const ViewGeometry view =
            fill ? largeView(c.lon, c.lat, c.length, c.width, c.height, true) : largeView(c.lon, c.lat, c.length);
        // Guards the test itself: were there as many columns as rows, the rectangle cases would
        // only repeat the square ones. The tall screen of 820 by 1400 may give fewer columns than
        // rows, hence unequal and not greater.
        if (fill) {
            ASSERT_NE(mapColumns(view), view.rasterSize) << "a rectangle";
        }
        const int n = view.rasterSize;
        const int m = mapColumns(view);
        // The first pair names its type so that the bare braces after it can take the same one.
        // The offsets lie in the middle and within a few pixels of the edges, down to the last but
        // one column and row.
        for (const auto& [dx, dy] :
             {std::pair{3, 5}, {m / 2, n / 2}, {m - 4, 7}, {11, n - 3}, {m / 2 + 1, 40}, {m - 2, n - 2}}) {
            const int x = view.mapOriginX + dx, y = view.mapOriginY + dy;
            double lon = 0.0, lat = 0.0;
            pointerPosition(view, x, y, lon, lat);
            double px = 0.0, py = 0.0;
            // The pixels that come back are fractions in screen coordinates, with the map's origin
            // included, so they compare directly with x and y.
            ASSERT_TRUE(mapPixelOf(view, lon, lat, px, py));
            EXPECT_NEAR(px, x, 1e-6) << c.lon << " " << c.lat << " " << dx << "," << dy;
            EXPECT_NEAR(py, y, 1e-6) << c.lon << " " << c.lat << " " << dx << "," << dy;
        }
    }
}

// Both corners belong to a box, so sharing a single column or row is an overlap: columns 1 to 5
// meet 5 to 9 but not 6 to 9.
bool overlap(const PixelBox& a, const PixelBox& b) {
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

// No label over another, the frame or the legend; the dots placeLabelSpacing
// apart across or down.
void checkLabels(const std::vector<PlaceLabel>& labels, const PixelBox& cells, const LargeLayout& layout,
                 const std::function<int(const std::string&)>& width) {
    for (std::size_t a = 0; a < labels.size(); ++a) {
        const PlaceLabel& l = labels[a];
        SCOPED_TRACE(a);
        // The last column counts, hence the 1: a text 45 pixels wide that starts at column 100
        // ends at 144.
        EXPECT_EQ(l.text.x2 - l.text.x1 + 1, width(l.name));
        for (const PixelBox& box : {l.dot, l.text}) {
            EXPECT_TRUE(box.x1 >= cells.x1 && box.x2 <= cells.x2 && box.y1 >= cells.y1 && box.y2 <= cells.y2);
            EXPECT_FALSE(overlap(box, layout.legend));
        }
        EXPECT_FALSE(overlap(l.dot, l.text));
        if (a > 0) {
            EXPECT_GE(labels[a - 1].place->population, l.place->population) << "the largest first";
        }
        // Starting after a takes each pair once. Two dots are not compared as boxes here, since
        // the check of their spacing deals with them.
        for (std::size_t b = a + 1; b < labels.size(); ++b) {
            const PlaceLabel& m = labels[b];
            EXPECT_FALSE(overlap(l.text, m.text) || overlap(l.text, m.dot) || overlap(l.dot, m.text));
            // Enough distance in one direction will do: two dots in the same row pass if they are
            // a full spacing apart across.
            EXPECT_TRUE(std::abs(l.dotX - m.dotX) >= placeLabelSpacing ||
                        std::abs(l.dotY - m.dotY) >= placeLabelSpacing);
        }
    }
}

TEST(PlaceLabels, NeverOverlapAndKeepTheirDistanceOnDensePlaces) {
    // A place every 2 km over a 100 km map (the square and the rectangle
    // that fills a wide screen, 100 km down and about 180 across), the size
    // growing to the south east; names of every length, some wider than the
    // map's half.
    for (const bool fill : {false, true}) {
        SCOPED_TRACE(fill ? "rectangle" : "square");
        const ViewGeometry view =
            fill ? largeView(12.0, 55.0, 100, 1920, 1080, true) : largeView(12.0, 55.0, 100, 1000, 900);
        std::vector<Place> dense;
        // Row 0 lies 60 km north of the centre and row 59 lies 58 km south. Along a row the
        // distance east runs from -100 to 98 km, a negative one going west.
        for (int i = 0; i < 60; ++i)
            for (int j = 0; j < 100; ++j) {
                double lon = 0.0, lat = 0.0;
                destinationPoint(12.0, 55.0 + (30 - i) * 2.0 / 111.2, 90.0, (j - 50) * 2.0, lon, lat);
                // Lengths run from 1 to 40 letters: i = 0, j = 13 gives 39 % 40 + 1 = 40. As j
                // stays below 100, no two places have the same population, which leaves no ties in
                // the order by size.
                Place p = place(std::string(static_cast<std::size_t>(1 + (i * 7 + j * 3) % 40), 'x').c_str(), lon, lat,
                                static_cast<std::uint32_t>(100000 + i * 100 + j));
                dense.push_back(p);
            }
        const Gazetteer places(std::move(dense));
        // A fixed 9 pixels a letter keeps the layout independent of any font. The longest names
        // are thus 360 pixels wide.
        const auto width = [](const std::string& text) { return 9 * static_cast<int>(text.size()); };
        const std::vector<PlaceLabel> labels = placeLabels(view, places, width, 16);
        const int n = view.rasterSize;
        const int m = mapColumns(view);
        ASSERT_GE(labels.size(), 10u);
        // At most one label for each tile of 100 by 100 pixels, with the partial tiles at the
        // edges counted: a map of 800 by 800 would allow 9 * 9 = 81.
        EXPECT_LE(labels.size(), static_cast<std::size_t>((m / 100 + 1) * (n / 100 + 1)));
        // The outermost pixel on each side is left out. With m columns the map ends at origin + m
        // - 1, so the last one a label may use is origin + m - 2.
        const PixelBox cells{view.mapOriginX + 1, view.mapOriginY + 1, view.mapOriginX + m - 2,
                             view.mapOriginY + n - 2};
        const LargeLayout layout = largeLayout(view);
        // The rectangle's labels reach its east side, past a square's columns.
        if (fill) {
            EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                    [&](const PlaceLabel& l) { return l.dotX > view.mapOriginX + n + 100; }));
        }
        checkLabels(labels, cells, layout, width);
    }
}

// Runs the built-in places through to the pixels, where the dense test stops at the computed
// boxes. The names expected depend on the data set's populations.
TEST(PlaceLabels, TheLargeMapOfTheSoundNamesItsTowns) {
    HeadlessPlatform platform(1400, 1000);
    ViewGeometry view = largeView(12.6, 55.7, 300);
    const std::vector<PlaceLabel> labels = drawPlaceLabels(platform, view);
    std::vector<std::string> names;
    for (const PlaceLabel& l : labels) names.push_back(l.name);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "Copenhagen");
    EXPECT_NE(std::find(names.begin(), names.end(), "Helsingborg"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Svendborg"), names.end());
    // Malmo, 25 km from Copenhagen, is within the spacing of its dot.
    EXPECT_EQ(std::find(names.begin(), names.end(), "Malmo"), names.end());
    // Each drawn where its box says, and its dot black at its centre.
    const std::vector<DrawnText> drawn = platform.canvas().textLog();
    // Nothing else has been drawn on this platform, so the log holds the labels alone, in their
    // order, and can be compared by index.
    ASSERT_EQ(drawn.size(), labels.size());
    for (std::size_t k = 0; k < labels.size(); ++k) {
        EXPECT_EQ(drawn[k].text, labels[k].name);
        EXPECT_EQ(drawn[k].x, labels[k].text.x1);
        EXPECT_EQ(drawn[k].y, labels[k].text.y1);
        // The mask drops the byte above the three colours. The dot's centre is black and the left
        // edge of its box white, so the box takes in a light rim that keeps the dot visible on a
        // dark map.
        EXPECT_EQ(platform.canvas().pixel(labels[k].dotX, labels[k].dotY) & 0xFFFFFF, 0x000000u);
        EXPECT_EQ(platform.canvas().pixel(labels[k].dot.x1, labels[k].dotY) & 0xFFFFFF, 0xFFFFFFu);
    }
}

// Both layouts get the same point, so the place's name and the number of texts differ only through
// the layout.
TEST(PointerPanel, TheLargeLayoutNamesTheNearestPlaceAndTheClassicOneDoesNot) {
    // The pixel nearest to the point 8 km south-west of Koge.
    double lon = 0.0, lat = 0.0;
    destinationPoint(12.18214, 55.45802, 225.0, 8.0, lon, lat);
    for (const MapLayout layout : {MapLayout::large, MapLayout::classic}) {
        SCOPED_TRACE(layout == MapLayout::large ? "large" : "classic");
        HeadlessPlatform platform(1400, 1000);
        ViewGeometry view = layout == MapLayout::large ? largeView(12.3, 55.5, 100) : test::testView(12.3, 55.5, 100);
        MapRaster raster;
        raster.fit(view.rasterSize);
        double px = 0.0, py = 0.0;
        ASSERT_TRUE(mapPixelOf(view, lon, lat, px, py));
        InfoPanel panel;
        setUpInfoPanel(platform, view, panel);
        // Rounding to a whole pixel moves the point a little. The text survives it, as the
        // distance is given in whole kilometres and 225 degrees is the middle of the SW sector.
        showPointer(platform, view, raster, panel, static_cast<int>(std::lround(px)),
                    static_cast<int>(std::lround(py)));
        std::vector<std::string> texts;
        for (const DrawnText& t : platform.canvas().textLog()) texts.push_back(t.text);
        // The panel draws Latin-1, so ø is the single byte F8 here and not the two bytes
        // nearestPlaceText gives.
        const bool named = std::find(texts.begin(), texts.end(), ": 8 km SW of K\xF8ge") != texts.end();
        const bool near = std::find(texts.begin(), texts.end(), "Near") != texts.end();
        EXPECT_EQ(named, layout == MapLayout::large);
        EXPECT_EQ(near, layout == MapLayout::large);
        // The label "Near" and its value are the two texts more.
        EXPECT_EQ(texts.size(), layout == MapLayout::large ? 7u : 5u);
    }
}

// Works from the raster to the screen: largeScreenFor gives the screen for a map of n rows, where
// largeView starts from the screen. Tests that count in cells use this one to know the kilometres
// of a cell.
ViewGeometry viewOfN(double lon, double lat, std::int32_t length, int n) {
    ViewGeometry view;
    view.layout = MapLayout::large;
    view.requestedRaster = static_cast<std::int16_t>(n);
    int width = 0, height = 0;
    largeScreenFor(n, width, height);
    view.screenWidth = static_cast<std::int16_t>(width);
    view.screenHeight = static_cast<std::int16_t>(height);
    view.centreLon = lon;
    view.centreLat = lat;
    view.displayLength = length;
    completeView(view);
    return view;
}

TEST(CopyPosition, ReadsBackThroughGoToToTheSameCell) {
    struct Case {
        double lon, lat;
        int length;
        bool large;
    };
    const Case cases[] = {{12.5683, 55.6761, 20, false}, {12.5683, 55.6761, 20, true}, {-70.6, -33.4, 300, true},
                          {179.9, -17.0, 3000, true},    {-0.1, 51.5, 100, false},     {0.0, 89.0, 1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lon) + " " + std::to_string(c.lat) + " " + std::to_string(c.length));
        const ViewGeometry view =
            c.large ? viewOfN(c.lon, c.lat, c.length, 1000) : test::testView(c.lon, c.lat, c.length);
        const int n = view.rasterSize;
        // The corners are taken one pixel in from the edge, besides the middle and a column beside
        // it.
        for (const auto& [dx, dy] : {std::pair{1, 1}, {n / 2, n / 2}, {n / 2 - 1, 3}, {n - 2, n - 2}, {7, n - 5}}) {
            const int x = view.mapOriginX + dx, y = view.mapOriginY + dy;
            const std::string text = copiedPositionText(view, x, y);
            const PositionEntry entry = readPosition(text);
            ASSERT_TRUE(entry.ok) << text << ": " << entry.refusal;
            double px = 0.0, py = 0.0;
            ASSERT_TRUE(mapPixelOf(view, entry.lon, entry.lat, px, py));
            // The copied text has a limited number of decimals, so the point comes back slightly
            // off. It has to stay within half a pixel, or rounding would land in the neighbouring
            // cell.
            EXPECT_EQ(std::lround(px), x) << text;
            EXPECT_EQ(std::lround(py), y) << text;
        }
    }
    // The centre of a map on its own centre meridian, as a web map writes it.
    const ViewGeometry copenhagen = viewOfN(12.5683, 55.6761, 400, 800);
    // In 800 columns the centre meridian is column 800 / 2 - 1 = 399. Its longitude is the view's
    // own, written with five decimals, in any row.
    const std::string centre = copiedPositionText(copenhagen, copenhagen.mapOriginX + 399, copenhagen.mapOriginY + 1);
    EXPECT_EQ(centre.substr(centre.find(',')), ", 12.56830");
}

TEST(Measure, DistanceAndBearingAreTheSpheresAsDestinationPointGoes) {
    // Along a row from the centre meridian the cells are the row's great
    // circle: 100 columns of 0.5 km are 50 km due east at the start.
    const ViewGeometry view = viewOfN(12.0, 55.0, 400, 800);
    ASSERT_EQ(view.rasterSize, 800);
    // Column 399 is the centre meridian again, and 400 km over 800 cells make the 0.5 km a cell
    // that the expected texts rest on.
    const int xc = view.mapOriginX + 399, y = view.mapOriginY + 300;
    EXPECT_EQ(measureText(view, xc, y, xc + 100, y), "50.0 km, bearing 90\xB0 (E)");
    // Below 10 km the distance has two decimals, and 50.0 above has one. The degree sign is
    // Latin-1's single byte, as the text is meant for the screen.
    EXPECT_EQ(measureText(view, xc, y, xc - 10, y), "5.00 km, bearing 270\xB0 (W)");
    // From a cell to itself there is no direction. The text then says 0 and N.
    EXPECT_EQ(measureText(view, xc, y, xc, y), "0.00 km, bearing 0\xB0 (N)");
    // Any two cells: the end is where destinationPoint goes from the start
    // with the measured distance and bearing.
    for (const auto& [x1, y1, x2, y2] : {std::tuple{100, 120, 700, 650}, {750, 40, 90, 760}, {400, 400, 401, 100}}) {
        double lon1 = 0.0, lat1 = 0.0, lon2 = 0.0, lat2 = 0.0;
        pointerPosition(view, view.mapOriginX + x1, view.mapOriginY + y1, lon1, lat1);
        pointerPosition(view, view.mapOriginX + x2, view.mapOriginY + y2, lon2, lat2);
        double lon = 0.0, lat = 0.0;
        destinationPoint(lon1, lat1, initialBearing(lon1, lat1, lon2, lat2), greatCircleKm(lon1, lat1, lon2, lat2), lon,
                         lat);
        EXPECT_NEAR(lon, lon2, 1e-9);
        EXPECT_NEAR(lat, lat2, 1e-9);
    }
}

// Runs the inspecting loop on a scripted platform. A test hands its inputs to inspect() and then
// looks at the request that ended the loop, the texts, the pixels or the clipboard.
class Inspecting : public testing::Test {
protected:
    explicit Inspecting(const ViewGeometry& map = viewOfN(12.0, 55.0, 400, 800))
        : view(map), platform(view.screenWidth, view.screenHeight) {
        // A rectangle may have more columns than rows, so the raster is fitted to the larger of
        // the two.
        raster.fit(std::max<int>(view.rasterSize, mapColumns(view)));
        // A plain background shows whether a line was taken down again. The draw colour has blue
        // in its high byte, so 0xFF0000 reads back from the QImage as 0x0000FF.
        platform.setDrawColour(0xFF0000);
        platform.drawRectangle(rectangleFilled, 0, 0, static_cast<std::int16_t>(view.screenWidth - 1),
                               static_cast<std::int16_t>(view.screenHeight - 1));
    }
    MapRequest inspect(const std::vector<UserInput>& inputs) {
        for (const UserInput& input : inputs) {
            if (const auto* point = std::get_if<PointRequest>(&input))
                platform.scriptRequest(*point);
            else
                platform.scriptMouseEvent(std::get<MouseEvent>(input));
        }
        // Ends the loop once the test's own inputs are used up. A test that gets NewMapRequest
        // back thus knows that none of its inputs ended the loop earlier with another request.
        platform.scriptRequest(NewMapRequest{});
        MapRequest last;
        EXPECT_FALSE(runHeadless(platform, [&] { last = inspectLoop(platform, view, raster, panel); }));
        return last;
    }
    // Texts come in the order drawn, including those later drawn over, so the newest of a kind is
    // the last match.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const DrawnText& t : platform.canvas().textLog()) out.push_back(t.text);
        return out;
    }
    // The casts are needed because braces refuse to narrow an int to 16 bits.
    static MouseEvent at(int event, int keys, int x, int y) {
        return {event, keys, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
    }
    static PointRequest copyAt(int x, int y) {
        return CopyPositionRequest{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
    }
    static PointRequest measureFrom(int x, int y) {
        return MeasureFromRequest{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
    }

    // The order matters: members are built as declared, and the platform takes its size from the
    // view.
    ViewGeometry view;
    HeadlessPlatform platform;
    MapRaster raster;
    InfoPanel panel;
};

TEST_F(Inspecting, CopyPutsThePositionUnderThePointerOnTheClipboard) {
    const int x = view.mapOriginX + 123, y = view.mapOriginY + 456;
    // The clipboard is shared by the whole process, so a known text is put there first. Otherwise
    // a leftover from another test could hide a copy that should not have happened.
    QGuiApplication::clipboard()->setText("before");
    inspect({PointRequest{CopyPositionRequest{5, 5}}});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << "beside the map: nothing copied";
    inspect({at(mouseMove, 0, x, y), copyAt(x, y)});
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), copiedPositionText(view, x, y));
}

TEST_F(Inspecting, ShiftDragMeasuresAndDrawsTheLineUntilTheNextMap) {
    // The drag first goes 40 cells down as well as across, then back to the starting row, so a
    // slanted line is drawn and has to be replaced by the level one.
    const int xc = view.mapOriginX + 399, y = view.mapOriginY + 300;
    const MapRequest last = inspect(
        {at(mouseLeftDown, keyShift | keyLeftButton, xc, y), at(mouseMove, keyShift | keyLeftButton, xc + 40, y + 40),
         at(mouseMove, keyShift | keyLeftButton, xc + 100, y), at(mouseLeftUp, keyShift, xc + 100, y)});
    EXPECT_TRUE(std::holds_alternative<NewMapRequest>(last)) << "a measure is not a drag of the map";
    const std::vector<std::string> drawn = texts();
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), "50.0 km, bearing 90\xB0 (E)"), drawn.end());
    const QImage screen = platform.canvas().snapshot();
    EXPECT_EQ(screen.pixel(xc + 50, y) & 0xFFFFFF, 0x000000u) << "the line";
    // Halfway along the slanted line and 20 rows off the final one, this pixel must have the
    // background's colour again.
    EXPECT_EQ(screen.pixel(xc + 20, y + 20) & 0xFFFFFF, 0x0000FFu) << "the line on the way taken down";
}

TEST_F(Inspecting, MeasureFromHereEndsAtTheNextClick) {
    const int x = view.mapOriginX + 100, y = view.mapOriginY + 100;
    // The measure starts from a request instead of a button held with shift, so the pointer moves
    // with no button down. The press at y + 300 fixes the end, and the move after it must change
    // nothing.
    const MapRequest last =
        inspect({measureFrom(x, y), at(mouseMove, 0, x + 5, y + 300), at(mouseLeftDown, 0, x, y + 300),
                 at(mouseLeftUp, 0, x, y + 300), at(mouseMove, 0, x + 300, y + 300)});
    EXPECT_TRUE(std::holds_alternative<NewMapRequest>(last));
    const std::vector<std::string> drawn = texts();
    ASSERT_FALSE(drawn.empty());
    std::string lastMeasure;
    for (const std::string& t : drawn)
        if (t.find(" km, bearing ") != std::string::npos) lastMeasure = t;
    EXPECT_EQ(lastMeasure, measureText(view, x, y, x, y + 300)) << "the click's end, not the later move's";
    // Down a column off the centre meridian: not quite south, as the column is no meridian.
    EXPECT_EQ(lastMeasure.substr(lastMeasure.find(", bearing")), ", bearing 178\xB0 (S)");
}

// The desktop start's rectangle: 400 km down, about 660 across.
class InspectingARectangle : public Inspecting {
protected:
    InspectingARectangle() : Inspecting(largeView(12.0, 55.0, 400, 1920, 1080, true)) {}
};

TEST_F(InspectingARectangle, MeasuresCopiesAndNamesTheNearestPlaceAcrossTheWholeRectangle) {
    // With over 400 extra columns, x1 at 100 past the square and x2 at 50 before the right edge
    // are in order and at least 250 pixels apart.
    ASSERT_GT(mapColumns(view), view.rasterSize + 400);
    // Both ends east of where a square map of as many rows would end: not
    // clamped to it.
    const int y = view.mapOriginY + 300;
    const int x1 = view.mapOriginX + view.rasterSize + 100, x2 = view.mapOriginX + mapColumns(view) - 50;
    // After the button is up, a plain move 20 rows down makes the panel show that point, and the
    // copy is asked for at the same place.
    inspect({at(mouseLeftDown, keyShift | keyLeftButton, x1, y), at(mouseMove, keyShift | keyLeftButton, x2, y),
             at(mouseLeftUp, keyShift, x2, y), at(mouseMove, 0, x2, y + 20), copyAt(x2, y + 20)});
    const std::vector<std::string> drawn = texts();
    const std::string measured = measureText(view, x1, y, x2, y);
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), measured), drawn.end()) << measured;
    EXPECT_EQ(platform.canvas().snapshot().pixel(x2 - 10, y) & 0xFFFFFF, 0x000000u) << "the line to its end";
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), copiedPositionText(view, x2, y + 20));
    // The panel's third line for the pointer there.
    double lon = 0.0, lat = 0.0;
    pointerPosition(view, x2, y + 20, lon, lat);
    const std::string near = ": " + latin1Spelling(nearestPlaceText(Gazetteer::builtIn(), lon, lat));
    // The panel is drawn anew as the pointer moves, so the search runs from the end to find the
    // latest "Near".
    const auto label = std::find(drawn.rbegin(), drawn.rend(), "Near");
    ASSERT_NE(label, drawn.rend());
    // The value is drawn right after its label. In a reversed walk that is one step back, which
    // exists only if the label is not the last text drawn.
    ASSERT_NE(label, drawn.rbegin());
    // Whole, or cut to the panel's width.
    const std::string shown = *std::prev(label);
    if (shown != near) {
        ASSERT_TRUE(shown.ends_with("...")) << shown << " for " << near;
        // Without its three dots a cut text must be the start of the full one, so a wrong place or
        // distance still fails.
        EXPECT_TRUE(near.starts_with(shown.substr(0, shown.size() - 3))) << shown << " for " << near;
    }
}

}  // namespace
}  // namespace veldan

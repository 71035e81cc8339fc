// Places by name: the towns and cities of GeoNames (Debian's libgeonames:
// every place of 15,000 people or more, with its first-order region, its
// country and its population), read once from the library on first use, so
// nothing is downloaded at run time. Searched by the start of a name without
// regard to case or accents, largest first; the nearest place to a point.
//
// A Gazetteer never changes after it is made: one instance may be read from
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldan {

// Where the places come from, as their licence asks wherever they are used.
inline constexpr const char* placesCredit = "Place names: GeoNames (geonames.org), CC BY 4.0";

struct Place {
    std::string name;  // UTF-8, as the data set writes it ("København" is "Copenhagen")
    std::string region;
    std::string regionCode;  // "TX" for Texas; numbers in most countries
    std::string country;
    std::string countryCode;  // ISO 3166 alpha-2
    double lon = 0.0;         // degrees, East and North positive
    double lat = 0.0;
    std::uint32_t population = 0;
};

// Lower case ASCII letters and digits for the Latin letters with their
// marks ("São" and "SAO" are both "sao"), hyphens as blanks, marks and
// apostrophes left out, blanks run together; other scripts kept as they
// are. Any bytes: an invalid UTF-8 sequence is left out.
std::string foldForSearch(std::string_view text);

class Gazetteer {
public:
    explicit Gazetteer(std::vector<Place> places);

    // The places of libgeonames; read on first use, once for the process.
    static const Gazetteer& builtIn();

    // Largest first.
    const std::vector<Place>& places() const { return places_; }

    // "name" or "name, qualifier[, qualifier]": the places whose name starts
    // with name (folded), every qualifier the start of their region or
    // country, or their region or country code; a place whose whole name
    // is the one asked comes first, then by population; at most limit.
    std::vector<const Place*> search(std::string_view text, std::size_t limit) const;

    // The place nearest to the point on the sphere, or nullptr when there
    // is none.
    const Place* nearest(double lon, double lat) const;

private:
    std::vector<Place> places_;
    std::vector<std::string> foldedNames_;
    std::vector<std::string> foldedRegions_;
    std::vector<std::string> foldedCountries_;
    // The places by one-degree cell (row from 90 S, column from 180 W): cell
    // k's are cellPlaces_[cellStart_[k] .. cellStart_[k + 1]).
    std::vector<std::uint32_t> cellStart_;
    std::vector<std::uint32_t> cellPlaces_;
};

// Where the point lies from the nearest place, UTF-8: "8 km SW of Køge"
// (whole km, the point's bearing from the place), "at Køge" within half a
// km; empty without places.
std::string nearestPlaceText(const Gazetteer& places, double lon, double lat);

// The name in Latin-1 for the screen's fonts: a letter beyond it as its
// base letter ("Łódź" as "Lódz", the accent Latin-1 has kept), other
// characters as '?'.
std::string latin1Spelling(std::string_view utf8);

// "Paris, Texas, United States of America" with population "24,782".
std::string placeTitle(const Place& place);
std::string populationText(std::uint32_t population);

}  // namespace veldan

/*
 * Loads the places of libgeonames, indexes them and answers questions by name or by position. The
 * constructor sorts the places by population, then builds folded names and a one-degree grid that
 * refer to places by their index in that order, so the order must not change afterwards. Search
 * compares folded text against the folded names, while nearest widens a window of grid cells until
 * the closest place is certain. The remaining functions turn places into text for display, and
 * share the UTF-8 decoder and letter tables with the folding.
 */
#include "places/gazetteer.h"

#include <dlfcn.h>
#include <geonames.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "geo/great_circle.h"
#include "geo/sphere.h"

namespace veldan {

namespace {

constexpr int cellRows = 180, cellColumns = 360;

// The one-degree cell of a point; a longitude of 180 is that of -180.
std::size_t cellOf(double lon, double lat) {
    // Converting a NaN or an infinity to int is undefined, so such a point is filed in cell 0.
    if (!std::isfinite(lon) || !std::isfinite(lat)) return 0;
    // Latitude 90 would give row 180, one past the last, and is clamped to 179.
    const int row = std::clamp(static_cast<int>(std::floor(lat)) + 90, 0, cellRows - 1);
    // The second modulo handles negative remainders: longitude -180.5 gives -1, then 359.
    const int column = ((static_cast<int>(std::floor(lon)) + 180) % cellColumns + cellColumns) % cellColumns;
    // Latitude 55.7 and longitude 12.6 give row 145 and column 192, so cell 145 * 360 + 192 =
    // 52392.
    return static_cast<std::size_t>(row) * cellColumns + static_cast<std::size_t>(column);
}

// The code point at text[i] and how many bytes it takes; 0 bytes for an
// invalid or cut sequence, which then counts as one byte left out.
char32_t decodeAt(std::string_view text, std::size_t i, std::size_t& size) {
    // Goes through unsigned char because a plain char may be signed, which would spoil the
    // comparisons and shifts below. The caller must pass an i inside the text.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return size = 1, lead;
    std::size_t length = 0;
    char32_t c = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
    } else {
        return size = 0, 0;
    }
    // Checked before any following byte is read, so a sequence cut off at the end is not read
    // past.
    if (i + length > text.size()) return size = 0, 0;
    for (std::size_t k = 1; k < length; ++k) {
        // Each following byte must start with bits 10 and adds six bits: C3 B8 gives 3, then 3 *
        // 64 + 0x38 = 0xF8, which is ø.
        if ((byte(i + k) & 0xC0) != 0x80) return size = 0, 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not text.
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by sequence length: C0 80 decodes to 0, below the 0x80 that two bytes
    // must reach, and is refused.
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return size = 0, 0;
    size = length;
    return c;
}

// Latin letters that carry no separable mark: their plain spelling.
const char* plainSpelling(char32_t c) {
    // The spellings are lower case, as folding needs; latin1Spelling raises the first letter again
    // for a capital.
    switch (c) {
        case U'\u00DF':
            return "ss";  // ß
        case U'\u00C6':
        case U'\u00E6':
            return "ae";
        case U'\u0152':
        case U'\u0153':
            return "oe";
        case U'\u00D8':
        case U'\u00F8':
            return "o";
        case U'\u0110':
        case U'\u0111':
        case U'\u00D0':
        case U'\u00F0':
            return "d";
        case U'\u00DE':
        case U'\u00FE':
            return "th";
        case U'\u0141':
        case U'\u0142':
        case U'\u013F':
        case U'\u0140':
            return "l";
        case U'\u0131':
            return "i";
        case U'\u0126':
        case U'\u0127':
            return "h";
        case U'\u0166':
        case U'\u0167':
            return "t";
        default:
            return nullptr;
    }
}

// A letter with its marks taken off (the first code point of its full
// canonical decomposition), lower case, when that is ASCII; 0 otherwise.
char baseLetter(char32_t c) {
    gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
    // FALSE asks for the canonical decomposition only. É becomes E and an accent, so parts[0]
    // yields 'e'; a Greek letter stays outside ASCII and yields 0.
    if (g_unichar_fully_decompose(static_cast<gunichar>(c), FALSE, parts, G_UNICHAR_MAX_DECOMPOSITION_LENGTH) == 0)
        return 0;
    const gunichar base = parts[0];
    if (base >= 'A' && base <= 'Z') return static_cast<char>(base - 'A' + 'a');
    if ((base >= 'a' && base <= 'z') || (base >= '0' && base <= '9')) return static_cast<char>(base);
    return 0;
}

bool isMark(char32_t c) { return g_unichar_ismark(static_cast<gunichar>(c)); }

// An empty prefix matches every text, so search deals with empty parts before it calls this.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The parts of "name, qualifier, ...", each folded.
std::vector<std::string> foldedParts(std::string_view text) {
    // The list has at least one element, even for empty text, so search may use front(). "Paris,
    // TX," gives "paris", "tx" and an empty part.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(foldForSearch(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return parts;
}

// The record of one place as libgeonames keeps it: (id, name, region code,
// region, country code, country, time zone, population, latitude,
// longitude), read straight, so that the names are the data set's own
// whatever the locale (the library's accessors translate them).
constexpr const char* cityRecordType = "(sssssssudd)";

// libgeonames and the GIO, GObject, mount and SELinux libraries under it
// are loaded when the places are first read, not at every start of the
// programs: most maps never ask for a place, and binding those libraries
// cost a short veldan-render map more than a tenth of its time.
constexpr const char* geonamesLibrary = "libgeonames.so.0";

// The pointer types are taken from the library's header by decltype, which does not evaluate the
// functions and so creates no link-time need for them.
struct GeonamesCalls {
    decltype(&geonames_get_n_cities) count = nullptr;
    decltype(&geonames_get_city) city = nullptr;
    decltype(&geonames_city_free) free = nullptr;
    decltype(&geonames_city_get_name) name = nullptr;
    decltype(&geonames_city_get_state) state = nullptr;
    decltype(&geonames_city_get_country) country = nullptr;
    decltype(&geonames_city_get_country_code) countryCode = nullptr;
    decltype(&geonames_city_get_latitude) latitude = nullptr;
    decltype(&geonames_city_get_longitude) longitude = nullptr;
    decltype(&geonames_city_get_population) population = nullptr;
};

template <class Call>
bool bind(void* library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(dlsym(library, name));
    return call != nullptr;
}

// Kept loaded for the process's life, as a linked library would be; without
// it there are no places, told once on standard error.
std::optional<GeonamesCalls> loadGeonames() {
    // RTLD_NOW resolves the library's functions here, so that an unresolvable one fails the load
    // instead of a later call; RTLD_LOCAL keeps its symbols out of later lookups by other
    // libraries.
    void* library = dlopen(geonamesLibrary, RTLD_NOW | RTLD_LOCAL);
    GeonamesCalls c;
    if (library && bind(library, "geonames_get_n_cities", c.count) && bind(library, "geonames_get_city", c.city) &&
        bind(library, "geonames_city_free", c.free) && bind(library, "geonames_city_get_name", c.name) &&
        bind(library, "geonames_city_get_state", c.state) && bind(library, "geonames_city_get_country", c.country) &&
        bind(library, "geonames_city_get_country_code", c.countryCode) &&
        bind(library, "geonames_city_get_latitude", c.latitude) &&
        bind(library, "geonames_city_get_longitude", c.longitude) &&
        bind(library, "geonames_city_get_population", c.population))
        return c;
    // The chain above stops at the first failure, so dlerror describes that one, be it the load or
    // a lookup.
    const char* why = dlerror();
    std::fprintf(stderr, "The place names cannot be read: %s\n", why ? why : geonamesLibrary);
    return std::nullopt;
}

Place placeOf(const GeonamesCalls& geonames, GeonamesCity* city) {
    Place place;
    // The record is read directly only if its type is the expected one, since g_variant_get
    // requires a matching format; otherwise the accessors are used.
    if (g_variant_is_of_type(city, G_VARIANT_TYPE(cityRecordType))) {
        const gchar *id, *name, *regionCode, *region, *countryCode, *country, *zone;
        guint32 population;
        gdouble lat, lon;
        // "&s" borrows each string from the record without a copy, so the pointers hold only while
        // city does; the assignment to place copies them into its own strings.
        g_variant_get(city, "(&s&s&s&s&s&s&sudd)", &id, &name, &regionCode, &region, &countryCode, &country, &zone,
                      &population, &lat, &lon);
        // The order is that of Place's members, not of the record: the region comes before its
        // code, and longitude before latitude.
        place = {name, region, regionCode, country, countryCode, lon, lat, population};
    } else {
        // This way leaves regionCode empty, so search can match such a place by region name,
        // country or country code, but not by region code.
        place.name = geonames.name(city);
        place.region = geonames.state(city);
        place.country = geonames.country(city);
        place.countryCode = geonames.countryCode(city);
        place.lat = geonames.latitude(city);
        place.lon = geonames.longitude(city);
        place.population = geonames.population(city);
    }
    return place;
}

std::vector<Place> libraryPlaces() {
    std::vector<Place> places;
    const std::optional<GeonamesCalls> geonames = loadGeonames();
    if (!geonames) return places;
    const gint count = geonames->count();
    // A negative count would turn into a huge size, hence the lower bound of 0.
    places.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (gint i = 0; i < count; ++i) {
        GeonamesCity* city = geonames->city(i);
        if (!city) continue;
        places.push_back(placeOf(*geonames, city));
        // Freed only after placeOf has copied the strings out of it.
        geonames->free(city);
    }
    return places;
}

}  // namespace

std::string foldForSearch(std::string_view text) {
    std::string out;
    // A separator only sets this flag, and the space is written before the next kept character. So
    // runs of separators give one space, and none stands at the start or end: " Stratford--upon "
    // becomes "stratford upon".
    bool blank = false;
    const auto put = [&](std::string_view s) {
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += s;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t size = 0;
        const char32_t c = decodeAt(text, i, size);
        if (size == 0) {
            // Skips a single byte, so decoding picks up again at the next valid lead byte.
            ++i;
            continue;
        }
        const std::string_view bytes = text.substr(i, size);
        i += size;
        if (c < 0x80) {
            const char a = static_cast<char>(c);
            if (a >= 'A' && a <= 'Z')
                put(std::string(1, static_cast<char>(a - 'A' + 'a')));
            else if ((a >= 'a' && a <= 'z') || (a >= '0' && a <= '9'))
                put(bytes);
            else if (a == ' ' || a == '-' || a == '\t' || a == '_' || a == '/' || a == '\n' || a == '\r')
                blank = true;
            // other punctuation ("St. John's") is left out
            continue;
        }
        if (c == U'\u00A0' || (c >= U'\u2010' && c <= U'\u2015')) {  // no-break space, dashes
            blank = true;
            continue;
        }
        if (const char* plain = plainSpelling(c)) {
            put(plain);
            continue;
        }
        if (const char base = baseLetter(c)) {
            put(std::string(1, base));
            continue;
        }
        if (isMark(c) || (c >= U'\u2018' && c <= U'\u201F') || c == U'\u02BB' || c == U'\u02BC' || c == U'\u00B4')
            continue;  // combining marks, quotes and apostrophes
        // What is left, such as letters of other scripts, goes in byte for byte, with its case
        // unchanged.
        put(bytes);
    }
    return out;
}

Gazetteer::Gazetteer(std::vector<Place> places) : places_(std::move(places)) {
    // Sorted before anything else is built, because foldedNames_[k], foldedRegions_[k] and
    // foldedCountries_[k] must belong to places_[k]. Equal populations keep their given order.
    std::stable_sort(places_.begin(), places_.end(),
                     [](const Place& a, const Place& b) { return a.population > b.population; });
    foldedNames_.reserve(places_.size());
    for (const Place& place : places_) {
        foldedNames_.push_back(foldForSearch(place.name));
        foldedRegions_.push_back(foldForSearch(place.region));
        foldedCountries_.push_back(foldForSearch(place.country));
    }
    cellStart_.assign(cellRows * cellColumns + 1, 0);
    // Counts each place one slot after its cell, so that the running sum below turns counts into
    // starts: cells holding 2, 0 and 1 places give 0, 2, 2, 3.
    for (const Place& place : places_) ++cellStart_[cellOf(place.lon, place.lat) + 1];
    for (std::size_t k = 1; k < cellStart_.size(); ++k) cellStart_[k] += cellStart_[k - 1];
    cellPlaces_.resize(places_.size());
    // The next free position in each cell, kept in a copy so that cellStart_ stays intact. Places
    // are filed in order of k, so each cell lists its largest first.
    std::vector<std::uint32_t> filled(cellStart_.begin(), cellStart_.end() - 1);
    for (std::size_t k = 0; k < places_.size(); ++k)
        cellPlaces_[filled[cellOf(places_[k].lon, places_[k].lat)]++] = static_cast<std::uint32_t>(k);
}

const Gazetteer& Gazetteer::builtIn() {
    // A function-local static is initialised once even if several threads arrive together; the
    // others wait for it.
    static const Gazetteer gazetteer(libraryPlaces());
    return gazetteer;
}

std::vector<const Place*> Gazetteer::search(std::string_view text, std::size_t limit) const {
    const std::vector<std::string> parts = foldedParts(text);
    std::vector<const Place*> exact, starting;
    // Without a name every place would match, so a query such as ", Texas" finds nothing.
    if (parts.front().empty() || limit == 0) return {};
    // Each qualifier may match in any of four ways, but all must match: "tx" is not the start of
    // "texas" yet equals the lowered code "TX". Empty qualifiers are passed over.
    const auto qualified = [&](std::size_t k) {
        for (std::size_t q = 1; q < parts.size(); ++q) {
            const std::string& want = parts[q];
            if (want.empty()) continue;
            if (startsWith(foldedRegions_[k], want) || startsWith(foldedCountries_[k], want) ||
                lowerAscii(places_[k].regionCode) == want || lowerAscii(places_[k].countryCode) == want)
                continue;
            return false;
        }
        return true;
    };
    // Runs from the largest place down, so both lists come out by population. Only whole-name
    // matches can end it early, since a later one still goes before every partial match.
    for (std::size_t k = 0; k < places_.size() && exact.size() < limit; ++k) {
        // The name is already known to start with the wanted text, so equal length means equal
        // names.
        if (!startsWith(foldedNames_[k], parts.front()) || !qualified(k)) continue;
        (foldedNames_[k].size() == parts.front().size() ? exact : starting).push_back(&places_[k]);
    }
    for (const Place* place : starting) {
        if (exact.size() >= limit) break;
        exact.push_back(place);
    }
    return exact;
}

const Place* Gazetteer::nearest(double lon, double lat) const {
    if (places_.empty() || !std::isfinite(lon) || !std::isfinite(lat)) return nullptr;
    lat = std::clamp(lat, -90.0, 90.0);
    // The cells that may hold a place within r degrees of arc, r doubled
    // until the nearest of their places lies within r: any other lies
    // further. A place within r lies within r of latitude and, away from the
    // poles, within asin(sin r / cos latitude) of longitude.
    for (double r = 1.0;; r *= 2.0) {
        // Rows stop at the poles, while columns below may run past the date line and are wrapped.
        const int south = std::max(0, static_cast<int>(std::floor(lat - r)) + 90);
        const int north = std::min(cellRows - 1, static_cast<int>(std::floor(lat + r)) + 90);
        const double farthest = std::max(std::fabs(lat - r), std::fabs(lat + r));
        // Uses the window's latitude farthest from the equator, where a degree of longitude is
        // shortest. At latitude 60 with r = 1 that is 61, and 0.01745 / 0.4848 gives about 2.06
        // degrees to each side. The value 2.0 marks a window that reaches a pole, which takes in
        // all longitudes.
        const double s = farthest < 90.0 ? std::sin(r * pi / 180.0) / std::cos(farthest * pi / 180.0) : 2.0;
        const double halfWidth = r < 90.0 && s < 1.0 ? std::asin(s) * 180.0 / pi : 180.0;
        const int west = static_cast<int>(std::floor(lon - halfWidth));
        // A full circle is exactly 360 columns, so no cell is visited twice.
        const int east = halfWidth >= 180.0 ? west + cellColumns - 1 : static_cast<int>(std::floor(lon + halfWidth));
        const Place* best = nullptr;
        double bestKm = 0.0;
        for (int row = south; row <= north; ++row)
            for (int column = west; column <= east; ++column) {
                const int wrapped = ((column + 180) % cellColumns + cellColumns) % cellColumns;
                const std::size_t cell =
                    static_cast<std::size_t>(row) * cellColumns + static_cast<std::size_t>(wrapped);
                for (std::uint32_t k = cellStart_[cell]; k < cellStart_[cell + 1]; ++k) {
                    const Place& place = places_[cellPlaces_[k]];
                    const double km = greatCircleKm(lon, lat, place.lon, place.lat);
                    if (!best || km < bestKm) best = &place, bestKm = km;
                }
            }
        // A place farther than r may be beaten by one outside the window, so the search goes on
        // with a larger r. The last pass, at r = 256, covers every cell and returns what it found.
        if ((best && bestKm <= r * kmPerDegree) || r >= 180.0) return best;
    }
}

std::string nearestPlaceText(const Gazetteer& places, double lon, double lat) {
    const Place* place = places.nearest(lon, lat);
    if (!place) return {};
    const double km = greatCircleKm(place->lon, place->lat, lon, lat);
    // From 0.5 km on, lround gives at least 1, so the text never says "0 km". The bearing runs
    // from the place to the point, as "SW of" needs.
    if (km < 0.5) return "at " + place->name;
    return std::to_string(std::lround(km)) + " km " + compassPoint(initialBearing(place->lon, place->lat, lon, lat)) +
           " of " + place->name;
}

std::string latin1Spelling(std::string_view utf8) {
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t size = 0;
        const char32_t c = decodeAt(utf8, i, size);
        if (size == 0) {
            // Shows each undecodable byte as '?', where foldForSearch drops it.
            out += '?';
            ++i;
            continue;
        }
        i += size;
        // Code points up to 0xFF have the same number in Latin-1, so they need no table.
        if (c <= 0xFF) {
            out += static_cast<char>(c);
            continue;
        }
        if (isMark(c)) continue;
        gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
        const gsize n =
            g_unichar_fully_decompose(static_cast<gunichar>(c), FALSE, parts, G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
        // Takes the base of a letter whose accent Latin-1 lacks: ő decomposes to o and a mark, and
        // gives "o".
        if (n > 0 && parts[0] < 0x80 && g_unichar_isalpha(parts[0])) {
            out += static_cast<char>(parts[0]);
            continue;
        }
        if (const char* plain = plainSpelling(c)) {
            std::string spelled = plain;
            // Only the first letter is raised, so Œ becomes "Oe".
            if (g_unichar_isupper(static_cast<gunichar>(c))) spelled[0] = static_cast<char>(spelled[0] - 'a' + 'A');
            out += spelled;
            continue;
        }
        out += '?';
    }
    return out;
}

std::string populationText(std::uint32_t population) {
    std::string digits = std::to_string(population);
    // Works from the right, so an inserted comma does not shift the positions still to come:
    // 1234567 becomes 1234,567 and then 1,234,567. Up to three digits get none.
    for (int k = static_cast<int>(digits.size()) - 3; k > 0; k -= 3) digits.insert(static_cast<std::size_t>(k), ",");
    return digits;
}

std::string placeTitle(const Place& place) {
    std::string title = place.name;
    // A region named like the place itself is left out, so the title does not repeat it.
    if (!place.region.empty() && place.region != place.name) title += ", " + place.region;
    if (!place.country.empty()) title += ", " + place.country;
    return title;
}

}  // namespace veldan

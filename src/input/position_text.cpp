#include "input/position_text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "input/input_dialog.h"
#include "places/gazetteer.h"

namespace veldan {

namespace {

enum class Part { none, degrees, minutes, seconds };

struct Token {
    enum Kind { number, hemisphere, comma } kind = number;
    double value = 0.0;
    bool signedValue = false;
    bool fraction = false;
    Part mark = Part::none;
    char letter = 0;
    std::string text;  // as typed, with its mark
};

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The mark at text[i], if any, and how many bytes it takes.
Part markAt(std::string_view text, std::size_t i, std::size_t& size) {
    const auto starts = [&](std::string_view s) { return text.substr(i, s.size()) == s; };
    size = 1;
    if (starts("''")) return size = 2, Part::seconds;
    if (starts("\"")) return Part::seconds;
    if (starts("'")) return Part::minutes;
    if (starts("\xC2\xB0") || starts("\xC2\xBA")) return size = 2, Part::degrees;          // ° º
    if (starts("\xE2\x80\xB2") || starts("\xE2\x80\x99")) return size = 3, Part::minutes;  // ′ ’
    if (starts("\xE2\x80\xB3") || starts("\xE2\x80\x9D")) return size = 3, Part::seconds;  // ″ ”
    return Part::none;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';' || c == '/'; }

// The run of characters around i up to the separators each side, to name it.
std::string wordAround(std::string_view text, std::size_t i) {
    std::size_t a = i, b = i;
    while (a > 0 && !isSeparator(text[a - 1])) --a;
    while (b < text.size() && !isSeparator(text[b])) ++b;
    return std::string(text.substr(a, b - a));
}

bool tokenize(std::string_view text, std::vector<Token>& tokens, std::string& refusal) {
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ',' || c == ';') {
            Token t;
            t.kind = Token::comma;
            tokens.push_back(t);
            ++i;
            continue;
        }
        if (isSeparator(c)) {
            ++i;
            continue;
        }
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == 'N' || upper == 'S' || upper == 'E' || upper == 'W') {
            Token t;
            t.kind = Token::hemisphere;
            t.letter = upper;
            t.text = std::string(1, c);
            tokens.push_back(t);
            ++i;
            continue;
        }
        const std::size_t start = i;
        Token t;
        if (c == '+' || c == '-') {
            t.signedValue = c == '-';
            ++i;
        }
        const std::size_t digits = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i < text.size() && (text[i] == '.')) {
            t.fraction = true;
            ++i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        }
        const std::string numeral(text.substr(digits, i - digits));
        if (numeral.empty() || numeral == ".") {
            refusal = "Cannot read " + quoted(wordAround(text, start)) +
                      ": not a number, a mark (\xC2\xB0 ' \") or a letter N, S, E or W.";
            return false;
        }
        t.value = std::strtod(numeral.c_str(), nullptr);
        std::size_t size = 0;
        t.mark = markAt(text, i, size);
        if (t.mark != Part::none) i += size;
        t.text = std::string(text.substr(start, i - start));
        // A letter or a separator must follow; anything else is not read.
        // A mark ends the number as a separator would.
        if (t.mark == Part::none && i < text.size() && !isSeparator(text[i])) {
            const char next = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
            if (next != 'N' && next != 'S' && next != 'E' && next != 'W') {
                refusal = "Cannot read " + quoted(wordAround(text, start)) +
                          ": not a number, a mark (\xC2\xB0 ' \") or a letter N, S, E or W.";
                return false;
            }
        }
        tokens.push_back(t);
    }
    return true;
}

std::string joined(const std::vector<Token>& group) {
    std::string s;
    for (const Token& t : group) s += (s.empty() ? "" : " ") + t.text;
    return s;
}

// One co-ordinate from its numbers; letter is its hemisphere or 0.
std::optional<double> angleOf(const std::vector<Token>& group, char letter, bool latitude, std::string& refusal) {
    const std::string named = quoted(joined(group) + (letter ? std::string(" ") + letter : ""));
    if (group.empty() || group.size() > 3) {
        refusal = "Cannot read " + named + ": a co-ordinate is degrees, or degrees and minutes, or degrees, " +
                  "minutes and seconds.";
        return std::nullopt;
    }
    double parts[3] = {0.0, 0.0, 0.0};
    int next = 0;
    for (std::size_t k = 0; k < group.size(); ++k) {
        const Token& t = group[k];
        const int part = t.mark == Part::none ? next : static_cast<int>(t.mark) - 1;
        if (part < next || part > 2) {
            refusal = "Cannot read " + quoted(t.text) + " in " + named + ": the parts go degrees, minutes, seconds.";
            return std::nullopt;
        }
        if (k > 0 && t.signedValue) {
            refusal = "Cannot read " + quoted(t.text) + " in " + named + ": only the degrees take a sign.";
            return std::nullopt;
        }
        if (t.fraction && k + 1 < group.size()) {
            refusal = "Cannot read " + quoted(t.text) + " in " + named + ": only the last part may have decimals.";
            return std::nullopt;
        }
        if (part > 0 && t.value >= 60.0) {
            refusal = "Cannot read " + quoted(t.text) + " in " + named + ": " + (part == 1 ? "minutes" : "seconds") +
                      " run from 0 to 59.";
            return std::nullopt;
        }
        parts[part] = t.value;
        next = part + 1;
    }
    if (group[0].signedValue && letter) {
        refusal = "Cannot read " + named + ": a sign and a hemisphere letter together.";
        return std::nullopt;
    }
    double angle = parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
    const double limit = latitude ? 90.0 : 180.0;
    if (angle > limit) {
        refusal = "Cannot read " + named + ": a " + (latitude ? "latitude" : "longitude") + " lies within " +
                  (latitude ? "90" : "180") + " degrees" + (latitude ? " of the equator." : " of Greenwich.");
        return std::nullopt;
    }
    if (group[0].signedValue || letter == 'S' || letter == 'W') angle = -angle;
    return angle;
}

std::vector<Token> numbersOf(const std::vector<Token>& tokens, std::size_t from, std::size_t to) {
    std::vector<Token> out;
    for (std::size_t k = from; k < to && k < tokens.size(); ++k)
        if (tokens[k].kind == Token::number) out.push_back(tokens[k]);
    return out;
}

// The length at the end of text ("... 200 km") into entry, and the rest
// into body; false with the refusal for a length that cannot be read.
bool takeLength(std::string_view text, std::string& body, PositionEntry& entry) {
    // The length: a whole number and "km" at the end.
    body = std::string(text);
    while (!body.empty() && isSeparator(body.back())) body.pop_back();
    if (body.size() >= 2 && std::tolower(static_cast<unsigned char>(body[body.size() - 1])) == 'm' &&
        std::tolower(static_cast<unsigned char>(body[body.size() - 2])) == 'k') {
        std::size_t end = body.size() - 2;
        while (end > 0 && body[end - 1] == ' ') --end;
        std::size_t start = end;
        while (start > 0 && (std::isdigit(static_cast<unsigned char>(body[start - 1])) || body[start - 1] == '.'))
            --start;
        const std::string numeral = body.substr(start, end - start);
        const std::string named = quoted(body.substr(start));
        if (numeral.empty() || (start > 0 && !isSeparator(body[start - 1]))) {
            entry.refusal = "Cannot read " + quoted(wordAround(body, start == end ? end : start)) +
                            " km: the length is a whole number of km.";
            return false;
        }
        if (numeral.find('.') != std::string::npos) {
            entry.refusal = "Cannot read " + named + ": the length is a whole number of km.";
            return false;
        }
        const double km = std::strtod(numeral.c_str(), nullptr);
        if (km < shortestDisplayLength || km > longestDisplayLength) {
            entry.refusal = "Cannot read " + named + ": the length runs from 20 to 3000 km.";
            return false;
        }
        entry.length = static_cast<std::int32_t>(km);
        body.resize(start);
    }

    return true;
}

// The co-ordinates of body as typed (no length, no link): true with lat and
// lon in entry, else false with its refusal.
bool readCoordinateText(const std::string& body, PositionEntry& entry) {
    std::vector<Token> tokens;
    if (!tokenize(body, tokens, entry.refusal)) return false;
    if (tokens.empty()) {
        entry.refusal =
            "Nothing to read: a position is written like 55.6761, 12.5683 or 55\xC2\xB0"
            "40'34\"N 12\xC2\xB0"
            "34'06\"E.";
        return false;
    }

    std::vector<std::size_t> letters;
    for (std::size_t k = 0; k < tokens.size(); ++k)
        if (tokens[k].kind == Token::hemisphere) letters.push_back(k);

    std::vector<Token> first, second;
    char firstLetter = 0, secondLetter = 0;
    if (!letters.empty()) {
        if (letters.size() != 2) {
            std::string named;
            for (const std::size_t k : letters) named += (named.empty() ? "" : " ") + tokens[k].text;
            entry.refusal =
                "Cannot read the letters " + quoted(named) + ": a position takes one of N and S and one of E and W.";
            return false;
        }
        const std::size_t i = letters[0], j = letters[1];
        firstLetter = tokens[i].letter;
        secondLetter = tokens[j].letter;
        if (j == tokens.size() - 1 && !numbersOf(tokens, 0, i).empty()) {  // 55.6N 12.5E
            first = numbersOf(tokens, 0, i);
            second = numbersOf(tokens, i + 1, j);
        } else if (i == 0) {  // N 55.6 E 12.5
            first = numbersOf(tokens, 1, j);
            second = numbersOf(tokens, j + 1, tokens.size());
        } else {  // the dialog's order: 12 E 34  55 N 40
            first = numbersOf(tokens, 0, i);
            for (const Token& t : numbersOf(tokens, i + 1, j - 1)) first.push_back(t);
            second = numbersOf(tokens, j - 1, j);
            for (const Token& t : numbersOf(tokens, j + 1, tokens.size())) second.push_back(t);
        }
        const bool firstIsLat = firstLetter == 'N' || firstLetter == 'S';
        const bool secondIsLat = secondLetter == 'N' || secondLetter == 'S';
        if (firstIsLat == secondIsLat) {
            entry.refusal = "Cannot read the letters " + quoted(tokens[i].text + " " + tokens[j].text) +
                            ": a position takes one of N and S and one of E and W.";
            return false;
        }
        if (!firstIsLat) {
            std::swap(first, second);
            std::swap(firstLetter, secondLetter);
        }
    } else {
        // Without letters: latitude first, split at a comma, at the second
        // degree mark, or in the middle of 2, 4 or 6 numbers.
        std::size_t comma = tokens.size();
        for (std::size_t k = 0; k < tokens.size(); ++k)
            if (tokens[k].kind == Token::comma && !numbersOf(tokens, 0, k).empty() &&
                !numbersOf(tokens, k, tokens.size()).empty()) {
                comma = k;
                break;
            }
        const std::vector<Token> all = numbersOf(tokens, 0, tokens.size());
        std::size_t split = 0;
        if (comma < tokens.size()) {
            split = numbersOf(tokens, 0, comma).size();
        } else {
            for (std::size_t k = 1; k < all.size() && split == 0; ++k)
                if (all[k].mark == Part::degrees) split = k;
            if (split == 0 && all.size() % 2 == 0 && all.size() <= 6) split = all.size() / 2;
        }
        if (split == 0 || split >= all.size()) {
            entry.refusal = "Cannot read " + quoted(joined(all)) +
                            " as a latitude and a longitude: give 2, 4 or 6 numbers, a comma between the two, or "
                            "the letters N or S and E or W.";
            return false;
        }
        first.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(split));
        second.assign(all.begin() + static_cast<std::ptrdiff_t>(split), all.end());
    }
    const std::optional<double> lat = angleOf(first, firstLetter, true, entry.refusal);
    if (!lat) return false;
    const std::optional<double> lon = angleOf(second, secondLetter, false, entry.refusal);
    if (!lon) return false;
    entry.lat = *lat;
    entry.lon = *lon;
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsWithCaseless(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSeparator(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSeparator(text.back())) text.remove_suffix(1);
    return text;
}

// Co-ordinates with decimal commas ("55,6761 12,5683"), taken when the text
// has no decimal point and reads with its commas between digits as points;
// else as typed.
bool readPlainCoordinates(const std::string& body, PositionEntry& entry) {
    if (body.find('.') == std::string::npos) {
        std::string pointed = body;
        std::size_t between = 0, commas = 0;
        for (std::size_t i = 0; i < pointed.size(); ++i) {
            if (pointed[i] != ',') continue;
            ++commas;
            if (i > 0 && i + 1 < pointed.size() && isDigit(pointed[i - 1]) && isDigit(pointed[i + 1])) {
                pointed[i] = '.';
                ++between;
            }
        }
        // Four numbers and three commas and nothing else: two decimal pairs.
        if (between == 3 && commas == 3 && body.find_first_of(" \t;/") == std::string::npos) {
            std::size_t second = pointed.find('.');
            second = pointed.find('.', second + 1);
            pointed[second] = ',';
        }
        PositionEntry pointedEntry;
        if (between > 0 && readCoordinateText(pointed, pointedEntry)) {
            entry.lat = pointedEntry.lat;
            entry.lon = pointedEntry.lon;
            return true;
        }
    }
    return readCoordinateText(body, entry);
}

// As readPlainCoordinates; a whole number in the length's range left over
// after a position that reads is named as a length without its unit, the
// likely slip, rather than as a part of the position.
bool readCoordinates(const std::string& body, PositionEntry& entry) {
    if (readPlainCoordinates(body, entry)) return true;
    const std::string_view kept = trimmed(body);
    std::size_t start = kept.size();
    while (start > 0 && isDigit(kept[start - 1])) --start;
    if (start == kept.size() || start == 0 || !isSeparator(kept[start - 1])) return false;
    const std::string number(kept.substr(start));
    const double value = std::strtod(number.c_str(), nullptr);
    if (value < shortestDisplayLength || value > longestDisplayLength) return false;
    PositionEntry without;
    if (!readPlainCoordinates(std::string(kept.substr(0, start)), without)) return false;
    entry.refusal = "Cannot read " + quoted(number) + " after the position: a length is written with its unit, " +
                    quoted(number + " km") + ".";
    return false;
}

// A decimal number and nothing else.
bool decimalOf(std::string_view text, double& value) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0 || i != text.size() || text.size() > 40) return false;
    value = std::strtod(std::string(text).c_str(), nullptr);
    return true;
}

// A latitude and a longitude in decimal degrees, in that order, each
// checked for its range; what names the pair in a refusal.
bool readDecimalPair(std::string_view latText, std::string_view lonText, const std::string& within,
                     PositionEntry& entry) {
    double lat = 0.0, lon = 0.0;
    if (!decimalOf(latText, lat)) {
        entry.refusal = "Cannot read " + quoted(latText) + " in " + quoted(within) + ": not a latitude in degrees.";
        return false;
    }
    if (!decimalOf(lonText, lon)) {
        entry.refusal = "Cannot read " + quoted(lonText) + " in " + quoted(within) + ": not a longitude in degrees.";
        return false;
    }
    if (std::fabs(lat) > 90.0) {
        entry.refusal = "Cannot read " + quoted(latText) + ": a latitude lies within 90 degrees of the equator.";
        return false;
    }
    if (std::fabs(lon) > 180.0) {
        entry.refusal = "Cannot read " + quoted(lonText) + ": a longitude lies within 180 degrees of Greenwich.";
        return false;
    }
    entry.lat = lat;
    entry.lon = lon;
    return true;
}

// Percent escapes and '+' of a link's parameter as the text they stand for.
std::string decodedParameter(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The value of name=... after '?', '&', '#' or ';' in a link, if there.
std::optional<std::string_view> parameter(std::string_view link, std::string_view name) {
    for (std::size_t at = link.find(name); at != std::string_view::npos; at = link.find(name, at + 1)) {
        if (at == 0 || std::string_view("?&#;").find(link[at - 1]) == std::string_view::npos) continue;
        if (at + name.size() >= link.size() || link[at + name.size()] != '=') continue;
        const std::size_t from = at + name.size() + 1;
        const std::size_t to = link.find_first_of("&#;", from);
        return link.substr(from, to == std::string_view::npos ? to : to - from);
    }
    return std::nullopt;
}

std::string shortened(std::string_view text) {
    constexpr std::size_t longest = 60;
    return text.size() <= longest ? std::string(text) : std::string(text.substr(0, longest)) + "...";
}

PositionEntry readEntry(std::string_view text, const Gazetteer* places, int depth);

// A text inside a link or a geo: address (q=...), read as the field would
// read it, without a length of its own.
bool readInner(const std::string& text, const Gazetteer* places, int depth, PositionEntry& entry) {
    const PositionEntry inner = readEntry(text, places, depth + 1);
    if (!inner.ok) {
        entry.refusal = inner.refusal;
        return false;
    }
    entry.lat = inner.lat;
    entry.lon = inner.lon;
    entry.place = inner.place;
    return true;
}

// geo:latitude,longitude[,altitude][;parameters][?q=...]
bool readGeoAddress(std::string_view body, const Gazetteer* places, int depth, PositionEntry& entry) {
    const std::string_view rest = body.substr(4);
    const std::string_view pair = rest.substr(0, rest.find_first_of(";?"));
    const std::size_t comma = pair.find(',');
    if (comma == std::string_view::npos) {
        entry.refusal = "Cannot read " + quoted(shortened(body)) + ": a geo: address is geo:latitude,longitude.";
        return false;
    }
    const std::string_view latText = pair.substr(0, comma);
    std::string_view lonText = pair.substr(comma + 1);
    const std::size_t altitude = lonText.find(',');
    if (altitude != std::string_view::npos) {
        double ignored = 0.0;
        if (!decimalOf(lonText.substr(altitude + 1), ignored)) {
            entry.refusal = "Cannot read " + quoted(lonText.substr(altitude + 1)) + " in " + quoted(shortened(body)) +
                            ": the third number of a geo: address is its altitude in metres.";
            return false;
        }
        lonText = lonText.substr(0, altitude);
    }
    if (!readDecimalPair(latText, lonText, shortened(body), entry)) return false;
    // geo:0,0?q=... names its point in the query.
    const std::size_t query = rest.find('?');
    if (entry.lat == 0.0 && entry.lon == 0.0 && query != std::string_view::npos) {
        const std::string_view q = rest.substr(query);
        if (const auto value = parameter(q, "q")) {
            std::string inner = decodedParameter(*value);
            const std::size_t label = inner.find('(');  // "55.6,12.5(Label)"
            if (label != std::string::npos) inner.resize(label);
            return readInner(inner, places, depth, entry);
        }
    }
    return true;
}

bool isLink(std::string_view body) {
    return body.find("://") != std::string_view::npos || startsWithCaseless(body, "www.") ||
           body.find("openstreetmap.org") != std::string_view::npos || body.find("google.") != std::string_view::npos;
}

// A web map's link: OpenStreetMap (mlat and mlon, or #map=zoom/lat/lon),
// Google Maps (the place's !3d...!4d..., or @lat,lon,zoom, or q= and its
// kin), or lat= and lon= of any map.
bool readLink(std::string_view body, const Gazetteer* places, int depth, PositionEntry& entry) {
    const std::string named = shortened(body);
    if (body.find("goo.gl/") != std::string_view::npos || body.find("osm.org/go/") != std::string_view::npos) {
        entry.refusal = "Cannot read the short link " + quoted(named) +
                        ": it leads to its position over the network; open it and copy the address it shows.";
        return false;
    }
    const auto pairOf = [&](std::optional<std::string_view> lat, std::optional<std::string_view> lon) {
        return lat && lon && readDecimalPair(*lat, *lon, named, entry);
    };
    if (parameter(body, "mlat") || parameter(body, "mlon"))
        return pairOf(parameter(body, "mlat"), parameter(body, "mlon"));
    if (const auto map = parameter(body, "map")) {  // zoom/latitude/longitude
        const std::size_t a = map->find('/');
        const std::size_t b = a == std::string_view::npos ? a : map->find('/', a + 1);
        if (b == std::string_view::npos) {
            entry.refusal = "Cannot read " + quoted(*map) + " in " + quoted(named) +
                            ": a map link's #map= is zoom/latitude/longitude.";
            return false;
        }
        return readDecimalPair(map->substr(a + 1, b - a - 1), map->substr(b + 1), named, entry);
    }
    const std::size_t d3 = body.find("!3d");
    const std::size_t d4 = d3 == std::string_view::npos ? d3 : body.find("!4d", d3);
    if (d4 != std::string_view::npos) {
        const std::string_view lat = body.substr(d3 + 3, d4 - d3 - 3);
        std::string_view lon = body.substr(d4 + 3);
        lon = lon.substr(0, lon.find_first_of("!?&/"));
        return readDecimalPair(lat, lon, named, entry);
    }
    const std::size_t at = body.find('@');
    if (at != std::string_view::npos) {  // @lat,lon,zoom
        std::string_view rest = body.substr(at + 1);
        rest = rest.substr(0, rest.find_first_of("/?&"));
        const std::size_t comma = rest.find(',');
        if (comma != std::string_view::npos) {
            std::string_view lon = rest.substr(comma + 1);
            lon = lon.substr(0, lon.find(','));
            return readDecimalPair(rest.substr(0, comma), lon, named, entry);
        }
    }
    for (const char* name : {"q", "query", "ll", "center", "destination", "daddr"})
        if (const auto value = parameter(body, name)) return readInner(decodedParameter(*value), places, depth, entry);
    if (parameter(body, "lat")) {
        std::optional<std::string_view> lon = parameter(body, "lon");
        if (!lon) lon = parameter(body, "lng");
        return pairOf(parameter(body, "lat"), lon);
    }
    entry.refusal = "Cannot read the link " + quoted(named) +
                    ": no position in it (OpenStreetMap's has #map=zoom/latitude/longitude, Google Maps' "
                    "@latitude,longitude).";
    return false;
}

// Whether body is a name: it has a letter and no digit, and is not made of
// hemisphere letters alone.
bool looksLikeName(std::string_view body) {
    bool letters = false, other = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(body[i]);
        if (isDigit(static_cast<char>(c))) return false;
        if (std::isalpha(c) || c >= 0x80) {
            letters = true;
            const bool alone =
                (i == 0 || isSeparator(body[i - 1])) && (i + 1 == body.size() || isSeparator(body[i + 1]));
            const char upper = static_cast<char>(std::toupper(c));
            if (!(alone && (upper == 'N' || upper == 'S' || upper == 'E' || upper == 'W'))) other = true;
        }
    }
    return letters && other;
}

bool readPlace(std::string_view body, const Gazetteer& places, PositionEntry& entry) {
    const std::string_view text = trimmed(body);
    const std::vector<const Place*> found = places.search(text, 1);
    if (!found.empty()) {
        entry.lat = found.front()->lat;
        entry.lon = found.front()->lon;
        entry.place = placeTitle(*found.front());
        return true;
    }
    const std::size_t comma = text.find(',');
    if (comma != std::string_view::npos && !places.search(text.substr(0, comma), 1).empty()) {
        entry.refusal = "Cannot read " + quoted(trimmed(text.substr(comma + 1))) + ": no " +
                        quoted(trimmed(text.substr(0, comma))) + " in a region or country of that name.";
        return false;
    }
    entry.refusal = "Cannot read " + quoted(text.substr(0, comma)) +
                    ": no place's name starts so (GeoNames' towns of 15,000 people or more), nor is it a position.";
    return false;
}

PositionEntry readEntry(std::string_view text, const Gazetteer* places, int depth) {
    PositionEntry entry;
    std::string body;
    if (!takeLength(text, body, entry)) return entry;
    const std::string_view kept = trimmed(body);
    bool read = false;
    if (depth > 1) {
        read = readCoordinates(body, entry);  // a link inside a link inside a link is not followed
    } else if (startsWithCaseless(kept, "geo:")) {
        read = readGeoAddress(kept, places, depth, entry);
    } else if (isLink(kept)) {
        read = readLink(kept, places, depth, entry);
    } else if (places && looksLikeName(kept)) {
        read = readPlace(kept, *places, entry);
    } else {
        read = readCoordinates(body, entry);
    }
    if (!read) {
        entry.lat = entry.lon = 0.0;
        entry.place.clear();
        if (entry.refusal.empty()) entry.refusal = "Cannot read " + quoted(shortened(kept)) + ".";
        return entry;
    }
    entry.refusal.clear();
    entry.ok = true;
    return entry;
}

}  // namespace

PositionEntry readPosition(std::string_view text) { return readEntry(text, nullptr, 0); }

PositionEntry readPosition(std::string_view text, const Gazetteer& places) { return readEntry(text, &places, 0); }

std::vector<const Place*> placeCandidates(std::string_view text, const Gazetteer& places, std::size_t limit) {
    PositionEntry entry;
    std::string body;
    if (!takeLength(text, body, entry)) return {};
    const std::string_view kept = trimmed(body);
    if (startsWithCaseless(kept, "geo:") || isLink(kept) || !looksLikeName(kept)) return {};
    return places.search(kept, limit);
}

PositionEntry readPositionAt(std::string_view text, const Place& place) {
    PositionEntry entry;
    std::string body;
    if (!takeLength(text, body, entry)) return entry;
    entry.lat = place.lat;
    entry.lon = place.lon;
    entry.place = placeTitle(place);
    entry.ok = true;
    return entry;
}

std::string describePosition(const PositionEntry& entry, std::int32_t currentLength) {
    if (!entry.ok) return entry.refusal;
    const auto dms = [](double angle, const char* letters, int degreeDigits) {
        const long seconds = std::lround(std::fabs(angle) * 3600.0);
        char text[48];
        std::snprintf(text, sizeof text, "%0*ld %c %02ld'%02ld\"", degreeDigits, seconds / 3600,
                      angle < 0.0 ? letters[1] : letters[0], seconds / 60 % 60, seconds % 60);
        return std::string(text);
    };
    char decimal[64];
    std::snprintf(decimal, sizeof decimal, "%.5f %c, %.5f %c", std::fabs(entry.lat), entry.lat < 0.0 ? 'S' : 'N',
                  std::fabs(entry.lon), entry.lon < 0.0 ? 'W' : 'E');
    const std::int32_t length = entry.length ? entry.length : currentLength;
    if (!entry.place.empty())
        return entry.place + ": " + std::string(decimal) + " (" + dms(entry.lat, "NS", 2) + ", " +
               dms(entry.lon, "EW", 3) + "), " + std::to_string(length) + " km" + (entry.length ? "" : " as now") + ".";
    return "Latitude, longitude " + std::string(decimal) + " (" + dms(entry.lat, "NS", 2) + ", " +
           dms(entry.lon, "EW", 3) + "), " + std::to_string(length) + " km" + (entry.length ? "" : " as now") + ".";
}

}  // namespace veldan

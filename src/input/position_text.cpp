#include "input/position_text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "input/input_dialog.h"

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

}  // namespace

PositionEntry readPosition(std::string_view text) {
    PositionEntry entry;
    // The length: a whole number and "km" at the end.
    std::string body(text);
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
            return entry;
        }
        if (numeral.find('.') != std::string::npos) {
            entry.refusal = "Cannot read " + named + ": the length is a whole number of km.";
            return entry;
        }
        const double km = std::strtod(numeral.c_str(), nullptr);
        if (km < shortestDisplayLength || km > longestDisplayLength) {
            entry.refusal = "Cannot read " + named + ": the length runs from 20 to 3000 km.";
            return entry;
        }
        entry.length = static_cast<std::int32_t>(km);
        body.resize(start);
    }

    std::vector<Token> tokens;
    if (!tokenize(body, tokens, entry.refusal)) return entry;
    if (tokens.empty()) {
        entry.refusal =
            "Nothing to read: a position is written like 55.6761, 12.5683 or 55\xC2\xB0"
            "40'34\"N 12\xC2\xB0"
            "34'06\"E.";
        return entry;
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
            return entry;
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
            return entry;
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
            return entry;
        }
        first.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(split));
        second.assign(all.begin() + static_cast<std::ptrdiff_t>(split), all.end());
    }
    const std::optional<double> lat = angleOf(first, firstLetter, true, entry.refusal);
    if (!lat) return entry;
    const std::optional<double> lon = angleOf(second, secondLetter, false, entry.refusal);
    if (!lon) return entry;
    entry.lat = *lat;
    entry.lon = *lon;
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
    return "Latitude, longitude " + std::string(decimal) + " (" + dms(entry.lat, "NS", 2) + ", " +
           dms(entry.lon, "EW", 3) + "), " + std::to_string(length) + " km" + (entry.length ? "" : " as now") + ".";
}

}  // namespace veldan

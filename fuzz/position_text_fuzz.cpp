// readPosition over any text, without and with the built-in gazetteer: a
// reading is a position on the globe with a length in the viewer's range, or
// a refusal, never both; a position read comes back the same from the text
// the Go-to field starts with; a name read is the first of the candidates
// the field lists for it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "input/position_text.h"
#include "places/gazetteer.h"

namespace {

void require(bool holds, const char* what, std::string_view text) {
    if (holds) return;
    std::fprintf(stderr, "broken invariant: %s\n  text \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

void check(std::string_view text, const veldan::PositionEntry& entry) {
    require(entry.ok == entry.refusal.empty(), "a refusal exactly when not read", text);
    require(!veldan::describePosition(entry, 100).empty(), "something said", text);
    if (!entry.ok) return;
    require(std::isfinite(entry.lat) && std::fabs(entry.lat) <= 90.0, "latitude on the globe", text);
    require(std::isfinite(entry.lon) && std::fabs(entry.lon) <= 180.0, "longitude on the globe", text);
    require(entry.length == 0 || (entry.length >= 20 && entry.length <= 3000), "length in range", text);
    char again[96];
    std::snprintf(again, sizeof again, "%.5f %c, %.5f %c", std::fabs(entry.lat), entry.lat < 0 ? 'S' : 'N',
                  std::fabs(entry.lon), entry.lon < 0 ? 'W' : 'E');
    const veldan::PositionEntry back = veldan::readPosition(again);
    require(back.ok && std::fabs(back.lat - entry.lat) <= 1e-5 && std::fabs(back.lon - entry.lon) <= 1e-5,
            "the field's own text read back", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, veldan::readPosition(text));
    const veldan::Gazetteer& places = veldan::Gazetteer::builtIn();
    const veldan::PositionEntry named = veldan::readPosition(text, places);
    check(text, named);
    const std::vector<const veldan::Place*> candidates = veldan::placeCandidates(text, places, 3);
    if (!candidates.empty())
        require(named.ok && named.place == veldan::placeTitle(*candidates.front()),
                "a name read as its first candidate", text);
    return 0;
}

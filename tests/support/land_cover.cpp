#include "support/land_cover.h"

namespace veldan::test {

Lookup lookUp(LookupState& state, double lon, double lat) {
    Lookup result;
    readLandCover(state, lon, lat, result.cls, result.status);
    return result;
}

}  // namespace veldan::test

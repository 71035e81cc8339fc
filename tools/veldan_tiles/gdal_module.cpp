#include "veldan_tiles/gdal_module.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "host/own_modules.h"

namespace veldan {

namespace {

constexpr const char* moduleName = "veldan-tiles-gdal.so";

std::atomic<const TilesGdal*> loaded{nullptr};
std::atomic<bool> stopWanted{false};

// Found where the program's own modules are (host/own_modules.h). Kept
// loaded: GDAL is not made to be unloaded.
const TilesGdal* load(std::string& why) {
    const OwnModule module =
        loadOwnModule(moduleName, VELDAN_MODULE_FROM_BINDIR, VELDAN_INSTALLED_MODULE_DIR, VELDAN_TILES_GDAL_ENTRY, why);
    if (!module.entry) return nullptr;
    const TilesGdal* (*table)() = nullptr;
    std::memcpy(&table, &module.entry, sizeof table);
    return table();
}

// Published after a stop that came while it loaded is passed on: either
// the stop sees the module or the loader sees the stop.
void publish(const TilesGdal* calls) {
    if (calls->filesForStop) takeAlsoForStop(calls->filesForStop);
    loaded.store(calls);
    if (stopWanted.load()) calls->stopReads();
}

}  // namespace

const TilesGdal* tilesGdal(std::string& error) {
    if (const TilesGdal* calls = loaded.load()) return calls;
    static std::mutex mutex;
    static std::string failure;
    std::lock_guard lock(mutex);
    if (const TilesGdal* calls = loaded.load()) return calls;
    if (failure.empty()) {
        std::string why;
        if (const TilesGdal* calls = load(why)) {
            publish(calls);
            return calls;
        }
        failure = "cannot load GDAL for rasters and GeoTIFF: " + why;
    }
    error = failure;
    return nullptr;
}

void stopTilesGdalReads() {
    stopWanted.store(true);
    if (const TilesGdal* calls = loaded.load()) calls->stopReads();
}

bool wakeTilesGdalReads() {
    const TilesGdal* calls = loaded.load();
    return calls && calls->wakeReads();
}

void useLinkedTilesGdal(const TilesGdal* linked) { publish(linked); }

}  // namespace veldan

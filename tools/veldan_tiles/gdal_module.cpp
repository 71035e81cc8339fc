#include "veldan_tiles/gdal_module.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "host/own_modules.h"

namespace veldan {

namespace {

namespace fs = std::filesystem;

constexpr const char* moduleName = "veldan-tiles-gdal.so";

std::atomic<const TilesGdal*> loaded{nullptr};
std::atomic<bool> stopWanted{false};

// Found where the program's own modules are (host/own_modules.h). Kept
// loaded: GDAL is not made to be unloaded.
const TilesGdal* load(std::string& why) {
    std::error_code failure;
    const std::vector<fs::path> candidates =
        ownModuleCandidates(moduleName, VELDAN_MODULE_FROM_BINDIR, VELDAN_INSTALLED_MODULE_DIR);
    for (const fs::path& candidate : candidates) {
        if (!fs::exists(candidate, failure)) continue;
        void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* reason = dlerror();
            why = reason ? reason : candidate.string();
            return nullptr;
        }
        void* entry = dlsym(module, VELDAN_TILES_GDAL_ENTRY);
        if (!entry) {
            why = candidate.string() + " has no " VELDAN_TILES_GDAL_ENTRY;
            dlclose(module);
            return nullptr;
        }
        const TilesGdal* (*table)() = nullptr;
        std::memcpy(&table, &entry, sizeof table);
        return table();
    }
    why = ownModuleMissing(moduleName, candidates);
    return nullptr;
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

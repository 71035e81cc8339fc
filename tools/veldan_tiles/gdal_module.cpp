#include "veldan_tiles/gdal_module.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace veldan {

namespace {

namespace fs = std::filesystem;

constexpr const char* moduleName = "veldan-tiles-gdal.so";

std::atomic<const TilesGdal*> loaded{nullptr};
std::atomic<bool> stopWanted{false};

// Looked for only where the program itself lies: beside it in the build
// tree, in lib/veldan of its prefix when installed, and where the build put
// the installed one when the program's own path cannot be read. Never in a
// folder from the environment or the working directory, which would let
// outside input choose the code that runs. Kept loaded: GDAL is not made to
// be unloaded.
const TilesGdal* load(std::string& why) {
    std::error_code failure;
    const fs::path program = fs::read_symlink("/proc/self/exe", failure);
    std::vector<fs::path> candidates;
    if (!failure) {
        const fs::path folder = program.parent_path();
        candidates = {folder / moduleName, (folder / VELDAN_MODULE_FROM_BINDIR / moduleName).lexically_normal()};
    } else {
        candidates = {fs::path(VELDAN_INSTALLED_MODULE_DIR) / moduleName};
    }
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
    why = std::string(moduleName) + " is not in " + candidates[0].parent_path().string();
    if (candidates.size() > 1) why += " nor in " + candidates[1].parent_path().string();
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

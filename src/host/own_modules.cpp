#include "host/own_modules.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

namespace veldan {

namespace fs = std::filesystem;

OwnModule loadOwnModule(const char* name, const char* fromProgramFolder, const char* installedFolder, const char* entry,
                        std::string& why) {
    std::error_code failure;
    const fs::path program = fs::read_symlink("/proc/self/exe", failure);
    std::vector<fs::path> candidates;
    if (failure) {
        candidates = {fs::path(installedFolder) / name};
    } else {
        const fs::path folder = program.parent_path();
        candidates = {folder / name, (folder / fromProgramFolder / name).lexically_normal()};
    }
    OwnModule module;
    for (const fs::path& candidate : candidates) {
        if (!fs::exists(candidate, failure)) continue;
        module.handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module.handle) {
            const char* reason = dlerror();
            why = reason ? reason : candidate.string();
            module.failure = OwnModule::Failure::notLoaded;
            return module;
        }
        module.entry = dlsym(module.handle, entry);
        module.failure = OwnModule::Failure::none;
        if (!module.entry) {
            why = candidate.string() + " has no " + entry;
            dlclose(module.handle);
            module.handle = nullptr;
            module.failure = OwnModule::Failure::noEntry;
        }
        return module;
    }
    why = std::string(name) + " is not in " + candidates[0].parent_path().string();
    if (candidates.size() > 1) why += " nor in " + candidates[1].parent_path().string();
    return module;
}

}  // namespace veldan

#include "host/own_modules.h"

namespace veldan {

namespace fs = std::filesystem;

std::vector<fs::path> ownModuleCandidates(const char* name, const char* fromProgramFolder,
                                          const char* installedFolder) {
    std::error_code failure;
    const fs::path program = fs::read_symlink("/proc/self/exe", failure);
    if (failure) return {fs::path(installedFolder) / name};
    const fs::path folder = program.parent_path();
    return {folder / name, (folder / fromProgramFolder / name).lexically_normal()};
}

std::string ownModuleMissing(const char* name, const std::vector<fs::path>& candidates) {
    std::string why = std::string(name) + " is not in " + candidates[0].parent_path().string();
    if (candidates.size() > 1) why += " nor in " + candidates[1].parent_path().string();
    return why;
}

}  // namespace veldan

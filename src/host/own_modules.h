// Where a program finds its own modules (veldan-geotiff.so, veldan-tiles-gdal.so):
// only where the program itself lies, beside it in the build tree and in its
// prefix's module folder when installed, and in the folder the build put the
// installed ones in when the program's own path cannot be read (a root
// without /proc). Never in a folder from the environment or the working
// directory, which would let outside input choose the code that runs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace veldan {

// The places to try in order. fromProgramFolder is the module folder
// relative to the installed program's folder; installedFolder absolute.
std::vector<std::filesystem::path> ownModuleCandidates(const char* name, const char* fromProgramFolder,
                                                       const char* installedFolder);

// "NAME is not in FOLDER" (" nor in FOLDER" for a second place).
std::string ownModuleMissing(const char* name, const std::vector<std::filesystem::path>& candidates);

}  // namespace veldan

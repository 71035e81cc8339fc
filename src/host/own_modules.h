// Where a program finds its own modules (veldan-geotiff.so, veldan-tiles-gdal.so):
// only where the program itself lies, beside it in the build tree and in its
// prefix's module folder when installed, and in the folder the build put the
// installed ones in when the program's own path cannot be read (a root
// without /proc). Never in a folder from the environment or the working
// directory, which would let outside input choose the code that runs.
#pragma once

#include <string>

namespace veldan {

struct OwnModule {
    enum class Failure { none, notThere, notLoaded, noEntry };
    void* handle = nullptr;  // kept loaded: GDAL is not made to be unloaded
    void* entry = nullptr;   // null when the module could not be used
    Failure failure = Failure::notThere;
};

// The first of the places that holds the module, loaded, with `entry` looked
// up in it. fromProgramFolder is the module folder relative to the installed
// program's folder, installedFolder absolute. Without the entry, why says
// why: "NAME is not in FOLDER nor in FOLDER", the loader's reason, or "PATH
// has no ENTRY".
OwnModule loadOwnModule(const char* name, const char* fromProgramFolder, const char* installedFolder, const char* entry,
                        std::string& why);

}  // namespace veldan

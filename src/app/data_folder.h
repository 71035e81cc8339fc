// Where the viewer works and finds its data when nobody set that up for it:
// its own working folder for a start from the desktop menu, a data folder the
// user picks (a drive link and DRIVE.DAT, as one would make them by hand),
// and the demo tiles built by the tile builder into that folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/settings.h"
#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

// $XDG_DATA_HOME/veldan, or ~/.local/share/veldan when XDG_DATA_HOME is unset
// or not absolute; empty when neither variable helps.
std::filesystem::path ownWorkingFolder(const char* xdgDataHome, const char* home);
// Makes that folder when it is missing and works in it from now on.
bool enterOwnWorkingFolder(std::string& error);

// Links drive_x in workingFolder to chosen (a folder that holds veldan/, or
// veldan/ itself) and names x in DRIVE.DAT: D first, or the first letter from
// D to Z whose drive_x is free or already a link. A folder or file called
// drive_x is never touched.
bool linkDataFolder(const std::filesystem::path& workingFolder, const std::filesystem::path& chosen, char& letter,
                    std::string& error);

// The demo box, as the tile builder takes it, and the box of its overlay
// around the Sound.
inline constexpr const char* demoRegion = "6/16/47/58";
inline constexpr const char* demoOverlayRegion = "10/15/54/57";
// The first map of the demo, over its towns.
inline constexpr MapPlace demoMap{12.57, 55.68, 200};
// The overlay's rasters into folder: towns.asc (worldcover codes), coast.asc
// and its class map coast.map (a coastal strip and a lake), each WGS 84 with
// its .prj, as scripts/demo-overlay.sh makes them with GDAL's tools.
bool writeDemoOverlay(const std::filesystem::path& folder, std::string& error);
// The tile builder beside the running program; empty when its own path
// cannot be read.
std::filesystem::path tilesProgramBesideViewer();
// Runs the tile builder over region into workingFolder/drive_c with its
// progress on the screen, then over overlayRegion with the demo overlay
// (none when empty), and names drive C in DRIVE.DAT once it is done.
bool buildDemoTiles(Platform& platform, const ViewGeometry& view, const std::filesystem::path& tilesProgram,
                    const std::filesystem::path& workingFolder, const std::string& region, std::string& error,
                    const std::string& overlayRegion = {});

// A map over the middle of the tiles under the drive's folder: the centre
// of the box they cover and its shorter side as the length (within the
// dialog's range); nothing when the drive holds no tile.
std::optional<MapPlace> middleOfData(char driveLetter);

// Where pictures go: XDG_PICTURES_DIR (from the environment, or as
// user-dirs.dirs in the configuration folder names it) when it is a folder,
// else the home folder; empty when there is neither.
std::filesystem::path picturesFolder(const char* xdgPicturesDir, const char* xdgConfigHome, const char* home);
std::filesystem::path picturesFolder();
// The name a map's files are offered under, without an ending:
// "veldan 55.68N 12.57E 200 km".
std::string mapFileName(const ViewGeometry& view);

}  // namespace veldan

// The land-cover classes that the lookup delivers: for each code its colour
// on the map, its name under the cursor and its row of the legend. Painting,
// the legend and the information panel all read this one table, so a class
// is changed here and nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "shared/shared_state.h"

namespace veldan {

// Sums of the flags over land (0) or sea (1); every negative code is
// missing data.
inline constexpr LandCoverClass inlandWaterFlag = 2;
inline constexpr LandCoverClass coastalFlag = 4;
inline constexpr LandCoverClass townFlag = 8;
inline constexpr LandCoverClass landCode = 0;
inline constexpr LandCoverClass seaCode = 1;
inline constexpr LandCoverClass inlandWaterCode = inlandWaterFlag;
inline constexpr LandCoverClass coastalCode = coastalFlag;
inline constexpr LandCoverClass coastalInlandWaterCode = coastalFlag | inlandWaterFlag;
inline constexpr LandCoverClass townCode = townFlag;
inline constexpr LandCoverClass townInlandWaterCode = townFlag | inlandWaterFlag;
inline constexpr LandCoverClass townCoastalCode = townFlag | coastalFlag;
inline constexpr LandCoverClass townCoastalWaterCode = townFlag | coastalFlag | inlandWaterFlag;
inline constexpr LandCoverClass missingDataCode = -9999;

struct LandCoverClassInfo {
    LandCoverClass code;
    std::uint32_t colour;      // 0x00BBGGRR, as the drawing colours are
    const char* name;          // under the cursor; nullptr: the panel shows none
    int legendRow;             // from 1, top down; 0: no row of its own
    const char* legendText;    // nullptr when legendRow is 0
    const char* standardName;  // in files for other programs, in standard English
};

// Coastal inland water has no row: it is painted in the town's colour.
inline constexpr auto landCoverClasses = std::to_array<LandCoverClassInfo>({
    {missingDataCode, 0xC0C0C0, nullptr, 1, "Missing data", "Missing data"},
    {landCode, 0x0060A0, "Land", 4, "Land", "Land"},
    {seaCode, 0xFF4040, "Sea", 2, "Sea", "Sea"},
    {inlandWaterCode, 0xFC8080, "Inland water", 3, "Inland water", "Inland water"},
    {coastalCode, 0x00D000, "Costal area", 5, "Costal area", "Coastal area"},
    {coastalInlandWaterCode, 0x2020F0, "Costal+inland water", 0, nullptr, "Coastal area and inland water"},
    {townCode, 0x2020F0, "Town", 6, "Town", "Town"},
    {townInlandWaterCode, 0x8080F0, "Town+inland water", 7, "Town / inland water", "Town and inland water"},
    {townCoastalCode, 0x0000E0, "Town+costal", 8, "Town / Costal area", "Town and coastal area"},
    {townCoastalWaterCode, 0x0080FF, "Town+costal+water", 9, "Town/Costal/Water",
     "Town, coastal area and inland water"},
});

inline constexpr int legendRowCount = [] {
    int rows = 0;
    for (const LandCoverClassInfo& info : landCoverClasses) rows += info.legendRow != 0 ? 1 : 0;
    return rows;
}();

// The highest code of a class: codes run from 0 to it.
inline constexpr LandCoverClass highestClassCode = [] {
    LandCoverClass highest = 0;
    for (const LandCoverClassInfo& info : landCoverClasses) highest = info.code > highest ? info.code : highest;
    return highest;
}();

// Missing data in files for other programs (the GeoTIFFs, their side and
// style files, veldan-render --stats): the one value past the codes, which
// a 4-bit file still holds, where the maps' own -9999 cannot be stored.
inline constexpr LandCoverClass missingDataValue = highestClassCode + 1;

// The entry of a code: every negative code is missing data; a code without
// an entry (the odd codes from 3 on, codes above the highest) gives nullptr.
constexpr const LandCoverClassInfo* classInfo(LandCoverClass code) {
    if (code < 0) code = missingDataCode;
    for (const LandCoverClassInfo& info : landCoverClasses)
        if (info.code == code) return &info;
    return nullptr;
}

// The colour a cell of the code is painted in. False for a code without an
// entry: such a cell keeps the colour of the cell before it.
constexpr bool paintColour(LandCoverClass code, std::uint32_t& colour) {
    const LandCoverClassInfo* info = classInfo(code);
    if (!info) return false;
    colour = info->colour;
    return true;
}

// The class shown in legend row 1 to legendRowCount.
constexpr const LandCoverClassInfo& legendClass(int row) {
    for (const LandCoverClassInfo& info : landCoverClasses)
        if (info.legendRow == row) return info;
    return landCoverClasses[0];  // never reached for a row in range
}

namespace detail {
constexpr bool tableIsWhole() {
    for (int row = 1; row <= legendRowCount; ++row) {
        int count = 0;
        for (const LandCoverClassInfo& info : landCoverClasses) count += info.legendRow == row ? 1 : 0;
        if (count != 1) return false;
    }
    for (const LandCoverClassInfo& info : landCoverClasses)
        if (classInfo(info.code) != &info) return false;
    for (const LandCoverClassInfo& info : landCoverClasses)
        if (info.legendRow < 0 || info.legendRow > legendRowCount ||
            (info.legendRow != 0) != (info.legendText != nullptr))
            return false;
    return true;
}
}  // namespace detail
static_assert(detail::tableIsWhole(), "one entry a code; each legend row shows exactly one class, with its text");

}  // namespace veldan

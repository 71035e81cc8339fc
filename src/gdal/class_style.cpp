#include "gdal/class_style.h"

namespace veldan {

namespace {

struct Style {
    LandCoverClass code;
    std::uint32_t colour;
    const char* name;
};

// As the map paints them and the panel names them.
constexpr Style styles[] = {
    {missingDataCode, 0xC0C0C0, nullptr},
    {landCode, 0x0060A0, "Land"},
    {seaCode, 0xFF4040, "Sea"},
    {inlandWaterCode, 0xFC8080, "Inland water"},
    {coastalCode, 0x00D000, "Costal area"},
    {coastalInlandWaterCode, 0x2020F0, "Costal+inland water"},
    {townCode, 0x2020F0, "Town"},
    {townInlandWaterCode, 0x8080F0, "Town+inland water"},
    {townCoastalCode, 0x0000E0, "Town+costal"},
    {townCoastalWaterCode, 0x0080FF, "Town+costal+water"},
};

const Style* styleOf(LandCoverClass code) {
    if (code < 0) code = missingDataCode;
    for (const Style& style : styles)
        if (style.code == code) return &style;
    return nullptr;
}

}  // namespace

bool classColourOf(LandCoverClass code, std::uint32_t& colour) {
    const Style* style = styleOf(code);
    if (!style) return false;
    colour = style->colour;
    return true;
}

const char* classNameOf(LandCoverClass code) {
    const Style* style = styleOf(code);
    return style ? style->name : nullptr;
}

}  // namespace veldan

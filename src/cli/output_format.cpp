#include "cli/output_format.h"

namespace veldan {

namespace {

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

std::optional<OutputFormat> outputFormatOf(std::string_view name, std::string& why) {
    const std::size_t slash = name.find_last_of('/');
    const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::size_t dot = file.find_last_of('.');
    if (dot == std::string_view::npos) {
        why = "has no ending";
        return std::nullopt;
    }
    const std::string ending = lowerCase(file.substr(dot));
    std::optional<OutputFormat> format;
    if (ending == ".bmp") format = OutputFormat::bmp;
    if (ending == ".png") format = OutputFormat::png;
    if (ending == ".tif" || ending == ".tiff") format = OutputFormat::geoTiff;
    if (ending == ".csv") format = OutputFormat::csv;
    if (ending == ".json") format = OutputFormat::json;
    if (!format) {
        why = "ends in " + std::string(file.substr(dot));
        return std::nullopt;
    }
    // A name of an ending alone would be a hidden file that no list shows.
    if (dot == 0) {
        why = "has no name before its ending";
        return std::nullopt;
    }
    return format;
}

const char* outputKind(OutputFormat format) {
    switch (format) {
        case OutputFormat::bmp:
        case OutputFormat::png:
            return "an image";
        case OutputFormat::geoTiff:
            return "a GeoTIFF";
        case OutputFormat::csv:
        case OutputFormat::json:
            break;
    }
    return "a table";
}

}  // namespace veldan

// What kind of file an output is, decided by its name alone, so that both
// tools (and the format of each file they write) agree on every name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veldan {

enum class OutputFormat { bmp, png, geoTiff, csv, json };

// The format a file name asks for by its last ending, in any case: .bmp,
// .png, .tif or .tiff, .csv, .json. Nothing for another ending, for none, or
// for an ending with no name before it (".tif", "maps/.png"); why then says
// which.
std::optional<OutputFormat> outputFormatOf(std::string_view name, std::string& why);

// What a file of the format is, for a refusal: "an image", "a GeoTIFF", "a
// table".
const char* outputKind(OutputFormat format);

}  // namespace veldan

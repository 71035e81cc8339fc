#include "veldan_render/render_arguments.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

#include "input/input_dialog.h"

namespace veldan {

namespace {

// The viewer refuses a window below its smallest; 16-bit positions and the
// memory of one canvas bound it above.
constexpr int largestSide = 4096;

template <typename T>
bool parseWhole(std::string_view text, T& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

bool parseDegrees(std::string_view text, double& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

bool endsWith(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    for (std::size_t k = 0; k < ending.size(); ++k) {
        const char c = text[text.size() - ending.size() + k];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != ending[k]) return false;
    }
    return true;
}

bool parseCentre(std::string_view value, RenderArguments& parsed, std::string& error) {
    const std::size_t comma = value.find(',');
    if (comma == std::string_view::npos || !parseDegrees(value.substr(0, comma), parsed.centreLon) ||
        !parseDegrees(value.substr(comma + 1), parsed.centreLat)) {
        error = "--centre wants LON,LAT in decimal degrees, East and North positive";
        return false;
    }
    if (parsed.centreLon < -180 || parsed.centreLon > 180 || parsed.centreLat < -90 || parsed.centreLat > 90) {
        error = "--centre lies outside -180..180, -90..90";
        return false;
    }
    return true;
}

bool parseScreen(std::string_view value, RenderArguments& parsed, std::string& error) {
    const std::size_t x = value.find('x');
    if (x == std::string_view::npos || !parseWhole(value.substr(0, x), parsed.screenWidth) ||
        !parseWhole(value.substr(x + 1), parsed.screenHeight)) {
        error = "--screen wants WxH in pixels, for example 1024x768";
        return false;
    }
    if (parsed.screenWidth < smallestScreenWidth || parsed.screenHeight < smallestScreenHeight ||
        parsed.screenWidth > largestSide || parsed.screenHeight > largestSide) {
        const std::string largest = std::to_string(largestSide);
        error = "--screen must be at least " + std::to_string(smallestScreenWidth) + "x" +
                std::to_string(smallestScreenHeight) + " (the viewer's smallest window) and at most " + largest + "x" +
                largest;
        return false;
    }
    return true;
}

}  // namespace

std::optional<RenderArguments> parseRenderArguments(const std::vector<std::string>& args, std::string& error) {
    RenderArguments parsed;
    bool haveCentre = false;
    bool haveLength = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& option = args[k];
        if (option != "--centre" && option != "--length" && option != "--screen" && option != "--out" &&
            option != "--classes") {
            error = "unknown argument '" + option + "'";
            return std::nullopt;
        }
        if (k + 1 == args.size()) {
            error = option + " needs a value";
            return std::nullopt;
        }
        const std::string& value = args[++k];
        if (option == "--centre") {
            if (!parseCentre(value, parsed, error)) return std::nullopt;
            haveCentre = true;
        } else if (option == "--length") {
            if (!parseWhole(std::string_view(value), parsed.lengthKm) || parsed.lengthKm < shortestDisplayLength ||
                parsed.lengthKm > longestDisplayLength) {
                error = "--length wants whole km from " + std::to_string(shortestDisplayLength) + " to " +
                        std::to_string(longestDisplayLength);
                return std::nullopt;
            }
            haveLength = true;
        } else if (option == "--screen") {
            if (!parseScreen(value, parsed, error)) return std::nullopt;
        } else if (option == "--out") {
            if (!endsWith(value, ".bmp") && !endsWith(value, ".png") && !endsWith(value, ".tif") &&
                !endsWith(value, ".tiff")) {
                error = "--out must name a .bmp, .png or .tif file";
                return std::nullopt;
            }
            parsed.out = value;
        } else {
            if (value.empty()) {
                error = "--classes needs a file name";
                return std::nullopt;
            }
            parsed.classes = value;
        }
    }
    if (!haveCentre) {
        error = "--centre is missing";
        return std::nullopt;
    }
    if (!haveLength) {
        error = "--length is missing";
        return std::nullopt;
    }
    return parsed;
}

}  // namespace veldan

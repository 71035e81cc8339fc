#include "veldan_tiles/tiles_arguments.h"

#include <charconv>
#include <system_error>

namespace veldan {

namespace {

constexpr int mostJobs = 256;

}  // namespace

std::optional<TilesArguments> parseTilesArguments(const std::vector<std::string>& args, int defaultJobs,
                                                  std::string& error) {
    TilesArguments parsed;
    parsed.jobs = defaultJobs < 1 ? 1 : defaultJobs;
    bool haveRegion = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& option = args[k];
        if (option == "--check") {
            parsed.checkOnly = true;
            continue;
        }
        if (option != "--region" && option != "--drive" && option != "--jobs") {
            error = "unknown argument '" + option + "'";
            return std::nullopt;
        }
        if (k + 1 == args.size()) {
            error = option + " needs a value";
            return std::nullopt;
        }
        const std::string& value = args[++k];
        if (option == "--region") {
            const std::optional<TileRegion> region = parseTileRegion(value, error);
            if (!region) return std::nullopt;
            parsed.region = *region;
            haveRegion = true;
        } else if (option == "--drive") {
            if (value.empty()) {
                error = "--drive needs a folder";
                return std::nullopt;
            }
            parsed.drive = value;
        } else {
            int jobs = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), jobs);
            if (ec != std::errc() || end != value.data() + value.size() || jobs < 1 || jobs > mostJobs) {
                error = "--jobs wants a whole number from 1 to " + std::to_string(mostJobs);
                return std::nullopt;
            }
            parsed.jobs = jobs;
        }
    }
    if (!haveRegion) {
        error = "--region is missing";
        return std::nullopt;
    }
    if (parsed.drive.empty()) {
        error = "--drive is missing";
        return std::nullopt;
    }
    std::error_code ec;
    if (std::filesystem::exists(parsed.drive, ec) && !std::filesystem::is_directory(parsed.drive, ec)) {
        error = "--drive: " + parsed.drive.string() + " is not a folder";
        return std::nullopt;
    }
    return parsed;
}

}  // namespace veldan

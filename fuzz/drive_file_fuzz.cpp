// readDriveLetter over DRIVE.DAT files of any bytes: the first character of
// the first line without a message, a blank for an empty first line, and
// drive C with exactly one message for an empty file.
#include <unistd.h>

#include <QGuiApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/headless_platform.h"

namespace {

std::string drivePath;
std::unique_ptr<veldan::HeadlessPlatform> platform;

void require(bool holds, const char* what, const std::uint8_t* data, std::size_t size, char letter) {
    if (holds) return;
    std::fprintf(stderr, "broken invariant: %s\n  %zu bytes, first %d, letter %d\n", what, size,
                 size ? int(data[0]) : -1, int(static_cast<unsigned char>(letter)));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: the platform outlives every static of this file.
    new QGuiApplication(*argc, *argv);
    const std::string pattern = (std::filesystem::temp_directory_path() / "veldan-drive-fuzz-XXXXXX").string();
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (!mkdtemp(folder.data())) std::abort();
    drivePath = std::string(folder.data()) + "/DRIVE.DAT";
    platform = std::make_unique<veldan::HeadlessPlatform>(16, 16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream file(drivePath, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!file) std::abort();
    }
    const std::size_t before = platform->messages().size();
    const char letter = veldan::readDriveLetter(*platform, drivePath);
    const std::size_t shown = platform->messages().size() - before;

    if (size == 0) {
        require(letter == 'C', "an empty file gives drive C", data, size, letter);
        require(shown == 1, "an empty file gives one message", data, size, letter);
        require(platform->messages().back().text == "Error reading DRIVE.DAT. Drive 'C' is used." &&
                    platform->messages().back().caption == "Info",
                "the read message", data, size, letter);
        return 0;
    }
    const char first = static_cast<char>(data[0]);
    const char expected = first == '\n' || first == '\r' ? ' ' : first;
    require(letter == expected, "the letter is not the first character of the first line", data, size, letter);
    require(shown == 0, "a message for a file that could be read", data, size, letter);
    return 0;
}

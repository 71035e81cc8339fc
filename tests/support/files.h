// A file read whole, as the tests compare what the programs wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace veldan::test {

// The file's bytes; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);

// The same as unsigned bytes, for reading binary fields out of a file.
std::vector<unsigned char> readBytes(const std::filesystem::path& path);

}  // namespace veldan::test

// A program of the project run as a user would start it: in a folder of its own, with a clean
// environment, its standard error kept in a file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace veldan::test {

// args[0] is the program's path. The exit status, or -1 when it could not start or was ended by
// a signal.
int runProgramIn(const std::filesystem::path& folder, std::vector<std::string> args,
                 const std::filesystem::path& errorLog);

}  // namespace veldan::test

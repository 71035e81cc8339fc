// The command lines of the programs, read by Qt's parser so that all of them
// follow its conventions: --name value and --name=value, -h/--help and
// -v/--version, "--" before arguments that are not options. Nothing of Qt
// shows through this header, and only Qt's core is needed behind it.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace veldan {

// The version of the three programs; the viewer's banner and dialog show it
// too.
inline constexpr float programVersion = 1.01f;

// Where to write to the project: --version, the About box, and the package's
// maintainer, copyright, changelog and metainfo (data/CMakeLists.txt reads
// both from here).
#define VELDAN_PROJECT_NAME "The Veldan viewer project"
#define VELDAN_PROJECT_ADDRESS "veldan@veldan-viewer.org"

// The version with two decimals, as --version prints it.
std::string versionNumber();

struct CommandLineOption {
    const char* name;         // without the dashes
    const char* valueName;    // as the help shows it; nullptr for a switch
    const char* description;  // with its unit and its default
};

struct CommandLineProgram {
    const char* name;
    std::string version;
    const char* summary;  // what the program does, under the usage line
    std::vector<CommandLineOption> options;
    const char* example;  // a worked example with what it does, for the end of the help
    // The viewer hands its command line on to Qt, which takes options such
    // as -platform and -style of its own: they are let through.
    bool passesQtOptions = false;
};

struct CommandLine {
    enum class Outcome { run, help, version, error };
    Outcome outcome = Outcome::run;
    std::string error;                          // names the argument
    std::map<std::string, std::string> values;  // the last value of each option given; "" for a switch
    // Every option in the order given, with its value, for options that pair
    // with the one before them.
    std::vector<std::pair<std::string, std::string>> given;

    bool has(const std::string& name) const { return values.count(name) != 0; }
};

// args without the program's name.
CommandLine parseCommandLine(const CommandLineProgram& program, const std::vector<std::string>& args);

// What --help prints: usage, summary, every option, the example.
std::string helpText(const CommandLineProgram& program);
// What --version prints: the name and the version, one line.
std::string versionText(const CommandLineProgram& program);
// The line under an error: where to read more.
std::string helpHint(const CommandLineProgram& program);

// Writes text (--help, --version) to standard output and flushes it. A
// reader that closed the pipe early (`--help | head`) has what it wanted:
// true. Any other failure (a full disk, /dev/full) is told on standard
// error after program's name, and false.
bool printToStandardOutput(const std::string& text, const char* program);

}  // namespace veldan

#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/data_folder.h"
#include "app/main_flow.h"
#include "app/viewer_command_line.h"
#include "export/map_geotiff.h"
#include "platform/display.h"
#include "platform/qt_platform.h"

int main(int argc, char** argv) {
    // Read before the window: --help and --version need no display.
    const veldan::CommandLineProgram& program = veldan::viewerCommandLine();
    const veldan::CommandLine line = veldan::parseCommandLine(program, std::vector<std::string>(argv + 1, argv + argc));
    switch (line.outcome) {
        case veldan::CommandLine::Outcome::help:
            std::fputs(veldan::helpText(program).c_str(), stdout);
            return 0;
        case veldan::CommandLine::Outcome::version:
            std::fputs(veldan::versionText(program).c_str(), stdout);
            return 0;
        case veldan::CommandLine::Outcome::error:
            std::fprintf(stderr, "veldan-viewer: %s\n%s\n", line.error.c_str(), veldan::helpHint(program).c_str());
            return 2;
        case veldan::CommandLine::Outcome::run:
            break;
    }
    veldan::RunState run;
    if (line.has("layout")) run.layoutGiven = veldan::viewerLayout(line.values.at("layout"));
    if (line.has("layout") && !run.layoutGiven) {
        std::fprintf(stderr, "veldan-viewer: --layout wants classic or large\n%s\n", veldan::helpHint(program).c_str());
        return 2;
    }
    if (line.has("own-folder")) {
        std::string error;
        if (!veldan::enterOwnWorkingFolder(error)) {
            std::fprintf(stderr, "veldan-viewer: %s\n", error.c_str());
            return 1;
        }
    }
    run.exportGeoTiff = veldan::writeMapGeoTiff;
    const auto app = veldan::openDisplay(argc, argv, "veldan-viewer");
    veldan::QtPlatform platform;
    platform.run([&run](veldan::Platform& p) { veldan::runMainFlow(p, run); });
}

#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/data_folder.h"
#include "app/main_flow.h"
#include "app/viewer_command_line.h"
#include "export/map_geotiff.h"
#include "files/stop_signals.h"
#include "platform/display.h"
#include "platform/qt_platform.h"

int main(int argc, char** argv) {
    // Read before the window: --help and --version need no display.
    const veldan::CommandLineProgram& program = veldan::viewerCommandLine();
    const veldan::CommandLine line = veldan::parseCommandLine(program, std::vector<std::string>(argv + 1, argv + argc));
    switch (line.outcome) {
        case veldan::CommandLine::Outcome::help:
            return veldan::printToStandardOutput(veldan::helpText(program), "veldan-viewer") ? 0 : 1;
        case veldan::CommandLine::Outcome::version:
            return veldan::printToStandardOutput(veldan::versionText(program), "veldan-viewer") ? 0 : 1;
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
    run.mode = veldan::startModeOf(line);
    if (run.mode == veldan::StartMode::desktop) {
        std::string error;
        if (!veldan::enterOwnWorkingFolder(error)) {
            std::fprintf(stderr, "veldan-viewer: %s\n", error.c_str());
            return 1;
        }
    }
    run.exportGeoTiff = veldan::writeMapGeoTiff;
    // The window opens at the size it had when it was last closed.
    veldan::WindowSize size;
    if (veldan::startDefaults(run.mode).remembers) {
        veldan::readRunSettings(run);
        size = {run.settings.windowWidth, run.settings.windowHeight, run.settings.maximized};
    }
    // Before the window's threads, which inherit the blocked signals: a
    // stop signal ends the tile builder, takes the temporaries of the files
    // being written and ends the viewer with status 130.
    static const veldan::StopSignals stops(
        {.begin = {}, .nudge = {}, .grace = {}, .message = "veldan-viewer: stopped"});
    const auto app = veldan::openDisplay(argc, argv, "veldan-viewer");
    veldan::QtPlatform platform(size);
    platform.run([&run](veldan::Platform& p) { veldan::runMainFlow(p, run); });
}

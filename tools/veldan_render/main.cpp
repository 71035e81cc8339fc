// veldan-render: the viewer's map for a centre and a length, drawn without a
// window and written to a file, for scripts.
#include <unistd.h>

#include <QGuiApplication>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "files/stop_signals.h"
#include "landcover/helper_threads.h"
#include "landcover/map_reads.h"
#include "platform/font_options.h"
#include "veldan_render/render_arguments.h"
#include "veldan_render/render_map.h"

namespace {

// Standard error carries the map's messages; Qt's notes about its
// environment (a missing runtime folder and the like) would only bury them.
void keepQtQuiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "veldan-render: %s\n", qPrintable(message));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto parsed = veldan::parseRenderArguments(args, error);
    if (!parsed) {
        std::fprintf(stderr, "veldan-render: %s\n%s\n%s\n", error.c_str(), veldan::renderUsage,
                     veldan::helpHint(veldan::renderCommandLine()).c_str());
        return veldan::renderBadArguments;
    }
    if (parsed->request == veldan::CommandLine::Outcome::help) {
        return veldan::printToStandardOutput(veldan::helpText(veldan::renderCommandLine()), "veldan-render")
                   ? veldan::renderOk
                   : veldan::renderCannotWrite;
    }
    if (parsed->request == veldan::CommandLine::Outcome::version) {
        return veldan::printToStandardOutput(veldan::versionText(veldan::renderCommandLine()), "veldan-render")
                   ? veldan::renderOk
                   : veldan::renderCannotWrite;
    }
    // A stop signal takes the temporaries of the files being written and
    // ends the run with status 130, leaving every file as it was.
    const veldan::StopSignals stops({.begin = {}, .nudge = {}, .grace = {}, .message = "veldan-render: stopped"});
    // Never a display, whatever the environment names.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(keepQtQuiet);
    // Read while Qt and the screen are made, which need no font.
    veldan::startFontConfiguration();
    // The map's row helpers started meanwhile, off this thread, which would
    // otherwise start them one by one before its rows (memoryWithoutLimit).
    std::thread helpersAhead;
    if (veldan::memoryWithoutLimit()) {
        try {
            helpersAhead = std::thread([jobs = parsed->jobs] {
                veldan::LookupState probe;
                probe.threads = jobs;
                if (const int helpers = veldan::rowHelpers(probe); helpers > 1)
                    veldan::HelperThreads::shared().start(helpers, [](int) {}).wait();
            });
        } catch (const std::system_error&) {
            // The map starts them.
        }
    }
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    // Before the map asks for them: helpers still busy here would have it start more.
    if (helpersAhead.joinable()) helpersAhead.join();
    int status = veldan::renderMapIncomplete;
    // Kept to the end with everything else (see below).
    std::unique_ptr<veldan::RenderedMap> map;
    try {
        status = veldan::runRender(*parsed, stderr, isatty(STDERR_FILENO) != 0, &map);
    } catch (const std::bad_alloc&) {
        // The files being written are taken down as the run unwinds; what
        // was there before stays.
        std::fprintf(stderr, "veldan-render: not enough memory for this map (see ulimit -v); nothing written\n");
    }
    // Every file is written, synced and closed: what is left is memory, and
    // taking down Qt's font database, the screen and the tiles' mappings one
    // by one would cost a short map more than its rows.
    std::fflush(nullptr);
    std::_Exit(status);
}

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
#include <vector>

#include "files/stop_signals.h"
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
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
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

// The viewer's command line and what its --help says.
#pragma once

#include <optional>
#include <string>

#include "app/start_mode.h"
#include "cli/command_line.h"
#include "shared/shared_state.h"

namespace veldan {

// --layout beside --help and --version; Qt's options are let through to
// QApplication. The help lists the menus and their keys from the menu
// table.
const CommandLineProgram& viewerCommandLine();
// The layout that --layout's value names; none for a value that names none.
std::optional<MapLayout> viewerLayout(const std::string& value);

// The one decision of the face the viewer shows: the desktop start for
// --own-folder (as the desktop entry starts it), else the plain start.
StartMode startModeOf(const CommandLine& line);

}  // namespace veldan

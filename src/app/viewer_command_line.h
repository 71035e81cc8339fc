// The viewer's command line and what its --help says.
#pragma once

#include <optional>
#include <string>

#include "cli/command_line.h"
#include "shared/shared_state.h"

namespace veldan {

// --layout beside --help and --version; Qt's options are let through to
// QApplication. The help lists the menus and their keys from the menu
// table.
const CommandLineProgram& viewerCommandLine();
// The layout that --layout's value names; none for a value that names none.
std::optional<MapLayout> viewerLayout(const std::string& value);

}  // namespace veldan

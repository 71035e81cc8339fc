// The viewer's command line and what its --help says.
#pragma once

#include "cli/command_line.h"

namespace veldan {

// No options of its own beside --help and --version; Qt's are let through
// to QApplication. The help lists the menus and their keys from the menu
// table.
const CommandLineProgram& viewerCommandLine();

}  // namespace veldan

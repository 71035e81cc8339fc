// The display of the real window going away: at start-up, when it cannot be
// opened, and later, when the connection to it breaks. Either ends the
// process with status 1 at once, before any destructor can run: the program
// thread is then still drawing or waiting on objects that destructors would
// pull from under it.
#pragma once

#include <memory>

class QApplication;

namespace veldan {

// Watches Qt's messages from now on. Until displayOpened(), a fatal one (Qt
// could not start its platform, as with no display) ends the process with
// status 1 after one line on standard error, naming programName; the other
// messages of the start-up wait and are shown once it has succeeded. At
// any time, a message that the connection to the display broke ends the
// process with status 1 after Qt's message.
void watchDisplay(const char* programName);
void displayOpened();

// watchDisplay, the application object, displayOpened.
std::unique_ptr<QApplication> openDisplay(int& argc, char** argv, const char* programName);

// From now on an exit() from anywhere, such as the one Qt's X plugin makes
// when the connection breaks without a message seen, ends the process with
// status 1 before the exit handlers registered so far run. Every end that
// the program itself means goes through _Exit and never comes here.
void endAtAnyExit();

}  // namespace veldan

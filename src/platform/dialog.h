// The handle of one dialog of the dialog facility (platform.h). It hides the
// widgets: only the facility looks inside, and tests through the hook below.
#pragma once

#include <memory>

namespace veldan {

class Platform;
class DialogWindow;

struct Dialog {
    Dialog();
    // Releases what dialogInit loaded if the program has not.
    ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    bool loaded() const { return window != nullptr; }

    // Test hook, not for the program: the widgets of a loaded dialog (null
    // before dialogInit), for tests and fuzz targets that type into them
    // without the modal loop. GUI thread only.
    DialogWindow* windowForTests() const { return window.get(); }

private:
    friend class Platform;
    // The facility's own; deleted on the GUI thread by dialogRelease.
    Platform* owner = nullptr;
    std::unique_ptr<DialogWindow> window;
};

}  // namespace veldan

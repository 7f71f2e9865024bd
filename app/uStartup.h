#pragma once
// The program's start and end around the window: the D2XX library, the noded
// lists and the trace switch, the scanner thread, and the channel kinds in the
// provider registry. The end runs the same steps backwards.

#include <QStringList>

namespace vkr {

// What `vkrscaner --help` prints.
QString StartupUsageText();

// Whether the window can be shown, judged before the application object is built (Qt ends
// the program when its platform cannot start). The platform is the one "-platform NAME" in
// args names, else QT_QPA_PLATFORM (a ";"-list: any one may serve), else the desktop's: xcb
// needs DISPLAY, wayland WAYLAND_DISPLAY; any other platform (offscreen, minimal, vnc,
// linuxfb, eglfs, ...) brings its own.
bool DisplayAvailable(const QStringList& args);

class TProgramModules {
public:
    // args: the command line, argument 0 included (examined for the trace switch).
    explicit TProgramModules(const QStringList& args);
    ~TProgramModules();
    TProgramModules(const TProgramModules&) = delete;
    TProgramModules& operator=(const TProgramModules&) = delete;
};

} // namespace vkr

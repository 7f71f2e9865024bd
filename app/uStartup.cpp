/*
 * Supplies the command-line help text, decides from arguments and environment whether a window can
 * open, and brings the program's shared modules up and down. The display check keeps no state. The
 * module object has no data of its own: its constructor and destructor act on program-wide state,
 * so it must outlive every use of the scanner, and a second instance's end would take the scanner
 * from the first.
 */
#include "app/uStartup.h"

#include "app/uChannelKinds.h"
#include "app/uVkrScanerThread.h"
#include "comm/uTraceSwitch.h"
#include "comm/uiNodedInterface.h"
#include "serial/uFtd2xx.h"

#include <QString>

namespace vkr {

QString StartupUsageText() {
    return QStringLiteral(
        "usage: vkrscaner [FILE.CSX] [/DST]\n"
        "Searches a measurement bus for modules (modem, TORNEX format 97, VKR) and lists them.\n"
        "  FILE.CSX   any argument containing .CSX (any case) names a file whose first line is the\n"
        "             starting connection string, e.g. provider=TCP_CLIENT;host=192.0.2.10;port=10001\n"
        "  /DST       (also -dst, DST) copy all bus traffic to the trace receiver, vkrtrace\n"
        "  --help     this text;  --version  the program's version\n"
        "Environment:\n"
        "  VKRSCANER_COM<n>        the device of COM n (1-255), e.g. VKRSCANER_COM5=/dev/ttyUSB0;\n"
        "                          unset: COM1-32 /dev/ttyS0-31, COM33-64 /dev/ttyUSB0-31,\n"
        "                          COM65-96 /dev/ttyACM0-31\n"
        "  VKRSCANER_TRACE_SOCKET  the trace socket for /DST; unset: $XDG_RUNTIME_DIR/TfMainTornexTerm,\n"
        "                          without XDG_RUNTIME_DIR /tmp/vkrscaner-<uid>/TfMainTornexTerm\n"
        "  LD_LIBRARY_PATH         where libftd2xx.so (FTDI's D2XX library) is looked for\n"
        "  VKRSCANER_FTDI          kernel or d2xx: which side serves FTDI adapters\n"
        "  VKRSCANER_SYSFS, VKRSCANER_DEVDIR  where the kernel side looks (/sys, /dev)\n"
        "  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM  the display; without one use vkrscan\n");
}

bool DisplayAvailable(const QStringList& args) {
    QString platforms;
    // Stops one short of the end, so a trailing -platform without a value is ignored; of several,
    // the last wins.
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == QLatin1String("-platform") || args[i] == QLatin1String("--platform"))
            platforms = args[i + 1];
    if (platforms.isEmpty()) platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platforms.isEmpty()) return x11 || wayland;
    // With "xcb;offscreen" and no DISPLAY, xcb is passed over and offscreen gives true. A list of
    // separators alone gives false.
    for (const QString& p : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = p.section(QLatin1Char(':'), 0, 0).trimmed().toLower(); // "vnc:size=..."
        if (name.isEmpty()) continue;
        if (name == QLatin1String("xcb")) {
            if (x11) return true;
        } else if (name.startsWith(QLatin1String("wayland"))) {
            // The prefix match also covers names such as wayland-egl.
            if (wayland) return true;
        } else {
            return true;
        }
    }
    return false;
}

TProgramModules::TProgramModules(const QStringList& args) {
    LoadFtdiLibrary();
    CreateNodedHandlerLists();
    ApplyTraceSwitch(args);
    // The thread runs no pass before Start, so channel kinds can still be registered after it.
    CreateScanerThread();
    RegisterChannelKinds();
}

TProgramModules::~TProgramModules() {
    UnregisterChannelKinds();
    // Joins the scanner thread, so no probe is running when the handler lists and the library go.
    DestroyScanerThread();
    SetTraceHook({});
    FreeNodedHandlerLists();
    UnloadFtdiLibrary();
}

} // namespace vkr

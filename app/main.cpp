/*
 * Answers --help and --version, ends with code 2 when there is no display, and otherwise runs the
 * window and returns the event loop's result. The checks come before QApplication because they
 * need no window. The modules object is created before the forms and destroyed after them.
 */
#include "app/Main.h"
#include "app/uStartup.h"
#include "app/ufDeviceForm.h"
#include "app/ufrDeviceTornexBasicADRdialog.h"

#include "uVersion.h"

#include <QApplication>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    for (int i = 1; i < argc; ++i) {
        if (args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h")) {
            std::fputs(vkr::StartupUsageText().toLocal8Bit().constData(), stdout);
            return 0;
        }
        if (args[i] == QLatin1String("--version")) {
            std::printf("vkrscaner %s\n", VKR_VERSION);
            return 0;
        }
    }
    // Qt would end the program with its own words when no platform can start.
    if (!vkr::DisplayAvailable(args)) {
        std::fputs("no display: vkrscan scans without a window\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("VKR Scaner"));
    vkr::TProgramModules modules(args);
    int rc = 0;
    {
        vkr::TfMain fMain(args);
        vkr::TfSD_NewADRDialog fSD_NewADRDialog;
        vkr::TfDeviceForm fDeviceForm;
        // move places the top left corner, so half the window's size is taken off the screen's
        // centre.
        if (QScreen* s = QApplication::primaryScreen())
            fMain.move(s->availableGeometry().center() - fMain.rect().center());
        fMain.show();
        rc = app.exec();
    }
    // The last channel's socket finishes through posted events once the loop has ended.
    for (int i = 0; i < 3; ++i) {
        // Deferred deletions need their own call, since processEvents does not deliver them here.
        // An event handled in one round may post another, which the next round picks up.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, 0);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return rc;
}

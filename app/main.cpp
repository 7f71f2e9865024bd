#include "app/Main.h"
#include "app/uStartup.h"
#include "app/ufDeviceForm.h"
#include "app/ufrDeviceTornexBasicADRdialog.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("VKR Scaner"));
    vkr::TProgramModules modules(args);
    int rc = 0;
    {
        vkr::TfMain fMain(args);
        vkr::TfSD_NewADRDialog fSD_NewADRDialog;
        vkr::TfDeviceForm fDeviceForm;
        if (QScreen* s = QApplication::primaryScreen())
            fMain.move(s->availableGeometry().center() - fMain.rect().center());
        fMain.show();
        rc = app.exec();
    }
    // The last channel's socket finishes through posted events once the loop has ended.
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, 0);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return rc;
}

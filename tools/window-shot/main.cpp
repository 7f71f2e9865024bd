// window-shot --cs CONNECTION_STRING --out FILE.png [--timeout SECONDS]
//             [--options-out FILE.png] [--menu-out FILE.png]
// Opens the main window with the connection, runs one whole scan, closes the summary
// box (its text goes to stdout), selects the first find and saves a picture of the window;
// then, when asked, one of the scan options dialog and one of the open Scan menu.

#include "app/Main.h"
#include "app/uMessageBox.h"
#include "app/uScanOptionsDialog.h"
#include "app/uStartup.h"
#include "app/uVkrScanerThread.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser p;
    p.addOption({"cs", "connection string", "text"});
    p.addOption({"out", "picture file", "file", "docs/screenshot.png"});
    p.addOption({"timeout", "seconds to wait for the scan", "s", "240"});
    p.addOption({"options-out", "picture of the scan options dialog", "file"});
    p.addOption({"menu-out", "picture of the open Scan menu", "file"});
    p.process(app);
    if (!p.isSet("cs")) {
        std::fprintf(stderr, "window-shot: --cs is required\n");
        return 2;
    }
    QTemporaryDir dir;
    // The window starts as a first run does and remembers nothing in the user's settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    const QString csx = dir.path() + "/shot.CSX";
    QFile f(csx);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(p.value("cs").toLatin1());
    f.close();

    vkr::TProgramModules modules({QString::fromLocal8Bit(argv[0])});
    QString summary;
    vkr::SetMessageHandler([&](const QString& t) { summary = t; });
    int rc = 1;
    {
        vkr::TfMain w({QString::fromLocal8Bit(argv[0]), csx});
        w.show();
        QApplication::processEvents();
        w.bScanClick();
        QElapsedTimer t;
        t.start();
        const qint64 limit = p.value("timeout").toLongLong() * 1000;
        while (vkr::ScanerThread->IsRunning() && t.elapsed() < limit) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (w.Items->Count() > 1) w.vst->setCurrentIndex(w.Items->index(1, 0));
        QApplication::processEvents();
        std::printf("%s\n", qPrintable(summary.isEmpty() ? QStringLiteral("(no summary)") : summary));
        if (w.grab().save(p.value("out"))) rc = summary.isEmpty() ? 1 : 0;
        if (p.isSet("options-out")) {
            vkr::TfScanOptions d(w.FScanOptions, &w);
            d.show();
            QApplication::processEvents();
            if (!d.grab().save(p.value("options-out"))) rc = 1;
        }
        if (p.isSet("menu-out")) {
            // The menu bar with the Scan menu open below its title.
            w.mScan->popup(
                w.menuBar()->mapToGlobal(w.menuBar()->actionGeometry(w.mScan->menuAction()).bottomLeft()));
            QApplication::processEvents();
            if (!w.mScan->grab().save(p.value("menu-out"))) rc = 1;
            w.mScan->hide();
        }
        w.close();
    }
    vkr::SetMessageHandler({});
    return rc;
}

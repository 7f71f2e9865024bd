// settings-preview: the connection settings area on its own, built from the built-in
// settings description as the main window builds it.
//
//   settings-preview [--cs STRING] [--kind KIND] [--device N]
//                    [--print | --screenshot FILE [--zoom N] | --dialog-screenshot FILE]
//
// --cs puts a connection string into "CS" first (as a .CSX file does), --kind chooses a kind
// as the user would, --device chooses entry N of the FTDI device list. --print prints the
// connection string the area stores (what "Start" would scan) and ends; --screenshot saves the
// settings area as PNG (--zoom N enlarges it), prints that string too, then ends;
// --dialog-screenshot opens the chosen kind's dialog as "Settings..." does, saves it and ends.

#include "serial/uFtd2xx.h"
#include "settings_ui/uChannelKindUi.h"
#include "settings_ui/uSettingsDescription.h"
#include "settings_ui/uWxCI_All.h"
#include "settings_ui/uWxCI_FTDI_CfgFrame.h"
#include "uVersion.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <memory>

using namespace vkr;

namespace {

int Fail(const QString& text) {
    std::fprintf(stderr, "settings-preview: %s\n", qPrintable(text));
    return 2;
}

// "A, B or C": the elements of the kinds the window offers.
QString KindNames() {
    QStringList names;
    for (const TChannelKindUi* ui : ChannelKindUis())
        names << QLatin1String(ui->kind->xmlKind);
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// The program's options, on a parser of the caller's.
struct TPreviewOptions {
    QCommandLineParser& parser;
    const QCommandLineOption cs{QStringLiteral("cs"), QStringLiteral("Starting connection string."),
                                QStringLiteral("STRING")};
    const QCommandLineOption kind{QStringLiteral("kind"),
                                  QStringLiteral("Kind to choose: %1.").arg(KindNames()),
                                  QStringLiteral("KIND")};
    const QCommandLineOption device{QStringLiteral("device"), QStringLiteral("FTDI device entry to choose."),
                                    QStringLiteral("N")};
    const QCommandLineOption shot{QStringLiteral("screenshot"),
                                  QStringLiteral("Save the settings area as PNG and end."),
                                  QStringLiteral("FILE")};
    const QCommandLineOption zoom{QStringLiteral("zoom"), QStringLiteral("Enlarge the screenshot N times."),
                                  QStringLiteral("N"), QStringLiteral("1")};
    const QCommandLineOption dialogShot{
        QStringLiteral("dialog-screenshot"),
        QStringLiteral("Save the chosen kind's settings dialog as PNG and end."), QStringLiteral("FILE")};
    const QCommandLineOption print{QStringLiteral("print"),
                                   QStringLiteral("Print the connection string the area stores and end.")};

    explicit TPreviewOptions(QCommandLineParser& p) : parser(p) {
        parser.setApplicationDescription(
            QStringLiteral("The connection settings area of VKR Scaner on its own."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({cs, kind, device, print, shot, zoom, dialogShot});
    }
    void process(QCoreApplication& app) const {
        QCoreApplication::setApplicationName(QStringLiteral("settings-preview"));
        QCoreApplication::setApplicationVersion(QStringLiteral(VKR_VERSION));
        parser.process(app);
    }
};

} // namespace

int main(int argc, char** argv) {
    // --help and --version answer without a display: they end in process() before a
    // QApplication would need one.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--help" || a == "-h" || a == "--help-all" || a == "--version" || a == "-v") {
            QCoreApplication core(argc, argv);
            QCommandLineParser early;
            TPreviewOptions(early).process(core);
            break; // it was an option's value (--cs --help): go on as usual
        }
    }
    QApplication app(argc, argv);
    QCommandLineParser args;
    const TPreviewOptions opts(args);
    const QCommandLineOption &csOpt = opts.cs, &kindOpt = opts.kind, &deviceOpt = opts.device,
                             &shotOpt = opts.shot, &zoomOpt = opts.zoom, &printOpt = opts.print;
    opts.process(app);

    LoadFtdiLibrary();

    QDomDocument doc;
    LoadSettingsDescription(doc);
    QDomElement cs = CsElement(doc);
    cs.setAttribute(QStringLiteral("connectionstring"), args.value(csOpt));

    // The window's top panel: the chooser at left 4, top 4, height 110.
    QWidget window;
    window.setWindowTitle(QStringLiteral("VKR Scaner - connection settings"));
    auto* outer = new QVBoxLayout(&window);
    auto* area = new QWidget(&window);
    area->setObjectName(QStringLiteral("settingsArea"));
    auto* chooser = new TfrWxCfgAll(nullptr, cs, ConnectionElement(doc));
    chooser->setParent(area);
    chooser->setGeometry(4, 4, chooser->width(), 110);
    area->setFixedSize(chooser->width() + 8, 4 + 110 + 4);
    outer->addWidget(area);
    auto* line = new QLabel(&window);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* store = new QPushButton(QStringLiteral("Store"), &window);
    outer->addWidget(store);
    outer->addWidget(line);
    auto showStored = [&] {
        chooser->Store();
        line->setText(cs.attribute(QStringLiteral("connectionstring")));
    };
    QObject::connect(store, &QPushButton::clicked, &window, showStored);

    if (args.isSet(kindOpt)) {
        const QString kind = args.value(kindOpt).toUpper();
        int found = -1;
        for (int i = 0; i < chooser->cbConnection->count(); ++i)
            if (TfrWxCfg_CI* f = chooser->FrameOf(i); f && f->Kind() == kind) found = i;
        if (found < 0) return Fail(QStringLiteral("the description offers no kind \"%1\"").arg(kind));
        chooser->cbConnection->setCurrentIndex(found);
        chooser->cbConnectionChange();
    }
    if (args.isSet(deviceOpt)) {
        auto* usb = qobject_cast<TfrCfgCsFTDI*>(chooser->Current());
        const int n = args.value(deviceOpt).toInt();
        if (!usb || n < 0 || n >= usb->cbFTDUSBDev->count())
            return Fail(QStringLiteral("no FTDI device entry %1 on show").arg(args.value(deviceOpt)));
        usb->cbFTDUSBDev->setCurrentIndex(n);
        usb->cbFTDUSBDevChange();
    }
    showStored();
    if (args.isSet(printOpt)) {
        // The bytes as stored (Latin-1), as a .CSX file would hold them.
        const QByteArray stored = TextToBytes(cs.attribute(QStringLiteral("connectionstring"))) + '\n';
        std::fwrite(stored.constData(), 1, size_t(stored.size()), stdout);
        std::fflush(stdout);
        UnloadFtdiLibrary();
        return 0;
    }
    window.show();

    if (args.isSet(opts.dialogShot)) {
        const QString file = args.value(opts.dialogShot);
        int rc = 1;
        // Looks for the dialog from its own event loop, then closes it unconfirmed.
        auto grabDialog = std::make_shared<std::function<void()>>();
        *grabDialog = [&, grabDialog] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                rc = d->grab().save(file, "PNG") ? 0 : Fail(QStringLiteral("cannot write %1").arg(file));
                d->reject();
                *grabDialog = nullptr;
            } else {
                QTimer::singleShot(50, *grabDialog);
            }
        };
        QTimer::singleShot(200, &app, [&] {
            QTimer::singleShot(100, *grabDialog);
            chooser->bSettingsClick();
            app.quit();
        });
        app.exec();
        UnloadFtdiLibrary();
        return rc;
    }
    if (args.isSet(shotOpt)) {
        const QString file = args.value(shotOpt);
        int rc = 0;
        QTimer::singleShot(200, &app, [&] {
            QImage shot = area->grab().toImage();
            const int zoom = qBound(1, args.value(zoomOpt).toInt(), 8);
            if (zoom > 1)
                shot = shot.scaled(shot.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            if (!shot.save(file, "PNG")) rc = Fail(QStringLiteral("cannot write %1").arg(file));
            std::printf("%s\n", qPrintable(cs.attribute(QStringLiteral("connectionstring"))));
            app.quit();
        });
        app.exec();
        UnloadFtdiLibrary();
        return rc;
    }
    const int rc = app.exec();
    UnloadFtdiLibrary();
    return rc;
}

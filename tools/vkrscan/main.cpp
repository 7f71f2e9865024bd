// vkrscan: the scan of the window, on the command line. Creates the channel from a connection
// string (or a .CSX file's first line) with the provider factory, opens it, runs the program's
// one scanner thread and prints what it found. See UsageText() for options and exit statuses.

#include "app/uCsxFile.h"
#include "app/uStartup.h"
#include "app/uVkrScanerThread.h"
#include "comm/uConnectionString.h"
#include "comm/uTraceSwitch.h"
#include "comm/uci_ProviderFactory.h"
#include "platform/uExceptions.h"
#include "platform/uSync.h"
#include "tools/vkrscan/uScanReport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace vkr;

namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitChannel = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

int gSignalPipe[2] = {-1, -1};

void OnSigint(int) {
    const char c = 1;
    (void)!::write(gSignalPipe[1], &c, 1);
    ::signal(SIGINT, SIG_DFL); // a second Ctrl+C ends the program at once
}

void Error(const QString& text) {
    std::fprintf(stderr, "vkrscan: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// One updating line on stderr, only when stderr is a terminal.
class TProgress {
public:
    TProgress(bool tornex, bool vkr) : tornex_(tornex), total_(cli::ProgressTotal(tornex, vkr)) {
        enabled_ = ::isatty(STDERR_FILENO) == 1;
        timer_.start();
    }
    void Show(int64_t lparam) {
        if (!enabled_) return;
        const QString status = cli::ProgressStatusText(lparam);
        if (status.isEmpty()) return;
        QString line =
            cli::ProgressLine(status, cli::ProgressStep(lparam, tornex_), total_, timer_.elapsed());
        winsize ws{};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) line = line.left(ws.ws_col - 1);
        std::fprintf(stderr, "\r\033[K%s", line.toLocal8Bit().constData());
        std::fflush(stderr);
        shown_ = true;
    }
    void Clear() {
        if (!shown_) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool tornex_;
    int total_;
    bool enabled_ = false;
    bool shown_ = false;
    QElapsedTimer timer_;
};

// The connection string named by the argument: the argument itself, or a .CSX file's first line.
bool ConnectionText(const QString& arg, TBytes& cs) {
    if (!AsciiUpper(arg.toLatin1()).contains(".CSX")) {
        cs = arg.toLocal8Bit();
        return true;
    }
    QString error;
    switch (ReadCsxFirstLine(arg, cs, error)) {
    case TCsxRead::Ok:
        return true;
    case TCsxRead::NotFound:
        Error(QString::asprintf("File \"%s\" not found!", arg.toLocal8Bit().constData()));
        break;
    case TCsxRead::Unreadable:
        Error(QStringLiteral("cannot read \"%1\": %2").arg(arg, error));
        break;
    }
    return false;
}

int Run(const cli::TOptions& opt) {
    TBytes cs;
    if (!ConnectionText(opt.connection, cs)) return kExitChannel;

    ICommunicationInterfacePtr channel;
    try {
        if (!CreateChannel(cs, channel)) {
            Error(CreateChannelFailure(cs));
            return kExitChannel;
        }
    } catch (const Exception& e) {
        Error(e.Message());
        return kExitChannel;
    } catch (const std::exception& e) {
        Error(QString::fromLocal8Bit(e.what()));
        return kExitChannel;
    }

    bool interrupted = false;
    bool running = false;
    QSocketNotifier sigint(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&sigint, &QSocketNotifier::activated, [&] {
        char buf[16];
        (void)!::read(gSignalPipe[0], buf, sizeof buf);
        interrupted = true;
        if (running && ScanerThread->IsRunning()) {
            try {
                ScanerThread->Stop(); // progress -1 arrives at once, on this thread
            } catch (const Exception& e) {
                Error(e.Message());
            }
        }
    });

    bool opened = false;
    try {
        opened = channel->Open();
    } catch (const Exception& e) {
        Error(e.Message());
    }
    if (interrupted) {
        channel->Close(false);
        return kExitInterrupted;
    }
    if (!opened) {
        Error(QStringLiteral("Could not open the selected Communication Interface"));
        return kExitChannel;
    }
    Sleep(100);

    QList<cli::TFound> found;
    bool completed = false;
    TProgress progress(opt.scanTornex, opt.scanVkr);
    TFunctionScanReceiver receiver(
        [&](intptr_t, intptr_t lparam) {
            if (lparam > 0) progress.Show(lparam);
            if (lparam == 0 || lparam == -1) {
                completed = lparam == 0;
                running = false;
                QCoreApplication::exit(0);
            }
        },
        [&](intptr_t wparam, intptr_t lparam) {
            const int address = int(lparam % 1000);
            if (address >= 0 && address <= 255) found.append({uint8_t(wparam), uint8_t(address)});
        });
    ScanerThread->SetReceiver(&receiver, &receiver);
    ScanerThread->SetScanTornex(opt.scanTornex);
    ScanerThread->SetScanVkr(opt.scanVkr);
    running = true;
    ScanerThread->Start(channel);
    if (running) QCoreApplication::exec();
    progress.Clear();
    ScanerThread->SetReceiver(nullptr, nullptr);

    const QString summary =
        completed ? cli::SummaryText(int(found.size())) : QStringLiteral("seraching aborted by user");
    const QByteArray report = cli::FormatReport(opt.format, found, completed, summary);
    std::fwrite(report.constData(), 1, report.size(), stdout);
    std::fflush(stdout);
    channel->Close(false);
    channel = nullptr;
    // A close from the scanner thread hands the socket's last steps to this thread's event
    // loop, which no longer runs: let them happen, or the socket is never freed.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return completed ? kExitCompleted : kExitInterrupted;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const QString program = args.isEmpty() ? QStringLiteral("vkrscan") : args.takeFirst();

    cli::TOptions opt;
    QString error;
    if (!cli::ParseOptions(args, opt, error)) {
        Error(error);
        std::fputs(cli::UsageText().toLocal8Bit().constData(), stderr);
        return kExitUsage;
    }
    if (opt.help) {
        std::fputs(cli::UsageText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return kExitChannel;
    struct sigaction sa {};
    sa.sa_handler = OnSigint;
    ::sigaction(SIGINT, &sa, nullptr);

    int status;
    {
        TProgramModules modules(QStringList{program}); // the trace switch is --dst here
        if (opt.trace) SetTraceHook(TraceCopyDataHook());
        status = Run(opt);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}

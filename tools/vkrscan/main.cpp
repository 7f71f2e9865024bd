// vkrscan: the scan of the window, on the command line. Creates a channel per connection string
// (or .CSX file's first line) with the provider factory, opens it, runs a scanner of its own on
// each and prints what they found. See UsageText() for options and exit statuses.

#include "app/uCsxFile.h"
#include "app/uStartup.h"
#include "app/uVkrScanerThread.h"
#include "comm/uConnectionString.h"
#include "comm/uErrorCodes.h"
#include "comm/uPrintableText.h"
#include "comm/uTraceSwitch.h"
#include "comm/uci_ISerialPortInterface.h"
#include "comm/uci_ProviderFactory.h"
#include "platform/uComPort.h"
#include "platform/uExceptions.h"
#include "platform/uLog.h"
#include "platform/uSync.h"
#include "serial/uFtd2xx.h"
#include "serial/uPortDescription.h"
#include "tools/vkrscan/uArgs.h"
#include "tools/vkrscan/uExpect.h"
#include "tools/vkrscan/uScanReport.h"
#include "uVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

using namespace vkr;

namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitChannel = cli::kExitBadInput;
constexpr int kExitOutput = 1;
constexpr int kExitUsage = cli::kExitBadUsage;
constexpr int kExitLineFault = 3;
constexpr int kExitDiffers = 4; // completed, and the bus is not what its plan says

int gSignalPipe[2] = {-1, -1};

// SIGINT, SIGTERM, SIGHUP: the first one stops the scan (its number goes through the pipe);
// a second one of any of them ends the program at once.
void OnStopSignal(int sig) {
    const char c = char(sig);
    (void)!::write(gSignalPipe[1], &c, 1);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
}

void Error(const QString& text) {
    std::fprintf(stderr, "vkrscan: %s\n", EscapeControls(text).toLocal8Bit().constData());
    std::fflush(stderr);
}

// A bad option or value: its line and the hint to the help.
int UsageError(const QString& text) {
    Error(text);
    std::fputs(cli::kTryHelpLine, stderr);
    std::fflush(stderr);
    return kExitUsage;
}

// Lines for a terminal (names and texts from files, the bus or the user in them): their
// control characters but those in keep (line ends, tabs) shown as \xNN.
QByteArray PrintableLines(const QByteArray& text, QStringView keep = u"\n\t") {
    return EscapeControls(QString::fromLocal8Bit(text), -1, keep).toLocal8Bit();
}

// Standard output: every piece written whole or the first failure kept (a full disk, a
// closed pipe), so the program can end with status 1 and the reason.
class TOutput {
public:
    bool Write(const QByteArray& bytes) {
        if (!failure_.isEmpty()) return false;
        if (!bytes.isEmpty() &&
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()))
            return Fail();
        if (std::fflush(stdout) != 0) return Fail();
        return true;
    }
    // Also catches what a last flush at exit would report.
    bool Finish() {
        if (!failure_.isEmpty()) return false;
        if (std::fflush(stdout) != 0) return Fail();
        return true;
    }
    const QString& Failure() const { return failure_; }

private:
    bool Fail() {
        failure_ = QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
        return false;
    }
    QString failure_;
};

// Scanner threads -> main thread: the calls asked for wait as bits, and an eventfd read by a
// notifier on the main thread says there are some. A queued Qt call would be ordered only by
// Qt's own locks, which a thread checker cannot see: this hand-over is ordered where it can.
class TMainThreadCalls {
public:
    enum : unsigned { kCheckDone = 1, kStopAll = 2, kStopQuickLooks = 4 };
    ~TMainThreadCalls() {
        notifier_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    // On the main thread; run gets the calls asked for since the last time.
    bool Start(std::function<void(unsigned)> run) {
        fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd_ < 0) return false;
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, run] {
            uint64_t n = 0;
            (void)!::read(fd_, &n, sizeof n);
            if (const unsigned calls = wanted_.exchange(0)) run(calls);
        });
        return true;
    }
    // From any thread, with or without the run's lock.
    void Post(unsigned calls) {
        wanted_.fetch_or(calls);
        const uint64_t one = 1;
        if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
    }

private:
    int fd_ = -1;
    std::atomic<unsigned> wanted_{0};
    std::unique_ptr<QSocketNotifier> notifier_;
};

// One updating line on stderr, only when stderr is a terminal.
class TProgress {
public:
    TProgress() {
        enabled_ = ::isatty(STDERR_FILENO) == 1;
        timer_.start();
    }
    bool Enabled() const { return enabled_; }
    qint64 Elapsed() const { return timer_.elapsed(); }
    void Show(const QString& text) {
        if (!enabled_) return;
        line_ = text;
        Draw();
    }
    // Clears the line (before a table row), Redraw puts it back.
    void Clear() {
        if (!shown_) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        shown_ = false;
    }
    void Redraw() {
        if (enabled_ && !line_.isEmpty()) Draw();
    }

private:
    void Draw() {
        QString line = line_;
        winsize ws{};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) line = line.left(ws.ws_col - 1);
        std::fprintf(stderr, "\r\033[K%s", line.toLocal8Bit().constData());
        std::fflush(stderr);
        shown_ = true;
    }
    bool enabled_ = false;
    bool shown_ = false;
    QString line_;
    QElapsedTimer timer_;
};

bool MakeChannel(const TBytes& cs, ICommunicationInterfacePtr& channel, QString& error) {
    try {
        if (CreateChannel(cs, channel)) return true;
        error = CreateChannelFailure(cs);
    } catch (const Exception& e) {
        error = e.Message();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    channel = nullptr;
    return false;
}

// One bus of the run: its channel, its own scanner and what it found.
struct TBus {
    QString given; // the connection as given
    ICommunicationInterfacePtr channel;
    std::unique_ptr<TVkrScaner> scanner;
    std::unique_ptr<TFunctionScanReceiver> receiver;
    QList<cli::TFound> found;
    int step = 0;
    bool ended = false;     // progress 0, -1 or -2 arrived
    bool lineFault = false; // the line ended the scan (progress -2)
    bool done = false;      // ended, and its last pass (whose find may follow a Stop) is over
    bool completed = false;
    int status = kExitCompleted;
    QString error;
    TBytes provider;                      // as the connection string names it
    std::optional<uint32_t> baudrate;     // the line rate of a channel that has one
    std::optional<cli::TBaudSweep> sweep; // --bauds
    int passFound = 0;                    // finds of the pass under way
    bool betweenPasses = false;           // the channel is set for the next pass, which starts soon
    cli::TScanCoverage coverage;          // the addresses the scan has reached, all passes
    const cli::TPlan* plan = nullptr;     // --expect
    cli::TTimingOutcome timing;           // --timeout auto, or a timeout the line cannot meet
    bool quickHit = false;                // the sweep's quick look heard an answer and ends
};

class TRun {
public:
    TRun(const cli::TOptions& opt, const QStringList& connections, const cli::TPlanFile* plans)
        : opt_(opt), sweeps_(cli::SweepsOf(opt)), several_(opt.SeveralBuses()),
          layout_(connections, opt.SeveralBuses()) {
        for (const QString& c : connections) {
            auto b = std::make_unique<TBus>();
            b->given = c;
            QString unused;
            if (plans) b->plan = cli::PlanFor(*plans, c, unused);
            if (!opt.bauds.isEmpty()) b->sweep.emplace(opt.bauds, opt.allBauds);
            buses_.push_back(std::move(b));
        }
    }
    ~TRun() { Teardown(); }

    int Exec();

private:
    bool Prepare();
    void StartAll();
    void StartScanner(TBus& b);
    bool SetRate(TBus& b, QString& error);
    void NextPass(TBus& b);
    void OnSignal();
    void StopAll();
    // Ends the quick looks that heard an answer.
    void StopQuickLooks();
    static void StopScanners(const std::vector<TVkrScaner*>& scanners);
    void OnProgress(TBus& b, intptr_t lparam);
    void OnFound(TBus& b, intptr_t wparam, intptr_t lparam);
    void CheckDone();
    void PostCheckDone();
    void UpdateProgress(const TBus* b, intptr_t lparam);
    void Fail(TBus& b, int status, const QString& error) {
        b.status = status;
        b.error = error;
        b.ended = b.done = true;
        if (several_) Error(b.given + QStringLiteral(": ") + error);
    }
    int Finish();
    void Teardown();

    const cli::TOptions opt_;
    const TScanSweeps sweeps_; // what the progress counts
    const bool several_;
    const cli::TTableLayout layout_;
    std::vector<std::unique_ptr<TBus>> buses_;
    TProgress progress_;
    TOutput out_;
    bool headerShown_ = false;
    int signal_ = 0;
    bool interrupted_ = false;
    bool shortTimeoutWarned_ = false; // ShortTimeoutWarning given
    QTimer doneWatch_;
    qint64 lastDrawMs_ = -1000;
    uint32_t rowsRate_ = 0; // the sweep's rate of the table rows printed last
    QObject mainThread_;    // timers of the main thread
    TMainThreadCalls calls_;
    // The scanners call their handlers on their own threads (no hand-over to this thread per
    // message: that round trip was most of a scan's CPU time); this guards what they share.
    std::mutex m_;
};

bool TRun::Prepare() {
    for (auto& bp : buses_) {
        TBus& b = *bp;
        TBytes cs;
        QString error;
        const int given = cli::ConnectionStringFor(b.given, opt_, cs, error);
        if (given == kExitUsage) {
            Error((several_ ? b.given + QStringLiteral(": ") : QString()) + error);
            return false;
        }
        if (given != 0 || !MakeChannel(cs, b.channel, error)) {
            Fail(b, kExitChannel, error);
            continue;
        }
        ReadConnectionValue(NormalizeFactoryConnectionString(cs), "provider", b.provider);
        if (const ISerialPortInterfacePtr line = Supports<ISerialPortInterface>(b.channel.get()))
            b.baudrate = line->GetBaudRate();
    }
    if (!opt_.bauds.isEmpty()) {
        // A converter reached over raw TCP has its line rate set in the converter: a sweep
        // there would scan the same line once per rate.
        for (auto& bp : buses_) {
            if (!bp->channel || cli::ProviderHasLineRate(bp->provider)) continue;
            Error(QStringLiteral("--bauds: ") + (several_ ? bp->given + QStringLiteral(": ") : QString()) +
                  cli::NoLineRateToSweep(bp->provider));
            return false;
        }
        for (auto& bp : buses_) {
            QString error;
            if (bp->channel && !SetRate(*bp, error)) {
                Fail(*bp, kExitChannel, error);
                bp->channel = nullptr;
            }
        }
    }
    // One after another: a TCP channel connects through this thread's events.
    for (auto& bp : buses_) {
        TBus& b = *bp;
        if (!b.channel || interrupted_) continue;
        bool opened = false;
        QString reason;
        try {
            opened = b.channel->Open();
        } catch (const Exception& e) {
            reason = e.Message();
        }
        if (!opened) {
            QString text = kCannotOpenText;
            if (reason.isEmpty()) {
                const QString why = b.channel->LastOpenError(); // the channel's own reason
                if (!why.isEmpty()) text += QStringLiteral(": ") + why;
            } else {
                if (!several_)
                    Error(reason); // as before: the exception's text, then the fixed one
                else
                    text += QStringLiteral(": ") + reason;
            }
            Fail(b, kExitChannel, text);
            b.channel = nullptr;
        }
    }
    return true;
}

// The channel's line rate for the pass to come: applied at once on an open line, or at
// the next Open.
bool TRun::SetRate(TBus& b, QString& error) {
    const ISerialPortInterfacePtr line = Supports<ISerialPortInterface>(b.channel.get());
    if (!line) {
        error = QStringLiteral("--bauds: the channel has no line rate to set");
        return false;
    }
    try {
        line->SetBaudRate(b.sweep->Rate());
        return true;
    } catch (const Exception& e) {
        error = e.Message();
    }
    return false;
}

// On the main thread, without m_ (an Open may run this thread's events): the pass just ended
// left the sweep wanting another rate. The scan's end closed the channel: set the rate, open
// it again and start the scan 100 ms later, as the first pass.
void TRun::NextPass(TBus& b) {
    {
        std::lock_guard<std::mutex> g(m_);
        b.ended = b.completed = false;
        b.step = b.passFound = 0;
        b.status = kExitCompleted;
    }
    QString error;
    bool ok = false;
    try {
        const bool open = b.channel->GetActive();
        if (!SetRate(b, error) && open) {
            // The open line refused the rate: set it on the closed channel instead.
            b.channel->Close(false);
            ok = SetRate(b, error);
        } else {
            ok = error.isEmpty();
        }
        if (ok && !b.channel->GetActive()) {
            ok = b.channel->Open();
            if (!ok) {
                error = kCannotOpenText;
                const QString why = b.channel->LastOpenError();
                if (!why.isEmpty()) error += QStringLiteral(": ") + why;
            }
        }
    } catch (const Exception& e) {
        ok = false;
        error = kCannotOpenText + QStringLiteral(": ") + e.Message();
    }
    std::lock_guard<std::mutex> g(m_);
    if (interrupted_) { // a signal came while the channel opened
        b.status = 128 + signal_;
        b.ended = b.done = true;
        PostCheckDone();
        return;
    }
    if (!ok) {
        if (!several_) Error(error);
        Fail(b, kExitChannel, error);
        PostCheckDone();
        return;
    }
    b.betweenPasses = true;
    if (!several_ && progress_.Enabled()) // the last pass's line would stand until the first probe
        progress_.Show(cli::SweepProgressLine(b.sweep->Rate(), QString(), 1, ScanProgressTotal(sweeps_),
                                              b.sweep->PassIndex(), b.sweep->PlannedPasses(),
                                              progress_.Elapsed()));
    TBus* pb = &b;
    QTimer::singleShot(100, &mainThread_, [this, pb] {
        {
            std::lock_guard<std::mutex> g(m_);
            if (!pb->betweenPasses) return; // stopped meanwhile
            pb->betweenPasses = false;
        }
        StartScanner(*pb);
    });
}

void TRun::StartAll() {
    Sleep(100);
    for (auto& bp : buses_) {
        TBus& b = *bp;
        if (b.done) continue;
        if (interrupted_) {
            b.status = 128 + signal_;
            b.ended = b.done = true;
            continue;
        }
        StartScanner(b);
    }
}

void TRun::StartScanner(TBus& b) {
    if (!b.scanner) {
        TBus* pb = &b;
        b.receiver = std::make_unique<TFunctionScanReceiver>(
            [this, pb](intptr_t, intptr_t lparam) { OnProgress(*pb, lparam); },
            [this, pb](intptr_t wparam, intptr_t lparam) { OnFound(*pb, wparam, lparam); });
        b.scanner = std::make_unique<TVkrScaner>();
        b.scanner->SetReceiver(b.receiver.get(), nullptr); // direct calls on the scanner's thread
        b.scanner->SetScanTornex(opt_.scanTornex);
        b.scanner->SetScanVkr(opt_.scanVkr);
    }
    TScanOptions so;
    so.tornexTimeoutMs = opt_.timeoutMs;
    so.vkrWaitMs = uint32_t(opt_.vkrWaitMs);
    so.retries = opt_.retries;
    so.firstTornex = opt_.firstTornex;
    so.lastTornex = opt_.lastTornex;
    so.vkrChars = opt_.vkrChars;
    so.reportCheck = true;
    so.autoTiming = opt_.autoTiming;
    so.quickLook = b.sweep && b.sweep->Quick();
    b.quickHit = false;
    b.scanner->SetOptions(so);
    b.timing.automatic = opt_.autoTiming;
    if (!opt_.autoTiming && !so.quickLook && b.channel && opt_.scanTornex) {
        // Where the line rate is known, a timeout shorter than an answer's time on the wire
        // cannot be right (said once a run).
        if (const int wire = cli::TimeoutBelowWireMs(opt_.timeoutMs, b.channel->GetCharTime())) {
            b.timing.timeoutBelowWireTime = true;
            b.timing.answerWireMs = std::max(b.timing.answerWireMs, wire);
            if (!shortTimeoutWarned_) Error(cli::ShortTimeoutWarning(opt_.timeoutMs, wire));
            shortTimeoutWarned_ = true;
        }
    }
    b.scanner->Start(b.channel);
}

void TRun::OnSignal() {
    char buf[16];
    const ssize_t n = ::read(gSignalPipe[0], buf, sizeof buf);
    {
        std::lock_guard<std::mutex> g(m_);
        if (n <= 0 || interrupted_) return;
        interrupted_ = true;
        signal_ = buf[0];
    }
    StopAll();
}

// On the main thread, without m_: Stop delivers the -1 at once, on this thread.
void TRun::StopAll() {
    std::vector<TVkrScaner*> running;
    bool waiting = false;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto& bp : buses_) {
            if (bp->betweenPasses) { // its next pass never starts
                bp->betweenPasses = false;
                bp->status = interrupted_ ? 128 + signal_ : kExitOutput;
                bp->ended = bp->done = true;
                waiting = true;
            } else if (bp->scanner && !bp->ended) {
                running.push_back(bp->scanner.get());
            }
        }
    }
    if (waiting) PostCheckDone();
    StopScanners(running);
}

void TRun::StopQuickLooks() {
    std::vector<TVkrScaner*> heard;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto& bp : buses_)
            if (bp->quickHit && bp->scanner && !bp->ended) heard.push_back(bp->scanner.get());
    }
    StopScanners(heard);
}

void TRun::StopScanners(const std::vector<TVkrScaner*>& scanners) {
    for (TVkrScaner* s : scanners) {
        if (!s->IsRunning()) continue;
        try {
            s->Stop();
        } catch (const Exception& e) {
            Error(e.Message());
        }
    }
}

void TRun::PostCheckDone() {
    calls_.Post(TMainThreadCalls::kCheckDone);
}

void TRun::OnProgress(TBus& b, intptr_t lparam) {
    {
        std::lock_guard<std::mutex> g(m_);
        b.coverage.Progress(lparam);
        if (lparam > 0) {
            b.step = ScanProgressStep(lparam, sweeps_);
            UpdateProgress(&b, lparam);
            return;
        }
        if (lparam != kScanComplete && lparam != kScanStopped && lparam != kScanInterrupted) return;
        if (lparam == kScanComplete) b.completed = true;
        if (lparam == kScanStopped && b.quickHit && !interrupted_) b.completed = true; // it looked enough
        if (!b.ended) {
            b.ended = true;
            if (lparam == kScanInterrupted) {
                // The line ended the scan: what was found before is listed, the fault is said.
                b.lineFault = true;
                b.status = kExitLineFault;
                b.error = ScanInterruptionText(b.scanner->Interruption());
            } else {
                b.status = b.completed ? kExitCompleted : interrupted_ ? 128 + signal_ : kExitOutput;
            }
        }
        if (lparam == kScanComplete) b.status = kExitCompleted; // the last probe ended the scan after all
    }
    PostCheckDone();
}

void TRun::OnFound(TBus& b, intptr_t wparam, intptr_t lparam) {
    const int address = FoundAddress(lparam);
    if (address < 0 || address > 255) return;
    std::lock_guard<std::mutex> g(m_);
    if (b.sweep && b.sweep->Quick()) {
        // A quick look only asks whether anything answers at this rate: the full pass that
        // follows lists the modules. The look ends here.
        ++b.passFound;
        if (!std::exchange(b.quickHit, true)) calls_.Post(TMainThreadCalls::kStopQuickLooks);
        return;
    }
    const cli::TFound f{ScanFoundType(wparam), uint8_t(address), ScanFoundCheck(wparam),
                        b.sweep ? b.sweep->Rate() : 0};
    b.found.append(f);
    ++b.passFound;
    if (opt_.format != cli::TFormat::Table) return;
    progress_.Clear();
    QByteArray text;
    if (!headerShown_) text = layout_.Header();
    headerShown_ = true;
    if (b.sweep && f.baudrate != rowsRate_)
        text += (cli::RateHeading(f.baudrate) + QLatin1Char('\n')).toUtf8();
    rowsRate_ = f.baudrate;
    text += layout_.Row(b.given, f, int(b.found.size()) - 1);
    if (!out_.Write(PrintableLines(text)))
        calls_.Post(TMainThreadCalls::kStopAll); // nobody reads what follows
    progress_.Redraw();
}

void TRun::UpdateProgress(const TBus* b, intptr_t lparam) {
    if (!progress_.Enabled()) return;
    const qint64 now = progress_.Elapsed();
    if (!several_) {
        const QString status = ScanStatusText(lparam);
        if (status.isEmpty()) return;
        if (b->sweep && !b->sweep->Finished())
            progress_.Show(cli::SweepProgressLine(b->sweep->Rate(), status, b->step,
                                                  ScanProgressTotal(sweeps_), b->sweep->PassIndex(),
                                                  b->sweep->PlannedPasses(), now));
        else
            progress_.Show(cli::ProgressLine(status, b->step, ScanProgressTotal(sweeps_), now));
        return;
    }
    if (now - lastDrawMs_ < 100) return; // one line for all buses: redrawn ten times a second
    lastDrawMs_ = now;
    int done = 0, total = 0, steps = 0;
    const int each = ScanProgressTotal(sweeps_);
    for (const auto& x : buses_) {
        // A sweep counts every pass it may still run; once it is over, the passes it ran.
        const int passes = !x->sweep ? 1
                           : x->done ? std::max<int>(x->sweep->Passes().size(), 1)
                                     : x->sweep->PlannedPasses();
        total += each * passes;
        if (x->done) {
            ++done;
            steps += each * passes;
        } else {
            steps += each * (x->sweep ? x->sweep->PassIndex() : 0) + std::max(x->step - 1, 0);
        }
    }
    progress_.Show(cli::BusesProgressLine(done, int(buses_.size()), steps + 1, total, now));
}

void TRun::CheckDone() {
    std::vector<TBus*> next; // buses whose sweep goes on at the next rate
    std::unique_lock<std::mutex> g(m_);
    bool all = true;
    for (auto& bp : buses_) {
        TBus& b = *bp;
        if (b.ended && !b.done && !(b.scanner && b.scanner->PassInProgress())) {
            if (b.sweep && !b.sweep->Finished()) {
                b.sweep->PassEnded(b.passFound, b.completed);
                if (!b.sweep->Finished() && !interrupted_) {
                    b.ended = false; // until NextPass has set it up, no other look at it
                    next.push_back(&b);
                    all = false;
                    continue;
                }
                if (!b.sweep->Finished()) { // stopped by a signal with rates still to scan
                    b.completed = false;
                    b.status = 128 + signal_;
                }
            }
            b.done = true;
            UpdateProgress(&b, 0);
        }
        all = all && b.done;
    }
    if (all) {
        doneWatch_.stop();
        QCoreApplication::exit(0);
    } else {
        // A bus whose end came within its last pass: look again once that pass is over.
        bool waiting = false;
        for (auto& bp : buses_)
            waiting = waiting || (bp->ended && !bp->done);
        if (waiting && !doneWatch_.isActive()) doneWatch_.start();
        if (!waiting) doneWatch_.stop();
    }
    if (next.empty()) return;
    g.unlock();
    for (TBus* b : next)
        NextPass(*b);
}

int TRun::Exec() {
    QSocketNotifier sig(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&sig, &QSocketNotifier::activated, [this] { OnSignal(); });
    doneWatch_.setInterval(2);
    QObject::connect(&doneWatch_, &QTimer::timeout, [this] { CheckDone(); });
    if (!calls_.Start([this](unsigned calls) {
            if (calls & TMainThreadCalls::kStopAll) StopAll();
            if (calls & TMainThreadCalls::kStopQuickLooks) StopQuickLooks();
            if (calls & TMainThreadCalls::kCheckDone) CheckDone();
        })) {
        Error(QStringLiteral("cannot create an event descriptor: ") +
              QString::fromLocal8Bit(std::strerror(errno)));
        return kExitChannel;
    }

    if (!Prepare()) {
        std::fputs(cli::kTryHelpLine, stderr); // the line of the refused option is out already
        return kExitUsage;
    }
    // A signal during the opens: read it now (the notifier fires only in an event loop).
    QCoreApplication::processEvents();
    bool any = false;
    for (auto& bp : buses_)
        any = any || !bp->done;
    if (!several_ && !any) {
        // One bus that could not be prepared: its reason; only JSON has an object to show.
        Error(buses_.front()->error);
        if (opt_.format == cli::TFormat::Json) return Finish();
        return buses_.front()->status;
    }
    if (any) {
        StartAll();
        CheckDone();
        bool all = true;
        {
            std::lock_guard<std::mutex> g(m_);
            for (auto& bp : buses_)
                all = all && bp->done;
        }
        if (!all) QCoreApplication::exec();
    }
    progress_.Clear();
    return Finish();
}

int TRun::Finish() {
    QList<cli::TBusReport> reports;
    int status = kExitCompleted;
    QByteArray differences; // one line per difference from the plan, for standard error
    for (auto& bp : buses_) {
        TBus& b = *bp;
        if (b.scanner) b.scanner->SetReceiver(nullptr, nullptr);
        cli::TBusReport r;
        r.connection = b.given;
        r.found = b.found;
        r.completed = b.completed;
        r.error = b.error;
        if (!b.sweep) r.baudrate = b.baudrate; // a sweep's members say which rate answered
        r.summary = cli::ReportSummary(b.completed, int(b.found.size()), b.error);
        if (b.sweep) {
            r.swept = true;
            r.passes = b.sweep->Passes();
        }
        if (b.scanner) {
            const TScanTimingReport t = b.scanner->TimingReport();
            b.timing.fellBack = t.fellBack;
            b.timing.fellBackDuring = t.fellBackDuring;
            b.timing.reasked = t.reasked;
        }
        r.timingNote = cli::TimingNote(b.timing);
        r.timingJson = cli::TimingJson(b.timing);
        if (b.plan) {
            const cli::TPlanComparison c = cli::ComparePlan(*b.plan, b.found, b.coverage);
            r.expectJson = cli::PlanComparisonJson(c);
            for (const QString& line : cli::PlanComparisonLines(c))
                differences +=
                    ((several_ ? b.given + QStringLiteral(": ") : QString()) + line + '\n').toLocal8Bit();
            // An interrupted or failed scan keeps its own status.
            if (c.Differs() && b.completed && b.status == kExitCompleted) b.status = kExitDiffers;
        }
        r.status =
            cli::BusStatusOf(b.completed,
                             b.lineFault ? std::optional<intptr_t>(b.scanner ? b.scanner->Interruption().kind
                                                                             : siConnectionLost)
                                         : std::nullopt,
                             b.status == kExitChannel, b.status == kExitDiffers);
        reports << r;
        status = std::max(status, b.status);
        const QString who = several_ ? b.given + QStringLiteral(": ") : QString();
        if (b.lineFault && opt_.format == cli::TFormat::Table) {
            Error(who + b.error + QStringLiteral("; ") + ScanFoundBeforeText(int(b.found.size())));
        }
        // Stray bytes of a line that never went quiet are its noise, not a slow answer.
        if (b.scanner && !(b.lineFault && b.scanner->Interruption().kind == siLineNotQuiet)) {
            const TScanLateAnswers late = b.scanner->LateAnswers();
            const QString w =
                cli::LateAnswerWarning(late.count, late.first, late.firstDuring, late.droppedBytes);
            if (!w.isEmpty()) Error(who + w);
        }
    }
    QByteArray text;
    switch (opt_.format) {
    case cli::TFormat::Table:
        text = PrintableLines(cli::SummaryLines(reports, several_));
        break;
    case cli::TFormat::Csv: {
        text = cli::FormatReport(opt_.format, reports, several_);
        if (::isatty(STDOUT_FILENO) == 1) // data as given to a file or a pipe, readable on a terminal
            text = PrintableLines(text, u"\r\n\t");
        const QByteArray summary = PrintableLines(cli::SummaryLines(reports, several_));
        std::fwrite(summary.constData(), 1, size_t(summary.size()), stderr);
        std::fflush(stderr);
        break;
    }
    case cli::TFormat::Json:
        text = cli::FormatReport(opt_.format, reports, several_);
        break;
    }
    if (!out_.Write(text) || !out_.Finish()) {
        Error(QStringLiteral("cannot write the output: ") + out_.Failure());
        return kExitOutput;
    }
    if (opt_.format != cli::TFormat::Json && !differences.isEmpty()) {
        differences = PrintableLines(differences);
        std::fwrite(differences.constData(), 1, size_t(differences.size()), stderr);
        std::fflush(stderr);
    }
    return status;
}

void TRun::Teardown() {
    for (auto& bp : buses_) {
        TBus& b = *bp;
        if (b.scanner) b.scanner->SetReceiver(nullptr, nullptr);
        if (b.channel) {
            try {
                b.channel->Close(false);
            } catch (...) {
                LogCaught(lcScan(), "closing a bus's channel at the end");
            }
        }
    }
    for (auto& bp : buses_)
        if (bp->scanner) bp->scanner->RequestEnd(); // all at once: each ends within 200 ms
    for (auto& bp : buses_) {
        bp->scanner.reset();
        bp->receiver.reset();
        bp->channel = nullptr;
    }
    // A close from a scanner thread hands the socket's last steps to this thread's event
    // loop, which no longer runs: let them happen, or the socket is never freed.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// ---- Listings ------------------------------------------------------------------------------

int ListPorts(TOutput& out) {
    QByteArray text;
    for (const TComPortInfo& p : ListComPorts())
        text += QStringLiteral("COM%1\t%2\t%3\n")
                    .arg(p.number)
                    .arg(p.device, ComPortDescription(p.device))
                    .toLocal8Bit();
    if (text.isEmpty())
        Error(QStringLiteral("no serial port found (COM numbers map to /dev/ttyS*, /dev/ttyUSB*, "
                             "/dev/ttyACM* and VKRSCANER_COM<n>)"));
    if (!out.Write(PrintableLines(text)) || !out.Finish()) {
        Error(QStringLiteral("cannot write the output: ") + out.Failure());
        return kExitOutput;
    }
    return 0;
}

int ListFtdi(TOutput& out) {
    if (!IsFtdiLibraryLoaded()) {
        Error(QString::fromLatin1(kFtdiNotLoadedMessage));
        return 1;
    }
    const int32_t count = FtdiDeviceCount();
    if (count < 0) {
        const TBytes why = DllErrorMessage();
        Error(why.isEmpty() ? QStringLiteral("the FTDI device list could not be read") : BytesToText(why));
        return 1;
    }
    QByteArray text;
    for (int32_t i = 0; i < count; ++i) {
        char serial[256] = {}, description[256] = {};
        int32_t sl = sizeof serial - 1, dl = sizeof description - 1;
        if (FtdiGetSerialNumber(i, serial, sl) != 0) sl = 0;
        if (FtdiGetDescription(i, description, dl) != 0) dl = 0;
        const auto field = [](const char* bytes, int32_t size) { // the adapter's own text
            return EscapeControls(QString::fromLocal8Bit(bytes, std::clamp<int32_t>(size, 0, 255)))
                .toLocal8Bit();
        };
        text += field(serial, sl) + '\t' + field(description, dl) + '\n';
    }
    if (count == 0) Error(QStringLiteral("no FTDI adapter found"));
    if (!out.Write(text) || !out.Finish()) {
        Error(QStringLiteral("cannot write the output: ") + out.Failure());
        return kExitOutput;
    }
    return 0;
}

bool ReadBusFile(const QString& path, QStringList& entries) {
    QFile f(path);
    if (!f.exists()) {
        Error(QString::asprintf("File \"%s\" not found!", path.toLocal8Bit().constData()));
        return false;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        Error(QStringLiteral("cannot read \"%1\": %2").arg(path, f.errorString()));
        return false;
    }
    // A bus file lists at most a few hundred lines: more than 1 MiB is not one, nor is a line
    // longer than any connection string or file name. Refused whole, never cut: a cut file
    // would scan other buses than it names.
    constexpr qsizetype kMaxFile = 1 << 20, kMaxLine = 4096;
    const QByteArray text = f.read(kMaxFile + 1);
    QString why;
    if (f.error() != QFileDevice::NoError)
        why = f.errorString();
    else if (text.size() > kMaxFile)
        why = QStringLiteral("longer than 1 MiB: not a bus file");
    const QList<QByteArray> lines = why.isEmpty() ? cli::SplitLines(text) : QList<QByteArray>();
    for (qsizetype n = 0; n < lines.size() && why.isEmpty(); ++n)
        if (lines[n].size() > kMaxLine)
            why =
                QStringLiteral("line %1 is longer than %2 bytes: not a connection").arg(n + 1).arg(kMaxLine);
    if (!why.isEmpty()) {
        Error(QStringLiteral("cannot read \"%1\": %2").arg(path, why));
        return false;
    }
    entries = cli::BusFileEntries(text);
    return true;
}

// The plan of --expect, and the plan of every bus; else the exit status with the reason on
// standard error: a file that cannot be read as any input file, a plan that is none as a bad value.
int ReadPlanFile(const QString& path, const QStringList& connections, cli::TPlanFile& plan) {
    QString error;
    bool unreadable = false;
    if (cli::ReadPlanFile(path, plan, error, &unreadable))
        for (const QString& c : connections)
            if (!cli::PlanFor(plan, c, error)) {
                error = path + QStringLiteral(": ") + error;
                break;
            }
    if (error.isEmpty()) return 0;
    if (!unreadable) return UsageError(QStringLiteral("--expect: ") + error);
    Error(QStringLiteral("--expect: ") + error);
    return cli::kExitBadInput;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const QString program = args.isEmpty() ? QStringLiteral("vkrscan") : args.takeFirst();
    // A closed output pipe shows as a failed write (status 1 with the reason), not as death.
    ::signal(SIGPIPE, SIG_IGN);

    const cli::TCommandLine command = cli::ReadCommandLine(args);
    if (command.exitStatus >= 0) {
        std::fputs(EscapeControls(command.errorText, -1, u"\n").toLocal8Bit().constData(), stderr);
        return command.exitStatus;
    }
    const cli::TOptions& opt = command.options;
    QString error;
    TOutput out;
    if (opt.help || opt.version) {
        const QByteArray text =
            opt.help ? cli::UsageText().toLocal8Bit() : QByteArray("vkrscan " VKR_VERSION "\n");
        if (!out.Write(text) || !out.Finish()) {
            Error(QStringLiteral("cannot write the output: ") + out.Failure());
            return kExitOutput;
        }
        return 0;
    }
    if (opt.listPorts) return ListPorts(out);

    QStringList connections = opt.connections;
    if (!opt.busFile.isEmpty()) {
        QStringList more;
        if (!ReadBusFile(opt.busFile, more)) return kExitChannel;
        connections += more;
        if (!cli::CheckBuses(opt, int(connections.size()), error)) return UsageError(error);
    }

    cli::TPlanFile plan;
    if (!opt.expectFile.isEmpty()) {
        const int planStatus = ReadPlanFile(opt.expectFile, connections, plan);
        if (planStatus != 0) return planStatus;
    }

    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return kExitChannel;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &sa, nullptr);

    int status;
    {
        TProgramModules modules(QStringList{program}); // the trace switch is --dst here
        if (opt.listFtdi) return ListFtdi(out);
        DestroyScanerThread(); // the window's scanner: each bus has its own
        if (opt.trace) SetTraceHook(TraceCopyDataHook());
        {
            TRun run(opt, connections, opt.expectFile.isEmpty() ? nullptr : &plan);
            status = run.Exec();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}

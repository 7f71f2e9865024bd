// scan_bench: whole scans (modem test, TORNEX sweep, VKR sweep) of the default simulated bus over
// every transport, measured against the floor the scan's own rules force.
//
//   scan_bench [--only NAME[,NAME...]] [--json FILE] [--no-programs]
//
// Transports: "tcp" (vkrbus-sim on an ephemeral loopback port), "ser2net" (ser2net's raw TCP on
// loopback in front of a socat pseudo-terminal pair, vkrbus-sim on the far end), "pty9600" and
// "pty115200" (the COM-port channel on a pseudo-terminal of vkrbus-sim, mapped through
// VKRSCANER_COM<n>), "ftdi" (the FTDI channel through the project's stand-in libftd2xx.so).
//
// Each transport scans twice. The first scan gives the wall time; the floor (modem pause, every
// TORNEX exchange's first deadline or the bus's reply delay, the VKR probe's pauses; see
// ScanFloorMs); their ratio; the CPU time of this process and its share of one core; peak
// resident memory. The second scan runs a 10 ms timer on the main thread (the thread that
// receives the scanner's messages, as the window does) and gives the 99th percentile of how
// late it fired; the timer's own wake-ups are kept out of the first scan's CPU time.
// Then vkrscan with --timeout auto against the default timing on three lines (auto).
// Then the programs, each a child process doing one whole TCP scan and measured by wait4:
// vkrscan, and the main window offscreen with the same timer on its thread.
// Printed as a table, then as JSON, then one summary line; the exit status is 0 when every
// target is met and every scan found exactly what the bus holds.

#include "app/Main.h"
#include "app/uMessageBox.h"
#include "app/uStartup.h"
#include "app/uVkrScanerThread.h"
#include "comm/uci_ProviderFactory.h"
#include "comm/uci_TCommunicationInterface.h"
#include "protocols/uTornex97.h"
#include "protocols/uVkrProbe.h"
#include "serial/uFtd2xx.h"
#include "settings_ui/uWxCfgFrame.h"
#include "tests/support/tConfigFolder.h"
#include "tests/support/tFixedFrame.h"
#include "tests/support/tLoopback.h"
#include "tests/support/tProcFigures.h"
#include "tests/support/tToolProcess.h"
#include "tools/simbus/uSimBus.h"
#include "tools/simbus/uSimBusExpect.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace vkr;
using namespace vkr::sim;

namespace {

// Targets the bench checks.
constexpr double kTargetRatio = 1.02;
constexpr double kTargetCpuShare = 0.01;
constexpr double kTargetLatenessMs = 20.0;
constexpr double kTargetVkrscanRssMiB = 60.0;
constexpr double kTargetVkrscanCpuShare = 0.005; // a whole vkrscan scan, process start included
constexpr double kTargetWindowCpuShare = 0.02;   // the window's whole scan
constexpr double kTargetFastProbeRatio = 1.08;   // --timeout 10: median silent probe / floor
constexpr double kTargetBehindReferenceMs = 0.2; // default scan: median silent probe - reference's
constexpr double kTargetBusesRatio = 1.1;        // N buses' wall time / one bus's
constexpr double kTargetAutoQuickRatio = 0.3;    // --timeout auto / default, quick converter
constexpr double kTargetAutoWireRatio = 0.8;     // the same on a 9600-baud half-duplex wire
constexpr double kTargetBauds1200Ms = 120000;    // --bauds auto finds a 1200-baud bus (each timing)

constexpr int kTimerPeriodMs = 10;
constexpr int kChildDeadlineMs = 10 * 60 * 1000; // a measured program that runs longer has hung
constexpr int kComNumber = 90;
constexpr int kScanDeadlineMs = 300000;
const char kAdapterSerial[] = "FT1A2B3C";

// ---- Small helpers -------------------------------------------------------------------------

double CpuSecondsOf(const rusage& r) {
    return double(r.ru_utime.tv_sec) + r.ru_utime.tv_usec / 1e6 + double(r.ru_stime.tv_sec) +
           r.ru_stime.tv_usec / 1e6;
}

double SelfCpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return CpuSecondsOf(r);
}

// The smallest sample that at least the fraction p of all samples do not exceed.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto rank = size_t(std::ceil(p * double(v.size())));
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

QString Fixed(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

using vkrtest::FreeLoopbackPort;
using vkrtest::PeakResidentKiB;
using vkrtest::ResetPeakResident;
using vkrtest::TProcess;

// True once somebody listens on 127.0.0.1:port (read from /proc/net/tcp, so the check itself
// opens no connection).
bool LoopbackListening(int port) {
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray want =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.size() > 3 && w[1] == want && w[3] == "0A") return true;
    }
    return false;
}

template <class F> bool WaitUntil(F f, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!f()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        Sleep(5);
    }
    return true;
}

// A helper program (vkrbus-sim, socat, ser2net), stopped by its own pid when the object goes.
class TChild {
public:
    TChild(const QString& program, const QStringList& args) { p_.Start(program, args); }
    ~TChild() { p_.Stop(); }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Waits for a line of its standard output matching re; gives the match's first capture.
    std::optional<QString> WaitFor(const QRegularExpression& re, int timeoutMs) {
        QString capture;
        if (!p_.WaitLine(re, capture, timeoutMs)) return std::nullopt;
        return capture;
    }
    QString Errors() { return QString::fromLocal8Bit(p_.Errors()).trimmed(); }

private:
    TProcess p_;
};

// The connection string of the TCP channel to a converter on 127.0.0.1:port.
QString LoopbackTcp(const QString& port) {
    return "provider=TCP_CLIENT;host=127.0.0.1;port=" + port;
}

struct TPaths {
    QString busSim = QStringLiteral(VKR_BENCH_VKRBUS_SIM);
    // The build's vkrscan, or another one named by VKRSCAN_BIN.
    QString vkrscan = qEnvironmentVariable("VKRSCAN_BIN", QStringLiteral(VKR_BENCH_VKRSCAN));
    QString fakeFtdiDir = QStringLiteral(VKR_BENCH_FAKEFTD2XX_DIR);
};

// vkrbus-sim serving the default bus on an ephemeral loopback port, stopped with the object.
class TTcpBusSim {
public:
    explicit TTcpBusSim(const TPaths& p) : sim_(p.busSim, {"--listen", "127.0.0.1:0"}) {
        port_ = sim_.WaitFor(QRegularExpression("listening on tcp 127\\.0\\.0\\.1:(\\d+)"), 10000);
    }
    bool Listening() const { return port_.has_value(); }
    QString ConnectionString() const { return LoopbackTcp(port_.value_or(QString())); }
    QString Errors() { return sim_.Errors(); }

private:
    TChild sim_;
    std::optional<QString> port_;
};

// ---- The floor -----------------------------------------------------------------------------

// What a whole scan of cfg must wait, by the scanner's and the channel's own rules, on a line
// that delivers without a character time of its own (the simulated lines do):
//   the modem test's pause;
//   per TORNEX address: Query's 1 ms pause before writing, then for a silent address the first
//     deadline (timeout + ceil((request + 5) x CharTime)), for a module the bus's reply delay
//     and the gaps between the pieces of its reply;
//   per VKR address: the probe's four 5 ms pauses and its 150 ms wait.
// Polling granularity, thread hand-overs and message round trips are what the ratio measures.
double ScanFloorMs(const TBusConfig& cfg, double charTime, bool scanTornex, bool scanVkr) {
    double f = kScanModemWaitMs;
    if (scanTornex)
        for (int a = 0; a <= kTornexLastAddress; ++a) {
            const TBytes request = Tornex97Frame(uint8_t(a), 1, 0xF3);
            f += 1;
            const TTornexModule* m = cfg.silent ? nullptr : cfg.FindTornex(uint8_t(a));
            if (m) {
                const TBytes reply = TSimBus::TornexReply(uint8_t(a), 1, 0xF3, m->data);
                f += cfg.replyDelayMs;
                if (cfg.pieceSize > 0)
                    f += double((reply.size() + cfg.pieceSize - 1) / cfg.pieceSize - 1) * cfg.pieceGapMs;
            } else {
                f += double(TCommunicationInterface::FirstDeadlineSpan(kScanTornexTimeoutMs, request.size(),
                                                                       charTime));
            }
        }
    if (scanVkr) f += double(vkr::kVkrAddressCount) * (4 * kVkrWritePauseMs + kVkrReplyWaitMs);
    return f;
}

// ---- Lateness of the main thread -----------------------------------------------------------

// A 10 ms timer re-armed at every expiry; each sample is how much later than asked it fired.
class TLatenessProbe : public QObject {
public:
    void Start() {
        samples_.clear();
        running_ = true;
        Arm();
    }
    void Stop() { running_ = false; }
    const std::vector<double>& Samples() const { return samples_; }

private:
    void Arm() {
        armed_.start();
        QTimer::singleShot(kTimerPeriodMs, Qt::PreciseTimer, this, [this] {
            if (!running_) return;
            samples_.push_back(std::max(0.0, double(armed_.nsecsElapsed()) / 1e6 - kTimerPeriodMs));
            Arm();
        });
    }
    QElapsedTimer armed_;
    std::vector<double> samples_;
    bool running_ = false;
};

// ---- One scan in this process --------------------------------------------------------------

struct TFigures {
    QString name;
    QString path;
    double wallMs = 0, floorMs = 0, cpuMs = 0, lateP99Ms = 0, lateMaxMs = 0;
    int64_t peakRssKiB = 0;
    bool ran = false, correct = false;
    QString note;
    double Ratio() const { return floorMs > 0 ? wallMs / floorMs : 0; }
    double CpuShare() const { return wallMs > 0 ? cpuMs / wallMs : 0; }
};

// Writes "AT\r" until the modem's "OK" has come back: every hop of the line is up before the
// measured scan begins (socat notices its far side only about once a second).
bool WarmUp(ICommunicationInterface* ch) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
        ch->Write("AT\r");
        TBytes got;
        QElapsedTimer w;
        w.start();
        while (w.elapsed() < 1500) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            Sleep(5);
            TBytes r;
            ch->Read(r);
            got += r;
            if (got.contains("OK")) {
                Sleep(100);
                ch->Read(r); // nothing of the warm-up is left for the scan
                return true;
            }
        }
    }
    return false;
}

// One scan measures time, CPU and memory with nothing else running on the main thread;
// a second one, with the timer, measures how late the main thread answers (the timer's own
// wake-ups would otherwise count as the scan's CPU time).
enum class TPass { Measure, Lateness };

void RunScan(TFigures& fig, const TBytes& cs, const TBusConfig& cfg, TPass pass) {
    IPtr<ICommunicationInterface> ch;
    if (!CreateChannel(cs, ch)) {
        fig.note = QStringLiteral("no channel for ") + BytesToText(cs);
        return;
    }
    if (!ch->Open()) {
        fig.note = QStringLiteral("could not open ") + BytesToText(cs);
        return;
    }
    if (!WarmUp(ch.get())) {
        fig.note = QStringLiteral("the line did not come up");
        ch->Close(true);
        return;
    }
    fig.floorMs = ScanFloorMs(cfg, ch->GetCharTime(), true, true);

    TScanSequence messages;
    QEventLoop loop;
    TFunctionScanReceiver receiver(
        [&](intptr_t, intptr_t l) {
            messages << Progress(l);
            if (l == 0 || l == -1 || l == kScanInterrupted) loop.quit();
        },
        [&](intptr_t w, intptr_t l) { messages << Found(w, l); });
    ScanerThread->SetReceiver(&receiver, &receiver);
    ScanerThread->SetScanTornex(true);
    ScanerThread->SetScanVkr(true);
    TLatenessProbe late;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);

    ResetPeakResident();
    const double cpu0 = SelfCpuSeconds();
    QElapsedTimer wall;
    if (pass == TPass::Lateness) late.Start();
    wall.start();
    ScanerThread->Start(ch);
    deadline.start(kScanDeadlineMs);
    loop.exec();
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    late.Stop();
    const double cpuMs = (SelfCpuSeconds() - cpu0) * 1000;
    const int64_t peak = PeakResidentKiB();
    ScanerThread->SetReceiver(nullptr, nullptr);
    if (ScanerThread->IsRunning()) {
        ScanerThread->Stop();
        fig.ran = false;
        fig.note = QStringLiteral("did not end in time");
        return;
    }
    const bool correct = FormatScan(messages) == FormatScan(ExpectedScan(cfg, true, true));
    if (pass == TPass::Measure) {
        fig.ran = true;
        fig.correct = correct;
        fig.wallMs = wallMs;
        fig.cpuMs = cpuMs;
        fig.peakRssKiB = peak;
    } else {
        fig.correct = fig.correct && correct;
        fig.lateP99Ms = Percentile(late.Samples(), 0.99);
        fig.lateMaxMs =
            late.Samples().empty() ? 0 : *std::max_element(late.Samples().begin(), late.Samples().end());
        fig.peakRssKiB = std::max(fig.peakRssKiB, peak);
    }
    if (!correct) fig.note = QStringLiteral("finds differ from the bus");
}

// ---- The transports ------------------------------------------------------------------------

void BenchTcp(TFigures& fig, const TPaths& p, const TBusConfig& cfg, TPass pass) {
    fig.path = QStringLiteral("TCP_CLIENT -> vkrbus-sim 127.0.0.1");
    TTcpBusSim sim(p);
    if (!sim.Listening()) {
        fig.note = "vkrbus-sim did not start: " + sim.Errors();
        return;
    }
    RunScan(fig, sim.ConnectionString().toLatin1(), cfg, pass);
}

void BenchSer2net(TFigures& fig, const TPaths& p, const TBusConfig& cfg, TPass pass) {
    fig.path = QStringLiteral("TCP_CLIENT -> ser2net -> socat pty pair -> vkrbus-sim");
    QTemporaryDir dir;
    const QString near = dir.path() + "/converter-side", far = dir.path() + "/bus-side";
    // The bus side first; both sides wait for their user, so neither reads a closed pty.
    TChild socat(QStringLiteral("socat"), {"-d", "-d", "pty,raw,echo=0,wait-slave,link=" + far,
                                           "pty,raw,echo=0,wait-slave,link=" + near});
    if (!WaitUntil([&] { return QFile::exists(far); }, 10000)) {
        fig.note = "socat did not start: " + socat.Errors();
        return;
    }
    TChild sim(p.busSim, {"--no-tcp", "--tty", far});
    if (!sim.WaitFor(QRegularExpression("(listening on tty)"), 10000) ||
        !WaitUntil([&] { return QFile::exists(near); }, 10000)) {
        fig.note = "vkrbus-sim did not start on the pty: " + sim.Errors();
        return;
    }
    const int port = FreeLoopbackPort();
    const QString yaml = dir.path() + "/ser2net.yaml";
    {
        QFile f(yaml);
        f.open(QIODevice::WriteOnly);
        f.write(QString("connection: &bench\n"
                        "  accepter: tcp,127.0.0.1,%1\n"
                        "  connector: serialdev,%2,115200n81,local\n")
                    .arg(port)
                    .arg(near)
                    .toLocal8Bit());
    }
    TChild s2n(QStringLiteral("ser2net"), {"-n", "-d", "-c", yaml});
    if (!WaitUntil([&] { return LoopbackListening(port); }, 10000)) {
        fig.note = "ser2net did not listen: " + s2n.Errors();
        return;
    }
    RunScan(fig, LoopbackTcp(QString::number(port)).toLatin1(), cfg, pass);
}

void BenchPty(TFigures& fig, const TPaths& p, const TBusConfig& cfg, uint32_t baud, TPass pass) {
    fig.path = QString("SERIAL_PORT %1 baud -> pty of vkrbus-sim").arg(baud);
    TChild sim(p.busSim, {"--no-tcp", "--pty"});
    const auto pty = sim.WaitFor(QRegularExpression("listening on pty (\\S+)"), 10000);
    if (!pty) {
        fig.note = "vkrbus-sim did not start: " + sim.Errors();
        return;
    }
    const QByteArray var = "VKRSCANER_COM" + QByteArray::number(kComNumber);
    qputenv(var.constData(), pty->toLocal8Bit());
    RunScan(fig,
            "provider=SERIAL_PORT;comport=" + TBytes::number(kComNumber) +
                ";baudrate=" + TBytes::number(baud),
            cfg, pass);
    qunsetenv(var.constData());
}

void BenchFtdi(TFigures& fig, const TPaths& p, const TBusConfig& cfg, TPass pass) {
    fig.path = QStringLiteral("FTD_USB 115200 baud -> stand-in libftd2xx.so (bus in process)");
    if (p.fakeFtdiDir.isEmpty() || FtdiBackend() != TFtdiBackend::Library) {
        fig.note = QStringLiteral("the stand-in libftd2xx.so is not loaded (build with the tests)");
        return;
    }
    RunScan(fig, TBytes("provider=FTD_USB;serial_number=") + kAdapterSerial + ";baudrate=115200", cfg, pass);
}

// ---- The programs --------------------------------------------------------------------------

struct TProgramFigures {
    explicit TProgramFigures(QString n) : name(std::move(n)) {}
    QString name;
    bool ran = false;
    double wallMs = 0, cpuMs = 0, lateP99Ms = -1;
    int64_t peakRssKiB = 0;
    QString note;
};

// Runs program with args to its end, its standard output into out; the figures come from wait4.
bool RunChild(const QString& program, const QStringList& args, TProgramFigures& fig, QByteArray* out) {
    TProcess child;
    child.SetParentDeathSignal(false); // setpriv's own start is no part of the figures
    QElapsedTimer wall;
    wall.start();
    if (!child.Start(program, args)) {
        fig.note = QString("cannot start %1").arg(program);
        return false;
    }
    if (!child.WaitFinished(kChildDeadlineMs)) {
        child.Stop();
        fig.note = QString("%1 did not end").arg(program);
        return false;
    }
    fig.wallMs = double(wall.nsecsElapsed()) / 1e6;
    if (out) *out = child.Output();
    const rusage& ru = child.Usage();
    fig.cpuMs = CpuSecondsOf(ru) * 1000;
    fig.peakRssKiB = ru.ru_maxrss;
    fig.ran = child.ExitCode() == 0;
    if (!fig.ran) fig.note = QString("exit status %1").arg(child.ExitCode());
    return fig.ran;
}

TProgramFigures BenchVkrscan(const TPaths& p) {
    TProgramFigures fig(QStringLiteral("vkrscan"));
    if (p.vkrscan.isEmpty() || !QFile::exists(p.vkrscan)) {
        fig.note = QStringLiteral("not built");
        return fig;
    }
    TTcpBusSim sim(p);
    if (!sim.Listening()) {
        fig.note = QStringLiteral("vkrbus-sim did not start");
        return fig;
    }
    RunChild(p.vkrscan, {sim.ConnectionString()}, fig, nullptr);
    return fig;
}

TProgramFigures BenchWindow(const TPaths& p) {
    TProgramFigures fig(QStringLiteral("window"));
    TTcpBusSim sim(p);
    if (!sim.Listening()) {
        fig.note = QStringLiteral("vkrbus-sim did not start");
        return fig;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString cs = sim.ConnectionString();
    // Time, CPU and memory of a window doing nothing but the scan; then the lateness of its
    // thread in a second run with the timer.
    // The child's verdict is the JSON object of its last output line.
    auto verdict = [&](const QStringList& args, TProgramFigures& run) {
        QByteArray out;
        RunChild(QStringLiteral("/proc/self/exe"), args, run, &out);
        return QJsonDocument::fromJson(out.trimmed().split('\n').last().trimmed()).object();
    };
    const QJsonObject untimed = verdict({"--window-child", cs, "--no-timer"}, fig);
    bool correct = fig.ran && untimed.value("correct").toBool();
    if (correct) {
        TProgramFigures timed(fig.name);
        const QJsonObject o = verdict({"--window-child", cs}, timed);
        correct = timed.ran && o.value("correct").toBool();
        fig.lateP99Ms = o.value("late_p99_ms").toDouble();
    }
    if (!correct) {
        fig.ran = false;
        if (fig.note.isEmpty()) fig.note = QStringLiteral("the window's scan failed");
    }
    return fig;
}

// ---- vkrscan in the field: fast timing, several buses, the reference loop -------------------

// The simulated bus behind a loopback TCP server in this process, noting when each TORNEX
// request arrives: the time between two requests is one probe, as the bus sees it.
class TTimedConverter {
public:
    explicit TTimedConverter(const TBusConfig& cfg) : cfg_(cfg) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0)
            return;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &l);
        port_ = ntohs(a.sin_port);
        if (::pipe2(stop_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this] { Serve(); });
    }
    ~TTimedConverter() {
        if (thread_.joinable()) {
            (void)!::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {listen_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }
    uint16_t Port() const { return port_; }
    QString ConnectionString() const { return LoopbackTcp(QString::number(port_)); }
    // (arrival in ns of the monotonic clock, address) of every request of the last connection.
    std::vector<std::pair<int64_t, int>> Requests() {
        std::lock_guard<std::mutex> g(m_);
        return requests_;
    }

private:
    void Serve() {
        int conn = -1;
        std::shared_ptr<TSimBus> bus;
        for (;;) {
            pollfd p[3] = {{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {conn, POLLIN, 0}};
            if (::poll(p, conn >= 0 ? 3 : 2, -1) < 0) continue;
            if (p[0].revents) break;
            if (p[1].revents) {
                const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                if (bus) bus->SetSink({});
                if (conn >= 0) ::close(conn);
                conn = c;
                const int one = 1;
                ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                bus = std::make_shared<TSimBus>(cfg_);
                bus->SetRecording(false);
                bus->SetSink(
                    [conn](const TBytes& b) { (void)!::send(conn, b.constData(), b.size(), MSG_NOSIGNAL); });
                std::lock_guard<std::mutex> g(m_);
                requests_.clear();
                continue;
            }
            if (conn >= 0 && p[2].revents) {
                char buf[4096];
                const ssize_t n = ::read(conn, buf, sizeof buf);
                const int64_t t = std::chrono::steady_clock::now().time_since_epoch().count();
                if (n <= 0) {
                    bus->SetSink({});
                    bus.reset();
                    ::close(conn);
                    conn = -1;
                    continue;
                }
                const TBytes data(buf, int(n));
                if (data.size() >= 5 && data.startsWith("*a")) {
                    std::lock_guard<std::mutex> g(m_);
                    requests_.push_back({t, uint8_t(data[4])});
                }
                bus->Write(data);
            }
        }
        if (bus) bus->SetSink({});
        if (conn >= 0) ::close(conn);
    }

    TBusConfig cfg_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::mutex m_;
    std::vector<std::pair<int64_t, int>> requests_;
    std::thread thread_;
};

// Milliseconds from each request at a silent address to the request of the next address.
std::vector<double> SilentProbeTimes(const std::vector<std::pair<int64_t, int>>& r, const TBusConfig& cfg) {
    std::vector<double> out;
    for (size_t i = 0; i + 1 < r.size(); ++i)
        if (!cfg.FindTornex(uint8_t(r[i].second)) && r[i + 1].second == r[i].second + 1)
            out.push_back(double(r[i + 1].first - r[i].first) / 1e6);
    return out;
}

double Median(std::vector<double> v) {
    return Percentile(std::move(v), 0.5);
}

// The TORNEX sweep as a plain loop does it: pause 1 ms, send, then every 1 ms look for a
// reply until the whole frame has come or the deadline (timeoutMs after sending, on the
// monotonic clock) has passed.
bool ReferenceSweep(uint16_t port, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return false;
    }
    using Clock = std::chrono::steady_clock;
    for (int addr = 0; addr <= kTornexLastAddress; ++addr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const TBytes request = Tornex97Frame(uint8_t(addr), 1, 0xF3);
        (void)!::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        TBytes reply;
        while (Clock::now() <= deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            char buf[512];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) reply.append(buf, int(n));
            if (!reply.isEmpty() && Tornex97CheckReply(reply) == 0) break;
        }
    }
    ::close(fd);
    return true;
}

struct TFieldFigures {
    QString name;
    bool ran = false, correct = false;
    double wallMs = 0, cpuMs = 0, floorMs = 0, medianMs = 0, referenceMs = 0;
    int buses = 1;
    int64_t peakRssKiB = 0;
    QString note;
    double Ratio() const { return floorMs > 0 ? medianMs / floorMs : 0; }
    double CpuPerBus() const { return wallMs > 0 ? cpuMs / buses / wallMs : 0; }
};

// vkrscan's JSON (one object, or the array of several) against what cfg's bus must give.
bool FindsExact(const QByteArray& json, const TBusConfig& cfg, int buses) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    const QJsonArray objects = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
    if (objects.size() != buses) return false;
    QStringList want;
    for (const TScanMessage& m : FindsOf(ExpectedScan(cfg, true, true)))
        want << QString("%1 %2").arg(m.wparam).arg(FoundAddress(m.lparam));
    for (const QJsonValue& o : objects) {
        if (!o["completed"].toBool()) return false;
        QStringList got;
        for (const QJsonValue& m : o["modules"].toArray())
            got << QString("%1 %2").arg(m["device_type"].toInt()).arg(m["address"].toInt());
        if (got != want) return false;
    }
    return true;
}

// Runs vkrscan over the buses at the connection strings with options and its JSON report;
// fig takes its figures and whether each bus's finds are exactly cfg's.
void RunVkrscanField(const TPaths& p, QStringList options, const QStringList& buses, const TBusConfig& cfg,
                     TFieldFigures& fig) {
    options << "--format"
            << "json" << buses;
    TProgramFigures run(fig.name);
    QByteArray out;
    RunChild(p.vkrscan, options, run, &out);
    fig.ran = run.ran;
    fig.note = run.note;
    fig.wallMs = run.wallMs;
    fig.cpuMs = run.cpuMs;
    fig.peakRssKiB = run.peakRssKiB;
    fig.correct = run.ran && FindsExact(out, cfg, int(buses.size()));
}

// (1) vkrscan with --timeout 10 --vkr-wait 20: finds, and the median silent probe against its
// floor (Query's 1 ms pause and the 10 ms deadline). (3) the default scan: vkrscan's median
// silent probe and the reference loop's, over the same converter, in the same run.
TFieldFigures BenchVkrscanProbes(const TPaths& p, const TBusConfig& cfg, bool fast) {
    TFieldFigures fig;
    fig.name = fast ? QStringLiteral("fast") : QStringLiteral("reference");
    if (p.vkrscan.isEmpty() || !QFile::exists(p.vkrscan)) {
        fig.note = QStringLiteral("vkrscan not built");
        return fig;
    }
    TTimedConverter conv(cfg);
    const QStringList fastTiming{"--timeout", "10", "--vkr-wait", "20"};
    RunVkrscanField(p, fast ? fastTiming : QStringList(), {conv.ConnectionString()}, cfg, fig);
    const int timeout = fast ? 10 : kScanTornexTimeoutMs;
    fig.floorMs = 1 + timeout;
    fig.medianMs = Median(SilentProbeTimes(conv.Requests(), cfg));
    if (!fast) {
        if (!ReferenceSweep(conv.Port(), timeout)) {
            fig.note = QStringLiteral("the reference loop could not connect");
            fig.ran = false;
        }
        fig.referenceMs = Median(SilentProbeTimes(conv.Requests(), cfg));
    }
    return fig;
}

// ---- --timeout auto against the default timing ---------------------------------------------

// One line (a bus over a loopback converter): vkrscan with the default timing and with
// --timeout auto, each a whole scan; both must find exactly the bus.
struct TAutoFigures {
    QString name;
    double target = 0;      // auto's wall time at most this times the default's (0: exact only)
    double limitMs = 0;     // > 0: each timing's wall time at most this
    double wireFloorMs = 0; // > 0: the time the scan's bytes alone take on the wire
    TFieldFigures byDefault, automatic;
    double Ratio() const { return byDefault.wallMs > 0 ? automatic.wallMs / byDefault.wallMs : 0; }
    bool Ok() const {
        return byDefault.correct && automatic.correct && (target <= 0 || Ratio() <= target) &&
               (limitMs <= 0 || std::max(byDefault.wallMs, automatic.wallMs) <= limitMs);
    }
};

// Every byte of a whole scan of cfg on a wire of `baud` (10 bits a byte): the requests, the
// modem's and the modules' answers.
double WireFloorMs(const TBusConfig& cfg, int baud) {
    qsizetype bytes = 3 + (cfg.modem ? cfg.modemAnswer.size() : 0);
    bytes += kTornexAddressCount * Tornex97Frame(0, 1, 0xF3).size() + kVkrAddressCount * 3;
    for (const TTornexModule& m : cfg.tornex)
        bytes += Tornex97Frame(m.address, 1, 0xF3, m.data).size();
    for (const TVkrModule& m : cfg.vkr)
        bytes += TSimBus::VkrAnswer(m).size();
    return double(bytes) * 10 * 1000 / baud;
}

TAutoFigures BenchAutoTiming(const TPaths& p, const QString& name, const TBusConfig& cfg, double target) {
    TAutoFigures f;
    f.name = name;
    f.target = target;
    if (cfg.wireRate > 0) f.wireFloorMs = WireFloorMs(cfg, cfg.wireRate);
    for (TFieldFigures* fig : {&f.byDefault, &f.automatic}) {
        fig->name = name;
        if (p.vkrscan.isEmpty() || !QFile::exists(p.vkrscan)) {
            fig->note = QStringLiteral("vkrscan not built");
            continue;
        }
        TTimedConverter conv(cfg);
        const QStringList options = fig == &f.automatic ? QStringList{"--timeout", "auto"} : QStringList();
        RunVkrscanField(p, options, {conv.ConnectionString()}, cfg, *fig);
    }
    return f;
}

// The default bus at 1200 baud behind a pseudo-terminal (the last of the automatic rates),
// found by vkrscan --bauds auto with the default timing and with --timeout auto.
TAutoFigures BenchBaudSweep(const TPaths& p, const TBusConfig& cfg) {
    TAutoFigures f;
    f.name = QStringLiteral("bauds1200");
    f.limitMs = kTargetBauds1200Ms;
    for (TFieldFigures* fig : {&f.byDefault, &f.automatic}) {
        fig->name = f.name;
        if (p.vkrscan.isEmpty() || !QFile::exists(p.vkrscan)) {
            fig->note = QStringLiteral("vkrscan not built");
            continue;
        }
        TChild sim(p.busSim, {"--no-tcp", "--pty", "--line-rate", "1200"});
        const auto pty = sim.WaitFor(QRegularExpression("listening on pty (\\S+)"), 10000);
        if (!pty) {
            fig->note = "vkrbus-sim did not start: " + sim.Errors();
            continue;
        }
        QStringList options{"--bauds", "auto"};
        if (fig == &f.automatic)
            options << "--timeout"
                    << "auto";
        RunVkrscanField(p, options, {*pty}, cfg, *fig);
    }
    return f;
}

// (2) N buses in one vkrscan run, each a connection of its own to vkrbus-sim.
TFieldFigures BenchBuses(const TPaths& p, const TBusConfig& cfg, int buses) {
    TFieldFigures fig;
    fig.name = QStringLiteral("buses %1").arg(buses);
    fig.buses = buses;
    TTcpBusSim sim(p);
    if (!sim.Listening()) {
        fig.note = QStringLiteral("vkrbus-sim did not start");
        return fig;
    }
    RunVkrscanField(p, {}, QStringList(buses, sim.ConnectionString()), cfg, fig);
    return fig;
}

// Busy processes beside the measurements (--load N): a loaded machine, as when the
// sanitizer suites run beside a scan.
class TLoad {
public:
    explicit TLoad(int n) {
        for (int i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile uint64_t x = 0;
                for (;;)
                    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~TLoad() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    TLoad(const TLoad&) = delete;
    TLoad& operator=(const TLoad&) = delete;

private:
    std::vector<pid_t> pids_;
};

using vkrtest::TFixedFrame;

// The window process: the main window offscreen, "Start" over cs, the timer on its thread.
// timer: run the 10 ms lateness timer (a run of its own, so its wake-ups stay out of the
// window's CPU time).
int WindowChild(int argc, char** argv, const QString& cs, bool timer) {
    QApplication app(argc, argv);
    TProgramModules modules(QStringList{QStringLiteral("vkrscaner")});
    QStringList boxes;
    SetMessageHandler([&](const QString& t) { boxes << t; });
    int result = 1;
    {
        TfMain w(QStringList{QStringLiteral("vkrscaner")});
        w.FCfgFrame = new TFixedFrame(w.pTop, w.FCsNode, cs);
        w.show();
        TLatenessProbe late;
        if (timer) late.Start();
        w.bScanClick();
        // The window's own event loop until the summary: no polling of this program's own.
        QEventLoop loop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (!ScanerThread->IsRunning() && !boxes.isEmpty()) loop.quit();
        });
        look.start(250);
        QTimer::singleShot(kScanDeadlineMs, &loop, &QEventLoop::quit);
        loop.exec();
        late.Stop();
        const auto want = ExpectedSummary(TBusConfig::DefaultBus(), true, true);
        const bool correct = w.Items->Count() == want.Total();
        QJsonObject o{{"correct", correct}, {"late_p99_ms", Percentile(late.Samples(), 0.99)}};
        std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
        result = correct ? 0 : 1;
    }
    SetMessageHandler({});
    return result;
}

// ---- Report --------------------------------------------------------------------------------

QString MiB(int64_t kib) {
    return Fixed(double(kib) / 1024.0, 1);
}

} // namespace

int main(int argc, char** argv) {
    const TPaths paths;
    // The stand-in D2XX library is found by the dynamic loader's search, read at program start:
    // start again with it on the path (and its adapter's bus) when it is not.
    if (!paths.fakeFtdiDir.isEmpty() &&
        !qEnvironmentVariable("LD_LIBRARY_PATH").startsWith(paths.fakeFtdiDir)) {
        const QByteArray old = qgetenv("LD_LIBRARY_PATH");
        qputenv("LD_LIBRARY_PATH", QFile::encodeName(paths.fakeFtdiDir) + (old.isEmpty() ? "" : ":" + old));
        qputenv("FAKEFTD2XX_BUS", "--default");
        ::execv("/proc/self/exe", argv);
    }
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--window-child")
            return WindowChild(argc, argv, QString::fromLocal8Bit(argv[i + 1]),
                               !(i + 2 < argc && QByteArray(argv[i + 2]) == "--no-timer"));

    QCoreApplication app(argc, argv);
    QStringList only;
    QString jsonFile;
    bool programs = true;
    int load = 0;
    QList<int> busCounts{1, 8, 32};
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--only" && i + 1 < args.size())
            only = args[++i].split(',');
        else if (args[i] == "--json" && i + 1 < args.size())
            jsonFile = args[++i];
        else if (args[i] == "--no-programs")
            programs = false;
        else if (args[i] == "--load" && i + 1 < args.size())
            load = std::clamp(args[++i].toInt(), 0, 256);
        else if (args[i] == "--buses" && i + 1 < args.size()) {
            busCounts.clear();
            for (const QString& n : args[++i].split(','))
                if (n.toInt() > 0) busCounts << std::min(n.toInt(), 256);
        } else {
            std::fprintf(stderr, "usage: scan_bench [--only "
                                 "tcp,ser2net,pty9600,pty115200,ftdi,fast,reference,buses,auto,bauds] "
                                 "[--json FILE] [--no-programs] [--load N] [--buses 1,8,32]\n");
            return 2;
        }
    }
    // Busy processes beside every measurement: figures of a loaded machine.
    TLoad busy(load);
    TProgramModules modules(QStringList{QStringLiteral("scan_bench")});
    const TBusConfig cfg = TBusConfig::DefaultBus();

    struct TRun {
        QString name;
        std::function<void(TFigures&, TPass)> run;
    };
    const std::vector<TRun> runs{
        {"tcp", [&](TFigures& f, TPass pass) { BenchTcp(f, paths, cfg, pass); }},
        {"ser2net", [&](TFigures& f, TPass pass) { BenchSer2net(f, paths, cfg, pass); }},
        {"pty9600", [&](TFigures& f, TPass pass) { BenchPty(f, paths, cfg, 9600, pass); }},
        {"pty115200", [&](TFigures& f, TPass pass) { BenchPty(f, paths, cfg, 115200, pass); }},
        {"ftdi", [&](TFigures& f, TPass pass) { BenchFtdi(f, paths, cfg, pass); }},
    };
    std::vector<TFigures> figs;
    for (const TRun& r : runs) {
        if (!only.isEmpty() && !only.contains(r.name)) continue;
        std::fprintf(stderr, "scan_bench: %s ...\n", qPrintable(r.name));
        TFigures f;
        f.name = r.name;
        r.run(f, TPass::Measure);
        if (f.ran) {
            std::fprintf(stderr, "scan_bench: %s with the timer ...\n", qPrintable(r.name));
            r.run(f, TPass::Lateness);
        }
        figs.push_back(f);
    }
    std::vector<TFieldFigures> field;
    auto wanted = [&](const char* name) { return only.isEmpty() || only.contains(QLatin1String(name)); };
    if (wanted("fast")) {
        std::fprintf(stderr, "scan_bench: vkrscan --timeout 10 --vkr-wait 20 ...\n");
        field.push_back(BenchVkrscanProbes(paths, cfg, true));
    }
    if (wanted("reference")) {
        std::fprintf(stderr, "scan_bench: vkrscan and the reference loop ...\n");
        field.push_back(BenchVkrscanProbes(paths, cfg, false));
    }
    if (wanted("buses"))
        for (int n : busCounts) {
            std::fprintf(stderr, "scan_bench: vkrscan with %d buses ...\n", n);
            field.push_back(BenchBuses(paths, cfg, n));
        }
    std::vector<TAutoFigures> autos;
    if (wanted("auto")) {
        // (a) the quick loopback converter, (b) a 9600-baud half-duplex wire behind it with two
        // modules that take twice as long as the rest to answer (10 ms), (c) a link whose every
        // answer comes 200 ms late.
        TBusConfig wire = cfg;
        wire.wireRate = 9600;
        wire.halfDuplex = true;
        for (auto& m : wire.tornex)
            if (m.address == 0x41) m.delayMs = 10;
        for (auto& m : wire.vkr)
            if (m.address == 'M') m.delayMs = 10;
        TBusConfig slow = cfg;
        slow.latencyMs = 200;
        const struct {
            const char* name;
            const TBusConfig* bus;
            double target;
        } lines[] = {{"auto-quick", &cfg, kTargetAutoQuickRatio},
                     {"auto-wire9600", &wire, kTargetAutoWireRatio},
                     {"auto-200ms", &slow, 0}};
        for (const auto& l : lines) {
            std::fprintf(stderr, "scan_bench: vkrscan, default timing and --timeout auto, %s ...\n", l.name);
            autos.push_back(BenchAutoTiming(paths, QString::fromLatin1(l.name), *l.bus, l.target));
        }
    }
    if (wanted("bauds")) {
        std::fprintf(stderr,
                     "scan_bench: vkrscan --bauds auto, default timing and --timeout auto, 1200 baud ...\n");
        autos.push_back(BenchBaudSweep(paths, cfg));
    }
    TProgramFigures vkrscan(QStringLiteral("vkrscan")), window(QStringLiteral("window"));
    if (programs) {
        std::fprintf(stderr, "scan_bench: vkrscan ...\n");
        vkrscan = BenchVkrscan(paths);
        std::fprintf(stderr, "scan_bench: window ...\n");
        window = BenchWindow(paths);
    }

    // Table.
    if (!figs.empty())
        std::printf("%-10s %10s %10s %7s %8s %7s %9s %9s %9s  %s\n", "transport", "wall ms", "floor ms",
                    "ratio", "cpu ms", "cpu %", "late p99", "late max", "peak MiB", "finds");
    for (const TFigures& f : figs) {
        if (!f.ran) {
            std::printf("%-10s %s\n", qPrintable(f.name), qPrintable("not run: " + f.note));
            continue;
        }
        std::printf("%-10s %10.0f %10.0f %7.4f %8.0f %7.3f %9.2f %9.2f %9s  %s\n", qPrintable(f.name),
                    f.wallMs, f.floorMs, f.Ratio(), f.cpuMs, f.CpuShare() * 100, f.lateP99Ms, f.lateMaxMs,
                    qPrintable(MiB(f.peakRssKiB)), f.correct ? "exact" : qPrintable(f.note));
    }
    if (programs)
        std::printf("%-10s %10s %10s %7s %8s %7s %9s %9s %9s\n", "program", "wall ms", "", "", "cpu ms",
                    "cpu %", "late p99", "", "peak MiB");
    for (const TProgramFigures* p : {&vkrscan, &window}) {
        if (!programs) break;
        if (!p->ran) {
            std::printf("%-10s %s\n", qPrintable(p->name), qPrintable("not run: " + p->note));
            continue;
        }
        std::printf("%-10s %10.0f %10s %7s %8.0f %7.3f %9s %9s %9s\n", qPrintable(p->name), p->wallMs, "", "",
                    p->cpuMs, p->cpuMs / p->wallMs * 100,
                    p->lateP99Ms >= 0 ? qPrintable(Fixed(p->lateP99Ms, 2)) : "", "",
                    qPrintable(MiB(p->peakRssKiB)));
    }

    if (programs)
        std::printf(
            "(programs: the whole process from start to end; the window's CPU from a run without the timer, "
            "its lateness from one with it)\n");
    if (!field.empty()) {
        std::printf("%-10s %10s %10s %9s %9s %7s %8s %9s %9s  %s\n", "vkrscan", "wall ms", "floor ms",
                    "probe ms", "ref ms", "ratio", "cpu ms", "cpu %/bus", "MiB/bus", "finds");
        for (const TFieldFigures& f : field) {
            if (!f.ran) {
                std::printf("%-10s %s\n", qPrintable(f.name), qPrintable("not run: " + f.note));
                continue;
            }
            std::printf("%-10s %10.0f %10s %9s %9s %7s %8.0f %9.3f %9s  %s\n", qPrintable(f.name), f.wallMs,
                        f.floorMs > 0 ? qPrintable(Fixed(f.floorMs, 1)) : "",
                        f.medianMs > 0 ? qPrintable(Fixed(f.medianMs, 3)) : "",
                        f.referenceMs > 0 ? qPrintable(Fixed(f.referenceMs, 3)) : "",
                        f.name == "fast" ? qPrintable(Fixed(f.Ratio(), 4)) : "", f.cpuMs, f.CpuPerBus() * 100,
                        qPrintable(MiB(f.peakRssKiB / std::max(f.buses, 1))), f.correct ? "exact" : "DIFFER");
        }
        std::printf(
            "(probe ms: median silent TORNEX probe as the bus sees it, request to request; ref: the plain "
            "loop over the same bus)\n");
    }
    if (!autos.empty()) {
        std::printf("%-14s %12s %12s %7s %8s %12s  %s\n", "timing", "default ms", "auto ms", "ratio",
                    "target", "wire floor", "finds");
        for (const TAutoFigures& a : autos)
            std::printf("%-14s %12.0f %12.0f %7.3f %8s %12s  %s\n", qPrintable(a.name), a.byDefault.wallMs,
                        a.automatic.wallMs, a.Ratio(),
                        a.limitMs > 0  ? qPrintable(Fixed(a.limitMs / 1000, 0) + " s")
                        : a.target > 0 ? qPrintable(Fixed(a.target, 2))
                                       : "exact",
                        a.wireFloorMs > 0 ? qPrintable(Fixed(a.wireFloorMs, 0)) : "",
                        a.byDefault.correct && a.automatic.correct ? "exact"
                        : !a.byDefault.correct                     ? "DIFFER (default)"
                                                                   : "DIFFER (auto)");
        std::printf(
            "(wall time of whole vkrscan runs; wire floor: every byte of the scan on the 9600-baud wire; "
            "a target in s: each timing's wall time)\n");
    }
    if (load > 0) std::printf("(measured with %d busy processes beside it)\n", load);

    // Targets.
    double maxRatio = 0, maxCpu = 0, maxLate = 0;
    bool allRan = true, allCorrect = true;
    for (const TFigures& f : figs) {
        allRan = allRan && f.ran;
        if (!f.ran) continue;
        allCorrect = allCorrect && f.correct;
        maxRatio = std::max(maxRatio, f.Ratio());
        maxCpu = std::max(maxCpu, f.CpuShare());
        maxLate = std::max(maxLate, f.lateP99Ms);
    }
    if (window.ran) maxLate = std::max(maxLate, window.lateP99Ms);
    const bool ratioOk = maxRatio <= kTargetRatio, cpuOk = maxCpu <= kTargetCpuShare,
               lateOk = maxLate <= kTargetLatenessMs;
    const bool rssOk =
        !programs || (vkrscan.ran && double(vkrscan.peakRssKiB) / 1024 <= kTargetVkrscanRssMiB);
    const bool programCpuOk =
        !programs || (vkrscan.ran && vkrscan.cpuMs / vkrscan.wallMs <= kTargetVkrscanCpuShare && window.ran &&
                      window.cpuMs / window.wallMs <= kTargetWindowCpuShare);
    // The field runs: fast probes near their floor, the default probe no later than the
    // reference loop's, several buses as fast as one at a small CPU share each.
    bool fieldOk = true;
    double oneBusMs = 0, maxBusRatio = 0, maxBusCpu = 0;
    for (const TFieldFigures& f : field) {
        fieldOk = fieldOk && f.ran && f.correct;
        if (f.name == "fast") fieldOk = fieldOk && f.Ratio() <= kTargetFastProbeRatio;
        if (f.name == "reference")
            fieldOk = fieldOk && f.medianMs - f.referenceMs <= kTargetBehindReferenceMs;
        if (f.name.startsWith("buses")) {
            if (f.buses == 1) oneBusMs = f.wallMs;
            maxBusCpu = std::max(maxBusCpu, f.CpuPerBus());
        }
    }
    for (const TFieldFigures& f : field)
        if (f.name.startsWith("buses") && oneBusMs > 0)
            maxBusRatio = std::max(maxBusRatio, f.wallMs / oneBusMs);
    fieldOk = fieldOk && maxBusRatio <= kTargetBusesRatio && maxBusCpu <= kTargetCpuShare;
    bool autoOk = true;
    for (const TAutoFigures& a : autos)
        autoOk = autoOk && a.Ok();
    const bool met = (!figs.empty() || !field.empty() || programs || !autos.empty()) && allRan &&
                     allCorrect && ratioOk && cpuOk && lateOk && rssOk && programCpuOk && fieldOk && autoOk;

    QJsonArray jt;
    for (const TFigures& f : figs)
        jt.append(QJsonObject{{"transport", f.name},
                              {"path", f.path},
                              {"ran", f.ran},
                              {"wall_ms", std::round(f.wallMs)},
                              {"floor_ms", std::round(f.floorMs)},
                              {"ratio", std::round(f.Ratio() * 10000) / 10000},
                              {"cpu_ms", std::round(f.cpuMs)},
                              {"cpu_share_of_core", std::round(f.CpuShare() * 100000) / 100000},
                              {"late_p99_ms", std::round(f.lateP99Ms * 100) / 100},
                              {"late_max_ms", std::round(f.lateMaxMs * 100) / 100},
                              {"peak_rss_kib", qint64(f.peakRssKiB)},
                              {"finds_exact", f.correct},
                              {"note", f.note}});
    auto prog = [](const TProgramFigures& p) {
        return QJsonObject{{"ran", p.ran},
                           {"wall_ms", std::round(p.wallMs)},
                           {"cpu_ms", std::round(p.cpuMs)},
                           {"late_p99_ms", p.lateP99Ms >= 0 ? QJsonValue(std::round(p.lateP99Ms * 100) / 100)
                                                            : QJsonValue()},
                           {"peak_rss_kib", qint64(p.peakRssKiB)},
                           {"note", p.note}};
    };
    QJsonArray jf;
    for (const TFieldFigures& f : field)
        jf.append(QJsonObject{{"name", f.name},
                              {"ran", f.ran},
                              {"buses", f.buses},
                              {"wall_ms", std::round(f.wallMs)},
                              {"cpu_ms", std::round(f.cpuMs)},
                              {"cpu_share_per_bus", std::round(f.CpuPerBus() * 100000) / 100000},
                              {"floor_ms", f.floorMs},
                              {"median_probe_ms", std::round(f.medianMs * 1000) / 1000},
                              {"reference_probe_ms", std::round(f.referenceMs * 1000) / 1000},
                              {"peak_rss_kib_per_bus", qint64(f.peakRssKiB / std::max(f.buses, 1))},
                              {"finds_exact", f.correct},
                              {"note", f.note}});
    QJsonArray ja;
    for (const TAutoFigures& a : autos)
        ja.append(QJsonObject{
            {"line", a.name},
            {"default_wall_ms", std::round(a.byDefault.wallMs)},
            {"auto_wall_ms", std::round(a.automatic.wallMs)},
            {"ratio", std::round(a.Ratio() * 1000) / 1000},
            {"ratio_max", a.target > 0 ? QJsonValue(a.target) : QJsonValue()},
            {"wall_ms_max", a.limitMs > 0 ? QJsonValue(a.limitMs) : QJsonValue()},
            {"wire_floor_ms", a.wireFloorMs > 0 ? QJsonValue(std::round(a.wireFloorMs)) : QJsonValue()},
            {"default_finds_exact", a.byDefault.correct},
            {"auto_finds_exact", a.automatic.correct},
            {"met", a.Ok()}});
    const QJsonObject root{{"transports", jt},
                           {"vkrscan_field", jf},
                           {"auto_timing", ja},
                           {"load_processes", load},
                           {"programs", QJsonObject{{"vkrscan", prog(vkrscan)}, {"window", prog(window)}}},
                           {"targets", QJsonObject{{"ratio_max", kTargetRatio},
                                                   {"cpu_share_max", kTargetCpuShare},
                                                   {"late_p99_ms_max", kTargetLatenessMs},
                                                   {"vkrscan_peak_rss_mib_max", kTargetVkrscanRssMiB},
                                                   {"vkrscan_cpu_share_max", kTargetVkrscanCpuShare},
                                                   {"window_cpu_share_max", kTargetWindowCpuShare},
                                                   {"fast_probe_ratio_max", kTargetFastProbeRatio},
                                                   {"behind_reference_ms_max", kTargetBehindReferenceMs},
                                                   {"buses_wall_ratio_max", kTargetBusesRatio}}},
                           {"met", met}};
    const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Indented);
    std::printf("%s", json.constData());
    if (!jsonFile.isEmpty()) {
        QFile f(jsonFile);
        if (f.open(QIODevice::WriteOnly)) f.write(json);
    }

    auto mark = [](bool ok) { return ok ? "ok" : "MISSED"; };
    std::printf("summary: %d/%d scans ran, finds %s; ratio max %.4f (<= %.2f %s); cpu max %.3f %% of a core "
                "(<= %.0f %% %s); "
                "timer lateness p99 max %.2f ms (<= %.0f ms %s); vkrscan peak %s MiB (<= %.0f MiB %s); "
                "window peak %s MiB; %s\n",
                int(std::count_if(figs.begin(), figs.end(), [](const TFigures& f) { return f.ran; })),
                int(figs.size()), allCorrect ? "exact" : "DIFFER", maxRatio, kTargetRatio, mark(ratioOk),
                maxCpu * 100, kTargetCpuShare * 100, mark(cpuOk), maxLate, kTargetLatenessMs, mark(lateOk),
                vkrscan.ran ? qPrintable(MiB(vkrscan.peakRssKiB)) : "n/a", kTargetVkrscanRssMiB, mark(rssOk),
                window.ran ? qPrintable(MiB(window.peakRssKiB)) : "n/a",
                met ? "all targets met" : "TARGETS MISSED");
    if (programs)
        std::printf(
            "programs: vkrscan cpu %.3f %% of a core (<= %.1f %%), window cpu %.3f %% (<= %.0f %%): %s\n",
            vkrscan.wallMs > 0 ? vkrscan.cpuMs / vkrscan.wallMs * 100 : 0, kTargetVkrscanCpuShare * 100,
            window.wallMs > 0 ? window.cpuMs / window.wallMs * 100 : 0, kTargetWindowCpuShare * 100,
            mark(programCpuOk));
    if (!field.empty())
        std::printf(
            "vkrscan field: fast probe ratio <= %.2f, default probe <= reference + %.1f ms, buses wall <= "
            "%.1f x one bus (max %.4f), cpu per bus max %.3f %% (<= %.0f %%): %s\n",
            kTargetFastProbeRatio, kTargetBehindReferenceMs, kTargetBusesRatio, maxBusRatio, maxBusCpu * 100,
            kTargetCpuShare * 100, mark(fieldOk));
    if (!autos.empty()) {
        std::printf("auto timing:");
        for (const TAutoFigures& a : autos)
            if (a.limitMs > 0)
                std::printf(" %s %.0f s and %.0f s (<= %.0f s)%s;", qPrintable(a.name),
                            a.byDefault.wallMs / 1000, a.automatic.wallMs / 1000, a.limitMs / 1000,
                            a.Ok() ? "" : " MISSED");
            else
                std::printf(" %s %.3f x%s%s;", qPrintable(a.name), a.Ratio(),
                            a.target > 0 ? qPrintable(QString(" (<= %1)").arg(a.target)) : "",
                            a.Ok() ? "" : " MISSED");
        std::printf(" %s\n", autoOk ? "ok" : "MISSED");
    }
    return met ? 0 : 1;
}

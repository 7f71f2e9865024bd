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
#include "tests/support/tFixedFrame.h"
#include "tests/support/tLoopback.h"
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
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

extern char** environ;

using namespace vkr;
using namespace vkr::sim;

namespace {

// Targets the bench checks.
constexpr double kTargetRatio = 1.02;
constexpr double kTargetCpuShare = 0.01;
constexpr double kTargetLatenessMs = 20.0;
constexpr double kTargetVkrscanRssMiB = 60.0;

constexpr int kTimerPeriodMs = 10;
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

int64_t StatusKiB(const char* name) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Starts a new peak-memory window for this process (VmHWM drops to the current size).
void ResetPeakRss() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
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
    TChild(const QString& program, const QStringList& args) {
        p_.setProgram(program);
        p_.setArguments(args);
        p_.setProcessChannelMode(QProcess::SeparateChannels);
        p_.start();
        p_.waitForStarted(10000);
    }
    ~TChild() { Stop(); }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    bool Running() const { return p_.state() == QProcess::Running; }
    // Waits for a line of its standard output matching re; gives the match's first capture.
    std::optional<QString> WaitFor(const QRegularExpression& re, int timeoutMs) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs && Running()) {
            p_.waitForReadyRead(100);
            out_ += p_.readAllStandardOutput();
            const QRegularExpressionMatch m = re.match(QString::fromLocal8Bit(out_));
            if (m.hasMatch()) return m.captured(1);
        }
        return std::nullopt;
    }
    QString Errors() { return QString::fromLocal8Bit(p_.readAllStandardError()).trimmed(); }
    void Stop() {
        if (p_.state() == QProcess::NotRunning) return;
        p_.terminate(); // SIGTERM to its own pid
        if (!p_.waitForFinished(5000)) {
            p_.kill();
            p_.waitForFinished(5000);
        }
    }

private:
    QProcess p_;
    QByteArray out_;
};

struct TPaths {
    QString busSim = QStringLiteral(VKR_BENCH_VKRBUS_SIM);
    // The build's vkrscan, or another one named by VKRSCAN_BIN.
    QString vkrscan = qEnvironmentVariable("VKRSCAN_BIN", QStringLiteral(VKR_BENCH_VKRSCAN));
    QString fakeFtdiDir = QStringLiteral(VKR_BENCH_FAKEFTD2XX_DIR);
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
            if (l == 0 || l == -1) loop.quit();
        },
        [&](intptr_t w, intptr_t l) { messages << Found(w, l); });
    ScanerThread->SetReceiver(&receiver, &receiver);
    ScanerThread->SetScanTornex(true);
    ScanerThread->SetScanVkr(true);
    TLatenessProbe late;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);

    ResetPeakRss();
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
    const int64_t peak = StatusKiB("VmHWM");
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
    TChild sim(p.busSim, {"--listen", "127.0.0.1:0"});
    const auto port = sim.WaitFor(QRegularExpression("listening on tcp 127\\.0\\.0\\.1:(\\d+)"), 10000);
    if (!port) {
        fig.note = "vkrbus-sim did not start: " + sim.Errors();
        return;
    }
    RunScan(fig, "provider=TCP_CLIENT;host=127.0.0.1;port=" + port->toLatin1(), cfg, pass);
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
    RunScan(fig, "provider=TCP_CLIENT;host=127.0.0.1;port=" + TBytes::number(port), cfg, pass);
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
    int pipeFd[2];
    if (::pipe2(pipeFd, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&fa, devnull, 2);
    std::vector<QByteArray> store{QFile::encodeName(program)};
    for (const QString& a : args)
        store.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : store)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    QElapsedTimer wall;
    wall.start();
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFd[1]);
    ::close(devnull);
    if (rc != 0) {
        ::close(pipeFd[0]);
        fig.note = QString("cannot start %1").arg(program);
        return false;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFd[0], buf, sizeof buf);
        if (n > 0 && out) out->append(buf, n);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    ::close(pipeFd[0]);
    int status = 0;
    rusage ru{};
    while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    fig.wallMs = double(wall.nsecsElapsed()) / 1e6;
    fig.cpuMs = CpuSecondsOf(ru) * 1000;
    fig.peakRssKiB = ru.ru_maxrss;
    fig.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!fig.ran) fig.note = QString("exit status %1").arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return fig.ran;
}

TProgramFigures BenchVkrscan(const TPaths& p) {
    TProgramFigures fig(QStringLiteral("vkrscan"));
    if (p.vkrscan.isEmpty() || !QFile::exists(p.vkrscan)) {
        fig.note = QStringLiteral("not built");
        return fig;
    }
    TChild sim(p.busSim, {"--listen", "127.0.0.1:0"});
    const auto port = sim.WaitFor(QRegularExpression("listening on tcp 127\\.0\\.0\\.1:(\\d+)"), 10000);
    if (!port) {
        fig.note = QStringLiteral("vkrbus-sim did not start");
        return fig;
    }
    RunChild(p.vkrscan, {"provider=TCP_CLIENT;host=127.0.0.1;port=" + *port}, fig, nullptr);
    return fig;
}

TProgramFigures BenchWindow(const TPaths& p) {
    TProgramFigures fig(QStringLiteral("window"));
    TChild sim(p.busSim, {"--listen", "127.0.0.1:0"});
    const auto port = sim.WaitFor(QRegularExpression("listening on tcp 127\\.0\\.0\\.1:(\\d+)"), 10000);
    if (!port) {
        fig.note = QStringLiteral("vkrbus-sim did not start");
        return fig;
    }
    QByteArray out;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    RunChild(QStringLiteral("/proc/self/exe"),
             {"--window-child", "provider=TCP_CLIENT;host=127.0.0.1;port=" + *port}, fig, &out);
    const QJsonObject o = QJsonDocument::fromJson(out.trimmed().split('\n').last().trimmed()).object();
    if (fig.ran && o.value("correct").toBool()) {
        fig.lateP99Ms = o.value("late_p99_ms").toDouble();
    } else {
        fig.ran = false;
        if (fig.note.isEmpty()) fig.note = QStringLiteral("the window's scan failed");
    }
    return fig;
}

using vkrtest::TFixedFrame;

// The window process: the main window offscreen, "Start" over cs, the timer on its thread.
int WindowChild(int argc, char** argv, const QString& cs) {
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
        late.Start();
        w.bScanClick();
        WaitUntil([&] { return !ScanerThread->IsRunning() && !boxes.isEmpty(); }, kScanDeadlineMs);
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
            return WindowChild(argc, argv, QString::fromLocal8Bit(argv[i + 1]));

    QCoreApplication app(argc, argv);
    QStringList only;
    QString jsonFile;
    bool programs = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--only" && i + 1 < args.size())
            only = args[++i].split(',');
        else if (args[i] == "--json" && i + 1 < args.size())
            jsonFile = args[++i];
        else if (args[i] == "--no-programs")
            programs = false;
        else {
            std::fprintf(stderr, "usage: scan_bench [--only tcp,ser2net,pty9600,pty115200,ftdi] [--json "
                                 "FILE] [--no-programs]\n");
            return 2;
        }
    }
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
    TProgramFigures vkrscan(QStringLiteral("vkrscan")), window(QStringLiteral("window"));
    if (programs) {
        std::fprintf(stderr, "scan_bench: vkrscan ...\n");
        vkrscan = BenchVkrscan(paths);
        std::fprintf(stderr, "scan_bench: window ...\n");
        window = BenchWindow(paths);
    }

    // Table.
    std::printf("%-10s %10s %10s %7s %8s %7s %9s %9s %9s  %s\n", "transport", "wall ms", "floor ms", "ratio",
                "cpu ms", "cpu %", "late p99", "late max", "peak MiB", "finds");
    for (const TFigures& f : figs) {
        if (!f.ran) {
            std::printf("%-10s %s\n", qPrintable(f.name), qPrintable("not run: " + f.note));
            continue;
        }
        std::printf("%-10s %10.0f %10.0f %7.4f %8.0f %7.3f %9.2f %9.2f %9s  %s\n", qPrintable(f.name),
                    f.wallMs, f.floorMs, f.Ratio(), f.cpuMs, f.CpuShare() * 100, f.lateP99Ms, f.lateMaxMs,
                    qPrintable(MiB(f.peakRssKiB)), f.correct ? "exact" : qPrintable(f.note));
    }
    std::printf("%-10s %10s %10s %7s %8s %7s %9s %9s %9s\n", "program", "wall ms", "", "", "cpu ms", "cpu %",
                "late p99", "", "peak MiB");
    for (const TProgramFigures* p : {&vkrscan, &window}) {
        if (!p->ran) {
            std::printf("%-10s %s\n", qPrintable(p->name), qPrintable("not run: " + p->note));
            continue;
        }
        std::printf("%-10s %10.0f %10s %7s %8.0f %7.3f %9s %9s %9s\n", qPrintable(p->name), p->wallMs, "", "",
                    p->cpuMs, p->cpuMs / p->wallMs * 100,
                    p->lateP99Ms >= 0 ? qPrintable(Fixed(p->lateP99Ms, 2)) : "", "",
                    qPrintable(MiB(p->peakRssKiB)));
    }

    std::printf("(programs: the whole process from start to end; the window also ran the timer)\n");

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
    const bool rssOk = vkrscan.ran && double(vkrscan.peakRssKiB) / 1024 <= kTargetVkrscanRssMiB;
    const bool met = !figs.empty() && allRan && allCorrect && ratioOk && cpuOk && lateOk && rssOk;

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
    const QJsonObject root{{"transports", jt},
                           {"programs", QJsonObject{{"vkrscan", prog(vkrscan)}, {"window", prog(window)}}},
                           {"targets", QJsonObject{{"ratio_max", kTargetRatio},
                                                   {"cpu_share_max", kTargetCpuShare},
                                                   {"late_p99_ms_max", kTargetLatenessMs},
                                                   {"vkrscan_peak_rss_mib_max", kTargetVkrscanRssMiB}}},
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
    return met ? 0 : 1;
}

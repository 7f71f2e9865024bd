// The traffic trace ("DST") during a scan whose every exchange is traced: with no receiver at
// all, with a receiver that never reads (its queue fills at once) and with one that reads
// slowly. The trace never waits, so the scan takes as long as without a trace, within wide
// bounds, and finds the same modules.

#include "comm/uTraceSwitch.h"
#include "support/tScanRecorder.h"
#include "tools/simbus/uSimBusChannel.h"

#include <QTemporaryDir>
#include <QtTest>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

using namespace vkr;
using namespace vkr::sim;
using vkrtest::TScanRecorder;

namespace {

constexpr int kScanDeadlineMs = 120000;

// A module at every TORNEX address, answering quickly: 254 short exchanges, each traced
// both ways.
TBusConfig EveryAddressAnswers() {
    TBusConfig c = TBusConfig::Empty();
    for (int a = 0; a <= 253; ++a)
        c.AddTornex(uint8_t(a), "module " + TBytes::number(a));
    c.replyDelayMs = 2;
    return c;
}

struct TScanResult {
    qint64 ms = 0;
    TScanSequence messages;
};

TScanResult Scan(const TBusConfig& cfg) {
    TVkrScaner s;
    IPtr<TSimBusChannel> ch(NewObject<TSimBusChannel>(std::make_shared<TSimBus>(cfg), 0.0));
    ch->Open();
    TScanRecorder rec(s, ch);
    s.SetScanTornex(true);
    s.SetScanVkr(false);
    QElapsedTimer t;
    t.start();
    s.Start(ch);
    TScanResult r;
    if (!rec.WaitEnd(kScanDeadlineMs)) return r;
    r.ms = t.elapsed();
    r.messages = rec.Messages();
    return r;
}

// The trace socket in a private runtime folder; the receiver binds it unless absent, and
// either never reads or takes one datagram every 20 ms.
class TTraceReceiver {
public:
    enum TMode { Absent, NeverReads, Slow };
    explicit TTraceReceiver(TMode mode)
        : hadOld_(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")), old_(qgetenv("XDG_RUNTIME_DIR")) {
        qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
        if (mode == Absent) return;
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const TBytes path = TraceSocketPath();
        std::memcpy(a.sun_path, path.constData(), size_t(path.size()));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (mode == Slow)
            reader_ = std::thread([this] {
                char buf[70000];
                while (!stop_.load()) {
                    pollfd p{fd_, POLLIN, 0};
                    if (::poll(&p, 1, 20) > 0 && ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) ++taken_;
                    Sleep(20);
                }
            });
    }
    ~TTraceReceiver() {
        stop_.store(true);
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
        if (hadOld_)
            qputenv("XDG_RUNTIME_DIR", old_);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }
    bool Bound() const { return bound_; }
    // Datagrams taken so far plus those still queued.
    int Datagrams() {
        int n = taken_.load();
        char buf[70000];
        if (!reader_.joinable() && fd_ >= 0)
            while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0)
                ++n;
        return n;
    }

private:
    QTemporaryDir dir_;
    bool hadOld_;
    QByteArray old_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> taken_{0};
    std::thread reader_;
};

} // namespace

class TstFaultTrace : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { SetTraceHook({}); }

    void traceDuringScan_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("receiver absent") << int(TTraceReceiver::Absent);
        QTest::newRow("receiver never reads") << int(TTraceReceiver::NeverReads);
        QTest::newRow("receiver reads slowly") << int(TTraceReceiver::Slow);
    }
    void traceDuringScan() {
        QFETCH(int, mode);
        const TBusConfig cfg = EveryAddressAnswers();
        const TScanResult plain = Scan(cfg);
        QVERIFY(plain.ms > 0);

        TTraceReceiver receiver{TTraceReceiver::TMode(mode)};
        QVERIFY(mode == TTraceReceiver::Absent || receiver.Bound());
        QVERIFY(!TraceSocketPath().isEmpty());
        QVERIFY(ApplyTraceSwitch(QStringList{"vkrscaner", "/DST"}));
        const TScanResult traced = Scan(cfg);
        SetTraceHook({});
        QVERIFY(traced.ms > 0);

        QCOMPARE(FormatScan(traced.messages), FormatScan(plain.messages));
        QCOMPARE(FindsOf(traced.messages).size(), 254);
        // 254 exchanges, each a request and at least one reply piece: 508 datagrams or more.
        // A receiver that is not keeping up gets a part of them: the rest were dropped, not
        // waited for.
        if (mode != TTraceReceiver::Absent) {
            const int got = receiver.Datagrams();
            QVERIFY2(got > 0 && got < 508, qPrintable(QString::number(got)));
        }
        QVERIFY2(traced.ms <= plain.ms * 3 / 2 + 2000,
                 qPrintable(QString("traced %1 ms, plain %2 ms").arg(traced.ms).arg(plain.ms)));
    }
};

QTEST_GUILESS_MAIN(TstFaultTrace)
#include "tst_fault_trace.moc"

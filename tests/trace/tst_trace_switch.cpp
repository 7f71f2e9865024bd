#include "comm/uTraceSwitch.h"
#include "comm/uci_TCommunicationInterface.h"
#include "tTraceSink.h"

#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vkr;
using namespace vkr::test;

namespace {

// A channel whose Write and Read only feed the trace, as every channel kind does.
class TTraceChannel : public TCommunicationInterface {
public:
    TTraceChannel() : TCommunicationInterface("TTraceChannel", TBytes()) {}
    TBytes pending;
    bool GetActive() override { return true; }
    int32_t Write(const TBytes& data) override {
        Trace(kTraceSent, data);
        return static_cast<int32_t>(data.size());
    }
    void Read(TBytes& data) override {
        data = std::exchange(pending, TBytes());
        Trace(kTraceReceived, data);
    }
    int32_t InputCount() override { return static_cast<int32_t>(pending.size()); }
    void GetChannelName(TBytes& text) override { text = "TRACE"; }
};

int gOtherHookCalls = 0;
void OtherHook(void*, ICommunicationInterface*, const TBytes&, uint8_t) {
    ++gOtherHookCalls;
}

// Leaves a socket file that nobody listens on, as a receiver that died does.
bool MakeStaleSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

class TstTraceSwitch : public QObject {
    Q_OBJECT
private slots:
    void init() { SetTraceHook({}); }
    void cleanup() { SetTraceHook({}); }

    void switchArgument_data() {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<bool>("isSwitch");
        QTest::newRow("/dst") << "/dst" << true;
        QTest::newRow("-dst") << "-dst" << true;
        QTest::newRow("/DST") << "/DST" << true;
        QTest::newRow("blanks around -DsT") << " -DsT " << true;
        QTest::newRow("plain DST") << "DST" << true;
        QTest::newRow("plain dst") << "dst" << true;
        QTest::newRow("tab and line end") << "\t/Dst\r\n" << true;
        QTest::newRow("control characters") << QString::fromLatin1("\x01-dst\x7f") << true;
        QTest::newRow("--dst") << "--dst" << false;
        QTest::newRow("/-dst") << "/-dst" << false;
        QTest::newRow("-/dst") << "-/dst" << false;
        QTest::newRow("//dst") << "//dst" << false;
        QTest::newRow("blank after slash") << "/ dst" << false;
        QTest::newRow("blank inside") << "/d st" << false;
        QTest::newRow("longer") << "/dsts" << false;
        QTest::newRow("shorter") << "-ds" << false;
        QTest::newRow("slash alone") << "/" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("program path") << "/usr/bin/vkrscaner" << false;
        QTest::newRow("path ending in dst") << "/tmp/dst" << false;
        QTest::newRow("long s is no s") << QString::fromUtf8("/d\u017Ft") << false;
    }
    void switchArgument() {
        QFETCH(QString, arg);
        QFETCH(bool, isSwitch);
        QCOMPARE(IsTraceSwitch(arg), isSwitch);
    }

    void switchOverTheArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("installed");
        QTest::newRow("none") << QStringList{"/usr/bin/vkrscaner", "setup.CSX"} << false;
        QTest::newRow("later argument") << QStringList{"/usr/bin/vkrscaner", "a.csx", " /Dst"} << true;
        QTest::newRow("argument 0") << QStringList{"-dst"} << true;
        QTest::newRow("empty list") << QStringList{} << false;
    }
    void switchOverTheArguments() {
        QFETCH(QStringList, args);
        QFETCH(bool, installed);
        QCOMPARE(ApplyTraceSwitch(args), installed);
        QVERIFY(GetTraceHook() == (installed ? TraceCopyDataHook() : TTraceHook{}));
    }

    void switchFromArgv() {
        const char* argv[] = {"vkrscaner", "/DST", nullptr};
        QVERIFY(ApplyTraceSwitch(2, argv));
        QVERIFY(GetTraceHook() == TraceCopyDataHook());
    }

    void noSwitchKeepsTheHook() {
        const TTraceHook other{&OtherHook, nullptr};
        SetTraceHook(other);
        QVERIFY(!ApplyTraceSwitch(QStringList{"vkrscaner"}));
        QVERIFY(GetTraceHook() == other);
    }

    void writeArrivesWithDirection() {
        TRuntimeDir rt;
        QVERIFY(rt.isValid());
        TTraceReceiver sink;
        std::string err;
        QVERIFY2(sink.Bind(TraceSocketPath().toStdString(), err), err.c_str());
        QVERIFY(ApplyTraceSwitch(QStringList{"vkrscaner", "/dst"}));

        IPtr<TTraceChannel> ch = MakeIntf<TTraceChannel>();
        QCOMPARE(ch->Write(TBytes("\x10\x00\xFF", 3)), 3);
        QByteArray got;
        QVERIFY(ReceiveDatagram(sink.Fd(), got));
        QCOMPARE(got, QByteArray("\x01\x10\x00\xFF", 4));

        ch->pending = "OK\r";
        TBytes read;
        ch->Read(read);
        QVERIFY(ReceiveDatagram(sink.Fd(), got));
        QCOMPARE(got, QByteArray("\x02OK\r"));
    }

    void emptyDataSendsNothing() {
        TRuntimeDir rt;
        TTraceReceiver sink;
        std::string err;
        QVERIFY2(sink.Bind(rt.socketPath(), err), err.c_str());
        SendTraceCopyData(nullptr, TBytes(), kTraceSent);
        QVERIFY(NothingWaiting(sink.Fd()));
        // A Read that found nothing traces nothing either.
        SetTraceHook(TraceCopyDataHook());
        IPtr<TTraceChannel> ch = MakeIntf<TTraceChannel>();
        TBytes read;
        ch->Read(read);
        QVERIFY(NothingWaiting(sink.Fd()));
    }

    void noReceiverFailsNothing_data() {
        QTest::addColumn<QString>("situation");
        QTest::newRow("no socket file") << "none";
        QTest::newRow("stale socket file") << "stale";
        QTest::newRow("not a socket") << "file";
        QTest::newRow("no XDG_RUNTIME_DIR") << "unset";
        QTest::newRow("relative XDG_RUNTIME_DIR") << "relative";
        QTest::newRow("path too long for a socket") << "long";
    }
    void noReceiverFailsNothing() {
        QFETCH(QString, situation);
        TRuntimeDir rt;
        if (situation == "stale") QVERIFY(MakeStaleSocket(rt.socketPath()));
        if (situation == "file") {
            QFile f(QString::fromStdString(rt.socketPath()));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep");
        }
        if (situation == "unset") qunsetenv("XDG_RUNTIME_DIR");
        if (situation == "relative") qputenv("XDG_RUNTIME_DIR", "run/user");
        if (situation == "long") qputenv("XDG_RUNTIME_DIR", "/" + QByteArray(200, 'x'));
        if (situation == "unset" || situation == "relative" || situation == "long")
            QVERIFY(TraceSocketPath().isEmpty());

        SetTraceHook(TraceCopyDataHook());
        IPtr<TTraceChannel> ch = MakeIntf<TTraceChannel>();
        QCOMPARE(ch->Write("ABC"), 3);
        if (situation == "file") {
            QFile f(QString::fromStdString(rt.socketPath()));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("keep"));
        }
    }

    // A receiver that stops reading must never hold up the bus: pieces beyond
    // its queue are dropped, those that got in arrive whole and in order.
    void fullQueueDropsWithoutWaiting() {
        TRuntimeDir rt;
        TTraceReceiver sink;
        std::string err;
        QVERIFY2(sink.Bind(rt.socketPath(), err), err.c_str());
        const int pieces = 5000;
        for (int i = 0; i < pieces; ++i)
            SendTraceCopyData(nullptr, QByteArray::number(i).rightJustified(6, '0'), 1);
        QByteArray got;
        int received = 0;
        int last = -1;
        while (ReceiveDatagram(sink.Fd(), got, 0)) {
            QCOMPARE(got.size(), 7);
            const int n = got.mid(1).toInt();
            QVERIFY(n > last);
            last = n;
            ++received;
        }
        QVERIFY(received > 0);
        QVERIFY(received < pieces);
        // The queue drained: the next piece gets through again.
        SendTraceCopyData(nullptr, "again", 2);
        QVERIFY(ReceiveDatagram(sink.Fd(), got));
        QCOMPARE(got, QByteArray("\x02"
                                 "again"));
    }

    void longPieceGoesInChunks() {
        TRuntimeDir rt;
        TTraceReceiver sink;
        std::string err;
        QVERIFY2(sink.Bind(rt.socketPath(), err), err.c_str());
        QByteArray data(kTraceMaxChunk * 2 + 100, '\0');
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 7);
        SendTraceCopyData(nullptr, data, 2);
        QByteArray joined, got;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(ReceiveDatagram(sink.Fd(), got));
            QCOMPARE(got.at(0), '\x02');
            QCOMPARE(got.size() - 1, i < 2 ? kTraceMaxChunk : 100);
            joined += got.mid(1);
        }
        QCOMPARE(joined, data);
        QVERIFY(NothingWaiting(sink.Fd()));
    }

    // Channels trace from their own threads at once; every piece that arrives is whole.
    void sendsFromManyThreads() {
        TRuntimeDir rt;
        TTraceReceiver sink;
        std::string err;
        QVERIFY2(sink.Bind(rt.socketPath(), err), err.c_str());
        SetTraceHook(TraceCopyDataHook());
        const int threads = 4, each = 300;
        std::atomic<int> done{0};
        std::vector<std::thread> pool;
        struct Joiner {
            std::vector<std::thread>& pool;
            ~Joiner() {
                for (auto& th : pool)
                    if (th.joinable()) th.join();
            }
        } joiner{pool};
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([t, &done] {
                IPtr<TTraceChannel> ch = MakeIntf<TTraceChannel>();
                for (int i = 0; i < each; ++i)
                    ch->Write(QByteArray(10 + t, static_cast<char>('a' + t)));
                ++done;
            });
        int received = 0;
        QByteArray got;
        while (done.load() < threads || !NothingWaiting(sink.Fd())) {
            if (!ReceiveDatagram(sink.Fd(), got, 50)) continue;
            QVERIFY(got.size() >= 11);
            const int t = got.size() - 11;
            QCOMPARE(got, QByteArray(1, '\x01') + QByteArray(10 + t, static_cast<char>('a' + t)));
            ++received;
        }
        QVERIFY(received > 0);
    }
};

QTEST_GUILESS_MAIN(TstTraceSwitch)
#include "tst_trace_switch.moc"

/*
 * Checks the tracing of channel traffic from the switch to the datagram: which command line
 * arguments turn it on, which socket path is chosen, and what reaches a receiver bound there. The
 * tests run in one process, so sender and receiver share the environment variables and the trace
 * hook. A typical test makes a runtime folder, binds a receiver in it, installs the hook, writes
 * through a small test channel and compares the datagram received, which is one direction byte
 * followed by the data. The receiver has to be bound before the send, because a piece sent with
 * nobody listening is lost without an error. Other tests call the send function directly and so
 * need no hook.
 */
#include "comm/uTraceSwitch.h"
#include "comm/uci_TCommunicationInterface.h"
#include "support/tTraceSink.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vkr;
using namespace vkrtest;

namespace {

// A channel whose Write and Read only feed the trace, as every channel kind does.
class TTraceChannel : public TCommunicationInterface {
public:
    TTraceChannel() : TCommunicationInterface("TTraceChannel", TBytes()) {}
    // Holds what the next Read hands out; a test fills it to play the part of the device.
    TBytes pending;
    bool GetActive() override { return true; }
    // The result is the full size whatever becomes of the trace, so a caller sees the same count
    // with or without a receiver.
    int32_t Write(const TBytes& data) override {
        Trace(kTraceSent, data);
        return static_cast<int32_t>(data.size());
    }
    void Read(TBytes& data) override {
        // The exchange empties pending in the same step, so a second Read without new input yields
        // empty data and passes that to Trace.
        data = std::exchange(pending, TBytes());
        Trace(kTraceReceived, data);
    }
    int32_t InputCount() override { return static_cast<int32_t>(pending.size()); }
    void GetChannelName(TBytes& text) override { text = "TRACE"; }
};

int gOtherHookCalls = 0;
// Serves as a hook that differs from both the empty one and the tracing one, so a test can tell
// whether an installed hook was left in place.
void OtherHook(void*, ICommunicationInterface*, const TBytes&, uint8_t) {
    ++gOtherHookCalls;
}

// Leaves a socket file that nobody listens on, as a receiver that died does.
bool MakeStaleSocket(const std::string& path) {
    // Binding creates the file, and closing the descriptor does not remove it. What stays behind
    // is a socket file on which a connect finds no listener.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The structure starts zeroed and at most size minus one bytes are copied, so the path stays
    // terminated even when it is cut.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

class TstTraceSwitch : public QObject {
    Q_OBJECT
private slots:
    // The hook is one setting for the whole process. Qt Test calls init before and cleanup after
    // each test row, so a hook left by one row cannot decide the result of the next.
    void init() { SetTraceHook({}); }
    void cleanup() { SetTraceHook({}); }

    // The rows fix the rule: blanks and control characters at the two ends are ignored, at most
    // one leading slash or dash is accepted, and the rest must be the three letters in either
    // case. Thus " -DsT " counts, while "--dst" and "/ dst" do not.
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
        // Unicode case folding maps U+017F, the long s, to a plain s. This row would fail if the
        // comparison used full Unicode folding rather than the plain letters.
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
        // The search covers the whole list including argument 0, which is usually the program
        // name.
        QTest::newRow("argument 0") << QStringList{"-dst"} << true;
        QTest::newRow("empty list") << QStringList{} << false;
    }
    void switchOverTheArguments() {
        QFETCH(QStringList, args);
        QFETCH(bool, installed);
        QCOMPARE(ApplyTraceSwitch(args), installed);
        // The return value alone would not show that the hook was set, so the hook is compared
        // too. Without a switch it must still be the empty hook that init put there.
        QVERIFY(GetTraceHook() == (installed ? TraceCopyDataHook() : TTraceHook{}));
    }

    void switchFromArgv() {
        const char* argv[] = {"vkrscaner", "/DST", nullptr};
        QVERIFY(ApplyTraceSwitch(2, argv));
        QVERIFY(GetTraceHook() == TraceCopyDataHook());
    }

    // A missing switch means "change nothing", not "turn tracing off": a hook set earlier by other
    // code must survive the call.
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
        // The receiver binds to the path that the sending side works out for itself, so the test
        // also covers that both meet in the runtime folder.
        QVERIFY2(sink.Bind(TraceSocketPath().toStdString(), err), err.c_str());
        QVERIFY(ApplyTraceSwitch(QStringList{"vkrscaner", "/dst"}));

        IPtr<TTraceChannel> ch = MakeIntf<TTraceChannel>();
        // The explicit length is needed because the data holds a zero byte, at which a plain
        // string literal would end.
        QCOMPARE(ch->Write(TBytes("\x10\x00\xFF", 3)), 3);
        QByteArray got;
        QVERIFY(ReceiveDatagram(sink.Fd(), got));
        // The direction byte comes first: 01 for sent, then the three data bytes 10 00 FF
        // unchanged, four bytes in all. Received data below starts with 02 instead.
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
        // The direct call shows that the send function itself drops empty data, apart from
        // anything a channel or the hook might filter.
        SendTraceCopyData(nullptr, TBytes(), kTraceSent);
        QVERIFY(NothingWaiting(sink.Fd()));
        // A Read that found nothing traces nothing either.
        SetTraceHook(TraceCopyDataHook());
        IPtr<TTraceChannel> ch = MakeIntf<TTraceChannel>();
        TBytes read;
        ch->Read(read);
        QVERIFY(NothingWaiting(sink.Fd()));
    }

    // Each row is a different way for the send to find no receiver. In all of them the Write must
    // still return its full count.
    void noReceiverFailsNothing_data() {
        QTest::addColumn<QString>("situation");
        QTest::newRow("no socket file") << "none";
        QTest::newRow("stale socket file") << "stale";
        QTest::newRow("not a socket") << "file";
        QTest::newRow("path too long for a socket") << "long";
    }
    void noReceiverFailsNothing() {
        QFETCH(QString, situation);
        TRuntimeDir rt;
        if (situation == "stale") QVERIFY(MakeStaleSocket(rt.socketPath()));
        if (situation == "file") {
            // The file object closes at the end of the block, so its content is on disk before the
            // send comes across it.
            QFile f(QString::fromStdString(rt.socketPath()));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep");
        }
        // The folder name alone has 201 bytes, more than a socket address can hold, so the path
        // function gives an empty path and the send has no place to go.
        if (situation == "long") qputenv("XDG_RUNTIME_DIR", "/" + QByteArray(200, 'x'));
        if (situation == "long") QVERIFY(TraceSocketPath().isEmpty());

        SetTraceHook(TraceCopyDataHook());
        IPtr<TTraceChannel> ch = MakeIntf<TTraceChannel>();
        QCOMPARE(ch->Write("ABC"), 3);
        // An ordinary file in the socket's place must be neither replaced nor written to; reading
        // its content back proves both.
        if (situation == "file") {
            QFile f(QString::fromStdString(rt.socketPath()));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("keep"));
        }
    }

    // Where the scanners and vkrtrace put the socket (the same function for both).
    void socketPathChoice_data() {
        QTest::addColumn<QByteArray>("traceSocket"); // VKRSCANER_TRACE_SOCKET; "-": unset
        QTest::addColumn<QByteArray>("runtimeDir");  // XDG_RUNTIME_DIR; "-": unset
        QTest::addColumn<QByteArray>("path");        // "@": the private folder's socket; "": none
        QTest::addColumn<QString>("error");
        // The rows follow the order of choice: the socket variable if not empty, then an absolute
        // runtime folder, then the private folder. A path that is too long is an error and does
        // not fall through to the next choice.
        QTest::newRow("variable first")
            << QByteArray("/srv/t.sock") << QByteArray("/run/user/7") << QByteArray("/srv/t.sock") << "";
        QTest::newRow("relative variable as given")
            << QByteArray("t.sock") << QByteArray("-") << QByteArray("t.sock") << "";
        QTest::newRow("empty variable is unset") << QByteArray("") << QByteArray("/run/user/7")
                                                 << QByteArray("/run/user/7/TfMainTornexTerm") << "";
        QTest::newRow("runtime folder") << QByteArray("-") << QByteArray("/run/user/7/")
                                        << QByteArray("/run/user/7/TfMainTornexTerm") << "";
        QTest::newRow("no runtime folder (root over ssh)")
            << QByteArray("-") << QByteArray("-") << QByteArray("@") << "";
        QTest::newRow("relative runtime folder")
            << QByteArray("-") << QByteArray("run/user") << QByteArray("@") << "";
        QTest::newRow("empty runtime folder") << QByteArray("-") << QByteArray("") << QByteArray("@") << "";
        QTest::newRow("too long for a socket address")
            << QByteArray("-") << "/" + QByteArray(200, 'x') << QByteArray()
            << "does not fit a socket address (at most 107 bytes)";
        // One slash and 108 letters make 109 bytes, over the limit of 107, so the limit holds for
        // a path given by the variable as well.
        QTest::newRow("variable too long") << "/" + QByteArray(108, 'y') << QByteArray("-") << QByteArray()
                                           << "does not fit a socket address";
    }
    void socketPathChoice() {
        QFETCH(QByteArray, traceSocket);
        QFETCH(QByteArray, runtimeDir);
        QFETCH(QByteArray, path);
        QFETCH(QString, error);
        TRuntimeDir keep; // puts both variables back afterwards
        auto set = [](const char* name, const QByteArray& v) {
            // The dash stands for "unset" so that the rows can tell a missing variable from one
            // that is set but empty.
            if (v == "-")
                qunsetenv(name);
            else
                qputenv(name, v);
        };
        set("VKRSCANER_TRACE_SOCKET", traceSocket);
        set("XDG_RUNTIME_DIR", runtimeDir);
        // The folder depends on the user running the test, so the row holds a marker that is
        // turned into the real path only here.
        if (path == "@") path = TraceFallbackFolder() + "/TfMainTornexTerm";
        QString why;
        QCOMPARE(TraceSocketPath(&why), path);
        // On success the reason must stay empty. On failure only a part of the text is compared,
        // so the message may say more around it.
        QVERIFY2(error.isEmpty() ? why.isEmpty() : why.contains(error), qPrintable(why));
        // The marker above was expanded with the same function that is under test, so the folder
        // name is also checked against an independent value: for user id 1000 it is
        // /tmp/vkrscaner-1000.
        QCOMPARE(TraceFallbackFolder(), "/tmp/vkrscaner-" + QByteArray::number(geteuid()));
    }

    // The folder of the last choice is used only when it is private to the user.
    void privateFolder_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing, made") << "missing" << true << true << "";
        QTest::newRow("missing, not made") << "missing" << false << false << "is missing";
        QTest::newRow("0700") << "0700" << false << true << "";
        // Asking for creation does not repair a folder that already exists: with mode 0755 it is
        // refused, not changed to 0700.
        QTest::newRow("0755") << "0755" << true << false << "is not a folder of mode 0700 owned by user";
        QTest::newRow("0701") << "0701" << false << false << "is not a folder of mode 0700";
        QTest::newRow("a link to a private folder") << "link" << true << false << "is not a folder";
        QTest::newRow("a file") << "file" << true << false << "is not a folder";
        QTest::newRow("another user's") << "other" << true << false << "owned by user";
    }
    void privateFolder() {
        QFETCH(QString, kind);
        QFETCH(bool, create);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QTemporaryDir dir;
        // The folder lies inside a temporary one that is removed with its content at the end. For
        // the "missing" kinds nothing is made here.
        const QByteArray folder = QFile::encodeName(dir.path()) + "/vkrscaner-test";
        if (kind.startsWith("0")) {
            QVERIFY(::mkdir(folder.constData(), 0700) == 0);
            // The mode given to mkdir is reduced by the umask, so chmod sets the exact one. The
            // kind is read as an octal number: "0701" gives rwx for the owner and x for others.
            QVERIFY(::chmod(folder.constData(), mode_t(kind.toUInt(nullptr, 8))) == 0);
        }
        if (kind == "link") {
            // The target would pass every test by itself, so a refusal can only come from the
            // link.
            QVERIFY(::mkdir((folder + "-real").constData(), 0700) == 0);
            QVERIFY(::symlink((folder + "-real").constData(), folder.constData()) == 0);
        }
        if (kind == "file") {
            QFile f(QFile::decodeName(folder));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (kind == "other") {
            // Only root can give files away, so for other users this row is skipped while the
            // remaining rows still run.
            if (geteuid() != 0) QSKIP("giving a folder to another user needs root");
            QVERIFY(::mkdir(folder.constData(), 0700) == 0);
            QVERIFY(::chown(folder.constData(), 65534, 65534) == 0);
        }
        QString why;
        QCOMPARE(CheckPrivateFolder(folder, create, &why), ok);
        QVERIFY2(error.isEmpty() ? why.isEmpty() : why.contains(error), qPrintable(why));
        // Looks at the folder itself with lstat, to prove that it was really made, as a folder and
        // with no rights for group or others.
        if (kind == "missing" && create) {
            struct stat st {};
            QVERIFY(::lstat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    (st.st_mode & 0777) == 0700);
        }
    }

    // Only a socket of this user gets the traffic; the owner is looked at before each connect.
    void socketOfAnotherUserGetsNothing() {
        if (geteuid() != 0) QSKIP("giving a socket to another user needs root");
        TRuntimeDir rt;
        TTraceReceiver sink;
        std::string err;
        QVERIFY2(sink.Bind(rt.socketPath(), err), err.c_str());
        QVERIFY(::chown(rt.socketPath().c_str(), 65534, 65534) == 0);
        SendTraceCopyData(nullptr, "secret", kTraceSent);
        QVERIFY(NothingWaiting(sink.Fd()));
        // Giving the socket back and sending again shows that the receiver worked all along, so
        // the silence before was caused by the owner. That "mine" is the first datagram to arrive
        // also proves that the earlier piece was not merely late.
        QVERIFY(::chown(rt.socketPath().c_str(), 0, 0) == 0);
        SendTraceCopyData(nullptr, "mine", kTraceSent);
        QByteArray got;
        QVERIFY(ReceiveDatagram(sink.Fd(), got));
        QCOMPARE(got, QByteArray("\x01mine"));
    }

    // A receiver started again on the same path gets the next piece.
    void receiverStartedAgain() {
        TRuntimeDir rt;
        QByteArray got;
        {
            TTraceReceiver first;
            std::string err;
            QVERIFY2(first.Bind(rt.socketPath(), err), err.c_str());
            SendTraceCopyData(nullptr, "1", kTraceSent);
            QVERIFY(ReceiveDatagram(first.Fd(), got));
        }
        TTraceReceiver second;
        std::string err;
        QVERIFY2(second.Bind(rt.socketPath(), err), err.c_str());
        SendTraceCopyData(nullptr, "2", kTraceSent);
        QVERIFY(ReceiveDatagram(second.Fd(), got, 2000));
        QCOMPARE(got, QByteArray("\x01"
                                 "2"));
    }

    // A receiver that stops reading must never hold up the bus: pieces beyond
    // its queue are dropped, those that got in arrive whole and in order.
    void fullQueueDropsWithoutWaiting() {
        TRuntimeDir rt;
        TTraceReceiver sink;
        std::string err;
        QVERIFY2(sink.Bind(rt.socketPath(), err), err.c_str());
        const int pieces = 5000;
        // Nobody reads during this loop, and sender and reader are the same thread, so a send that
        // waited for room would hang the test here. Each number is padded to six digits: 42
        // becomes "000042", seven bytes with the direction.
        for (int i = 0; i < pieces; ++i)
            SendTraceCopyData(nullptr, QByteArray::number(i).rightJustified(6, '0'), 1);
        QByteArray got;
        int received = 0;
        int last = -1;
        while (ReceiveDatagram(sink.Fd(), got, 0)) {
            QCOMPARE(got.size(), 7);
            const int n = got.mid(1).toInt();
            // Numbers may be missing where pieces were dropped, so each must only be larger than
            // the one before, not its direct successor.
            QVERIFY(n > last);
            last = n;
            ++received;
        }
        QVERIFY(received > 0);
        // Fewer than were sent proves that the queue did overflow; otherwise the test would have
        // shown nothing about dropping.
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
        // Two full chunks and a rest of 100 bytes must give three datagrams, each with its own
        // direction byte.
        QByteArray data(kTraceMaxChunk * 2 + 100, '\0');
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 7);
        SendTraceCopyData(nullptr, data, 2);
        QByteArray joined, got;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(ReceiveDatagram(sink.Fd(), got));
            QCOMPARE(got.at(0), '\x02');
            // The direction byte is not counted in the chunk size, so a full datagram is one byte
            // longer than kTraceMaxChunk.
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
        // A failed check returns from the test at once. Destroying a thread that was not joined
        // would end the program, so this object joins them on every way out; being declared after
        // the pool, it is destroyed before it.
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
        // The counter must be read before the queue is looked at. Once all threads are done
        // nothing more can be sent, so an empty queue seen after that is final; the other way
        // round, a last piece could slip in between.
        while (done.load() < threads || !NothingWaiting(sink.Fd())) {
            if (!ReceiveDatagram(sink.Fd(), got, 50)) continue;
            QVERIFY(got.size() >= 11);
            // The length tells which thread sent the piece: 13 bytes give t = 2, so the data must
            // be twelve letters 'c'. A mix of two pieces would fail the comparison.
            const int t = got.size() - 11;
            QCOMPARE(got, QByteArray(1, '\x01') + QByteArray(10 + t, static_cast<char>('a' + t)));
            ++received;
        }
        // The exact number is left open, since pieces may be dropped when the queue is full.
        QVERIFY(received > 0);
    }
};

// A core application without a GUI is enough, so the tests run without a display. The include
// below brings in the meta-object code, which a Q_OBJECT class defined in a .cpp file needs.
QTEST_GUILESS_MAIN(TstTraceSwitch)
#include "tst_trace_switch.moc"

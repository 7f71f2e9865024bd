/*
 * Tests the trace receiver at two levels: FormatTraceLine and TTraceReceiver called directly, and
 * the vkrtrace program run as a child process. Pieces go out through SendTraceCopyData, which puts
 * a direction byte before the data, and are read back from the receiver's descriptor or from the
 * child's standard output. Before a test signals the child it waits for a sign that the child is
 * up, such as the socket file or a first line of output. Then it checks the exit code and, where
 * the test is about the file, that the socket is gone.
 */
#include "support/tTraceSink.h"
#include "uVersion.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vkr;
using namespace vkrtest;

namespace {

// lstat() does not follow symbolic links, so a link to a socket gives false, as does a path with
// no file.
bool IsSocketFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// True for a file of any kind, even a symbolic link whose target is gone.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// bind() creates the socket file and close() leaves it in place, so what remains is a file that
// nobody receives on, as after a receiver that was killed.
bool MakeStaleSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address starts zeroed and at most size - 1 bytes are copied, so the path stays
    // zero-terminated.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// vkrtrace run with the test's runtime folder; stopped by its own pid.
class TVkrtraceProcess {
public:
    // An empty runtimeDir or traceSocket removes the variable, so the child does not inherit a
    // value from the environment the tests run in. With outputFile or outputFd the child's output
    // goes there and proc has none to read.
    explicit TVkrtraceProcess(const QString& runtimeDir, const QStringList& args = {},
                              const QString& traceSocket = QString(), const QString& outputFile = QString(),
                              int outputFd = -1) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (runtimeDir.isEmpty())
            env.remove("XDG_RUNTIME_DIR");
        else
            env.insert("XDG_RUNTIME_DIR", runtimeDir);
        if (traceSocket.isEmpty())
            env.remove("VKRSCANER_TRACE_SOCKET");
        else
            env.insert("VKRSCANER_TRACE_SOCKET", traceSocket);
        proc.setProcessEnvironment(env);
        if (!outputFile.isEmpty()) proc.setStandardOutputFile(outputFile, QIODevice::Append);
        // Runs in the child before vkrtrace is loaded. The copy that dup2() makes does not carry
        // the close-on-exec flag, so standard output stays open even if outputFd was opened with
        // O_CLOEXEC.
        if (outputFd >= 0) proc.setChildProcessModifier([outputFd] { ::dup2(outputFd, STDOUT_FILENO); });
        proc.start(QStringLiteral(VKRTRACE_BIN), args);
    }
    // A failed check returns from the test at once, so the child may still be running here.
    // SIGKILL cannot be handled or ignored, and the wait collects the child before proc is
    // destroyed.
    ~TVkrtraceProcess() {
        if (proc.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(proc.processId()), SIGKILL);
            proc.waitForFinished(30000);
        }
    }
    // processId() is 0 when no child runs, and kill() with pid 0 would signal the test's own
    // process group, hence the check first.
    bool signal(int sig) {
        return proc.processId() > 0 && ::kill(static_cast<pid_t>(proc.processId()), sig) == 0;
    }
    QProcess proc;
};

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows for the slot
// of the same name without that ending.
class TstVkrtrace : public QObject {
    Q_OBJECT
private slots:
    void format_data() {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("ms");
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("originalSize");
        QTest::addColumn<QByteArray>("line");
        // The literal is split after \x01 because "A" is a hex digit and would otherwise become
        // part of the escape.
        QTest::newRow("sent") << 12 << 789
                              << QByteArray("\x01"
                                            "AT\r")
                              << 0 << QByteArray("12:34:56.789 -> 41 54 0D  |AT.|");
        QTest::newRow("received") << 12 << 789 << QByteArray("\x02OK") << 0
                                  << QByteArray("12:34:56.789 <- 4F 4B  |OK|");
        // The size is given because the data holds a zero byte. Bytes 20 to 7E are shown as
        // themselves and the others as dots, so the seven data bytes give ".. ~...".
        QTest::newRow("byte classes") << 12 << 789 << QByteArray("\x02\x00\x1F\x20\x7E\x7F\x80\xFF", 8) << 0
                                      << QByteArray("12:34:56.789 <- 00 1F 20 7E 7F 80 FF  |.. ~...|");
        QTest::newRow("zero padding")
            << 1 << 4 << QByteArray("\x01Z") << 0 << QByteArray("01:34:56.004 -> 5A  |Z|");
        QTest::newRow("unknown direction")
            << 12 << 789 << QByteArray("\xA7Z") << 0 << QByteArray("12:34:56.789 ?A7 5A  |Z|");
        // The size 2 is needed here: without it the literal would end at its leading zero byte.
        QTest::newRow("direction 0") << 12 << 789 << QByteArray("\x00Z", 2) << 0
                                     << QByteArray("12:34:56.789 ?00 5A  |Z|");
        // A direction byte with no data still gives a line, with both the hex and the text part
        // empty.
        QTest::newRow("direction only")
            << 12 << 789 << QByteArray("\x01") << 0 << QByteArray("12:34:56.789 ->  ||");
        // Without even a direction byte the result is an empty string, not a line with just the
        // time.
        QTest::newRow("empty datagram") << 12 << 789 << QByteArray() << 0 << QByteArray();
        // The original size counts the direction byte: 10 minus 1 gives the "9 bytes sent" of the
        // note, while two data bytes arrived.
        QTest::newRow("cut datagram") << 12 << 789
                                      << QByteArray("\x01"
                                                    "AB")
                                      << 10 << QByteArray("12:34:56.789 -> 41 42  |AB| (cut, 9 bytes sent)");
        // The datagram is 3 bytes long with its direction, equal to the original size, so nothing
        // was cut and no note follows. The size 0 of the other rows gives no note either.
        QTest::newRow("original not larger") << 12 << 789
                                             << QByteArray("\x01"
                                                           "AB")
                                             << 3 << QByteArray("12:34:56.789 -> 41 42  |AB|");
    }
    void format() {
        QFETCH(int, hour);
        QFETCH(int, ms);
        QFETCH(QByteArray, datagram);
        QFETCH(int, originalSize);
        QFETCH(QByteArray, line);
        const TTraceClock t{hour, 34, 56, ms};
        // The view gets its size explicitly, so zero bytes inside the datagram reach the
        // formatter.
        const std::string got =
            FormatTraceLine(t, std::string_view(datagram.constData(), static_cast<size_t>(datagram.size())),
                            static_cast<size_t>(originalSize));
        QCOMPARE(QByteArray::fromStdString(got), line);
    }

    // Covers a receiver's whole life: Bind creates the file with mode 0600, a piece arrives with
    // its direction byte in front, and Close removes the file.
    void bindCreatesOwnerOnlySocket() {
        TRuntimeDir rt;
        TTraceReceiver r;
        std::string err;
        QVERIFY2(r.Bind(rt.socketPath(), err), err.c_str());
        struct stat st {};
        QCOMPARE(::lstat(rt.socketPath().c_str(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_mode & 0777, 0600u);
        // The sender is given no path. That the piece arrives shows it finds the socket at
        // rt.socketPath() by itself.
        SendTraceCopyData(nullptr, "x", 1);
        QByteArray got;
        QVERIFY(ReceiveDatagram(r.Fd(), got));
        QCOMPARE(got, QByteArray("\x01x"));
        r.Close();
        QVERIFY(!Exists(rt.socketPath()));
    }

    // A leftover file would make a plain bind() fail with "address in use", so Bind has to tell a
    // dead socket from a live one and replace the dead one.
    void bindReplacesStaleSocket() {
        TRuntimeDir rt;
        QVERIFY(MakeStaleSocket(rt.socketPath()));
        QVERIFY(IsSocketFile(rt.socketPath()));
        TTraceReceiver r;
        std::string err;
        QVERIFY2(r.Bind(rt.socketPath(), err), err.c_str());
        SendTraceCopyData(nullptr, "y", 2);
        QByteArray got;
        QVERIFY(ReceiveDatagram(r.Fd(), got));
        QCOMPARE(got, QByteArray("\x02y"));
    }

    void bindRefusesLiveSocket() {
        TRuntimeDir rt;
        TTraceReceiver first, second;
        std::string err;
        QVERIFY2(first.Bind(rt.socketPath(), err), err.c_str());
        QVERIFY(!second.Bind(rt.socketPath(), err));
        QVERIFY2(QByteArray::fromStdString(err).contains("another receiver"), err.c_str());
        // A refused Bind leaves the receiver without a descriptor.
        QCOMPARE(second.Fd(), -1);
        second.Close(); // owns nothing: must not remove the first one's file
        SendTraceCopyData(nullptr, "z", 1);
        QByteArray got;
        QVERIFY(ReceiveDatagram(first.Fd(), got));
        QCOMPARE(got, QByteArray("\x01z"));
    }

    // A file that is not a socket may be somebody's data: Bind must fail and leave its content as
    // it was, which the second open checks.
    void bindRefusesNonSocket() {
        TRuntimeDir rt;
        QFile f(QString::fromStdString(rt.socketPath()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("data");
        f.close();
        TTraceReceiver r;
        std::string err;
        QVERIFY(!r.Bind(rt.socketPath(), err));
        QVERIFY2(QByteArray::fromStdString(err).contains("not a socket"), err.c_str());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("data"));
    }

    void closeLeavesASuccessorsSocket() {
        TRuntimeDir rt;
        TTraceReceiver old, successor;
        std::string err;
        QVERIFY2(old.Bind(rt.socketPath(), err), err.c_str());
        // Removes the name while the old receiver still holds its socket open, so the successor
        // finds the path free and creates a new file there.
        QCOMPARE(::unlink(rt.socketPath().c_str()), 0);
        QVERIFY2(successor.Bind(rt.socketPath(), err), err.c_str());
        // The path now belongs to the successor. Close has to notice that the file is no longer
        // its own; removing it by name alone would cut the successor off from its senders.
        old.Close();
        QVERIFY(IsSocketFile(rt.socketPath()));
        SendTraceCopyData(nullptr, "s", 1);
        QByteArray got;
        QVERIFY(ReceiveDatagram(successor.Fd(), got));
    }

    void processPrintsAndStops_data() {
        QTest::addColumn<int>("sig");
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void processPrintsAndStops() {
        QFETCH(int, sig);
        TRuntimeDir rt;
        TVkrtraceProcess p(rt.path());
        QVERIFY2(p.proc.waitForStarted(30000), qPrintable(p.proc.errorString()));
        // The wait also ends when the child has ended, so a failed start shows at once, with its
        // error output, instead of after 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(IsSocketFile(rt.socketPath()) || p.proc.state() == QProcess::NotRunning,
                                 30000);
        QVERIFY2(IsSocketFile(rt.socketPath()), p.proc.readAllStandardError().constData());
        struct stat st {};
        QCOMPARE(::lstat(rt.socketPath().c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);

        SendTraceCopyData(nullptr, "ABC", 1);
        // The size keeps the zero byte, which would otherwise end the literal.
        SendTraceCopyData(nullptr, TBytes("\x06\x00", 2), 2);
        QByteArray out;
        // Output can come in pieces, so each poll adds what is new to out until two lines are
        // complete.
        QTRY_VERIFY_WITH_TIMEOUT((out += p.proc.readAllStandardOutput()).count('\n') >= 2, 30000);
        const QList<QByteArray> lines = out.split('\n');
        // The child prints the real time, so the pattern fixes just its shape; the rest of the
        // line is compared exactly.
        QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d -> 41 42 43  \\|ABC\\|$")
                     .match(QString::fromLatin1(lines[0]))
                     .hasMatch(),
                 lines[0].constData());
        QVERIFY2(lines[1].endsWith(" <- 06 00  |..|"), lines[1].constData());

        QVERIFY(p.signal(sig));
        QVERIFY(p.proc.waitForFinished(30000));
        // A process killed by the signal itself would be reported as CrashExit. NormalExit with
        // code 0 shows that vkrtrace handled the signal and ended by its own path, which also
        // removed the socket file.
        QCOMPARE(p.proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.proc.exitCode(), 0);
        QVERIFY(!Exists(rt.socketPath()));
    }

    void processReplacesStaleSocket() {
        TRuntimeDir rt;
        QVERIFY(MakeStaleSocket(rt.socketPath()));
        TVkrtraceProcess p(rt.path());
        QVERIFY(p.proc.waitForStarted(30000));
        // Once it listens, a piece sent now is printed.
        QByteArray out;
        // The stale file exists from the start, so its presence says nothing about the child being
        // ready. The comma expression therefore sends a new "S" at each poll, and a piece sent too
        // early may be lost.
        QTRY_VERIFY_WITH_TIMEOUT((SendTraceCopyData(nullptr, "S", 1),
                                  (out += p.proc.readAllStandardOutput()).contains("-> 53  |S|")) ||
                                     p.proc.state() == QProcess::NotRunning,
                                 30000);
        QVERIFY2(out.contains("-> 53  |S|"), p.proc.readAllStandardError().constData());
        QVERIFY(p.signal(SIGINT));
        QVERIFY(p.proc.waitForFinished(30000));
        QCOMPARE(p.proc.exitCode(), 0);
        QVERIFY(!Exists(rt.socketPath()));
    }

    // The live receiver belongs to the test's own process. The child must give up with status 1
    // and leave that receiver's socket working, as the last piece proves.
    void processRefusesLiveSocket() {
        TRuntimeDir rt;
        TTraceReceiver live;
        std::string err;
        QVERIFY2(live.Bind(rt.socketPath(), err), err.c_str());
        TVkrtraceProcess p(rt.path());
        QVERIFY(p.proc.waitForFinished(30000));
        QCOMPARE(p.proc.exitCode(), 1);
        QVERIFY(p.proc.readAllStandardError().contains("another receiver"));
        SendTraceCopyData(nullptr, "L", 1);
        QByteArray got;
        QVERIFY(ReceiveDatagram(live.Fd(), got));
        QCOMPARE(got, QByteArray("\x01L"));
    }

    // VKRSCANER_TRACE_SOCKET names the socket for vkrtrace and the scanner alike.
    void processTakesTheTraceSocketVariable() {
        TRuntimeDir rt;
        QTemporaryDir other;
        const QString path = other.path() + "/chosen.sock";
        TVkrtraceProcess p(rt.path(), {}, path);
        QVERIFY(p.proc.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(IsSocketFile(path.toStdString()) || p.proc.state() == QProcess::NotRunning,
                                 30000);
        // The variable wins over the runtime folder, so nothing may appear at the default path.
        QVERIFY(!Exists(rt.socketPath()));
        // The constructor set the variable for the child alone. The sender runs in this process
        // and needs it too; it is removed right after the send so that later tests use the default
        // path again.
        qputenv("VKRSCANER_TRACE_SOCKET", path.toLocal8Bit());
        SendTraceCopyData(nullptr, "AT\r", kTraceSent);
        qunsetenv("VKRSCANER_TRACE_SOCKET");
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += p.proc.readAllStandardOutput()).contains("-> 41 54 0D  |AT.|"),
                                 30000);
        QVERIFY(p.signal(SIGINT));
        QVERIFY(p.proc.waitForFinished(30000));
        QCOMPARE(p.proc.exitCode(), 0);
    }

    void processWithPathTooLong() {
        // The path has 201 characters, more than the 108 bytes that sun_path holds on Linux. It
        // must be refused, not shortened to another file's name.
        TVkrtraceProcess p(QString(), {}, "/" + QString(200, 'x'));
        QVERIFY(p.proc.waitForFinished(30000));
        QCOMPARE(p.proc.exitCode(), 1);
        QVERIFY(p.proc.readAllStandardError().contains("does not fit a socket address"));
    }

    void processWithSocketOption() {
        TRuntimeDir rt;
        const QString path = rt.path() + "/other.sock";
        // Neither environment variable is set here, so the option alone must be enough to place
        // the socket.
        TVkrtraceProcess p(QString(), {"--socket", path});
        QVERIFY(p.proc.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(IsSocketFile(path.toStdString()) || p.proc.state() == QProcess::NotRunning,
                                 30000);
        QVERIFY(IsSocketFile(path.toStdString()));
        QVERIFY(p.signal(SIGINT));
        QVERIFY(p.proc.waitForFinished(30000));
        QCOMPARE(p.proc.exitCode(), 0);
        QVERIFY(!Exists(path.toStdString()));
    }

    // Output that cannot be written ends vkrtrace with status 1 and the reason, as vkrscan.
    void unwritableOutput_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("pipe"); // a pipe nobody reads, else /dev/full
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("trace, full disk") << QStringList{} << false << QByteArray("No space left on device");
        QTest::newRow("trace, closed pipe") << QStringList{} << true << QByteArray("Broken pipe");
        QTest::newRow("help, full disk")
            << QStringList{"--help"} << false << QByteArray("No space left on device");
        QTest::newRow("version, full disk")
            << QStringList{"--version"} << false << QByteArray("No space left on device");
    }
    // A pipe or /dev/full stands in for output that fails. /dev/full accepts being opened but
    // fails writes with "No space left on device".
    void unwritableOutput() {
        QFETCH(QStringList, args);
        QFETCH(bool, pipe);
        QFETCH(QByteArray, reason);
        TRuntimeDir rt;
        int readEnd = -1, writeEnd = -1;
        if (pipe) {
            int fds[2];
            // With O_CLOEXEC the child does not keep the read end once vkrtrace is loaded. If it
            // did, the pipe would still have a reader and the write would not fail.
            QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
            readEnd = fds[0];
            writeEnd = fds[1];
        }
        // The child is started inside this constructor and has its own copies of the descriptors
        // by then, so the test may close its pair right after.
        TVkrtraceProcess p(rt.path(), args, QString(), pipe ? QString() : QStringLiteral("/dev/full"),
                           writeEnd);
        if (pipe) {
            ::close(writeEnd);
            ::close(readEnd); // nobody reads
        }
        QVERIFY2(p.proc.waitForStarted(30000), qPrintable(p.proc.errorString()));
        // When tracing, vkrtrace writes to standard output once a piece arrives, so one has to be
        // sent. With --help or --version it writes and ends by itself.
        if (args.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(IsSocketFile(rt.socketPath()) || p.proc.state() == QProcess::NotRunning,
                                     30000);
            QVERIFY2(IsSocketFile(rt.socketPath()), p.proc.readAllStandardError().constData());
            SendTraceCopyData(nullptr, "ABC", 1);
        }
        QVERIFY(p.proc.waitForFinished(30000));
        // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process.
        // NormalExit shows that the error was reported instead.
        QCOMPARE(p.proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.proc.exitCode(), 1);
        const QByteArray err = p.proc.readAllStandardError();
        QVERIFY2(err.contains("vkrtrace: cannot write the output: " + reason), err.constData());
    }

    // The socket's path, the user's or the environment's, reaches the terminal with its control
    // characters shown.
    void messagesShowControlCharacters() {
        TRuntimeDir rt;
        // ESC ]0; up to BEL is the sequence that sets a terminal's title. Printed raw it would act
        // on the terminal, so the message must show the two control bytes as the text \x1B and
        // \x07.
        const QString path = rt.path() + "/\x1B]0;owned\x07.sock";
        TVkrtraceProcess p(QString(), {"--socket", path});
        QVERIFY(p.proc.waitForStarted(30000));
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += p.proc.readAllStandardError()).contains('\n'), 30000);
        QCOMPARE(err, "vkrtrace: receiving on " + rt.path().toLocal8Bit() +
                          "/\\x1B]0;owned\\x07.sock (Ctrl+C to stop)\n");
        QVERIFY(p.signal(SIGINT));
        QVERIFY(p.proc.waitForFinished(30000));
        QCOMPARE(p.proc.exitCode(), 0);
    }

    // --version and --help answer without a runtime folder and bind nothing.
    void versionAndHelp_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("start");
        QTest::newRow("version") << "--version"
                                 << "vkrtrace " VKR_VERSION "\n";
        QTest::newRow("help") << "--help"
                              << "usage: vkrtrace [--socket PATH]\n";
    }
    void versionAndHelp() {
        QFETCH(QString, option);
        QFETCH(QString, start);
        TVkrtraceProcess p{QString(), {option}};
        QVERIFY(p.proc.waitForFinished(30000));
        QCOMPARE(p.proc.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(p.proc.readAllStandardOutput());
        QVERIFY2(out.startsWith(start), qPrintable(out));
        // The version output is compared whole, while for the help text its first line is enough.
        if (option == "--version") QCOMPARE(out, start);
        QCOMPARE(p.proc.readAllStandardError(), QByteArray());
    }
};

// A QCoreApplication is enough for QProcess and the timed waits, so the tests run without a
// display.
QTEST_GUILESS_MAIN(TstVkrtrace)
#include "tst_vkrtrace.moc"

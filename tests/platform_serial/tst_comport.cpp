// The termios serial-port component against pseudo-terminals the test makes.
// No real /dev/ttyS* is ever opened: every COM number used here is mapped through
// VKRSCANER_COM<n> to a pair created by the test.

#include "platform/uComPort.h"
#include "platform/uComPortTermios2.h"
#include "support/tPty.h"
#include "support/tTestHelpers.h"
#include "support/tToolProcess.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <cstdio>
#include <grp.h>
#include <sys/file.h>
#include <thread>

using namespace vkr;
using vkrtest::TPty;

namespace {

using vkrtest::ErrorOf;

// The helper mode of this program (started as "tst_comport --hold-com N"): opens COM N,
// says "held" or "refused: <reason>", and keeps the port until it is stopped.
int HoldComPort(int number) {
    // Returns only when the open is refused, with 1 as the exit code that secondProcessIsRefused
    // checks. After a successful open the port stays held until the process is ended from outside.
    TComPort port;
    port.SetComNumber(uint16_t(number));
    try {
        port.Open();
    } catch (const Exception& e) {
        std::printf("refused: %s\n", e.what());
        std::fflush(stdout);
        return 1;
    }
    std::printf("held\n");
    // The parent waits for this line through redirected output, which is buffered. Without the
    // flush the text would stay in the buffer, because the loop below never ends normally.
    std::fflush(stdout);
    // pause() returns after a handled signal, so it is repeated to keep the port held.
    for (;;)
        pause();
}

// Builds the exact refusal text for a port held by process pid. The program name is fixed because
// the holder is this test program in both cases, either the running test or its own helper copy.
QString BusyText(int number, const QByteArray& path, qint64 pid) {
    return QStringLiteral("COM%1 (%2) is busy: held by process %3 (tst_comport)")
        .arg(number)
        .arg(QString::fromLocal8Bit(path))
        .arg(pid);
}

// A port on a fresh pair, mapped as COM n.
struct TPortOnPty {
    // The pair is declared before the port, so destruction runs the other way round and the port
    // is gone before the terminal under it is.
    TPty pty;
    TComPort port;
    // The mapping comes first, so the number already leads to the pair when the caller opens the
    // port. The port is left closed, which lets a test store settings or attach signal spies
    // before Open.
    explicit TPortOnPty(int n) {
        pty.MapAs(n);
        port.SetComNumber(uint16_t(n));
    }
};

} // namespace

// Qt Test runs the private slots in order, and a slot with a matching _data slot once per row. The
// tests that create pairs use different COM numbers, so the mapping of one does not redirect
// another. ErrorOf turns the exception of a call into its message, which lets the tests compare
// complete error texts.
class TstComPort : public QObject {
    Q_OBJECT
private slots:
    // The fixed mapping has three blocks of 32 numbers, each counting its devices from 0. COM64
    // lies in the second block, which starts at 33, so its device index is 64 - 33 = 31. The rows
    // take both ends of each block and the first number past the last one. The expected names hold
    // only while no environment variable overrides these numbers.
    void deviceMapping_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("device");
        QTest::newRow("0 is no port") << 0 << QString();
        QTest::newRow("COM1") << 1 << "/dev/ttyS0";
        QTest::newRow("COM32") << 32 << "/dev/ttyS31";
        QTest::newRow("COM33") << 33 << "/dev/ttyUSB0";
        QTest::newRow("COM64") << 64 << "/dev/ttyUSB31";
        QTest::newRow("COM65") << 65 << "/dev/ttyACM0";
        QTest::newRow("COM96") << 96 << "/dev/ttyACM31";
        QTest::newRow("COM97 unmapped") << 97 << QString();
        QTest::newRow("COM255 unmapped") << 255 << QString();
        QTest::newRow("above 255") << 256 << QString();
    }
    void deviceMapping() {
        QFETCH(int, number);
        QFETCH(QString, device);
        QCOMPARE(ComPortDevice(number), device);
    }

    void environmentComesFirst() {
        // A variable wins over the fixed block for COM3 and also gives a device to COM200, which
        // has no fixed one. The paths need not exist, since the lookup only returns the name.
        qputenv("VKRSCANER_COM3", "/tmp/some-link");
        qputenv("VKRSCANER_COM200", "/dev/serial/by-id/x");
        qputenv("VKRSCANER_COM4", "");
        QCOMPARE(ComPortDevice(3), QStringLiteral("/tmp/some-link"));
        QCOMPARE(ComPortDevice(200), QStringLiteral("/dev/serial/by-id/x"));
        QCOMPARE(ComPortDevice(4), QStringLiteral("/dev/ttyS3")); // empty: the fixed block
        qunsetenv("VKRSCANER_COM3");
        qunsetenv("VKRSCANER_COM200");
        qunsetenv("VKRSCANER_COM4");
        // Once the variable is removed the fixed name is back, so the environment is read on each
        // lookup and not remembered from the first.
        QCOMPARE(ComPortDevice(3), QStringLiteral("/dev/ttyS2"));
    }

    void listShowsExistingMappedPorts() {
        TPty pty;
        QVERIFY(pty.ok());
        pty.MapAs(150);
        // COM151 is mapped but its device does not exist, so the list has to leave it out.
        qputenv("VKRSCANER_COM151", "/nonexistent/tty");
        const QList<TComPortInfo> list = ListComPorts();
        // Both variables are removed before the checks, because a failing QVERIFY returns at once
        // and would leave them set for later tests.
        qunsetenv("VKRSCANER_COM150");
        qunsetenv("VKRSCANER_COM151");
        bool found = false;
        // Starting at 0 also requires the first listed number to be at least 1. The machine may
        // have ports of its own, so the loop checks the order of whatever is listed and looks for
        // COM150 among them.
        int last = 0;
        for (const TComPortInfo& i : list) {
            QVERIFY(i.number > last); // ascending, each once
            last = i.number;
            QVERIFY(i.number != 151);
            if (i.number == 150) {
                found = true;
                QCOMPARE(i.device, QString::fromLatin1(pty.path));
            }
        }
        QVERIFY(found);
    }

    void lineFormats_data() {
        QTest::addColumn<int>("dataBits");
        // This column holds a code, not a count: 0 is one stop bit, 1 is one and a half, 2 is two.
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<QString>("error");
        QTest::newRow("8N1") << 8 << 0 << QString();
        QTest::newRow("7 data, 2 stop") << 7 << 2 << QString();
        QTest::newRow("5 data, 1.5 stop") << 5 << 1 << QString();
        QTest::newRow("4 data bits")
            << 4 << 0 << "4 data bits are not supported: a serial line here has 5 to 8 data bits";
        QTest::newRow("9 data bits")
            << 9 << 0 << "9 data bits are not supported: a serial line here has 5 to 8 data bits";
        QTest::newRow("1.5 stop with 8 data") << 8 << 1 << "1.5 stop bits are possible only with 5 data bits";
        QTest::newRow("1.5 stop with 6 data") << 6 << 1 << "1.5 stop bits are possible only with 5 data bits";
        // With 5 data bits the long stop is 1.5 bits, so code 2 is refused here while code 1
        // passes; with 6 to 8 data bits it is the reverse.
        QTest::newRow("2 stop with 5 data") << 5 << 2 << "2 stop bits are not possible with 5 data bits";
    }
    void lineFormats() {
        QFETCH(int, dataBits);
        QFETCH(int, stopBits);
        QFETCH(QString, error);
        TComLineSettings s;
        s.dataBits = uint8_t(dataBits);
        s.stopBits = uint8_t(stopBits);
        // An empty string means that the format is accepted.
        QCOMPARE(CheckLineFormat(s), error);
    }

    // Values no device can take are refused where they are set; nothing changes.
    void settersRefuseImpossibleValues() {
        TComPort port;
        QCOMPARE(ErrorOf([&] { port.SetDataBits(4); }),
                 QStringLiteral("4 data bits are not supported: a serial line here has 5 to 8 data bits"));
        QCOMPARE(ErrorOf([&] { port.SetBaudRate(0); }), QStringLiteral("Baud rate 0 is not valid"));
        // The highest stop bit code is 2 and the highest parity code used here is 4, so 3 and 5
        // are the first values out of range.
        QCOMPARE(ErrorOf([&] { port.SetStopBits(3); }), QStringLiteral("Range check error"));
        QCOMPARE(ErrorOf([&] { port.SetParity(5); }), QStringLiteral("Range check error"));
        // Comparing with a default-constructed value shows that none of the four refused calls
        // left a partial change behind.
        QCOMPARE(port.LineSettings(), TComLineSettings());
    }

    void closedPortStoresEverything() {
        TComPort port;
        port.SetBaudRate(123457);
        // A closed port checks each value by itself and leaves the combination to Open, as
        // openReportsImpossibleStoredFormat shows. 5 data bits with stop code 1 happens to be a
        // valid pair.
        port.SetDataBits(5);
        port.SetStopBits(1);
        port.SetParity(3);
        port.SetFlowControl(TFlowControl::RtsCts);
        port.SetDTR(false);
        port.SetRTS(false);
        port.SetInBufSize(777);
        port.SetOutBufSize(888);
        QCOMPARE(port.BaudRate(), 123457u);
        QCOMPARE(port.DataBits(), uint8_t(5));
        QCOMPARE(port.StopBits(), uint8_t(1));
        QCOMPARE(port.Parity(), uint8_t(3));
        QCOMPARE(port.FlowControl(), TFlowControl::RtsCts);
        QVERIFY(!port.DTR());
        QVERIFY(!port.RTS());
        QCOMPARE(port.InBufSize(), 777);
        QCOMPARE(port.OutBufSize(), 888);
        // Without an open device the state queries and reads give false, zero or empty results and
        // do not throw. Only Write raises an error, and as no number was set it names the port
        // "COM unknown".
        QVERIFY(!port.CTS() && !port.DSR() && !port.RING() && !port.RLSD());
        QCOMPARE(port.InputCount(), 0);
        QVERIFY(port.ReadAll().isEmpty());
        QVERIFY(ErrorOf([&] { port.Write("x"); }).startsWith("Write error: COM unknown is not open"));
    }

    void openFailures_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QByteArray>("device");
        QTest::addColumn<QString>("error");
        QTest::newRow("no number") << 0 << QByteArray() << "No COM port number is selected";
        // The device column is empty here, so no variable is set and the lookup finds nothing for
        // 300.
        QTest::newRow("unmapped") << 300 << QByteArray() << "COM300 is not mapped to a device";
        QTest::newRow("missing device")
            << 160 << QByteArray("/nonexistent/tty")
            << "Could not open COM160 (/nonexistent/tty): No such file or directory";
        // /dev/null exists and can be opened, so this row gets past the open and fails at the
        // first terminal request.
        QTest::newRow("not a tty")
            << 161 << QByteArray("/dev/null")
            << "COM161 (/dev/null) is not a serial port: Inappropriate ioctl for device";
    }
    void openFailures() {
        QFETCH(int, number);
        QFETCH(QByteArray, device);
        QFETCH(QString, error);
        if (!device.isEmpty()) qputenv("VKRSCANER_COM" + QByteArray::number(number), device);
        TComPort port;
        port.SetComNumber(uint16_t(number));
        // The spy is attached before the attempt, so a signal sent too early, before the failure
        // was noticed, would be counted.
        QSignalSpy opened(&port, &TComPort::PortOpened);
        QCOMPARE(ErrorOf([&] { port.Open(); }), error);
        // The reason is both thrown and kept in LastError, so the two have to agree word for word.
        QCOMPARE(port.LastError(), error);
        QVERIFY(!port.Active());
        QCOMPARE(opened.count(), 0);
        // Close returns true only when it really closed something; after a failed open there is
        // nothing to close.
        QVERIFY(!port.Close());
        if (!device.isEmpty()) qunsetenv("VKRSCANER_COM" + QByteArray::number(number));
    }

    void openAndCloseSignalOncePerChange() {
        TPortOnPty t(20);
        QSignalSpy opened(&t.port, &TComPort::PortOpened);
        QSignalSpy closed(&t.port, &TComPort::PortClosed);
        t.port.Open();
        QVERIFY(t.port.Active());
        QVERIFY(t.port.LastError().isEmpty());
        t.port.Open(); // already open: nothing happens
        // Two Open calls give one signal, and so do the two Close calls below. Only the real
        // reopening at the end brings the opened count to 2.
        QCOMPARE(opened.count(), 1);
        QVERIFY(t.port.Close());
        QVERIFY(!t.port.Active());
        QVERIFY(!t.port.Close());
        QCOMPARE(closed.count(), 1);
        t.port.Open(); // the pair can be opened again
        QVERIFY(t.port.Active());
        QCOMPARE(opened.count(), 2);
    }

    void secondPortObjectOnTheSameDeviceIsRefused() {
        TPortOnPty t(21);
        t.port.Open();
        TComPort other;
        other.SetComNumber(21);
        // The holder is another object in this same process, so the message names our own process
        // id. The check is therefore not limited to foreign processes.
        QCOMPARE(ErrorOf([&] { other.Open(); }), BusyText(21, t.pty.path, getpid()));
        // The refused attempt must not disturb the first port, for example by dropping its lock
        // while cleaning up.
        QVERIFY(t.port.Active());
        t.port.Close();
        other.Open(); // released by the close
        QVERIFY(other.Active());
    }

    // The open descriptor carries a whole-file lock, which keeps out root too; a close releases it.
    void openPortHoldsTheLock() {
        TPortOnPty t(39);
        t.port.Open();
        // A flock lock belongs to the open file description, not to the process, so two separate
        // opens of one terminal conflict even inside this program. LOCK_NB makes the call fail at
        // once instead of waiting for a lock that this same thread would have to release.
        QCOMPARE(flock(t.pty.slave, LOCK_EX | LOCK_NB), -1); // the pair's own descriptor is another opener
        QCOMPARE(errno, EWOULDBLOCK);
        t.port.Close();
        // Success shows that Close released the lock. It also leaves the lock with the test, which
        // sets up the refusal checked next.
        QCOMPARE(flock(t.pty.slave, LOCK_EX | LOCK_NB), 0);
        // Held by someone else, the port is busy even where TIOCEXCL would let it in.
        QCOMPARE(ErrorOf([&] { t.port.Open(); }), BusyText(39, t.pty.path, getpid()));
        QVERIFY(!t.port.Active());
        // The lock has to be given back before the last Open, which would otherwise be refused
        // like the one before.
        QCOMPARE(flock(t.pty.slave, LOCK_UN), 0);
        t.port.Open();
        QVERIFY(t.port.Active());
    }

    // Two copies of the program on one pseudo-terminal: the second is refused and names the first.
    void secondProcessIsRefused_data() {
        QTest::addColumn<bool>("helperFirst");
        QTest::newRow("another process holds the port") << true;
        QTest::newRow("this process holds the port") << false;
    }
    void secondProcessIsRefused() {
        QFETCH(bool, helperFirst);
        // The pair is mapped before the helper starts, because the helper is to find the same
        // device under COM40 through the environment it inherits.
        TPortOnPty t(40);
        vkrtest::TProcess helper;
        QString line;
        if (helperFirst) {
            // Starts this very executable again; main sees the option and runs HoldComPort instead
            // of the tests.
            QVERIFY(helper.Start(QCoreApplication::applicationFilePath(), {"--hold-com", "40"}));
            // Waiting for "held" makes the order certain: the helper owns the port before this
            // process tries it. On failure the helper's whole output is shown.
            QVERIFY2(helper.WaitLine(QRegularExpression("^(held)$"), line), helper.Output().constData());
            QCOMPARE(ErrorOf([&] { t.port.Open(); }), BusyText(40, t.pty.path, helper.Pid()));
            QVERIFY(!t.port.Active());
            helper.Stop();
            t.port.Open(); // the lock went with the process
            QVERIFY(t.port.Active());
        } else {
            t.port.Open();
            QVERIFY(helper.Start(QCoreApplication::applicationFilePath(), {"--hold-com", "40"}));
            // The part in parentheses is what ends up in line, so it can be compared with the busy
            // text without its prefix.
            QVERIFY2(helper.WaitLine(QRegularExpression("^refused: (.*)$"), line),
                     helper.Output().constData());
            QCOMPARE(line, BusyText(40, t.pty.path, getpid()));
            QVERIFY(helper.WaitFinished(10000));
            // HoldComPort returns 1 after a refusal, which tells a clean refusal from a crash.
            QCOMPARE(helper.ExitCode(), 1);
            QVERIFY(t.port.Active());
        }
    }

    // What a failed open says: the system's text, and the group to join for a 'dialout' node.
    void openFailureTexts_data() {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("err");
        QTest::addColumn<QString>("tail");
        QTest::newRow("dialout node, access denied")
            << "dialout" << EACCES
            << ": Permission denied; add the user to the group 'dialout' and log in again";
        // An empty owner leaves the new file with the group it was created with, so the hint about
        // joining a group must not appear.
        QTest::newRow("other group, access denied") << "" << EACCES << ": Permission denied";
        // The group is right but the error is not a matter of access, so joining the group would
        // not help and no hint is given.
        QTest::newRow("dialout node, no such device") << "dialout" << ENXIO << ": No such device or address";
        QTest::newRow("busy, nobody to name") << "" << EBUSY << " is busy";
    }
    void openFailureTexts() {
        QFETCH(QString, owner);
        QFETCH(int, err);
        QFETCH(QString, tail);
        QTemporaryDir dir;
        // An ordinary file stands in for the device node: the message is built from the path, its
        // group and an error number, and nothing has to be opened as a port.
        const QString node = dir.filePath("ttyUSB7");
        QFile f(node);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        if (!owner.isEmpty()) {
            // Passing -1 as the user id keeps the owner and changes only the group. Without
            // privileges a user can give a file only to a group of which they are a member, so the
            // row is skipped where the group is absent or out of reach.
            const group* g = getgrnam(owner.toLatin1().constData());
            if (!g || ::chown(QFile::encodeName(node).constData(), uid_t(-1), g->gr_gid) != 0)
                QSKIP("the node cannot be given the group 'dialout' here");
        } else if (const group* g = getgrgid(getegid()); g && QByteArray(g->gr_name) == "dialout") {
            QSKIP("this user's own group is 'dialout'");
        }
        const QString where = "COM39 (" + node + ")";
        // A busy port is worded as a state of the port, without "Could not open". For EBUSY the
        // result is "COM39 (path) is busy", for EACCES "Could not open COM39 (path): Permission
        // denied".
        const QString prefix = err == EBUSY ? where : "Could not open " + where;
        QCOMPARE(ComPortOpenFailure(where, node, err), prefix + tail);
    }

    // Format stored while closed that the line cannot carry: the open fails with the reason.
    void openReportsImpossibleStoredFormat() {
        TPortOnPty t(22);
        t.port.SetStopBits(1); // 1.5 with the 8 data bits
        QCOMPARE(ErrorOf([&] { t.port.Open(); }), "COM22 (" + QString::fromLocal8Bit(t.pty.path) +
                                                      "): 1.5 stop bits are possible only with 5 data bits");
        QVERIFY(!t.port.Active());
        // The same object opens once the format is valid, so the failed attempt left nothing
        // behind that blocks the port.
        t.port.SetStopBits(0);
        t.port.Open();
        QVERIFY(t.port.Active());
    }

    // Settings reach the open line at once (the test reads the shared tty's termios).
    void settingsApplyToTheOpenPort() {
        TPortOnPty t(23);
        t.port.Open();
        uint32_t speed = 0;
        // Both descriptors refer to one terminal and share its settings, so reading through the
        // pair's own descriptor shows what the port really set. 9600 is the default rate of a new
        // port.
        QCOMPARE(detail::GetTermiosSpeed(t.pty.slave, speed), 0);
        QCOMPARE(speed, 9600u);
        // This rate is none of the standard termios speeds, so it also checks that an arbitrary
        // number reaches the driver unrounded.
        t.port.SetBaudRate(123457);
        QCOMPARE(detail::GetTermiosSpeed(t.pty.slave, speed), 0);
        QCOMPARE(speed, 123457u);
        t.port.SetStopBits(2);
        termios tio{};
        tcgetattr(t.pty.slave, &tio);
        QVERIFY(tio.c_cflag & CSTOPB);
        // With echo left on, the terminal would send received bytes straight back to the far end.
        QVERIFY(!(tio.c_lflag & ECHO));
        QVERIFY(!(tio.c_cflag & CRTSCTS));
        t.port.SetFlowControl(TFlowControl::RtsCts);
        tcgetattr(t.pty.slave, &tio);
        QVERIFY(tio.c_cflag & CRTSCTS);
        t.port.Close();
        t.port.SetBaudRate(4800); // stored, then applied by the next open
        t.port.Open();
        QCOMPARE(detail::GetTermiosSpeed(t.pty.slave, speed), 0);
        QCOMPARE(speed, 4800u);
    }

    // A pseudo-terminal forces 8 data bits without parity: asking for more is an
    // error, the line keeps its format and the port stays open.
    void formatTheDriverRefuses_data() {
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("parity");
        QTest::addColumn<QString>("error");
        QTest::newRow("even parity") << 8 << 2 << "COM24 does not support even parity";
        QTest::newRow("mark parity") << 8 << 3 << "COM24 does not support mark parity";
        QTest::newRow("space parity") << 8 << 4 << "COM24 does not support space parity";
        QTest::newRow("7 data bits") << 7 << 0 << "COM24 does not support 7 data bits";
    }
    void formatTheDriverRefuses() {
        QFETCH(int, dataBits);
        QFETCH(int, parity);
        QFETCH(QString, error);
        TPortOnPty t(24);
        t.port.SetBaudRate(19200);
        t.port.Open();
        TComLineSettings s = t.port.LineSettings();
        s.dataBits = uint8_t(dataBits);
        s.parity = uint8_t(parity);
        // The rate is changed together with the refused format. A pseudo-terminal would accept
        // 38400 alone, so a port that undid only the format would be caught by the speed check
        // below.
        s.baudRate = 38400;
        QCOMPARE(ErrorOf([&] { t.port.SetLineSettings(s); }), error);
        QVERIFY(t.port.Active());
        // The first member is the baud rate and the others keep their defaults, which makes this
        // the state from before the refused call.
        QCOMPARE(t.port.LineSettings(), TComLineSettings{19200});
        uint32_t speed = 0;
        detail::GetTermiosSpeed(t.pty.slave, speed);
        QCOMPARE(speed, 19200u); // the previous format was put back whole
        t.port.Close();
        // A closed port has no driver to ask, so the format refused a moment ago is now accepted
        // and the error moves to Open.
        t.port.SetLineSettings(s); // closed: stored
        // Refused while it is opened, the reason names the device as well.
        QCOMPARE(ErrorOf([&] { t.port.Open(); }),
                 QString(error).replace("COM24", "COM24 (" + QString::fromLocal8Bit(t.pty.path) + ")"));
        QVERIFY(!t.port.Active());
    }

    void modemLinesOfAPseudoTerminalAreNotSupported() {
        TPortOnPty t(25);
        t.port.Open();
        // A pseudo-terminal has no modem control lines. The port still opens, and setting DTR or
        // RTS is no error: the requested value is stored and read back, while the four input lines
        // stay false.
        QVERIFY(!t.port.ModemLinesSupported());
        t.port.SetDTR(false);
        t.port.SetRTS(false);
        QVERIFY(!t.port.DTR());
        QVERIFY(!t.port.RTS());
        t.port.SetDTR(true);
        QVERIFY(t.port.DTR());
        QVERIFY(!t.port.CTS() && !t.port.DSR() && !t.port.RING() && !t.port.RLSD());
        QVERIFY(t.port.Active());
    }

    void bufferSizesChangeOnlyWhileClosed() {
        TPortOnPty t(26);
        t.port.Open();
        const QString err = QStringLiteral("The port must be closed to change its buffer size");
        QCOMPARE(ErrorOf([&] { t.port.SetInBufSize(100); }), err);
        QCOMPARE(ErrorOf([&] { t.port.SetOutBufSize(100); }), err);
        // 4096 is the default size, unchanged by the refused call. The size of 100 stored below is
        // returned as given, even though a small receive bound is raised when it is used.
        QCOMPARE(t.port.InBufSize(), 4096);
        t.port.Close();
        t.port.SetInBufSize(100);
        QCOMPARE(t.port.InBufSize(), 100);
    }

    void everyByteValueBothWays() {
        TPortOnPty t(27);
        t.port.Open();
        QByteArray all;
        // The range includes zero, carriage return, line feed and the control codes that a
        // terminal in its normal mode would translate, swallow or treat as signals or flow
        // control. It passes only if the line is fully raw in both directions.
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        t.port.Write(all);
        QCOMPARE(t.pty.ReadExactly(256), all);

        // Created before the far end writes, so the first data signal cannot be missed.
        QSignalSpy data(&t.port, &TComPort::DataReceived);
        QByteArray rev = all;
        std::reverse(rev.begin(), rev.end());
        t.pty.WriteAll(all + rev);
        QVERIFY(data.wait(10000));
        QByteArray got;
        // The macro evaluates its expression repeatedly, and each pass appends only what arrived
        // since the last one. Bytes may come in several pieces, so one read is not enough. The
        // test is for at least 512, and the comparison below then catches surplus bytes.
        QTRY_VERIFY_WITH_TIMEOUT((got += t.port.ReadAll()).size() >= 512, 10000);
        QCOMPARE(got, all + rev);
        QCOMPARE(t.port.InputCount(), 0);
    }

    void emptyWriteSendsNothing() {
        TPortOnPty t(28);
        t.port.Open();
        t.port.Write(QByteArray());
        t.port.Write("Z");
        QCOMPARE(t.pty.ReadExactly(1), QByteArray("Z"));
        // Z had to be the first byte, and nothing may follow it within 100 ms, so the empty write
        // left no trace before or after it.
        QVERIFY(t.pty.ReadFor(100).isEmpty());
    }

    void inputCountAndPurge() {
        TPortOnPty t(29);
        t.port.Open();
        t.pty.WriteAll("0123456789");
        // All ten bytes have to be in before the purge, since a late one would arrive after it and
        // spoil the zero count.
        QTRY_COMPARE_WITH_TIMEOUT(t.port.InputCount(), 10, 10000);
        t.port.PurgeInput();
        QCOMPARE(t.port.InputCount(), 0);
        QVERIFY(t.port.ReadAll().isEmpty());
        t.port.PurgeOutput(); // nothing waits; must not fail
        // Fresh data after the purge shows that the reader still runs and that none of the old
        // digits come back.
        t.pty.WriteAll("ab");
        QTRY_COMPARE_WITH_TIMEOUT(t.port.InputCount(), 2, 10000);
        QCOMPARE(t.port.ReadAll(), QByteArray("ab"));
    }

    // Data and line events arrive in the thread the port object belongs to, however
    // often the reader wakes; a pending data event is not repeated.
    void eventsArriveInTheOwnersThread() {
        TPortOnPty t(30);
        QThread* seen = nullptr;
        int calls = 0;
        connect(&t.port, &TComPort::DataReceived, this, [&] {
            seen = QThread::currentThread();
            ++calls;
        });
        t.port.Open();
        for (int i = 0; i < 50; ++i)
            t.pty.WriteAll("x");
        // The count is awaited without reading, so the bytes pile up while the data events are
        // delivered.
        QTRY_COMPARE_WITH_TIMEOUT(t.port.InputCount(), 50, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(calls > 0, 10000);
        QCOMPARE(seen, QThread::currentThread());
        // Signals may be merged but not multiplied: fifty single bytes give between 1 and 50
        // calls. Code that handles the signal therefore has to read everything waiting and not one
        // byte per call.
        QVERIFY(calls <= 50);
    }

    // The receive queue stops at its bound; the driver keeps the rest, nothing is lost.
    void boundedReceiveQueueLosesNothing() {
        TPortOnPty t(31);
        t.port.SetInBufSize(1); // at least 4096 are taken
        t.port.Open();
        QByteArray sent;
        // Neighbouring bytes differ by 7, so a lost, doubled or swapped byte shows in the
        // comparison. 10000 bytes are more than twice the 4096 the queue is raised to.
        for (int i = 0; i < 10000; ++i)
            sent.append(char(i * 7));
        // The far end writes from its own thread, because it may have to wait for room once the
        // queue and the driver are full, and only this thread makes room by reading.
        std::thread writer([&] { t.pty.WriteAll(sent); });
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += t.port.ReadAll()).size() >= sent.size(), 20000);
        writer.join();
        QCOMPARE(got, sent);
    }

    // A buffer far larger than the pair's queue goes out whole while the far end reads.
    void largeWriteGoesOutWhole() {
        TPortOnPty t(32);
        t.port.Open();
        QByteArray big(300000, Qt::Uninitialized);
        // The pattern repeats every 251 bytes, which divides no power of two. A lost block of 4096
        // bytes would shift the rest by 4096 % 251 = 80 and could not go unnoticed.
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i % 251);
        QByteArray got;
        // Write blocks until the far end takes the data, so the reading has to happen in parallel.
        // The result is looked at only after join, when the thread has finished with it.
        std::thread reader([&] { got = t.pty.ReadExactly(big.size(), 60000); });
        t.port.Write(big);
        reader.join();
        QCOMPARE(got.size(), big.size());
        QVERIFY(got == big);
    }

    void writeToAStalledLineEndsAtTheBound() {
        TPortOnPty t(33);
        t.port.Open();
        // The amount is far beyond what the pair can buffer, so the write is certain to stall. It
        // must end with a timeout error rather than hang, and the port stays open because a
        // stalled line is not a lost one.
        const QByteArray big(200000, 'w'); // the far end never reads
        const QString err = ErrorOf([&] { t.port.Write(big); });
        QVERIFY2(err.startsWith("Write timeout on COM33 ("), qPrintable(err));
        QVERIFY(t.port.Active());
    }

    void closeFromAnotherThreadEndsABlockedWrite() {
        TPortOnPty t(34);
        t.port.Open();
        std::atomic<bool> started{false};
        QString err;
        std::thread writer([&] {
            // The flag only shows that the thread is running. Whether Write has already filled the
            // pair is not visible from here, which is why a pause follows.
            started = true;
            err = ErrorOf([&] { t.port.Write(QByteArray(200000, 'c')); });
        });
        QTRY_VERIFY(started.load());
        QTest::qWait(100); // let the writer fill the pair and wait for room
        const uint32_t t0 = GetTickCount();
        QVERIFY(t.port.Close());
        writer.join();
        // A write left alone would end only after kWriteStallMs without progress, so finishing
        // sooner proves that Close woke it.
        QVERIFY(GetTickCount() - t0 < uint32_t(TComPort::kWriteStallMs));
        // Both texts are valid: the first when Close interrupts a waiting write, the second when
        // it came before the write had begun.
        QVERIFY2(err.startsWith("Write error: COM34 was closed (") ||
                     err.startsWith("Write error: COM34 is not open"),
                 qPrintable(err));
        QVERIFY(!t.port.Active());
    }

    // The far end goes away: the port says closed at once, the owner's thread
    // gets one PortClosed, nothing else fails.
    void farEndVanishing() {
        TPortOnPty t(35);
        QSignalSpy closed(&t.port, &TComPort::PortClosed);
        t.port.Open();
        t.pty.CloseMaster();
        // The loss is noticed in the background, so the state is polled. Active turns false first
        // and the signal follows through the owner's event loop, which is why it is awaited
        // separately below.
        QTRY_VERIFY_WITH_TIMEOUT(!t.port.Active(), 10000);
        QVERIFY(ErrorOf([&] { t.port.Write("x"); }).startsWith("Write error"));
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
        // The port is already closed, so an explicit Close reports false and must not send a
        // second PortClosed.
        QVERIFY(!t.port.Close());
        QCOMPARE(closed.count(), 1);
        QCOMPARE(t.port.InputCount(), 0);
        QVERIFY(t.port.ReadAll().isEmpty());
        QVERIFY(!ErrorOf([&] { t.port.Open(); }).isEmpty()); // the pair is gone
    }

    // A different number on an open port: closed, switched, opened on the new device.
    void numberChangeReopens() {
        // Both pairs exist for the whole test, so the switch from COM36 to COM37 changes devices
        // and not just the number.
        TPty a, b;
        a.MapAs(36);
        b.MapAs(37);
        TComPort port;
        port.SetComNumber(36);
        port.Open();
        // The spies are created after the first Open, so both counts start at zero and show only
        // what the number changes cause.
        QSignalSpy opened(&port, &TComPort::PortOpened);
        QSignalSpy closed(&port, &TComPort::PortClosed);
        port.SetComNumber(36); // the same number changes nothing
        QCOMPARE(closed.count(), 0);
        port.SetComNumber(37);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(opened.count(), 1);
        QVERIFY(port.Active());
        // Active alone does not tell which device is open; the byte arriving at the second pair
        // does.
        port.Write("B");
        QCOMPARE(b.ReadExactly(1), QByteArray("B"));
        port.Close();
        port.SetComNumber(36); // closed: only stored
        QCOMPARE(opened.count(), 1);
        QVERIFY(!port.Active());
        QCOMPARE(port.PortName(), QStringLiteral("COM36"));
    }

    void destructionWhileOpenJoinsTheReader() {
        TPty pty;
        pty.MapAs(38);
        auto* port = new TComPort;
        port->SetComNumber(38);
        port->Open();
        // Unread input makes it likely that the reader is busy or has an event on its way when the
        // object is deleted.
        pty.WriteAll("pending");
        delete port; // no signal reaches anything afterwards
        // Runs whatever is still queued; an event that reached for the deleted port would show up
        // here.
        QCoreApplication::processEvents();
        TComPort again;
        again.SetComNumber(38);
        again.Open(); // the device was released
        QVERIFY(again.Active());
    }
};

int main(int argc, char** argv) {
    // Handled before Qt Test sees the arguments, as it would reject the unknown option and the
    // helper would never open its port.
    if (argc == 3 && qstrcmp(argv[1], "--hold-com") == 0) {
        QCoreApplication app(argc, argv);
        return HoldComPort(std::atoi(argv[2]));
    }
    // The application object supplies the event loop that the spies, the QTRY macros and the
    // signals passed from the reader's thread depend on.
    QCoreApplication app(argc, argv);
    TstComPort tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_comport.moc"

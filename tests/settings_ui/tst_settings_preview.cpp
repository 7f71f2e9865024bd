// The settings area as a user sees it: a connection string handed in (as a .CSX file does),
// the string it stores for "Start", printed by settings-preview. The machine's COM ports are
// replaced by two files the test makes (COM 2 and COM 3); every other number has no device.

#include "support/tToolProcess.h"

#include <QTemporaryDir>
#include <QtTest>

class TstSettingsPreview : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Passed to every run of the tool: the offscreen platform, then one VKRSCANER_COMn entry for
    // each port number from 1 to 255.
    QStringList env;

    // Runs the tool once and returns what it printed. A timeout or a non-zero exit comes back as
    // text in parentheses, which no expected string starts with, so the comparison fails and shows
    // the cause, with the tool's error output after an exit code.
    QByteArray stored(const QByteArray& cs, const QStringList& more = {}) {
        vkrtest::TProcess p;
        QStringList args{"--cs", QString::fromLatin1(cs), "--print"};
        args << more;
        if (!p.Start(SETTINGS_PREVIEW_PATH, args, env) || !p.WaitFinished(30000)) return "(did not end)";
        if (p.ExitCode() != 0) return "(exit " + QByteArray::number(p.ExitCode()) + ") " + p.Errors();
        QByteArray out = p.Output();
        // Only one line end goes, the one printed after the string; a further one would stay and
        // fail the comparison.
        if (out.endsWith('\n')) out.chop(1);
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        env << "QT_QPA_PLATFORM=offscreen";
        // All 255 numbers are redirected, not just the two in use, so that a real port of the
        // machine cannot enter the list. COM 7 points to com7 in the temporary directory, a path
        // where nothing exists.
        for (int n = 1; n <= 255; ++n) {
            const QString dev = dir.path() + QString("/com%1").arg(n);
            if (n == 2 || n == 3) {
                QFile f(dev);
                QVERIFY(f.open(QIODevice::WriteOnly));
            }
            env << QString("VKRSCANER_COM%1=%2").arg(n).arg(dev);
        }
    }

    void storedString_data() {
        QTest::addColumn<QByteArray>("cs");
        QTest::addColumn<QByteArray>("stored");
        const QByteArray com = "provider=SERIAL_PORT;comport=";
        // What the serial frame writes after the port when the string names none of these keys;
        // rows with other values spell the tail out.
        const QByteArray line = ";baudrate=9600;databits=8;dtr=True;rts=True";
        QTest::newRow("names and provider in other cases")
            << QByteArray("PROVIDER=tcp_client;HOST=192.0.2.10;PORT=10002")
            << QByteArray("provider=TCP_CLIENT;host=192.0.2.10;port=10002");
        QTest::newRow("blanks, as the factory drops them")
            << QByteArray(" provider = Tcp_Client ; host = 192.0.2.10 ; port = 7 ")
            << QByteArray("provider=TCP_CLIENT;host=192.0.2.10;port=7");
        // Names are compared without regard to case, so Port=8 is a second entry of port and is
        // dropped. The output follows the frame's order, host before port, whatever the input
        // order was.
        QTest::newRow("first of two entries counts")
            << QByteArray("provider=TCP_CLIENT;port=7;Port=8;host=a;HOST=b")
            << QByteArray("provider=TCP_CLIENT;host=a;port=7");
        QTest::newRow("port 65535") << QByteArray("provider=TCP_CLIENT;host=h;port=65535")
                                    << QByteArray("provider=TCP_CLIENT;host=h;port=65535");
        QTest::newRow("port 65536 is beyond the edit") << QByteArray("provider=TCP_CLIENT;host=h;port=65536")
                                                       << QByteArray("provider=TCP_CLIENT;host=h;port=65535");
        // The other keys follow the frame's own ones just as they were written: the blanks in
        // timeout = 5 stay, and so does x, which has no equals sign.
        QTest::newRow("other keys kept in their order")
            << QByteArray("provider=TCP_CLIENT;timeout = 5;host=h;active=1;port=1;x")
            << QByteArray("provider=TCP_CLIENT;host=h;port=1;timeout = 5;active=1;x");
        QTest::newRow("listed port") << QByteArray("provider=serial_port;COMPORT=3") << com + "3" + line;
        QTest::newRow("port without device stays")
            << QByteArray("provider=SERIAL_PORT;comport=7") << com + "7" + line;
        // COM 1 has no file behind it, so the first listed port is COM 2.
        QTest::newRow("no port named: the first listed")
            << QByteArray("provider=SERIAL_PORT;baudrate=1200")
            << com + "2;baudrate=1200;databits=8;dtr=True;rts=True";
        QTest::newRow("empty string: the first listed") << QByteArray() << com + "2" + line;
        QTest::newRow("fast baud rates kept") << QByteArray("provider=SERIAL_PORT;comport=3;baudrate=921600")
                                              << com + "3;baudrate=921600;databits=8;dtr=True;rts=True";
        QTest::newRow("any rate the channel takes")
            << QByteArray("provider=SERIAL_PORT;comport=3;baudrate=9601")
            << com + "3;baudrate=9601;databits=8;dtr=True;rts=True";
        QTest::newRow("rate that is no number")
            << QByteArray("provider=SERIAL_PORT;comport=3;baudrate=fast") << com + "3" + line;
        // DTR has a control, so its value comes back in the frame's spelling, False; parity,
        // stopbits and flowcontrol have none and are appended in their input order.
        QTest::newRow("line settings without controls kept")
            << QByteArray(
                   "provider=SERIAL_PORT;parity=Even;comport=3;stopbits=Two;DTR=false;flowcontrol=RtsCts")
            << com + "3;baudrate=9600;databits=8;dtr=False;rts=True;parity=Even;stopbits=Two;flowcontrol="
                     "RtsCts";
        // The built-in description hides the USB frame's baud rate: the string's stays.
        QTest::newRow("USB baud rate and parity kept")
            << QByteArray("provider=ftd_usb;Serial_Number=FT1;baudrate=230400;parity=Odd")
            << QByteArray("provider=FTD_USB;serial_number=FT1;baudrate=230400;parity=Odd");
        QTest::newRow("USB without baud rate")
            << QByteArray("provider=FTD_USB;serial_number=FT1")
            << QByteArray("provider=FTD_USB;serial_number=FT1;baudrate=9600");
        // Keys of another provider's string are not carried over to the frame shown instead.
        QTest::newRow("unknown provider: the default frame")
            << QByteArray("provider=RFC9999;host=h;parity=Odd") << com + "2" + line;
    }
    void storedString() {
        QFETCH(QByteArray, cs);
        // The local hides the member function of that name, hence this-> in the call below.
        QFETCH(QByteArray, stored);
        QCOMPARE(this->stored(cs), stored);
    }

    // A kind chosen by the user shows that frame's own values, not the other string's keys.
    void otherKindChosen() {
        QCOMPARE(stored("provider=SERIAL_PORT;comport=3;parity=Odd", {"--kind", "TCP"}),
                 QByteArray("provider=TCP_CLIENT;host=127.0.0.1;port=10001"));
    }
};

QTEST_GUILESS_MAIN(TstSettingsPreview)
#include "tst_settings_preview.moc"

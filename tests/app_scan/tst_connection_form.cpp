// Connections as users write them, mapped to the connection strings they stand for, and the
// texts that stay connection strings.

#include "app/uConnectionForm.h"

#include <QtTest>

using namespace vkr;

class TstConnectionForm : public QObject {
    Q_OBJECT
private slots:
    void forms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("baud");
        QTest::addColumn<QString>("result"); // the connection string, or "error: <reason>"
        QTest::newRow("device") << "/dev/ttyUSB0" << 0u
                                << "provider=SERIAL_PORT;device=/dev/ttyUSB0;baudrate=9600";
        QTest::newRow("device at a rate")
            << "/tmp/bus-a" << 1200u << "provider=SERIAL_PORT;device=/tmp/bus-a;baudrate=1200";
        QTest::newRow("a path with entries is a connection string")
            << "/dev/x;baudrate=1" << 0u << "/dev/x;baudrate=1";
        QTest::newRow("scheme in capitals")
            << "SOCKET://10.0.0.1:23" << 0u << "provider=TCP_CLIENT;host=10.0.0.1;port=23";
        QTest::newRow("raw TCP ignores the rate")
            << "socket://h:1" << 19200u << "provider=TCP_CLIENT;host=h;port=1";
        QTest::newRow("RFC 2217") << "rfc2217://conv.local:2217" << 0u
                                  << "provider=RFC2217_CLIENT;host=conv.local;port=2217;baudrate=9600";
        QTest::newRow("FTDI") << "ftdi://A9X" << 38400u
                              << "provider=FTD_USB;serial_number=A9X;baudrate=38400";
        QTest::newRow("string as written") << "provider=X;baudrate=4800" << 0u << "provider=X;baudrate=4800";
        QTest::newRow("string, rate replaced, line ends too")
            << "provider=X\r\nBAUDRATE=4800\r\nport=2" << 9600u << "provider=X;port=2;baudrate=9600";
        QTest::newRow("port 0")
            << "socket://h:0" << 0u
            << "error: 'socket://h:0': the port must be a number from 1 to 65535 (socket://HOST:PORT)";
        QTest::newRow("port with a sign")
            << "socket://h:+5" << 0u
            << "error: 'socket://h:+5': the port must be a number from 1 to 65535 (socket://HOST:PORT)";
        QTest::newRow("path after the port")
            << "rfc2217://h/x:5" << 0u << "error: 'rfc2217://h/x:5': give rfc2217://HOST:PORT";
        QTest::newRow("serial with a separator") << "ftdi://A;active=1" << 0u
                                                 << "error: 'ftdi://A;active=1': give ftdi://SERIAL (the "
                                                    "adapter's serial number, as --list-ftdi shows it)";
    }
    void forms() {
        QFETCH(QString, text);
        QFETCH(uint, baud);
        QFETCH(QString, result);
        TBytes cs;
        QString error;
        if (ConnectionStringOfForm(text, baud, cs, error))
            QCOMPARE(QString::fromLocal8Bit(cs), result);
        else
            QCOMPARE("error: " + error, result);
    }
};

QTEST_GUILESS_MAIN(TstConnectionForm)
#include "tst_connection_form.moc"

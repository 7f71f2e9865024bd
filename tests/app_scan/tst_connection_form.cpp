// Connections as users write them, mapped to the connection strings they stand for, and the
// texts that stay connection strings; every registered kind's forms made into its channel.

#include "app/uChannelKinds.h"
#include "app/uConnectionForm.h"
#include "comm/uConnectionString.h"

#include <QtTest>

using namespace vkr;

// The table of forms is fixed, but formsMakeTheirKind takes its rows from the registry, so a newly
// registered kind is tested without a change here.
class TstConnectionForm : public QObject {
    Q_OBJECT
private slots:
    // Qt runs this before the data functions, so the kinds are registered by the time
    // formsMakeTheirKind_data reads ConnectionForms().
    void initTestCase() { RegisterChannelKinds(); }
    void cleanupTestCase() { UnregisterChannelKinds(); }

    // With baud 0 a device or an RFC 2217 form gets 9600, while a string as written keeps its own
    // 4800. A nonzero baud wins in both cases.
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
        // Line ends separate entries as semicolons do, and the key is matched in any case. The old
        // rate is removed and the new one appended, so port=2 now comes before it.
        QTest::newRow("string, rate replaced, line ends too")
            << "provider=X\r\nBAUDRATE=4800\r\nport=2" << 9600u << "provider=X;port=2;baudrate=9600";
        // Port 0 is refused in a URL, although the channel's own port key admits it.
        QTest::newRow("port 0")
            << "socket://h:0" << 0u
            << "error: 'socket://h:0': the port must be a number from 1 to 65535 (socket://HOST:PORT)";
        QTest::newRow("port with a sign")
            << "socket://h:+5" << 0u
            << "error: 'socket://h:+5': the port must be a number from 1 to 65535 (socket://HOST:PORT)";
        // The slash spoils the HOST:PORT shape, so the message is about the form and not about the
        // port, which is a valid 5.
        QTest::newRow("path after the port")
            << "rfc2217://h/x:5" << 0u << "error: 'rfc2217://h/x:5': give rfc2217://HOST:PORT";
        // Taken as it stands, this text would put an entry active=1 of its own into the connection
        // string.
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
        // One column serves both outcomes: a text accepted by mistake yields a connection string,
        // which cannot equal a result starting with "error: ".
        if (ConnectionStringOfForm(text, baud, cs, error))
            QCOMPARE(QString::fromLocal8Bit(cs), result);
        else
            QCOMPARE("error: " + error, result);
    }

    // Each registered kind's device path or URL, filled in, stands for a connection string the
    // factory makes that kind's channel from, closed, holding every entry the form gave.
    void formsMakeTheirKind_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        const auto& forms = ConnectionForms();
        for (int i = 0; i < int(forms.size()); ++i) {
            const TChannelClass& kind = *forms[i].kind;
            QString text;
            // The targets need not exist, because the test makes the channels without opening
            // them.
            if (forms[i].device)
                text = QStringLiteral("/tmp/vkr-no-such-line");
            else if (kind.urlRest == TChannelClass::TUrlRest::HostPort)
                text = QLatin1String(kind.urlScheme) + QStringLiteral("://127.0.0.1:1");
            else
                text = QLatin1String(kind.urlScheme) + QStringLiteral("://VKR01");
            QTest::newRow(qPrintable(forms[i].pattern)) << i << text;
            if (!forms[i].device) // a scheme in any case
                QTest::newRow(qPrintable(forms[i].pattern + " in capitals")) << i << text.toUpper();
        }
    }
    void formsMakeTheirKind() {
        QFETCH(int, index);
        QFETCH(QString, text);
        const TConnectionFormOfKind& form = ConnectionForms()[index];
        const TChannelClass& kind = *form.kind;
        QVERIFY(form.device ? kind.deviceHelp != nullptr : kind.urlHelp != nullptr);
        // Addresses are compared: the lookup must return the very element of ConnectionForms(),
        // not an equal copy.
        QCOMPARE(ConnectionFormOf(text), &form);

        TBytes cs;
        QString error;
        // The rate differs from the default 9600, so a form that dropped it would fail below.
        QVERIFY2(ConnectionStringOfForm(text, 19200, cs, error), qPrintable(error));
        TBytes rate;
        QCOMPARE(ReadConnectionValue(cs, "baudrate", rate), kind.hasLineRate);
        if (kind.hasLineRate) QCOMPARE(rate, TBytes("19200"));

        const TChannelClass* found = nullptr;
        TBytes provider;
        QVERIFY(ReadConnectionValue(cs, "provider", provider));
        QVERIFY(FindProvider(provider, found));
        QCOMPARE(found, &kind);
        IPtr<ICommunicationInterface> channel;
        QVERIFY(CreateChannel(cs, channel));
        // A channel made directly by the kind's own function shows which class to expect; typeid
        // on the dereferenced pointers gives the dynamic types.
        const IPtr<ICommunicationInterface> direct = kind.create(TBytes());
        QCOMPARE(typeid(*channel.get()).name(), typeid(*direct.get()).name());
        QVERIFY(!channel->GetActive());
        TBytes held;
        channel->GetConnectionString(held);
        held = NormalizeFactoryConnectionString(held);
        for (const TBytes& entry : SplitConnectionEntries(cs)) {
            // The first '=' parts key from value: in device=/tmp/x it is at 6, so left(6) is the
            // key and mid(7) the path.
            const int eq = int(entry.indexOf('='));
            if (entry.left(eq) == "provider") continue; // a serial line's string does not repeat it
            TBytes value;
            QVERIFY2(ReadConnectionValue(held, entry.left(eq), value), entry.constData());
            QCOMPARE(value, entry.mid(eq + 1));
        }
    }

    // A text of no registered form stays a connection string.
    void noForm_data() {
        QTest::addColumn<QString>("text");
        // Each text narrowly misses a form: an unregistered scheme, a missing "//", a path that
        // does not start with a slash.
        QTest::newRow("unknown scheme") << "telnet://h:23";
        QTest::newRow("scheme without slashes") << "socket:h:23";
        QTest::newRow("relative path") << "dev/ttyUSB0";
    }
    void noForm() {
        QFETCH(QString, text);
        QCOMPARE(ConnectionFormOf(text), nullptr);
    }
};

// A core application is enough, as no window is shown. The moc file is included below because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TstConnectionForm)
#include "tst_connection_form.moc"

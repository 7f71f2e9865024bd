/*
 * Checks the TCP settings frame by building it from an XML description plus a connection string
 * and reading back the string it would store. Each test gets its frame from MakeFrame, which takes
 * both elements out of one document; GetConnectionString then collects the values from the
 * controls. A key is missing from the result when its row is hidden or when the host is empty, and
 * the frame's height follows the number of visible rows. The typing test goes the whole way, from
 * key events through Store into the document's attribute.
 */
#include "settings_ui/uWxCI_TcpClient_CfgFrame.h"
#include "support/tUiSupport.h"

#include <QLabel>
#include <QtTest>

using namespace vkr;
using namespace vkrtest;

namespace {

// The frame has no parent, so the returned pointer is its sole owner. QDom objects are handles to
// shared nodes, so what the frame stores in its element shows up in the caller's document.
std::unique_ptr<TfrCfgSpTcpClient> MakeFrame(const QDomDocument& doc) {
    return std::make_unique<TfrCfgSpTcpClient>(nullptr, CsElement(doc), KindElement(doc, "TCP"));
}

} // namespace

class TstTcpFrame : public QObject {
    Q_OBJECT
private slots:
    void builtInDescription() {
        auto f = MakeFrame(BuiltInDescription());
        QCOMPARE(f->GetConnectionString(), QByteArray("provider=TCP_CLIENT;host=127.0.0.1;port=10001"));
        QCOMPARE(f->Kind(), QString("TCP"));
        // Two visible rows of 24 pixels each.
        QCOMPARE(f->height(), 48);
        QCOMPARE(f->iePort->MinValue(), 0);
        QCOMPARE(f->iePort->MaxValue(), 65535); // the channel refuses 65536
        QCOMPARE(f->iePort->ShowName(), QString("Hodnota"));
        QVERIFY(!f->iePort->Colored());
        QCOMPARE(f->iePort->TextColor(), QColor(Qt::black));
    }

    // As soon as "TCP" has children, an option that isn't among them is hidden. A lone Port
    // element thus gives a string without host and the height of one row, 24.
    void description_data() {
        QTest::addColumn<QString>("tcp"); // children of "TCP"; null: no "TCP" element
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("height");
        // A default that can't be read as a number gives way to the built-in 10001, while a number
        // outside 0 to 65535 is moved to the nearer limit, as in the rows for 70000 and -5.
        QTest::newRow("port default no integer")
            << "<Port default=\"abc\"/>" << QByteArray("provider=TCP_CLIENT;port=10001") << 24;
        QTest::newRow("port default above 65535")
            << "<Port default=\"70000\"/>" << QByteArray("provider=TCP_CLIENT;port=65535") << 24;
        QTest::newRow("port 65536 itself")
            << "<Port default=\"65536\"/>" << QByteArray("provider=TCP_CLIENT;port=65535") << 24;
        QTest::newRow("port 65535") << "<Port default=\"65535\"/>"
                                    << QByteArray("provider=TCP_CLIENT;port=65535") << 24;
        QTest::newRow("port below 0")
            << "<Port default=\"-5\"/>" << QByteArray("provider=TCP_CLIENT;port=0") << 24;
        QTest::newRow("port 8080") << "<Port default=\"8080\"/>"
                                   << QByteArray("provider=TCP_CLIENT;port=8080") << 24;
        // The host row is shown, hence 48, but an empty host is left out of the string.
        QTest::newRow("IP without default is empty")
            << "<IP/><Port/>" << QByteArray("provider=TCP_CLIENT;port=10001") << 48;
        QTest::newRow("IP default") << "<IP default=\"192.168.1.254\"/>"
                                    << QByteArray("provider=TCP_CLIENT;host=192.168.1.254") << 24;
        // Hiding a row drops its key even when the description gives a default for it.
        QTest::newRow("IP hidden") << "<IP visible=\"0\" default=\"10.1.1.1\"/><Port/>"
                                   << QByteArray("provider=TCP_CLIENT;port=10001") << 24;
        QTest::newRow("port hidden") << "<IP default=\"10.1.1.1\"/><Port visible=\"false\"/>"
                                     << QByteArray("provider=TCP_CLIENT;host=10.1.1.1") << 24;
        // Element names are case-sensitive. These two match no option, yet they are children, so
        // the fallback for an empty "TCP" doesn't apply: both rows are hidden and the height is 0.
        QTest::newRow("lower-case names")
            << "<ip default=\"10.1.1.1\"/><port/>" << QByteArray("provider=TCP_CLIENT") << 0;
        QTest::newRow("no option children")
            << "" << QByteArray("provider=TCP_CLIENT;host=127.0.0.1;port=10001") << 48;
        // A null QString stands for the missing element, the "" of the row above for an element
        // without children. Both lead to the built-in values, by different ways.
        QTest::newRow("no TCP element")
            << QString() << QByteArray("provider=TCP_CLIENT;host=127.0.0.1;port=10001") << 48;
    }
    void description() {
        QFETCH(QString, tcp);
        QFETCH(QByteArray, expected);
        QFETCH(int, height);
        // isNull() and not isEmpty(): the empty text must still produce "<TCP></TCP>".
        auto f = MakeFrame(DescriptionWith(tcp.isNull() ? QString() : "<TCP>" + tcp + "</TCP>"));
        QCOMPARE(f->GetConnectionString(), expected);
        QCOMPARE(f->height(), height);
    }

    // A disabled row differs from a hidden one: the user can't change it, but its value still goes
    // into the string.
    void disabledHostRow() {
        auto f = MakeFrame(DescriptionWith("<TCP><IP enable=\"0\" default=\"10.0.0.2\"/><Port/></TCP>"));
        QVERIFY(!f->eIP->isEnabled());
        // The label is disabled along with the edit, so the whole row looks inactive.
        QVERIFY(!f->pIP->findChild<QLabel*>()->isEnabled());
        QVERIFY(f->iePort->isEnabled());
        QCOMPARE(f->GetConnectionString(), QByteArray("provider=TCP_CLIENT;host=10.0.0.2;port=10001"));
    }

    void readingStrings_data() {
        QTest::addColumn<QString>("cs");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray unchanged = "provider=TCP_CLIENT;host=127.0.0.1;port=10001";
        QTest::newRow("host and port") << "provider=TCP_CLIENT;host=10.0.0.7;port=4001"
                                       << QByteArray("provider=TCP_CLIENT;host=10.0.0.7;port=4001");
        QTest::newRow("port without host keeps the host")
            << "provider=TCP_CLIENT;port=2000" << QByteArray("provider=TCP_CLIENT;host=127.0.0.1;port=2000");
        // A key that is present but empty counts as a value: it clears the default host, and the
        // empty host then drops out of the result.
        QTest::newRow("empty host empties it")
            << "provider=TCP_CLIENT;host=;port=1" << QByteArray("provider=TCP_CLIENT;port=1");
        QTest::newRow("host at the end") << "provider=TCP_CLIENT;host=10.0.0.9"
                                         << QByteArray("provider=TCP_CLIENT;host=10.0.0.9;port=10001");
        QTest::newRow("port no integer") << "provider=TCP_CLIENT;port=abc" << unchanged;
        QTest::newRow("port above the range") << "provider=TCP_CLIENT;port=70000"
                                              << QByteArray("provider=TCP_CLIENT;host=127.0.0.1;port=65535");
        // The keys are read when the provider is TCP_CLIENT. Here host=x and port=5 are ignored,
        // and comport isn't carried over as an unknown key either.
        QTest::newRow("COM string changes nothing")
            << "provider=SERIAL_PORT;comport=3;host=x;port=5" << unchanged;
        QTest::newRow("provider in lower case") << "provider=tcp_client;host=10.0.0.7"
                                                << QByteArray("provider=TCP_CLIENT;host=10.0.0.7;port=10001");
        // A plain search for "host=" would hit the text inside "xhost=1" and read 1 as the host.
        // Entries are told apart by their whole name instead, and the unknown one is kept behind
        // the frame's keys.
        QTest::newRow("key names inside values are no keys")
            << "provider=TCP_CLIENT;name=xhost=1;host=10.0.0.3"
            << QByteArray("provider=TCP_CLIENT;host=10.0.0.3;port=10001;name=xhost=1");
        QTest::newRow("hidden nothing, unknown keys kept")
            << "provider=TCP_CLIENT;retries=2;port=7"
            << QByteArray("provider=TCP_CLIENT;host=127.0.0.1;port=7;retries=2");
    }
    void readingStrings() {
        QFETCH(QString, cs);
        QFETCH(QByteArray, expected);
        auto f = MakeFrame(BuiltInDescription(cs));
        QCOMPARE(f->GetConnectionString(), expected);
    }

    void typedEntries() {
        // The document is kept in a variable because the result is read from it after Store.
        QDomDocument doc = BuiltInDescription();
        auto f = MakeFrame(doc);
        f->show();
        // Keyboard focus, and with it the correction on leaving a field, depends on the window
        // being active, so the test waits for that before typing.
        QApplication::setActiveWindow(f.get());
        QVERIFY(QTest::qWaitForWindowActive(f.get()));
        f->eIP->setFocus();
        // The typed characters must replace the default text; without the selection they would be
        // added to 127.0.0.1.
        f->eIP->selectAll();
        QTest::keyClicks(f->eIP, "10.0.0.5");
        QTest::keyClick(f->eIP, Qt::Key_Tab);
        QTRY_VERIFY(f->iePort->hasFocus());
        f->iePort->selectAll();
        QTest::keyClicks(f->iePort, "70000");
        QTest::keyClick(f->iePort, Qt::Key_Tab); // leaving corrects to the maximum
        QTRY_VERIFY(!f->iePort->hasFocus());
        // The check below reads the attribute and not the controls, so it covers the writing as
        // well.
        f->Store();
        QCOMPARE(CsElement(doc).attribute("connectionstring"),
                 QString("provider=TCP_CLIENT;host=10.0.0.5;port=65535"));
    }

    // The text is set without focus ever leaving the edit, so no correction takes place before
    // reading. Empty text counts as 0 here, whereas an unreadable port in a connection string
    // keeps the default.
    void portTextNoIntegerWritesZero() {
        auto f = MakeFrame(BuiltInDescription());
        f->iePort->setText("");
        QCOMPARE(f->GetConnectionString(), QByteArray("provider=TCP_CLIENT;host=127.0.0.1;port=0"));
    }

    void placesOfControls() {
        auto f = MakeFrame(BuiltInDescription());
        f->show();
        // Geometry is settled by the layout when the window is shown, so the positions are read
        // after that.
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        QCOMPARE(f->pIP->geometry(), QRect(0, 0, 345, 24));
        QCOMPARE(f->pPort->geometry(), QRect(0, 24, 345, 24));
        // Positions are relative to the row, which is why both edits have the same y. The host
        // edit ends at 156 + 185 = 341, 4 pixels short of the row's width.
        QCOMPARE(f->eIP->geometry(), QRect(156, 2, 185, 21));
        QCOMPARE(f->iePort->geometry(), QRect(156, 2, 89, 21));
        for (const TPanel* row : {f->pIP, f->pPort}) {
            const QLabel* label = row->findChild<QLabel*>();
            QCOMPARE(label->pos(), QPoint(4, 6));
            // The caption must end before x = 156, where the edits begin, or it would run under
            // them.
            QVERIFY(label->geometry().right() < 156);
        }
    }
};

QTEST_MAIN(TstTcpFrame)
#include "tst_tcpframe.moc"

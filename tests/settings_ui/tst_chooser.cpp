/*
 * Builds the channel chooser from settings descriptions and checks which kinds it lists, which one
 * it picks first, which frame it shows and what text it stores. A test fills a description
 * document, makes the chooser on its "CS" and "Connection" elements, acts on the list or on a
 * frame, and calls Store. The result is read back from the same document, since QDom copies share
 * one tree. One mapped serial port is set up before a test and released after it, so the serial
 * frame has a COM 1 and the expected serial strings can say comport=1.
 */
#include "settings_ui/uWxCI_All.h"
#include "settings_ui/uWxCI_FTDI_CfgFrame.h"
#include "settings_ui/uWxCI_TcpClient_CfgFrame.h"
#include "support/tUiSupport.h"

#include <QtTest>

using namespace vkr;
using namespace vkrtest;

namespace {

// Marker for the "connection" column: it selects the description as built in, while other texts in
// that column are split at '|' into attributes and children.
const char kBuiltIn[] = "built-in";

QDomDocument Description(const QString& connection, const QString& cs) {
    if (connection == QLatin1String(kBuiltIn)) return BuiltInDescription(cs);
    // "attrs|children"
    const QStringList parts = connection.split('|');
    // The children go first here although the attributes stand first in the text. value() gives an
    // empty string for a part that is absent, where operator[] would fail.
    return DescriptionWith(parts.value(1), parts.value(0), cs);
}

std::unique_ptr<TfrWxCfgAll> MakeChooser(const QDomDocument& doc) {
    return std::make_unique<TfrWxCfgAll>(nullptr, CsElement(doc), ConnectionElement(doc));
}

QStringList Items(const QComboBox* cb) {
    QStringList r;
    for (int i = 0; i < cb->count(); ++i)
        r << cb->itemText(i);
    return r;
}

// Frames of the chooser that are not hidden.
QList<TfrWxCfg*> ShownFrames(const TfrWxCfgAll& c) {
    // isVisibleTo asks whether a frame would show if the box did, so the check works without
    // opening a window; isVisible would be false for each frame until then.
    QList<TfrWxCfg*> r;
    for (TfrWxCfg* f : c.gbConnection->findChildren<TfrWxCfg*>(Qt::FindDirectChildrenOnly))
        if (f->isVisibleTo(c.gbConnection)) r << f;
    return r;
}

} // namespace

class TstChooser : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each data row as well as before each plain test, so a row never
    // sees the ports of the row before it. The mapping must exist before a chooser is made.
    void init() {
        ports_ = std::make_unique<MappedComPorts>(QList<int>{1});
        QVERIFY(ports_->Ok(1));
    }
    void cleanup() { ports_.reset(); }

    void choice_data() {
        QTest::addColumn<QString>("connection"); // kBuiltIn or "attributes|children"
        QTest::addColumn<QString>("cs");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("chosen");
        const QStringList all{"Serial Com", "TCP Client", "FTD USB", "TCP Client (RFC 2217)"};
        // Offers neither COM nor its frame although COM is the default, so the rows using it show
        // what happens when the default cannot be met: the first item is taken.
        const QString tcpUsb = "default=\"COM\"|<TCP/><USB/>";
        QTest::newRow("empty string: the default") << kBuiltIn << "" << all << 0;
        QTest::newRow("TCP provider") << kBuiltIn << "provider=TCP_CLIENT;host=10.0.0.1;port=1" << all << 1;
        QTest::newRow("lower-case provider") << kBuiltIn << "provider=tcp_client;host=10.0.0.1" << all << 1;
        QTest::newRow("mixed-case provider") << kBuiltIn << "provider=Serial_Port;comport=1" << all << 0;
        QTest::newRow("FTD_USB") << kBuiltIn << "provider=FTD_USB;serial_number=X" << all << 2;
        QTest::newRow("RFC2217_CLIENT") << kBuiltIn << "provider=RFC2217_CLIENT;host=10.0.0.1" << all << 3;
        QTest::newRow("lower-case RFC 2217 provider") << kBuiltIn << "provider=rfc2217_client" << all << 3;
        // A provider that no item stands for does not leave the list without a choice; the default
        // COM, item 0, is taken as for an empty string.
        QTest::newRow("unknown provider: the default") << kBuiltIn << "provider=LPT;port=1" << all << 0;
        QTest::newRow("entry name in upper case") << kBuiltIn << "PROVIDER=TCP_CLIENT" << all << 1;
        QTest::newRow("blanks around the provider") << kBuiltIn << " provider = ftd_usb " << all << 2;
        // The entry is split at its first '=', giving the name x and the value "provider=FTD_USB",
        // so no provider is named and the default stays.
        QTest::newRow("provider only inside a value") << kBuiltIn << "x=provider=FTD_USB" << all << 0;
        QTest::newRow("provider anywhere in the text") << kBuiltIn << "active=1;provider=FTD_USB" << all << 2;
        QTest::newRow("only TCP and USB, default COM")
            << tcpUsb << "" << QStringList{"TCP Client", "FTD USB"} << 0;
        QTest::newRow("only TCP and USB, string of USB")
            << tcpUsb << "provider=FTD_USB" << QStringList{"TCP Client", "FTD USB"} << 1;
        // Both sources fail here: the string's SERIAL_PORT and the default COM are not among the
        // items. The choice then falls to item 0, TCP Client.
        QTest::newRow("only TCP and USB, string of COM")
            << tcpUsb << "provider=SERIAL_PORT" << QStringList{"TCP Client", "FTD USB"} << 0;
        const QStringList three{"Serial Com", "TCP Client", "FTD USB"};
        QTest::newRow("default USB") << "default=\"USB\"|<COM/><TCP/><USB/>"
                                     << "" << three << 2;
        // The default is compared with the element name case by case, unlike the provider in a
        // string: "usb" matches nothing and item 0 is taken, not item 2.
        QTest::newRow("default in lower case names no kind") << "default=\"usb\"|<COM/><TCP/><USB/>"
                                                             << "" << three << 0;
        QTest::newRow("default RFC2217") << "default=\"RFC2217\"|<TCP/><RFC2217/>"
                                         << "" << QStringList{"TCP Client", "TCP Client (RFC 2217)"} << 1;
        QTest::newRow("no default") << "|<USB/><TCP/>"
                                    << "" << QStringList{"FTD USB", "TCP Client"} << 0;
        QTest::newRow("document order") << "default=\"TCP\"|<USB/><COM/><TCP/>"
                                        << "" << QStringList{"FTD USB", "Serial Com", "TCP Client"} << 2;
        QTest::newRow("unknown and lower-case kinds ignored") << "default=\"TCP\"|<LPT/><com/><TCP/>"
                                                              << "" << QStringList{"TCP Client"} << 0;
        // Equal kinds each keep their own item and frame. The default TCP fits items 0 and 2, and
        // the later one wins.
        QTest::newRow("two TCP kinds: the last match")
            << "default=\"TCP\"|<TCP/><COM/><TCP/>"
            << "" << QStringList{"TCP Client", "Serial Com", "TCP Client"} << 2;
    }
    void choice() {
        QFETCH(QString, connection);
        QFETCH(QString, cs);
        QFETCH(QStringList, items);
        QFETCH(int, chosen);
        auto c = MakeChooser(Description(connection, cs));
        QCOMPARE(Items(c->cbConnection), items);
        QCOMPARE(c->cbConnection->currentIndex(), chosen);
        QVERIFY(c->Current() != nullptr);
        // The list index, the current frame and the single unhidden frame must agree; Store would
        // otherwise write the values of a frame the user does not see.
        QCOMPARE(c->Current(), c->FrameOf(chosen));
        QCOMPARE(ShownFrames(*c), QList<TfrWxCfg*>{c->Current()});
        // Hidden frames belong to the box too, as switching only shows and hides them.
        for (int i = 0; i < c->cbConnection->count(); ++i)
            QCOMPARE(c->FrameOf(i)->parentWidget(), c->gbConnection);
    }

    void noKnownKinds_data() {
        QTest::addColumn<QString>("connection"); // null: no "Connection" element
        QTest::newRow("unknown children") << "default=\"COM\"|<LPT/><Com/>";
        QTest::newRow("no children") << "default=\"COM\"|";
        // A null QString, not an empty one: noKnownKinds tells them apart with isNull and then
        // loads a description that has no "Connection" element at all.
        QTest::newRow("no Connection element") << QString();
    }
    void noKnownKinds() {
        QFETCH(QString, connection);
        QDomDocument doc;
        if (connection.isNull())
            LoadSettingsDescription(doc, "<root><CS connectionstring=\"provider=X\"/></root>");
        else
            doc = Description(connection, "provider=X");
        auto c = MakeChooser(doc);
        QCOMPARE(c->cbConnection->count(), 0);
        QVERIFY(c->Current() == nullptr);
        QVERIFY(c->gbConnection->findChildren<TfrWxCfg*>().isEmpty());
        // With no current frame there is nothing to write, so Store must leave the old string in
        // place and not clear it.
        c->Store();
        QCOMPARE(CsElement(doc).attribute("connectionstring"), QString("provider=X"));
    }

    void storeAfterSwitching() {
        QDomDocument doc = BuiltInDescription();
        auto c = MakeChooser(doc);
        c->show();
        // setFocus further down takes effect only in an active window, so the test waits for
        // activation before it sends keys.
        QApplication::setActiveWindow(c.get());
        QVERIFY(QTest::qWaitForWindowActive(c.get()));
        QCOMPARE(c->cbConnection->currentText(), QString("Serial Com"));
        c->Store();
        QCOMPARE(CsElement(doc).attribute("connectionstring"),
                 QString("provider=SERIAL_PORT;comport=1;baudrate=9600;databits=8;dtr=True;rts=True"));

        // A key on the closed list changes the item the way a user does, so the chooser has to
        // switch frames by itself, without a call from the test.
        QTest::keyClick(c->cbConnection, Qt::Key_Down);
        QCOMPARE(c->cbConnection->currentText(), QString("TCP Client"));
        auto* tcp = qobject_cast<TfrCfgSpTcpClient*>(c->Current());
        QVERIFY(tcp);
        QVERIFY(tcp->isVisible());
        c->Store();
        QCOMPARE(CsElement(doc).attribute("connectionstring"),
                 QString("provider=TCP_CLIENT;host=127.0.0.1;port=10001"));

        // An entry made in a frame stays while the user looks at another kind.
        tcp->eIP->setFocus();
        tcp->eIP->selectAll();
        QTest::keyClicks(tcp->eIP, "10.0.0.8");
        QTest::keyClick(c->cbConnection, Qt::Key_Down);
        QCOMPARE(c->cbConnection->currentText(), QString("FTD USB"));
        QVERIFY(!tcp->isVisible());
        c->Store();
        QCOMPARE(CsElement(doc).attribute("connectionstring"), QString("provider=FTD_USB;baudrate=9600"));
        QTest::keyClick(c->cbConnection, Qt::Key_Up);
        c->Store();
        QCOMPARE(CsElement(doc).attribute("connectionstring"),
                 QString("provider=TCP_CLIENT;host=10.0.0.8;port=10001"));
    }

    void framesTakeOnlyTheirString() {
        QDomDocument doc = BuiltInDescription("provider=TCP_CLIENT;host=10.0.0.5;port=4001");
        auto c = MakeChooser(doc);
        QCOMPARE(c->cbConnection->currentText(), QString("TCP Client"));
        c->Store();
        QCOMPARE(CsElement(doc).attribute("connectionstring"),
                 QString("provider=TCP_CLIENT;host=10.0.0.5;port=4001"));
        // setCurrentIndex is a change by program, for which QComboBox sends no activated signal,
        // so the handler is called directly. The serial frame must then show its own defaults,
        // with nothing taken from the TCP string.
        c->cbConnection->setCurrentIndex(0);
        c->cbConnectionChange();
        c->Store();
        QCOMPARE(CsElement(doc).attribute("connectionstring"),
                 QString("provider=SERIAL_PORT;comport=1;baudrate=9600;databits=8;dtr=True;rts=True"));
    }

    void storeToAnotherElement() {
        QDomDocument doc = BuiltInDescription();
        auto c = MakeChooser(doc);
        // The element is created but not put into the tree; StoreTo needs only the element itself,
        // and "CS" must stay untouched.
        QDomElement other = doc.createElement("Other");
        c->StoreTo(other);
        QCOMPARE(other.attribute("connectionstring"),
                 QString("provider=SERIAL_PORT;comport=1;baudrate=9600;databits=8;dtr=True;rts=True"));
        QCOMPARE(CsElement(doc).attribute("connectionstring"), QString());
    }

    void connectionFlags_data() {
        QTest::addColumn<QString>("attrs");
        QTest::addColumn<bool>("listShown");
        QTest::addColumn<bool>("listEnabled");
        QTest::newRow("hidden") << "visible=\"false\" default=\"TCP\"" << false << true;
        QTest::newRow("disabled") << "enable=\"0\" default=\"TCP\"" << true << false;
        // "no" and "off" are not read as booleans, so both flags keep their default of true and
        // the list stays shown and enabled.
        QTest::newRow("flags not boolean") << "visible=\"no\" enable=\"off\" default=\"TCP\"" << true << true;
    }
    void connectionFlags() {
        QFETCH(QString, attrs);
        QFETCH(bool, listShown);
        QFETCH(bool, listEnabled);
        // Only the address has a default of its own; the port has none and comes out as 10001, the
        // frame's value.
        QDomDocument doc = Description(attrs + "|<COM/><TCP><IP default=\"10.9.9.9\"/><Port/></TCP>", "");
        auto c = MakeChooser(doc);
        QCOMPARE(c->pConnection->isVisibleTo(c.get()), listShown);
        QCOMPARE(c->cbConnection->isEnabled(), listEnabled);
        QCOMPARE(c->cbConnection->currentText(), QString("TCP Client"));
        // Hiding the list takes away the choice, not the frame: the default kind can still be
        // edited and stored.
        QVERIFY(c->Current() && c->Current()->isVisibleTo(c.get()));
        c->Store();
        QCOMPARE(CsElement(doc).attribute("connectionstring"),
                 QString("provider=TCP_CLIENT;host=10.9.9.9;port=10001"));
    }

    void missingAttributeCountsAsEmpty() {
        QDomDocument doc;
        LoadSettingsDescription(doc,
                                "<root><CS/><Connection default=\"TCP\"><COM/><TCP/></Connection></root>");
        // "CS" has no connectionstring attribute here, which must lead to the default kind just as
        // an empty string does.
        auto c = MakeChooser(doc);
        QCOMPARE(c->cbConnection->currentText(), QString("TCP Client"));
    }

    // Places: the list over the box's top edge, the frames inside the box, nothing overlapping.
    void layout() {
        auto c = MakeChooser(BuiltInDescription());
        // With a height of 110 the box ends at 8 + 97 = 105, and in width at 4 + 353 = 357 of 362,
        // which leaves 5 pixels on both sides.
        c->setGeometry(4, 4, c->width(), 110);
        c->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.get()));
        QCOMPARE(c->width(), 362);
        QCOMPARE(c->gbConnection->geometry(), QRect(4, 8, 353, 97));
        QCOMPARE(c->pConnection->geometry(), QRect(164, 2, 185, 22));
        QCOMPARE(c->cbConnection->geometry(), QRect(0, 0, 185, 21));
        QCOMPARE(c->pConnection->frameStyle(), int(QFrame::NoFrame));
        for (int i = 0; i < c->cbConnection->count(); ++i) {
            TfrWxCfg_CI* f = c->FrameOf(i);
            // The position is relative to the box: 4 + 4 = 8 across and 8 + 18 = 26 down in the
            // chooser. The list panel ends at 2 + 22 = 24, so the two do not touch.
            QCOMPARE(f->pos(), QPoint(4, 18));
            QVERIFY2(c->gbConnection->rect().contains(f->geometry()), qPrintable(f->objectName()));
            const QRect inChooser(f->mapTo(c.get(), QPoint(0, 0)), f->size());
            QVERIFY(!inChooser.intersects(c->pConnection->geometry()));
        }
    }

private:
    // Holds the port mapping for the length of one test; cleanup releases it.
    std::unique_ptr<MappedComPorts> ports_;
};

QTEST_MAIN(TstChooser)
#include "tst_chooser.moc"

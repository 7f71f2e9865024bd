/*
 * Checks the base class of the settings frames and the free functions around it: looking up keys,
 * flattening panels, adding up heights and enabling whole subtrees. A small subclass logs the
 * virtual calls made while a frame is built, so their order can be compared as text. The string
 * comes from the "connectionstring" attribute of the bound element into SetConnectionString, and
 * Store or StoreTo writes what GetConnectionString returns back to an attribute. A subclass builds
 * its controls first, then calls FormCreated and finally CompleteCreate.
 */
#include "settings_ui/uSettingsDescription.h"
#include "settings_ui/uWxCI_CfgFrame.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QVBoxLayout>
#include <QtTest>

using namespace vkr;

namespace {

// A channel frame with two rows that records the order of its construction steps.
class TRecordingFrame : public TfrWxCfg_CI {
public:
    // The last two steps are called here and not by the base constructor, because virtual calls
    // reach this class's overrides only once its own part is under construction. By then rows,
    // steps and showRows_ are initialized.
    TRecordingFrame(const QDomElement& cs, const QDomElement& kindNode, bool showRows)
        : TfrWxCfg_CI(nullptr, cs, QSize(345, 100)), showRows_(showRows) {
        auto* lay = new QVBoxLayout(this);
        // Without margins and spacing the height is exactly that of the rows: 2 x 24 = 48.
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
        // The reference to the pointer makes the assignment fill the array itself.
        for (TPanel*& r : rows) {
            r = new TPanel(this);
            r->setFixedHeight(24);
            // The rows start hidden, and the height after FormCreated is still 48: that step
            // counts hidden rows too. Configure decides afterwards which of them show.
            r->hide();
            lay->addWidget(r);
        }
        lay->addStretch();
        FormCreated();
        heightAfterForm = height();
        CompleteCreate(kindNode, "TCP");
    }
    // Records the kind and height as they are at the moment of the call, which shows what is
    // already done by then and what isn't.
    void SetConnectionString(const TBytes& text) override {
        steps << "set:" + BytesToText(text) + " kind=" + FKind + " h=" + QString::number(height());
        value = text;
    }
    TBytes GetConnectionString() override { return value; }

    TPanel* rows[2] = {};
    QStringList steps;
    TBytes value;
    int heightAfterForm = -1;

protected:
    // A null element has an empty tag name, so the step then reads "configure:" with nothing after
    // it.
    void Configure(const QDomElement& kindNode) override {
        steps << "configure:" + kindNode.tagName();
        for (TPanel* r : rows)
            r->setVisible(showRows_);
    }
    void FinalStep() override { steps << "final kind=" + FKind; }

private:
    bool showRows_;
};

} // namespace

class TstWxCfgFrame : public QObject {
    Q_OBJECT
private slots:
    // "before" is what the variable holds on entry and "after" what it must hold on return; a row
    // where both are equal shows that a failed search leaves it alone.
    void extractKeyValue_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("provider of a TCP string")
            << QByteArray("provider=TCP_CLIENT;host=127.0.0.1;port=10001") << QByteArray("provider")
            << QByteArray() << QByteArray("TCP_CLIENT");
        QTest::newRow("last entry, no ';'") << QByteArray("provider=TCP_CLIENT;port=10001")
                                            << QByteArray("port") << QByteArray() << QByteArray("10001");
        // The name is found although nothing follows it, so the "x" is replaced by an empty value.
        // That differs from an absent name.
        QTest::newRow("name at the very end") << QByteArray("provider=TCP_CLIENT;port") << QByteArray("port")
                                              << QByteArray("x") << QByteArray("");
        QTest::newRow("name and '=' at the end")
            << QByteArray("a=1;port=") << QByteArray("port") << QByteArray("x") << QByteArray("");
        QTest::newRow("absent keeps the earlier value")
            << QByteArray("provider=TCP_CLIENT") << QByteArray("host") << QByteArray("SERIAL_PORT")
            << QByteArray("SERIAL_PORT");
        QTest::newRow("case-sensitive") << QByteArray("PROVIDER=FTD_USB") << QByteArray("provider")
                                        << QByteArray("keep") << QByteArray("keep");
        // The search is for the bare text, not for a whole key: "port" matches the end of
        // "comport" and yields 3. SERIAL_PORT is passed over because case counts.
        QTest::newRow("inside another name") << QByteArray("provider=SERIAL_PORT;comport=3;baudrate=9600")
                                             << QByteArray("port") << QByteArray() << QByteArray("3");
        QTest::newRow("any character after the name is skipped")
            << QByteArray("comport:5;x=1") << QByteArray("comport") << QByteArray() << QByteArray("5");
        QTest::newRow("first occurrence") << QByteArray("baudrate=1200;baudrate=9600")
                                          << QByteArray("baudrate") << QByteArray() << QByteArray("1200");
        // The value runs to the next semicolon, so a second equals sign belongs to it.
        QTest::newRow("value keeps '='") << QByteArray("serial_number=A=B;x") << QByteArray("serial_number")
                                         << QByteArray() << QByteArray("A=B");
        // An empty search text would match at position 0 of any string, so it has to count as not
        // found.
        QTest::newRow("empty name") << QByteArray("provider=X") << QByteArray() << QByteArray("keep")
                                    << QByteArray("keep");
        QTest::newRow("empty text") << QByteArray() << QByteArray("provider") << QByteArray("keep")
                                    << QByteArray("keep");
    }
    void extractKeyValue() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QByteArray v = before;
        ExtractKeyValue(text, name, v);
        QCOMPARE(v, after);
    }

    void flattenPanels_data() {
        QTest::addColumn<bool>("recursive");
        QTest::newRow("direct only") << false;
        QTest::newRow("recursive") << true;
    }
    // The tree has three nested panels and, beside them, a group box with a panel inside. Direct
    // mode reaches just the outermost panel; the deeper ones keep the raised bevel they were
    // created with.
    void flattenPanels() {
        QFETCH(bool, recursive);
        QWidget top;
        auto* outer = new TPanel(&top);
        auto* inner = new TPanel(outer);
        auto* deepest = new TPanel(inner);
        auto* box = new QGroupBox(&top);
        auto* inBox = new TPanel(box);
        FlattenPanels(&top, recursive);
        QCOMPARE(outer->BevelOuter(), TPanel::bvNone);
        QCOMPARE(inner->BevelOuter(), recursive ? TPanel::bvNone : TPanel::bvRaised);
        QCOMPARE(deepest->BevelOuter(), recursive ? TPanel::bvNone : TPanel::bvRaised);
        QCOMPARE(inBox->BevelOuter(), TPanel::bvRaised); // only panels are entered
        QCOMPARE(outer->frameStyle(), int(QFrame::NoFrame));
    }

    void childrenHeights() {
        QWidget top;
        auto* a = new QWidget(&top);
        a->setFixedHeight(24);
        auto* b = new QWidget(&top);
        b->setFixedHeight(48);
        auto* c = new QWidget(&top);
        c->setFixedHeight(10);
        auto* grandChild = new QWidget(a);
        grandChild->setFixedHeight(100);
        new QWidget(&top, Qt::Window); // a window is no child control
        c->hide();
        // 24 + 48 + 10 = 82. The hidden widget counts here, the grandchild of 100 and the separate
        // window don't.
        QCOMPARE(ChildrenHeight(&top), 82);
        QCOMPARE(VisibleChildrenHeight(&top), 72); // not shown yet: only explicit hiding counts
        top.show();
        QCOMPARE(VisibleChildrenHeight(&top), 72);
        // With both b and c hidden, 24 is left, while the sum over all children below stays 82.
        b->hide();
        QCOMPARE(VisibleChildrenHeight(&top), 24);
        QCOMPARE(ChildrenHeight(&top), 82);
    }

    void setEnabledDeep() {
        QWidget top;
        auto* panel = new TPanel(&top);
        auto* inner = new TPanel(panel);
        auto* box = new QCheckBox(inner);
        auto* sibling = new QCheckBox(&top);
        SetEnabledDeep(panel, false);
        QVERIFY(!panel->isEnabled());
        QVERIFY(!inner->isEnabled());
        QVERIFY(!box->isEnabled());
        QVERIFY(!inner->isEnabledTo(panel)); // disabled in its own right, not only through the panel
        QVERIFY(sibling->isEnabled());
        // The box is disabled on its own before the panel is enabled again. Enabling overrides
        // that, so earlier states inside the panel aren't remembered.
        box->setEnabled(false);
        SetEnabledDeep(panel, true);
        QVERIFY(box->isEnabled());
    }

    // The base class must also work by itself, without controls and without an element.
    void plainFrameHeight() {
        TfrWxCfg f;
        QCOMPARE(f.width(), 320);
        QCOMPARE(f.height(), 0); // an empty form has no children
        QDomElement n;
        f.GetNode(n);
        QVERIFY(n.isNull());
        f.Store(); // unbound: nothing to do
    }

    void constructionOrder() {
        QDomDocument doc;
        LoadSettingsDescription(doc);
        QDomElement cs = CsElement(doc);
        // Must be set before the frame is built, because the string is read during construction.
        cs.setAttribute("connectionstring", "provider=TCP_CLIENT;port=1");
        TRecordingFrame f(cs, ConnectionElement(doc).firstChildElement("TCP"), true);
        QCOMPARE(f.heightAfterForm, 48);
        // The height is already 48 when the string arrives, so the rows are settled first. The
        // kind is still empty in SetConnectionString and FinalStep and is filled by the end, so
        // overrides can't rely on it.
        QCOMPARE(f.steps,
                 QStringList({"configure:TCP", "set:provider=TCP_CLIENT;port=1 kind= h=48", "final kind="}));
        QCOMPARE(f.Kind(), QString("TCP"));
        QDomElement bound;
        f.GetNode(bound);
        // QDom elements compare equal when they refer to the same node, so a copy with the same
        // attributes wouldn't pass.
        QCOMPARE(bound, cs);
    }

    void allRowsHiddenGivesHeightZero() {
        QDomDocument doc;
        LoadSettingsDescription(doc);
        // A null description element is accepted, too. The subclass hides both rows, and the
        // height follows the visible ones.
        TRecordingFrame f(CsElement(doc), QDomElement(), false);
        QCOMPARE(f.height(), 0);
    }

    void storeTo() {
        QDomDocument doc;
        LoadSettingsDescription(doc);
        QDomElement cs = CsElement(doc);
        TRecordingFrame f(cs, QDomElement(), true);
        f.value = "provider=TCP_CLIENT;host=127.0.0.1;port=10001";
        f.Store();
        QCOMPARE(cs.attribute("connectionstring"), QString("provider=TCP_CLIENT;host=127.0.0.1;port=10001"));
        // The element isn't inserted in the tree; storing needs no more than the element itself.
        QDomElement other = doc.createElement("Other");
        f.value = "provider=FTD_USB";
        f.StoreTo(other);
        QCOMPARE(other.attribute("connectionstring"), QString("provider=FTD_USB"));
        // Storing elsewhere must leave the bound element with its earlier string.
        QCOMPARE(cs.attribute("connectionstring"), QString("provider=TCP_CLIENT;host=127.0.0.1;port=10001"));
        f.StoreTo(QDomElement()); // null element: nothing stored, no error
    }

    void unboundFrameReadsEmptyString() {
        TRecordingFrame f(QDomElement(), QDomElement(), true);
        // value(1) gives an empty text when the step is missing, so the comparison fails cleanly
        // instead of reading beyond the list. Index 0 is the configure step.
        QCOMPARE(f.steps.value(1), QString("set: kind= h=48"));
        f.value = "provider=X";
        f.Store(); // no element: nothing happens
    }

    void bytesSurviveTheAttribute() {
        QDomDocument doc;
        LoadSettingsDescription(doc);
        QDomElement cs = CsElement(doc);
        TRecordingFrame f(cs, QDomElement(), true);
        // These two bytes aren't valid UTF-8, so decoding them as such would lose them. The
        // conversion pair has to bring back each byte unchanged.
        f.value = QByteArray("provider=FTD_USB;serial_number=\xC4\xFF");
        f.Store();
        QCOMPARE(TextToBytes(cs.attribute("connectionstring")), f.value);
    }
};

QTEST_MAIN(TstWxCfgFrame)
#include "tst_wxcfgframe.moc"

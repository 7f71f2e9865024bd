/*
 * Checks how the XML settings description turns into option flags, default texts and connection
 * kinds. Most tests load a description, find an element and pass it with preset values to a
 * reader, which overwrites a preset only where the element has a usable attribute. The presets are
 * therefore chosen to show whether a value was read or left alone. Absent elements are valid input
 * for the readers, while malformed XML and missing required values raise EXmlError.
 */
#include "comm/uXmlUtils.h"
#include "platform/uExceptions.h"
#include "settings_ui/uSettingsDescription.h"

#include <QtTest>

using namespace vkr;

namespace {
// Walks down from the root element, whose own name is not part of the path. A missing part gives a
// null element, and a child of a null element is null again, so a wrong path reaches the caller as
// an absent element, not as a failure here. Names are matched by letter case.
QDomElement at(const QDomDocument& doc, const QString& path) {
    QDomElement e = doc.documentElement();
    for (const QString& part : path.split('/'))
        e = e.firstChildElement(part);
    return e;
}
} // namespace

class TstSettingsDescription : public QObject {
    Q_OBJECT
private slots:
    void builtInFlags_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("def");
        // Preset: enabled, visible, default "own".
        QTest::newRow("Connection") << "Connection" << true << true << "COM";
        // The flag reader looks for "enable", so an attribute spelled "enabled" has no effect and
        // the preset stays.
        QTest::newRow("Comport carries 'enabled', not a flag")
            << "Connection/COM/Comport" << true << true << "1";
        QTest::newRow("COM Baudrate") << "Connection/COM/Baudrate" << true << true << "9600";
        QTest::newRow("Databits") << "Connection/COM/Databits" << true << true << "8";
        QTest::newRow("DTR") << "Connection/COM/DTR" << true << true << "true";
        QTest::newRow("RTS") << "Connection/COM/RTS" << true << true << "true";
        QTest::newRow("IP") << "Connection/TCP/IP" << true << true << "127.0.0.1";
        QTest::newRow("Port") << "Connection/TCP/Port" << true << true << "10001";
        // Only the enabled flag is cleared: the option stays visible, and with no default in the
        // description the text remains "own".
        QTest::newRow("USB Serial disabled") << "Connection/USB/Serial" << false << true << "own";
        QTest::newRow("USB Baudrate shown") << "Connection/USB/Baudrate" << true << true << "9600";
        QTest::newRow("USB Device") << "Connection/USB/Device" << true << true << "own";
        QTest::newRow("RFC 2217 IP") << "Connection/RFC2217/IP" << true << true << "127.0.0.1";
        QTest::newRow("RFC 2217 Port") << "Connection/RFC2217/Port" << true << true << "2217";
        QTest::newRow("RFC 2217 Baudrate") << "Connection/RFC2217/Baudrate" << true << true << "9600";
        QTest::newRow("RFC 2217 DTR") << "Connection/RFC2217/DTR" << true << true << "true";
        QTest::newRow("RFC 2217 RTS") << "Connection/RFC2217/RTS" << true << true << "true";
        QTest::newRow("absent element keeps presets") << "Connection/COM/Parity" << true << true << "own";
        QTest::newRow("other letter case is another element")
            << "Connection/com/Baudrate" << true << true << "own";
    }
    void builtInFlags() {
        QFETCH(QString, path);
        QFETCH(bool, enabled);
        QFETCH(bool, visible);
        QFETCH(QString, def);
        QDomDocument doc;
        LoadSettingsDescription(doc);
        bool en = true, vis = true;
        // A marker no description uses as a default here; finding it afterwards means the element
        // supplied none.
        QString d = "own";
        ReadOptionFlags(at(doc, path), en, vis, d);
        QCOMPARE(en, enabled);
        QCOMPARE(vis, visible);
        QCOMPARE(d, def);
    }

    void flagValues_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("presetVisible");
        QTest::addColumn<bool>("visible");
        // Where a value should be understood, the preset is its opposite, so ignoring the value
        // would fail the row. Where it should count as absent, the expected result equals the
        // preset.
        QTest::newRow("0 hides") << "0" << true << false;
        QTest::newRow("-1 shows") << "-1" << false << true;
        QTest::newRow("TRUE shows") << "TRUE" << false << true;
        QTest::newRow("true shows") << "true" << false << true;
        QTest::newRow("FaLsE hides") << "FaLsE" << true << false;
        QTest::newRow("yes counts as absent") << "yes" << true << true;
        QTest::newRow("no counts as absent") << "no" << false << false;
        QTest::newRow("empty counts as absent") << "" << false << false;
        // Read as a hexadecimal number, "$1" would be 1 and show the option; the false preset must
        // survive instead.
        QTest::newRow("hex is not boolean text") << "$1" << false << false;
    }
    void flagValues() {
        QFETCH(QString, value);
        QFETCH(bool, presetVisible);
        QFETCH(bool, visible);
        QDomDocument doc;
        // arg replaces both places marked %1, so one row tests the two flags with the same text.
        // There is no default attribute, so d has to keep its "x".
        doc.setContent(QString("<o visible='%1' enable='%1'/>").arg(value));
        bool en = presetVisible, vis = presetVisible;
        QString d = "x";
        ReadOptionFlags(doc.documentElement(), en, vis, d);
        QCOMPARE(vis, visible);
        QCOMPARE(en, visible);
        QCOMPARE(d, QString("x"));
    }

    // An empty default differs from an empty flag: the flag counts as absent, but the default is
    // taken as it stands and replaces "9600" with empty text.
    void emptyDefaultIsAnEmptyDefault() {
        QDomDocument doc;
        doc.setContent(QString("<Baudrate default=''/>"));
        bool en = true, vis = true;
        QString d = "9600";
        ReadOptionFlags(doc.documentElement(), en, vis, d);
        QCOMPARE(d, QString());
    }

    void csElementStartsEmpty() {
        QDomDocument doc;
        LoadSettingsDescription(doc);
        QString cs = "unchanged";
        // The attribute is there but empty, so the read succeeds and clears the text; an absent
        // one would return false and leave "unchanged".
        QVERIFY(TryReadAttributeText(CsElement(doc), cs, "connectionstring"));
        QCOMPARE(cs, QString());
        QStringList kinds;
        for (QDomElement k = ConnectionElement(doc).firstChildElement(); !k.isNull();
             k = k.nextSiblingElement())
            kinds << k.tagName();
        // The order is compared as well as the names, so moving a kind within the description
        // fails here.
        QCOMPARE(kinds, (QStringList{"COM", "TCP", "USB", "RFC2217"}));
    }

    void tryReadOnAbsentElementLeavesText() {
        QString t = "kept";
        QVERIFY(!TryReadAttributeText(QDomElement(), t, "x"));
        QCOMPARE(t, QString("kept"));
    }

    void readAttributeErrors() {
        QDomElement none;
        QCOMPARE(ReadAttribute(none, "a", 5).toInt(), 5);
        try {
            // The last argument makes the value required, so with neither an element nor a usable
            // default the call raises. An invalid QVariant is reported as empty, one holding
            // nullptr as null.
            ReadAttribute(none, "a", QVariant(), true);
            QFAIL("no error");
        } catch (const EXmlError& e) {
            QCOMPARE(e.Message(), QString("Variant is Empty !!!! ***"));
        }
        try {
            ReadAttribute(none, "a", QVariant::fromValue(nullptr), true);
            QFAIL("no error");
        } catch (const EXmlError& e) {
            QCOMPARE(e.Message(), QString("Variant is Null !!!! ***"));
        }
    }

    void decimalSeparatorFollowsTheSystem() {
        // The test runs with LC_ALL=C: the separator is ".".
        QCOMPARE(NormalizeDecimalSeparator("1,5"), QString("1.5"));
        // Text that already has the system's separator passes through unchanged.
        QCOMPARE(NormalizeDecimalSeparator("1.5"), QString("1.5"));
    }

    void malformedDescriptionIsAnError() {
        QDomDocument doc;
        // CS is never closed, so the parser rejects the text, and the loader has to raise instead
        // of going on with an empty document.
        QVERIFY_THROWS_EXCEPTION(EXmlError, LoadSettingsDescription(doc, "<root><CS></root>"));
    }
};

// No application object is created, which is enough for these tests; one that needs an event loop
// would need a different main.
QTEST_APPLESS_MAIN(TstSettingsDescription)
#include "tst_settings_description.moc"

/*
 * Checks the text conversions of the platform layer by feeding byte strings in and comparing the
 * result or the exact error text. The number and boolean slots take their rows from the matching
 * data slot, and a row expected to fail passes only when the call throws EConvertError with the
 * offending text quoted in the message. The remaining two slots check byte-exact text conversion
 * and upper-casing without tables.
 */
#include "platform/uConvert.h"
#include "platform/uExceptions.h"

#include <QtTest>

using namespace vkr;

class TstConvert : public QObject {
    Q_OBJECT
private slots:
    void integers_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << QByteArray("9600") << true << 9600;
        QTest::newRow("negative") << QByteArray("-1") << true << -1;
        QTest::newRow("blanks") << QByteArray(" 42 ") << true << 42;
        QTest::newRow("dollar hex") << QByteArray("$1F") << true << 31;
        QTest::newRow("0x hex") << QByteArray("0x10") << true << 16;
        // Hex input may use all 32 bits and is taken as a bit pattern, so $FFFFFFFF gives -1,
        // while decimal 2147483648, one above the maximum, is an error.
        QTest::newRow("hex all bits") << QByteArray("$FFFFFFFF") << true << -1;
        QTest::newRow("max") << QByteArray("2147483647") << true << 2147483647;
        QTest::newRow("overflow") << QByteArray("2147483648") << false << 0;
        QTest::newRow("empty") << QByteArray("") << false << 0;
        QTest::newRow("letters") << QByteArray("12a") << false << 0;
        QTest::newRow("sign only") << QByteArray("-") << false << 0;
        QTest::newRow("decimal point") << QByteArray("1.5") << false << 0;
    }
    void integers() {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        if (ok) {
            QCOMPARE(StrToInt(text), value);
        } else {
            try {
                StrToInt(text);
                // QFAIL records the failure and returns instead of throwing, so the handler below
                // cannot mistake it for the expected error.
                QFAIL("no exception");
            } catch (const EConvertError& e) {
                QCOMPARE(e.Message(),
                         QString("'%1' is not a valid integer value").arg(QString::fromLatin1(text)));
            }
        }
    }
    void booleans_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("expected"); // -1: error
        // Here -1 is input text that means true; only the second column uses -1 for an error.
        QTest::newRow("-1") << QByteArray("-1") << 1;
        QTest::newRow("1") << QByteArray("1") << 1;
        QTest::newRow("0") << QByteArray("0") << 0;
        QTest::newRow("true") << QByteArray("true") << 1;
        QTest::newRow("TRUE") << QByteArray("TRUE") << 1;
        QTest::newRow("False") << QByteArray("False") << 0;
        QTest::newRow("yes") << QByteArray("yes") << -1;
        QTest::newRow("empty") << QByteArray("") << -1;
    }
    void booleans() {
        QFETCH(QByteArray, text);
        QFETCH(int, expected);
        if (expected >= 0) {
            QCOMPARE(StrToBool(text), expected == 1);
        } else {
            try {
                StrToBool(text);
                QFAIL("no exception");
            } catch (const EConvertError& e) {
                QCOMPARE(e.Message(),
                         QString("'%1' is not a valid boolean value").arg(QString::fromLatin1(text)));
            }
        }
    }
    void latin1BridgeKeepsEveryByte() {
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(static_cast<char>(i));
        QCOMPARE(TextToBytes(BytesToText(all)), all);
    }
    // The brace directly follows z in ASCII, so it catches a range check that runs one too far. It
    // also ends the hex escape, since it is no hex digit.
    void upperCasesAsciiOnly() { QCOMPARE(AsciiUpper(QByteArray("abz\xe9{")), QByteArray("ABZ\xe9{")); }
};

QTEST_APPLESS_MAIN(TstConvert)
#include "tst_convert.moc"

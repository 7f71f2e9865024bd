/*
 * Checks the last-error store behind SetDllError, DllErrorCode and DllErrorMessage: a code goes in
 * and comes back with a text from the table, from the caller or from an exception. That store
 * outlives a single test, so init clears it before each test and each data row. The table is also
 * checked by itself, for its size and for codes used twice.
 */
#include "comm/uErrorCodes.h"
#include "platform/uExceptions.h"

#include <QtTest>
#include <stdexcept>

using namespace vkr;

class TstErrorCodes : public QObject {
    Q_OBJECT
private slots:
    void init() { ClearDllError(); }

    void tableText_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("device not found") << 0x20000066 << QByteArray("FTD error - Device not found.");
        QTest::newRow("need more buffer") << 0x20000004 << QByteArray("Need more buffer size.");
        QTest::newRow("10 follows 09") << 0x20000010 << QByteArray("Device is not available.");
        // The last two digits run on as decimal ones, 09 then 10, although the codes are written
        // in hex. 0x2000000A and 0x2000000F therefore have no entry: the code is stored and the
        // message stays empty.
        QTest::newRow("0A is no code") << 0x2000000A << QByteArray();
        QTest::newRow("0F is no code") << 0x2000000F << QByteArray();
        QTest::newRow("library missing") << 0x20000015 << QByteArray("Required dynamic library missing.");
        QTest::newRow("dll not loaded") << 0x20000000 << QByteArray("FTD Dll was not correctly loaded.");
        QTest::newRow("typo kept") << 0x20000014 << QByteArray("Action not successfull.");
        // A D2XX status is added to 0x20000064, so status 6 is code 0x2000006A. The base itself,
        // status 0, means no failure and has no text.
        QTest::newRow("status 6") << 0x20000064 + 6 << QByteArray("FTD error - Invalid parameter.");
        QTest::newRow("status 7 is no code") << 0x20000064 + 7 << QByteArray();
        QTest::newRow("status 0 base is no code") << 0x20000064 << QByteArray();
    }
    void tableText() {
        QFETCH(int, code);
        QFETCH(QByteArray, message);
        QCOMPARE(SetDllError(code), code);
        QCOMPARE(DllErrorCode(), code);
        QCOMPARE(DllErrorMessage(), message);
    }

    void tableHasTwentyThreeDistinctCodes() {
        int n = 0;
        const TDllErrorEntry* t = DllErrorTable(&n);
        QCOMPARE(n, 23);
        QSet<int32_t> codes;
        for (int i = 0; i < n; ++i)
            codes.insert(t[i].code);
        // A set drops duplicates, so it reaches 23 only if no two entries share a code.
        QCOMPARE(codes.size(), 23);
    }

    void givenMessageWins() {
        QCOMPARE(SetDllError(0x20000015, "Library libftd2xx.so was not loaded."), 0x20000015);
        QCOMPARE(DllErrorMessage(), QByteArray("Library libftd2xx.so was not loaded."));
        // A given message also for a code the table does not know.
        SetDllError(0x12345, "own");
        QCOMPARE(DllErrorMessage(), QByteArray("own"));
    }

    void exceptionGivesCode2WithItsMessage_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("system exception") << 0 << QByteArray("Range check error");
        QTest::newRow("standard exception") << 1 << QByteArray("bad thing");
    }
    void exceptionGivesCode2WithItsMessage() {
        QFETCH(int, kind);
        QFETCH(QByteArray, message);
        int32_t r = 0;
        if (kind == 0) {
            // Built without a text, so the expected message is the exception's own default.
            ERangeError e;
            r = SetDllErrorFromException(&e);
        } else {
            std::runtime_error e("bad thing");
            r = SetDllErrorFromException(&e);
        }
        QCOMPARE(r, 0x20000002);
        QCOMPARE(DllErrorCode(), 0x20000002);
        QCOMPARE(DllErrorMessage(), message);
    }

    void noExceptionClears() {
        // An error is set first, so that the zero and the empty text below can only come from the
        // call with null.
        SetDllError(0x20000066);
        QCOMPARE(SetDllErrorFromException(nullptr), 0);
        QCOMPARE(DllErrorCode(), 0);
        QVERIFY(DllErrorMessage().isEmpty());
    }

    void clearAfterError() {
        // The text is a given one here: clearing has to drop that too, not only the code.
        SetDllError(0x20000004, "x");
        QCOMPARE(ClearDllError(), 0);
        QCOMPARE(DllErrorCode(), 0);
        QVERIFY(DllErrorMessage().isEmpty());
    }
};

QTEST_APPLESS_MAIN(TstErrorCodes)
#include "tst_errorcodes.moc"

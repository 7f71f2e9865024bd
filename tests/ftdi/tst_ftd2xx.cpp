// The binding against the stand-in library: enumeration, the buffer protocol of the
// listing functions and D2XX statuses turned into error codes.
#include "comm/uErrorCodes.h"
#include "serial/uFtd2xx.h"
#include "support/fakeftd2xx/fakeftd2xx_control.h"

#include <QtTest>

using namespace vkr;

namespace {
using TGetText = int32_t (*)(int32_t, char*, int32_t&);
// 20 characters, so a buffer needs 21 bytes for it with the terminator. The rows of bufferProtocol
// are worked out from this size.
const QByteArray kDesc0 = "USB Serial Converter";
const QByteArray kSerial1 = "FT9Z8Y7X";
} // namespace

class TstFtd2xx : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(LoadFtdiLibrary());
        QVERIFY(IsFtdiLibraryLoaded());
        QVERIFY(FtdiMissingNames().isEmpty());
        // The three listing slots are each resolved.
        for (int i = 17; i < 20; ++i) {
            QCOMPARE(QByteArray(FtdiSlotName(i)), QByteArray("FT_ListDevices"));
            QVERIFY(FtdiSlotResolved(i));
        }
        // Fixes the numbering after the three slots that share one name; a slot added or removed
        // before this one would shift it.
        QCOMPARE(QByteArray(FtdiSlotName(27)), QByteArray("FT_EE_Program"));
    }
    void init() {
        // Reset drops adapters, failures and call counts left by the test before. The count must
        // follow it, because the listing functions read the list that the last count made.
        QCOMPARE(FakeFtdi("reset"), 0);
        QCOMPARE(FtdiDeviceCount(), 2);
    }
    void cleanupTestCase() { UnloadFtdiLibrary(); }

    void enumeration() {
        char buf[128];
        // Must be set again before each call: on success it comes back as the text length without
        // the terminator, here 20, and the next call would take that for the buffer size.
        int32_t len = sizeof buf;
        QCOMPARE(FtdiGetDescription(0, buf, len), 0);
        QCOMPARE(QByteArray(buf, len), kDesc0);
        len = sizeof buf;
        QCOMPARE(FtdiGetSerialNumber(1, buf, len), 0);
        QCOMPARE(QByteArray(buf, len), kSerial1);
        QCOMPARE(DllErrorCode(), 0);
        // The list is made by the count: a plugged adapter shows after the next count.
        QCOMPARE(FakeFtdi("attach FTNEW001 Third one"), 0);
        len = sizeof buf;
        // The third adapter is plugged in, but the list still has the entries 0 and 1, so index 2
        // gives status 2: 0x20000064 + 2 = 0x20000066.
        QCOMPARE(FtdiGetSerialNumber(2, buf, len), 0x20000066);
        QCOMPARE(FtdiDeviceCount(), 3);
        len = sizeof buf;
        QCOMPARE(FtdiGetDescription(2, buf, len), 0);
        QCOMPARE(QByteArray(buf, len), QByteArray("Third one"));
        QCOMPARE(FakeFtdi("detach FT1A2B3C"), 0);
        QCOMPARE(FtdiDeviceCount(), 2);
        // Only a serial number and no description. One adapter was detached before, so the new one
        // again takes index 2.
        FakeFtdi("attach NODESC");
        QCOMPARE(FtdiDeviceCount(), 3);
        len = sizeof buf;
        QCOMPARE(FtdiGetDescription(2, buf, len), 0); // an empty text is a text of length 0
        QCOMPARE(len, 0);
        QCOMPARE(buf[0], '\0');
    }

    void noAdapters() {
        qputenv("FAKEFTD2XX_ADAPTERS", "");
        FakeFtdi("reset");
        // The variable is read at reset, so it can go before the count. The reset in the next init
        // then brings the usual two adapters back.
        qunsetenv("FAKEFTD2XX_ADAPTERS");
        // No adapter is a valid answer with no error set; a failed count gives -1 instead.
        QCOMPARE(FtdiDeviceCount(), 0);
        QCOMPARE(DllErrorCode(), 0);
    }

    void bufferProtocol_data() {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<bool>("withBuffer");
        QTest::addColumn<int>("lengthIn");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("lengthOut");
        QTest::addColumn<QByteArray>("text"); // buffer contents afterwards up to the terminator
        const int d = int(kDesc0.size());
        // The length comes back with two meanings. With no buffer, or one too small, it is the
        // size needed with the terminator, 21 here; after a text was written it is the length
        // without it, 20. Asking without a buffer is a success, and the length passed in does not
        // matter then, as the serial row with 99 shows.
        QTest::newRow("no buffer gives needed size") << false << false << 0 << 0 << d + 1 << QByteArray();
        // 20 bytes would hold the characters but not the terminator. The call is refused as a
        // whole and no shortened text is written.
        QTest::newRow("one short") << false << true << d << 0x20000004 << d + 1 << QByteArray("untouched");
        QTest::newRow("zero length") << false << true << 0 << 0x20000004 << d + 1 << QByteArray("untouched");
        QTest::newRow("exact fit") << false << true << d + 1 << 0 << d << kDesc0;
        QTest::newRow("roomy") << false << true << 128 << 0 << d << kDesc0;
        QTest::newRow("serial no buffer") << true << false << 99 << 0 << 9 << QByteArray();
        QTest::newRow("serial one short") << true << true << 8 << 0x20000004 << 9 << QByteArray("untouched");
        QTest::newRow("serial exact fit") << true << true << 9 << 0 << 8 << QByteArray("FT1A2B3C");
    }
    void bufferProtocol() {
        QFETCH(bool, serial);
        QFETCH(bool, withBuffer);
        QFETCH(int, lengthIn);
        QFETCH(int, result);
        QFETCH(int, lengthOut);
        QFETCH(QByteArray, text);
        char buffer[160];
        std::memset(buffer, 'Z', sizeof buffer);
        // Ten bytes, the terminator included, over a filling of Z. A refused call must leave this
        // word, and any stray write further on changes a Z.
        std::memcpy(buffer, "untouched", 10);
        char before[sizeof buffer];
        std::memcpy(before, buffer, sizeof buffer);
        int32_t length = lengthIn;
        const TGetText get = serial ? FtdiGetSerialNumber : FtdiGetDescription;
        QCOMPARE(get(0, withBuffer ? buffer : nullptr, length), result);
        QCOMPARE(DllErrorCode(), result);
        // The text is checked only for this code; the other rows succeed.
        if (result == 0x20000004) QCOMPARE(DllErrorMessage(), QByteArray("Need more buffer size."));
        QCOMPARE(length, lengthOut);
        if (withBuffer) {
            QCOMPARE(QByteArray(buffer), text);
            // Nothing written past the terminator.
            const qsizetype end = text.size() + 1;
            // Compares the rest of the 160 bytes with the copy made before the call: from byte 21
            // on after the description was written, from byte 10 on after a refusal.
            QCOMPARE(QByteArray(buffer + end, sizeof buffer - end),
                     QByteArray(before + end, sizeof before - end));
        }
    }

    void statusErrorsLeaveBufferAndLength_data() {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("injected"); // 0: none
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("index beyond list")
            << false << 2 << 0 << 0x20000066 << QByteArray("FTD error - Device not found.");
        // A negative index gets the same answer as one past the end, not a read before the list.
        QTest::newRow("negative index")
            << true << -1 << 0 << 0x20000066 << QByteArray("FTD error - Device not found.");
        QTest::newRow("io error") << true << 0 << 4 << 0x20000068 << QByteArray("FTD error - IO Error.");
        QTest::newRow("invalid handle")
            << false << 0 << 1 << 0x20000065 << QByteArray("FTD error - Invalid handle.");
        // The sum is made for a status without a table entry too: 0x20000064 + 7 = 0x2000006B,
        // with an empty message.
        QTest::newRow("status 7 has no text") << false << 0 << 7 << 0x2000006B << QByteArray();
    }
    void statusErrorsLeaveBufferAndLength() {
        QFETCH(bool, serial);
        QFETCH(int, index);
        QFETCH(int, injected);
        QFETCH(int, code);
        QFETCH(QByteArray, message);
        // No count follows the status, so the failure lasts for both calls below.
        // deviceCountStatusError adds a 1 to fail just once.
        if (injected)
            QCOMPARE(FakeFtdi(QByteArray("fail FT_GetDeviceInfoDetail ") + QByteArray::number(injected)), 0);
        char buffer[32] = "untouched";
        int32_t length = 32;
        const TGetText get = serial ? FtdiGetSerialNumber : FtdiGetDescription;
        QCOMPARE(get(index, buffer, length), code);
        QCOMPARE(DllErrorCode(), code);
        QCOMPARE(DllErrorMessage(), message);
        QCOMPARE(QByteArray(buffer), QByteArray("untouched"));
        // Only a buffer that is missing or too small turns the length into a needed size. After a
        // status error it keeps the caller's value, so the result has to be looked at before the
        // length.
        QCOMPARE(length, 32);
        // Also without a buffer the length stays.
        length = 5;
        QCOMPARE(get(index, nullptr, length), code);
        QCOMPARE(length, 5);
    }

    void successClearsEarlierError() {
        // Left over on purpose: a listing call that succeeds must reset the code and the text, or
        // DllErrorCode would report an old failure.
        SetDllError(0x20000066);
        char buf[64];
        int32_t len = sizeof buf;
        QCOMPARE(FtdiGetDescription(0, buf, len), 0);
        QCOMPARE(DllErrorCode(), 0);
        QVERIFY(DllErrorMessage().isEmpty());
    }

    void deviceCountStatusError_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("not found") << 2 << 0x20000066 << QByteArray("FTD error - Device not found.");
        QTest::newRow("resources") << 5 << 0x20000069 << QByteArray("FTD error - Insufficient resources.");
        // 0x20000064 + 9 = 0x2000006D, which has no text.
        QTest::newRow("unknown status") << 9 << 0x2000006D << QByteArray();
    }
    void deviceCountStatusError() {
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(QByteArray, message);
        FakeFtdi(QByteArray("fail FT_CreateDeviceInfoList ") + QByteArray::number(status) + " 1");
        // The status itself is not returned; the caller gets -1 and finds the reason in
        // DllErrorCode.
        QCOMPARE(FtdiDeviceCount(), -1);
        QCOMPARE(DllErrorCode(), code);
        QCOMPARE(DllErrorMessage(), message);
        QCOMPARE(FtdiDeviceCount(), 2); // the failure was a single one
    }

    void resetDeviceNullHandleCallsNothing() {
        // 0xFFFF is the wrapper's own answer and not a library status; the call count of 0 shows
        // that the library was not reached.
        QCOMPARE(FT_ResetDevice(nullptr), FtStatus(0xFFFF));
        QCOMPARE(FakeFtdi("calls FT_ResetDevice"), 0);
        // A null handle elsewhere reaches the library, which refuses it.
        QCOMPARE(FT_SetDataCharacteristics(nullptr, 8, 0, 0), FtStatus(kFtInvalidHandle));
        QCOMPARE(FakeFtdi("calls FT_SetDataCharacteristics"), 1);
    }

    void wrappersPassArgumentsAndStatus() {
        FtHandle h = nullptr;
        QCOMPARE(FT_OpenEx("FT9Z8Y7X", kFtOpenBySerialNumber, h), FtStatus(kFtOk));
        QVERIFY(h);
        QCOMPARE(FakeFtdi("opened FT9Z8Y7X"), 1);
        QCOMPARE(FT_ResetDevice(h), FtStatus(kFtOk));
        QCOMPARE(FakeFtdi("resets FT9Z8Y7X"), 1);
        QCOMPARE(FT_SetBaudRate(h, 19200), FtStatus(kFtOk));
        QCOMPARE(FakeFtdi("baud FT9Z8Y7X"), 19200);
        QCOMPARE(FT_SetDataCharacteristics(h, 7, 2, 2), FtStatus(kFtOk));
        QCOMPARE(FakeFtdi("databits FT9Z8Y7X"), 7);
        QCOMPARE(FakeFtdi("stopbits FT9Z8Y7X"), 2);
        QCOMPARE(FakeFtdi("parity FT9Z8Y7X"), 2);
        QCOMPARE(FT_SetDtr(h), FtStatus(kFtOk));
        QCOMPARE(FakeFtdi("dtr FT9Z8Y7X"), 1);
        QCOMPARE(FT_ClrDtr(h), FtStatus(kFtOk));
        QCOMPARE(FakeFtdi("dtr FT9Z8Y7X"), 0);
        QCOMPARE(FT_SetRts(h), FtStatus(kFtOk));
        QCOMPARE(FakeFtdi("rts FT9Z8Y7X"), 1);
        QCOMPARE(FT_EraseEE(h), FtStatus(kFtOk));
        QCOMPARE(FakeFtdi("erases FT9Z8Y7X"), 1);
        // The bytes are given in hex: 00, 41 and 0d. The leading zero shows that received data
        // goes by its count and is not cut like a C string.
        QCOMPARE(FakeFtdi("inject FT9Z8Y7X 00410d"), 0);
        uint32_t n = 0;
        QCOMPARE(FT_GetQueueStatus(h, n), FtStatus(kFtOk));
        QCOMPARE(n, 3u);
        char buf[8];
        uint32_t got = 0;
        QCOMPARE(FT_Read(h, buf, n, got), FtStatus(kFtOk));
        // The explicit 3 is needed, because without it the expected array would end at the leading
        // zero.
        QCOMPARE(QByteArray(buf, got), QByteArray("\0A\r", 3));
        uint32_t written = 0;
        QCOMPARE(FT_Write(h, "AT\r", 3, written), FtStatus(kFtOk));
        QCOMPARE(written, 3u);
        QCOMPARE(FakeFtdi("sent FT9Z8Y7X"), 3);
        FakeFtdi("fail FT_Purge 4");
        // The wrapper hands on the bare status 4. Only the listing functions add 0x20000064 and
        // store an error.
        QCOMPARE(FT_Purge(h, kFtPurgeRx), FtStatus(4));
        // Opened elsewhere: refused.
        FtHandle h2 = nullptr;
        // The adapter is still open through h, so this must stay before FT_Close.
        QCOMPARE(FT_OpenEx("FT9Z8Y7X", kFtOpenBySerialNumber, h2), FtStatus(kFtDeviceNotOpened));
        QCOMPARE(FT_OpenEx("NOSUCH", kFtOpenBySerialNumber, h2), FtStatus(kFtDeviceNotFound));
        QCOMPARE(FT_Close(h), FtStatus(kFtOk));
        // The first close ended the handle, so the library refuses it now.
        QCOMPARE(FT_Close(h), FtStatus(kFtInvalidHandle));
    }
};

QTEST_APPLESS_MAIN(TstFtd2xx)
#include "tst_ftd2xx.moc"

/*
 * Checks that frames are built byte for byte as expected, found inside longer byte strings, judged
 * as replies with a numeric code, and searched for device type names. Fixed byte strings and
 * tables pin the edge cases. A closing sweep then feeds built frames of many sizes back through
 * the reply check, so building and checking must agree.
 */
#include "platform/uExceptions.h"
#include "protocols/uTornex97.h"

#include <QtTest>

using namespace vkr;

namespace {
QByteArray hex(const char* h) {
    return QByteArray::fromHex(h);
}
} // namespace

class TstTornex97 : public QObject {
    Q_OBJECT
private slots:
    // The bytes are '*', 'a', a two-byte length, the three arguments, a checksum and CR. For
    // address 1 the bytes before the checksum add up to 0x185; the low byte 0x85 inverted gives
    // 0x7A.
    void scanFrames_data() {
        QTest::addColumn<int>("address");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("address 1") << 1 << hex("2A6100050101F37A0D");
        QTest::newRow("address 0") << 0 << hex("2A6100050001F37B0D");
        QTest::newRow("address 253") << 253 << hex("2A610005FD01F37E0D");
    }
    void scanFrames() {
        QFETCH(int, address);
        QFETCH(QByteArray, frame);
        QCOMPARE(Tornex97Frame(uint8_t(address), 1, 0xF3), frame);
    }
    // Frames inside longer byte strings: only a whole frame that passes the check and fits
    // the bound counts; a frame's start is told from bytes that can never become one.
    void framesInsideBytes_data() {
        const QByteArray f1 = Tornex97Frame(1, 1, 0xF3, "VKR");
        QByteArray bad = f1;
        // The checksum is the last byte but one, just before the CR. XOR with a nonzero value is
        // certain to make it wrong.
        bad[bad.size() - 2] = char(bad[bad.size() - 2] ^ 0x5A);
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("frameLength"); // Tornex97FrameAt
        QTest::addColumn<bool>("prefix");     // Tornex97IsFramePrefix(bytes.mid(pos))
        QTest::newRow("whole frame") << f1 << 0 << 256 << int(f1.size()) << false;
        QTest::newRow("frame then more") << f1 + "*a" << 0 << 256 << int(f1.size()) << false;
        QTest::newRow("behind noise") << "xy" + f1 << 2 << 256 << int(f1.size()) << false;
        // The frame has 3 + 9 = 12 bytes and the bound is 11. It is not a prefix either, since
        // more bytes could not make it fit.
        QTest::newRow("longer than the bound") << f1 << 0 << int(f1.size() - 1) << 0 << false;
        QTest::newRow("bad checksum") << bad << 0 << 256 << 0 << false;
        // A prefix is a beginning that may still grow into a frame, so a complete frame gives
        // false.
        QTest::newRow("cut short") << f1.left(5) << 0 << 256 << 0 << true;
        QTest::newRow("start mark only") << QByteArray("*") << 0 << 256 << 0 << true;
        QTest::newRow("not the format mark") << QByteArray("*b") << 0 << 256 << 0 << false;
        // The length field alone rules this out: 0xFFFF announces 65539 bytes, far beyond 256, so
        // there is no point in waiting for them.
        QTest::newRow("length beyond the bound") << hex("2A61FFFF") << 0 << 256 << 0 << false;
        // The smallest valid length is 5: three argument bytes, checksum and CR.
        QTest::newRow("length too small for a frame") << hex("2A610003") << 0 << 256 << 0 << false;
        QTest::newRow("empty") << QByteArray() << 0 << 256 << 0 << false;
    }
    void framesInsideBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, pos);
        QFETCH(int, max);
        QFETCH(int, frameLength);
        QFETCH(bool, prefix);
        QCOMPARE(int(Tornex97FrameAt(bytes, pos, max)), frameLength);
        QCOMPARE(Tornex97IsFramePrefix(bytes.mid(pos), max), prefix);
        // Both functions must agree: whatever is reported as a frame also has to pass as a reply.
        if (frameLength) QCOMPARE(Tornex97CheckReply(bytes.mid(pos, frameLength)), uint16_t(r97Ok));
    }

    // The length counts the data plus 5, high byte first: 300 + 5 = 305 = 0x0131. The largest
    // value, 65535, thus allows 65530 data bytes, and the whole frame is 9 bytes longer than its
    // data.
    void lengthField() {
        QCOMPARE(Tornex97Frame(1, 1, 0xF3, QByteArray(300, '\0')).mid(2, 2), hex("0131"));
        const QByteArray longest = Tornex97Frame(1, 1, 0xF3, QByteArray(kTornex97MaxData, 'x'));
        QCOMPARE(longest.mid(2, 2), hex("FFFF"));
        QCOMPARE(longest.size(), kTornex97MaxData + 9);
    }
    void tooMuchDataIsARangeError() {
        QVERIFY_THROWS_EXCEPTION(ERangeError,
                                 Tornex97Frame(1, 1, 0xF3, QByteArray(kTornex97MaxData + 1, 'x')));
    }
    void checksumWraps() {
        // The checksum is the inverted low byte of the sum, so an empty input, with sum 0, gives
        // 0xFF.
        QCOMPARE(Tornex97Checksum({}), uint8_t(0xFF));
        QCOMPARE(Tornex97Checksum(hex("FF01")), uint8_t(0xFF)); // sum wraps to 0
        QCOMPARE(Tornex97Checksum(hex("80")), uint8_t(0x7F));
    }
    // The code names the first check that fails: 1 too short, 2 start, 3 format, 4 length, 5
    // checksum, 6 end. Replies with two faults show that order.
    void replyCodes_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("code");
        const QByteArray ok = Tornex97Frame(5, 1, 0xF3, "BREXO");
        QByteArray badSum = ok;
        badSum[badSum.size() - 2] = char(badSum[badSum.size() - 2] ^ 0x01);
        QByteArray lf = ok;
        lf[lf.size() - 1] = '\n';
        QByteArray noFormatBadSum = badSum;
        noFormatBadSum[1] = 'b';
        QByteArray noStart = ok;
        noStart[0] = '#';
        QTest::newRow("empty") << QByteArray() << 1;
        QTest::newRow("7 bytes") << ok.left(7) << 1;
        QTest::newRow("no start") << noStart << 2;
        QTest::newRow("no format beats bad checksum") << noFormatBadSum << 3;
        QTest::newRow("one extra byte") << ok + "x" << 4;
        QTest::newRow("one byte missing") << ok.left(ok.size() - 1) << 4;
        QTest::newRow("bad checksum") << badSum << 5;
        // The checksum does not cover the last byte, so it still matches here and the end check
        // gets its turn.
        QTest::newRow("LF instead of CR") << lf << 6;
        QTest::newRow("well formed") << ok << 0;
        // The length decides where a frame ends, so a CR inside the data does not cut it off.
        QTest::newRow("CR and NUL in data") << Tornex97Frame(0, 0, 0, QByteArray("\r\0\r", 3)) << 0;
    }
    void replyCodes() {
        QFETCH(QByteArray, reply);
        QFETCH(int, code);
        QCOMPARE(int(Tornex97CheckReply(reply)), code);
    }
    // The type names count anywhere, in any case, by a fixed precedence, not by position.
    void deviceTypes_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("type");
        QTest::newRow("VKR in the data") << Tornex97Frame(5, 1, 0xF3, "xVKRx") << 8;
        QTest::newRow("KORF first, YFC wins") << Tornex97Frame(5, 1, 0xF3, "KORF YFC") << 9;
        QTest::newRow("KORF first, BREXO wins") << Tornex97Frame(5, 1, 0xF3, "korf-brexo") << 10;
        QTest::newRow("mixed case") << Tornex97Frame(5, 1, 0xF3, "bReXo") << 10;
        QTest::newRow("KORF") << Tornex97Frame(5, 1, 0xF3, "KORF") << 11;
        // The search does not ask for a valid frame first; plain noise holding a name is enough.
        QTest::newRow("not a frame") << QByteArray("noise vkr noise") << 8;
        // 7 is the answer when no name is found, including for an empty reply.
        QTest::newRow("near misses") << Tornex97Frame(5, 1, 0xF3, "VK R YF-C BREX0 K0RF") << 7;
        QTest::newRow("no data") << Tornex97Frame(5, 1, 0xF3) << 7;
        QTest::newRow("empty") << QByteArray() << 7;
    }
    void deviceTypes() {
        QFETCH(QByteArray, reply);
        QFETCH(int, type);
        QCOMPARE(int(TornexDeviceType(reply)), type);
    }

    // Address, the other two arguments and data all vary with a. Since 31 is odd, 256 data bytes
    // already contain every byte value, '*' and CR among them.
    void everyBuiltFrameChecksOk() {
        for (int a = 0; a < 256; a += 7)
            for (int len : {0, 1, 2, 255, 256, 1000}) {
                QByteArray data;
                for (int i = 0; i < len; ++i)
                    data.append(char((i * 31 + a) & 0xFF));
                QCOMPARE(int(Tornex97CheckReply(
                             Tornex97Frame(uint8_t(a), uint8_t(a * 3), uint8_t(255 - a), data))),
                         0);
            }
    }
};

// No application object is created, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TstTornex97)
#include "tst_tornex97.moc"

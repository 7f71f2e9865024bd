// The Telnet pieces of the RFC 2217 channel on their own: the stream reader (commands out of
// the data, wherever the reads cut them), the option negotiation (no loops, refusals seen),
// the escaping of data sent.

#include "tcp/uTelnet.h"

#include <QtTest>

using namespace vkr;
using namespace vkr::telnet;

namespace {

// Takes ints so that bytes above 127 can be written in decimal inside braces; char(x) keeps the
// low eight bits. Zeros are appended like other bytes, where a plain C string would end at them.
QByteArray B(std::initializer_list<int> b) {
    QByteArray r;
    for (int x : b)
        r.append(char(x));
    return r;
}

// Data and the commands, in one text: commands as <verb option> and [option: payload hex].
QString Decode(TReader& r, const QList<QByteArray>& pieces) {
    // Text from all pieces is joined without a mark between them, so two ways of cutting the same
    // input must give the same string.
    TBytes data;
    QString out;
    for (const QByteArray& p : pieces) {
        TBytes d;
        // Feed has to put the data that precedes a command into d before it calls the handler. The
        // handler flushes d first, which keeps data and commands in stream order, and clears it so
        // the same bytes are not printed again after Feed returns.
        r.Feed(p, d, [&](const TEvent& e) {
            out += QString::fromLatin1(d.toHex());
            data += d;
            d.clear();
            if (e.kind == TEvent::Negotiation)
                out += QString("<%1 %2>").arg(e.verb).arg(e.option);
            else
                out += QString("[%1: %2]").arg(e.option).arg(QString::fromLatin1(e.payload.toHex()));
        });
        // What is left in d is the data after the last command of this piece, or the whole piece
        // if it held none.
        out += QString::fromLatin1(d.toHex());
    }
    return out;
}

} // namespace

// Table-driven tests: each _data slot supplies rows to the slot of the same name. Readers and
// option states are built inside the test bodies, so no row depends on an earlier one.
class TstTelnet : public QObject {
    Q_OBJECT
private slots:
    void reader_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("plain data") << QByteArray("AT\r") << true << "41540d";
        QTest::newRow("doubled IAC is one data byte") << B({0x41, 255, 255, 0x42}) << true << "41ff42";
        QTest::newRow("negotiation between data") << B({0x41, 255, 251, 3, 0x42}) << true << "41<251 3>42";
        // 255 250 opens, 44 is the option, 101 0 0 is payload, 255 255 becomes one ff, 255 240
        // closes, and 0x5a is data again.
        QTest::newRow("subnegotiation with a doubled IAC")
            << B({255, 250, 44, 101, 0, 0, 255, 255, 255, 240, 0x5a}) << true << "[44: 650000ff]5a";
        QTest::newRow("CR NUL outside binary is a CR") << B({0x0d, 0, 0x41}) << false << "0d41";
        QTest::newRow("CR NUL in binary stays") << B({0x0d, 0, 0x41}) << true << "0d0041";
        QTest::newRow("CR LF outside binary stays") << B({0x0d, 0x0a}) << false << "0d0a";
        // The second CR must itself be remembered as a CR, or the NUL after it would come out as
        // data.
        QTest::newRow("CR CR NUL outside binary") << B({0x0d, 0x0d, 0}) << false << "0d0d";
        QTest::newRow("CR then IAC IAC outside binary") << B({0x0d, 255, 255}) << false << "0dff";
        // These commands carry no option byte, so the byte right after each is parsed afresh and
        // 0x42 survives as data.
        QTest::newRow("two-byte commands are dropped")
            << B({0x41, 255, 241, 255, 249, 255, 242, 0x42}) << true << "4142";
        QTest::newRow("a stray SE is dropped") << B({255, 240, 0x41}) << true << "41";
        // With no option byte there is nothing to report, so no event appears in the text.
        QTest::newRow("empty subnegotiation") << B({255, 250, 255, 240, 0x41}) << true << "41";
        // An IAC followed by neither IAC nor SE abandons the block: 44 and 107 vanish without an
        // event, and 255 251 1 is handled as an ordinary negotiation.
        QTest::newRow("subnegotiation cut short by a command")
            << B({255, 250, 44, 107, 255, 251, 1, 0x41}) << true << "<251 1>41";
        QByteArray big = B({255, 250, 44});
        big += QByteArray(TReader::kMaxSubnegotiation + 10, 'x');
        big += B({255, 240, 0x41});
        // Given up at the bound: its bytes and the rest are data (the stray IAC SE is dropped).
        QTest::newRow("overlong subnegotiation given up as data")
            << big << true << "2c" + QString("78").repeated(TReader::kMaxSubnegotiation + 10) + "41";
        // The option byte counts towards the bound: 44 plus kMaxSubnegotiation - 1 payload bytes
        // fill it exactly.
        QTest::newRow("subnegotiation at the bound still counts")
            << B({255, 250, 44}) + QByteArray(TReader::kMaxSubnegotiation - 1, 'x') + B({255, 240, 0x41})
            << true << "[44: " + QString("78").repeated(TReader::kMaxSubnegotiation - 1) + "]41";
        // The block is already full when the doubled IAC arrives, so its single ff is the byte
        // that overflows. It must come out once as data, neither lost nor taken as the start of a
        // command.
        QTest::newRow("overlong at a doubled IAC")
            << B({255, 250, 44}) + QByteArray(TReader::kMaxSubnegotiation - 1, 'x') + B({255, 255, 0x41})
            << true << "2c" + QString("78").repeated(TReader::kMaxSubnegotiation - 1) + "ff41";
    }
    void reader() {
        QFETCH(QByteArray, input);
        QFETCH(bool, binary);
        QFETCH(QString, decoded);
        TReader whole;
        whole.SetBinary(binary);
        QCOMPARE(Decode(whole, {input}), decoded);
        // One byte per read gives the same.
        TReader bytewise;
        bytewise.SetBinary(binary);
        QList<QByteArray> single;
        // Every parser state, such as a pending IAC, a pending CR or a half-read block, has to
        // survive the return from Feed.
        for (char c : input)
            single << QByteArray(1, c);
        QCOMPARE(Decode(bytewise, single), decoded);
    }

    // Every cut of a stream that holds every kind of command gives the same result.
    void everyCut() {
        const QByteArray s = B({0x41, 255,  255, 255, 253,  44, 255, 250, 44, 107,  255,
                                255,  0x30, 255, 240, 0x0d, 0,  255, 252, 0,  0x0d, 0x42});
        TReader ref;
        const QString want = Decode(ref, {s});
        // Pins the uncut result first, so the loop below compares with a known text and not merely
        // with the reader's own output. The reader starts outside binary mode, hence 0d 00 gives
        // 0d.
        QCOMPARE(want, QString("41ff<253 44>[44: 6bff30]0d<252 0>0d42"));
        // b starts at a, so the middle piece may be empty; that covers cuts into two pieces and an
        // empty read as well.
        for (int a = 1; a < s.size(); ++a)
            for (int b = a; b < s.size(); ++b) {
                TReader r;
                QCOMPARE(Decode(r, {s.left(a), s.mid(a, b - a), s.mid(b)}), want);
            }
    }

    // A handler switching binary mode affects the bytes after its command only.
    void modeChangeAtTheCommand() {
        TReader r;
        TBytes data;
        // The first CR NUL is read outside binary and loses its NUL. 255 251 0 then calls the
        // handler, which switches the mode while Feed is still running, so the second CR NUL keeps
        // its NUL.
        r.Feed(B({0x0d, 0, 255, 251, 0, 0x0d, 0}), data, [&](const TEvent& e) {
            if (e.verb == WILL && e.option == kOptBinary) r.SetBinary(true);
        });
        QCOMPARE(data, B({0x0d, 0x0d, 0}));
    }

    void options_data() {
        QTest::addColumn<QString>("script"); // "us N" / "him N" requests, "<verb> N" received
        QTest::addColumn<QString>("replies");
        QTest::addColumn<int>("usComPort");
        // The first DO answers our own WILL and the second changes nothing. Replying to either
        // could set two peers answering each other forever.
        QTest::newRow("asked and agreed: no answer to the answer") << "us 44;do 44;do 44"
                                                                   << "251 44" << int(TOptions::Yes);
        QTest::newRow("asked and refused") << "us 44;dont 44"
                                           << "251 44" << int(TOptions::No);
        QTest::newRow("offered before asked, then asked") << "do 44;us 44"
                                                          << "251 44" << int(TOptions::Yes);
        QTest::newRow("switched off after agreement") << "us 44;do 44;dont 44"
                                                      << "251 44|252 44" << int(TOptions::No);
        // A refusal leaves the state at No, so a repeated request is a new one and gets its own
        // 252.
        QTest::newRow("unsupported option asked: refused each time") << "do 1;do 1"
                                                                     << "252 1|252 1" << int(TOptions::No);
        QTest::newRow("peer offers echo: refused") << "will 1"
                                                   << "254 1" << int(TOptions::No);
        QTest::newRow("peer offers binary: accepted once") << "will 0;will 0"
                                                           << "253 0" << int(TOptions::No);
        QTest::newRow("binary asked of the peer and offered") << "him 0;will 0"
                                                              << "253 0" << int(TOptions::No);
        // Only the WONT that changes the state is acknowledged; the second finds the option
        // already off.
        QTest::newRow("peer withdraws binary") << "will 0;wont 0;wont 0"
                                               << "253 0|254 0" << int(TOptions::No);
        QTest::newRow("asking twice sends once") << "us 44;us 44"
                                                 << "251 44" << int(TOptions::WantYes);
    }
    void options() {
        QFETCH(QString, script);
        QFETCH(QString, replies);
        QFETCH(int, usComPort);
        TOptions o;
        // Binary is allowed both ways, the COM port option only on our side. Anything else the
        // peer proposes, such as option 1, is refused.
        o.AllowUs(kOptComPort);
        o.AllowUs(kOptBinary);
        o.AllowHim(kOptBinary);
        QStringList sent;
        for (const QString& step : script.split(';')) {
            const QStringList w = step.split(' ');
            const uint8_t opt = uint8_t(w[1].toInt());
            TBytes out;
            if (w[0] == "us")
                out = o.RequestUs(opt);
            else if (w[0] == "him")
                out = o.RequestHim(opt);
            else
                out = o.Receive(w[0] == "will"   ? WILL
                                : w[0] == "wont" ? WONT
                                : w[0] == "do"   ? DO
                                                 : DONT,
                                opt);
            // An empty result means there is nothing to send; otherwise it must be exactly one
            // IAC, verb, option triple.
            if (out.isEmpty()) continue;
            QCOMPARE(out.size(), 3);
            // The cast matters where char is signed: 255 would otherwise read as -1.
            QCOMPARE(uint8_t(out[0]), IAC);
            sent << QString("%1 %2").arg(uint8_t(out[1])).arg(uint8_t(out[2]));
        }
        QCOMPARE(sent.join('|'), replies);
        QCOMPARE(int(o.Us(kOptComPort)), usComPort);
    }

    void escaping_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("IAC doubled") << B({1, 255, 2}) << true << B({1, 255, 255, 2});
        QTest::newRow("only IACs") << B({255, 255}) << true << B({255, 255, 255, 255});
        QTest::newRow("CR in binary") << QByteArray("\r\n") << true << QByteArray("\r\n");
        // The length is given because the literal holds a NUL, at which the array would otherwise
        // end.
        QTest::newRow("CR outside binary") << QByteArray("A\rB") << false << QByteArray("A\r\0B", 4);
        QTest::newRow("empty") << QByteArray() << true << QByteArray();
    }
    void escaping() {
        QFETCH(QByteArray, data);
        QFETCH(bool, binary);
        QFETCH(QByteArray, wire);
        QCOMPARE(EscapeData(data, binary), wire);
        // And what is escaped reads back as it was.
        TReader r;
        // The reader must use the mode the data was escaped in, or the NUL added after a CR would
        // stay in the result.
        r.SetBinary(binary);
        TBytes back;
        r.Feed(wire, back, {});
        QCOMPARE(back, data);
    }

    void subnegotiation() {
        // Both 255 bytes of the payload are doubled, and the closing IAC follows them directly,
        // which makes five in a row before 240.
        QCOMPARE(Subnegotiation(kOptComPort, B({1, 0, 0, 255, 255})),
                 B({255, 250, 44, 1, 0, 0, 255, 255, 255, 255, 255, 240}));
    }
};

QTEST_APPLESS_MAIN(TstTelnet)
#include "tst_telnet.moc"

// The serial keys of connection strings, read and written by the serial line core,
// on a channel that only records its line settings.

#include "platform/uExceptions.h"
#include "serial/uci_ISerialPortInterface.h"

#include <QtTest>
#include <functional>

using namespace vkr;

namespace {

// Keeps the line settings in plain public fields, so a test can prepare or inspect a state without
// going through the setters. Reading and writing connection strings is left to the base class,
// which reaches the fields through the overrides below.
class TRecordingLine : public TSerialPortCoreInterface {
public:
    explicit TRecordingLine(const TBytes& cs = {}) : TSerialPortCoreInterface("TRecordingLine", cs) {}

    // These initial values do not pass through SetBaudRate, so the character time stays 0 until a
    // rate is really set. Code 0 is written as One for the stop bits and as None for the parity.
    uint32_t baud = 9600;
    uint8_t dataBits = 8, stopBits = 0, parity = 0;
    bool dtr = true, rts = true;
    int opens = 0;
    bool open = false;
    std::function<void()> onOpen; // sees the state at the moment Open runs

    bool GetActive() override { return open; }
    bool Open() override {
        // The hook runs before the count and the flag change, so it sees a line that is still
        // closed. An empty std::function would throw when called, hence the test.
        if (onOpen) onOpen();
        ++opens;
        open = true;
        return true;
    }
    int32_t Write(const TBytes& d) override { return int32_t(d.size()); }
    int32_t InputCount() override { return 0; }
    void GetChannelName(TBytes& t) override { t = "REC"; }

    uint32_t GetBaudRate() override { return baud; }
    void SetBaudRate(uint32_t b) override {
        // The base goes first because it raises ERangeError for rate 0 and also sets the character
        // time. If it raises, baud below keeps its old value.
        TSerialPortCoreInterface::SetBaudRate(b);
        baud = b;
    }
    uint8_t GetDataBits() override { return dataBits; }
    // Stores without checking, as do the other setters below. Range errors for data bits in these
    // tests therefore come from the reading of the text.
    void SetDataBits(uint8_t b) override { dataBits = b; }
    bool GetDTR() override { return dtr; }
    bool GetCTS() override { return false; }
    bool GetRTS() override { return rts; }
    bool GetDSR() override { return false; }
    void SetDTR(bool on) override { dtr = on; }
    void SetRTS(bool on) override { rts = on; }
    uint8_t GetStopBits() override { return stopBits; }
    void SetStopBits(uint8_t c) override { stopBits = c; }
    uint8_t GetParity() override { return parity; }
    void SetParity(uint8_t c) override { parity = c; }
    int32_t GetOutBufSize() override { return 0; }
    void SetOutBufSize(int32_t) override {}
    int32_t GetInBufSize() override { return 0; }
    void SetInBufSize(int32_t) override {}
};

// A line with settings-changed counted.
struct TFixture {
    IPtr<TRecordingLine> line = MakeIntf<TRecordingLine>();
    int changed = 0;
    // The handler is bound to this object's address, so a fixture has to stay where it was made.
    // The destructor body removes the handler before the member line is released.
    TFixture() { line->SettingsChangedHandlers()->Add(BindMethod<&TFixture::onChanged>(this)); }
    ~TFixture() { line->SettingsChangedHandlers()->Remove(BindMethod<&TFixture::onChanged>(this)); }
    void onChanged(ICommunicationInterface*) { ++changed; }
    // Turns the outcome into a value to compare: an empty string for success, otherwise the
    // message of the Exception. Keys applied before the failure remain in line, where the tests
    // look for them.
    QString apply(const char* text) {
        try {
            line->SetConnectionString(text);
        } catch (const Exception& e) {
            return e.Message();
        }
        return {};
    }
};

} // namespace

// Most tests follow one path: a fresh fixture takes a text through apply(), and then the recorded
// fields, the written string, the number of settings-changed calls and the number of opens are
// checked. The data-driven ones get their rows from the matching _data function.
class TstSerialKeys : public QObject {
    Q_OBJECT
private slots:
    // Each row: a text applied to the defaults (9600, 8, One, None, dtr on, rts on)
    // and the core part written afterwards.
    void keys_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("written");
        // The written form of the untouched defaults. Rows below copy it before calling replace(),
        // which edits in place and changes every match. "=One" and "None" each occur once in it,
        // so only the intended key changes.
        const QByteArray d = "baudrate=9600;databits=8;stopbits=One;parity=None;dtr=-1;rts=-1";
        QTest::newRow("names without case")
            << QByteArray("BaudRate=19200")
            << QByteArray("baudrate=19200;databits=8;stopbits=One;parity=None;dtr=-1;rts=-1");
        // Taking the last occurrence instead would write 19200 here.
        QTest::newRow("first occurrence wins") << QByteArray("baudrate=9600;baudrate=19200") << d;
        // The space counts as part of the name, so this is an unknown key and is skipped without
        // an error.
        QTest::newRow("leading space: not the key") << QByteArray(" baudrate=19200") << d;
        // Covers "\r\n", a lone "\r" and a trailing "\n" in one text. The empty piece between "\r"
        // and "\n" and the one at the end are not errors.
        QTest::newRow("line ends separate too")
            << QByteArray("databits=7\r\nparity=odd\rrts=0\n")
            << QByteArray("baudrate=9600;databits=7;stopbits=One;parity=Odd;dtr=-1;rts=0");
        QTest::newRow("stop bits 1,5")
            << QByteArray("stopbits=1,5") << QByteArray(d).replace("=One", "=OneAndHalf");
        QTest::newRow("stop bits 1.5")
            << QByteArray("stopbits=1.5") << QByteArray(d).replace("=One", "=OneAndHalf");
        QTest::newRow("stop bits oneandhalf")
            << QByteArray("stopbits=oneandhalf") << QByteArray(d).replace("=One", "=OneAndHalf");
        QTest::newRow("stop bits 2") << QByteArray("stopbits=2") << QByteArray(d).replace("=One", "=Two");
        QTest::newRow("stop bits two") << QByteArray("stopbits=two") << QByteArray(d).replace("=One", "=Two");
        QTest::newRow("parity even") << QByteArray("parity=even") << QByteArray(d).replace("None", "Even");
        QTest::newRow("parity MARK") << QByteArray("parity=MARK") << QByteArray(d).replace("None", "Mark");
        QTest::newRow("parity space") << QByteArray("parity=Space") << QByteArray(d).replace("None", "Space");
        QTest::newRow("parity X keeps") << QByteArray("parity=X") << d;
        QTest::newRow("dtr 0") << QByteArray("dtr=0") << QByteArray(d).replace("dtr=-1", "dtr=0");
        QTest::newRow("dtr false") << QByteArray("dtr=false") << QByteArray(d).replace("dtr=-1", "dtr=0");
        QTest::newRow("rts FALSE") << QByteArray("rts=FALSE") << QByteArray(d).replace("rts=-1", "rts=0");
        // Unknown keys change nothing, but the text still counts as applied: keys() expects one
        // settings-changed for this row as well.
        QTest::newRow("unknown keys only") << QByteArray("provider=SERIAL_PORT;speed=5") << d;
    }
    void keys() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, written);
        TFixture f;
        QCOMPARE(f.apply(text.constData()), QString());
        TBytes out;
        f.line->GetConnectionString(out);
        QCOMPARE(out, written);
        // One notification for the whole text, whether it holds three keys or none that are known.
        // Without an active key nothing is opened.
        QCOMPARE(f.changed, 1);
        QCOMPARE(f.line->opens, 0);
    }

    // Texts that name no code keep the current setting, whatever it is.
    void unknownTextKeepsCurrent() {
        TFixture f;
        // Neither value is the default, so keeping the current setting can be told apart from
        // falling back to One and None.
        f.line->stopBits = kStopBitsTwo;
        f.line->parity = kParityOdd;
        QCOMPARE(f.apply("stopbits=3;parity=X"), QString());
        QCOMPARE(f.line->stopBits, kStopBitsTwo);
        QCOMPARE(f.line->parity, kParityOdd);
        QCOMPARE(f.apply("stopbits=;parity= even"), QString()); // nothing is trimmed
        QCOMPARE(f.line->stopBits, kStopBitsTwo);
        QCOMPARE(f.line->parity, kParityOdd);
    }

    void booleanValues_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("-1") << QByteArray("-1") << true;
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("2") << QByteArray("2") << true;
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("TRUE") << QByteArray("TRUE") << true;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("false") << QByteArray("false") << false;
    }
    void booleanValues() {
        QFETCH(QByteArray, value);
        QFETCH(bool, on);
        for (const char* key : {"dtr", "rts"}) {
            TFixture f;
            // Starts from the opposite state, so the key has to change the output for the check to
            // pass.
            f.line->dtr = f.line->rts = !on;
            // The inner parentheses build a QByteArray first, because two plain C strings cannot
            // be added. For "dtr" and "-1" the result is "dtr=-1".
            QCOMPARE(f.apply(QByteArray(key + ("=" + value)).constData()), QString());
            QCOMPARE(QByteArray(key) == "dtr" ? f.line->dtr : f.line->rts, on);
        }
    }

    // A failing key stops the reading: earlier keys stay, later ones are not
    // applied, no settings-changed, no open.
    void failingKeys_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<uint>("baud");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<bool>("dtr");
        // The rate 19200 is already set when "yes" raises. rts=0 and active=1 are then not
        // reached, so rts stays on and nothing opens.
        QTest::newRow("dtr yes") << QByteArray("baudrate=19200;dtr=yes;rts=0;active=1")
                                 << "'yes' is not a valid boolean value" << 19200u << 8 << true;
        QTest::newRow("rts maybe") << QByteArray("dtr=0;rts=maybe;active=1")
                                   << "'maybe' is not a valid boolean value" << 9600u << 8 << false;
        QTest::newRow("baud rate text") << QByteArray("baudrate=fast;databits=7;active=1")
                                        << "'fast' is not a valid integer value" << 9600u << 8 << true;
        // "-1" parses as an integer and fails on its range, while "fast" in the row above fails in
        // the parsing. The two cases have different messages.
        QTest::newRow("negative baud rate")
            << QByteArray("baudrate=-1;databits=7") << "Range check error" << 9600u << 8 << true;
        QTest::newRow("baud rate 0") << QByteArray("baudrate=0;databits=7") << "Baud rate 0 is not valid"
                                     << 9600u << 8 << true;
        // 256 does not fit the uint8_t that holds the data bits. It has to be refused before the
        // conversion, which would turn it into 0; in the same way -1 in the next row would become
        // 255.
        QTest::newRow("data bits 256")
            << QByteArray("baudrate=4800;databits=256;dtr=0") << "Range check error" << 4800u << 8 << true;
        QTest::newRow("data bits -1")
            << QByteArray("databits=-1;dtr=0") << "Range check error" << 9600u << 8 << true;
        QTest::newRow("data bits text") << QByteArray("databits=8bit;dtr=0")
                                        << "'8bit' is not a valid integer value" << 9600u << 8 << true;
    }
    void failingKeys() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QFETCH(uint, baud);
        QFETCH(int, dataBits);
        QFETCH(bool, dtr);
        TFixture f;
        f.line->rts = true;
        QCOMPARE(f.apply(text.constData()), error);
        QCOMPARE(f.line->baud, baud);
        QCOMPARE(int(f.line->dataBits), dataBits);
        QCOMPARE(f.line->dtr, dtr);
        QVERIFY(f.line->rts); // after every failing key: never applied
        QCOMPARE(f.changed, 0);
        QCOMPARE(f.line->opens, 0);
    }

    void activeValues_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("opens");
        QTest::newRow("TRUE") << QByteArray("active=TRUE") << true;
        QTest::newRow("true") << QByteArray("active=true") << true;
        QTest::newRow("1") << QByteArray("active=1") << true;
        // active has rules of its own. -1 switches dtr and rts on but does not open here, and
        // "yes", an error for dtr, just counts as no.
        QTest::newRow("-1") << QByteArray("active=-1") << false;
        QTest::newRow("yes") << QByteArray("active=yes") << false;
        // With the key appended by activeValues the text holds two baud rates and the first one,
        // 1200, wins. The rate is checked only for rows that open, so this row is not affected.
        QTest::newRow("missing") << QByteArray("baudrate=1200") << false;
        QTest::newRow("first counts") << QByteArray("active=0;active=1") << false;
    }
    // The open comes after every key and after the one settings-changed.
    void activeValues() {
        QFETCH(QByteArray, text);
        QFETCH(bool, opens);
        TFixture f;
        // -1 cannot come from the counter, so it marks that the hook did not run.
        int changedAtOpen = -1;
        uint32_t baudAtOpen = 0;
        f.line->onOpen = [&] {
            changedAtOpen = f.changed;
            baudAtOpen = f.line->baud;
        };
        // The rate stands after active on purpose. With "active=1;baudrate=2400" the line must
        // open at 2400 and not at the default 9600.
        QCOMPARE(f.apply((text + ";baudrate=2400").constData()), QString());
        QCOMPARE(f.line->opens, opens ? 1 : 0);
        if (opens) {
            QCOMPARE(changedAtOpen, 1);
            QCOMPARE(baudAtOpen, 2400u);
        }
        TBytes out;
        f.line->GetConnectionString(out);
        // active is left out of the written text, so applying a saved string again does not open
        // the line.
        QVERIFY(!out.contains("active"));
    }

    void writeBackAndRoundTrip() {
        TFixture f;
        f.line->SetBaudRate(19200);
        f.line->SetDataBits(7);
        f.line->SetStopBits(kStopBitsTwo);
        f.line->SetParity(kParityEven);
        f.line->SetDTR(false);
        f.line->SetRTS(true);
        TBytes out;
        f.line->GetConnectionString(out);
        QCOMPARE(out, TBytes("baudrate=19200;databits=7;stopbits=Two;parity=Even;dtr=0;rts=-1"));

        // A second line starts from the defaults, and every setting but rts differs from them.
        // Equal values at the end must therefore have come from the text.
        TFixture g;
        QCOMPARE(g.apply(out.constData()), QString());
        QCOMPARE(g.line->baud, 19200u);
        QCOMPARE(g.line->dataBits, uint8_t(7));
        QCOMPARE(g.line->stopBits, kStopBitsTwo);
        QCOMPARE(g.line->parity, kParityEven);
        QVERIFY(!g.line->dtr);
        QVERIFY(g.line->rts);
        TBytes again;
        g.line->GetConnectionString(again);
        QCOMPARE(again, out);
    }

    void codesWithoutNameAreRangeErrors() {
        TFixture f;
        TBytes out;
        f.line->stopBits = 3;
        QVERIFY_THROWS_EXCEPTION(ERangeError, f.line->GetConnectionString(out));
        // Back to a code that has a name, so the second error can come only from the parity.
        f.line->stopBits = 0;
        f.line->parity = 5;
        QVERIFY_THROWS_EXCEPTION(ERangeError, f.line->GetConnectionString(out));
    }

    void charTimeFollowsTheBaudRate_data() {
        QTest::addColumn<uint>("baud");
        QTest::addColumn<double>("ms");
        // Ten bit times in milliseconds, 10000 / baud: 10000 / 9600 is 1.0417 and 10000 / 1 is
        // 10000.
        QTest::newRow("9600") << 9600u << 1.0416666666666667;
        QTest::newRow("19200") << 19200u << 0.52083333333333337;
        QTest::newRow("115200") << 115200u << 0.086805555555555552;
        QTest::newRow("1") << 1u << 10000.0;
    }
    void charTimeFollowsTheBaudRate() {
        QFETCH(uint, baud);
        QFETCH(double, ms);
        TFixture f;
        QCOMPARE(f.line->GetCharTime(), 0.0); // the base's value until a baud rate is set
        f.line->SetBaudRate(baud);
        QCOMPARE(f.line->GetCharTime(), ms);
    }

    void baudRateZeroLeavesCharTime() {
        TFixture f;
        f.line->SetBaudRate(9600);
        QVERIFY_THROWS_EXCEPTION(ERangeError, f.line->SetBaudRate(0));
        // The refused 0 must not reach the division by the rate, and both the time and the rate of
        // the earlier call stay in force.
        QCOMPARE(f.line->GetCharTime(), 1.0416666666666667);
        QCOMPARE(f.line->baud, 9600u);
    }

    // Both interface bases reach the same implementation.
    void oneObjectBehindBothInterfaces() {
        TFixture f;
        IPtr<ISerialPortInterface> s = Supports<ISerialPortInterface>(f.line->AsChannel());
        QVERIFY(s);
        // Goes from the serial interface back to the channel interface and has to arrive at the
        // same pointer. A rate set through s is then visible in the character time read through c.
        IPtr<ICommunicationInterface> c = Supports<ICommunicationInterface>(s.get());
        QCOMPARE(c.get(), f.line->AsChannel());
        s->SetBaudRate(19200);
        QCOMPARE(c->GetCharTime(), 0.52083333333333337);
        QVERIFY(s->SetActive(true));
        QVERIFY(c->GetActive());
        QCOMPARE(f.line->opens, 1);
        TBytes name;
        s->GetChannelName(name);
        QCOMPARE(name, TBytes("REC"));
    }
};

// No widgets are used here, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TstSerialKeys)
#include "tst_serial_keys.moc"

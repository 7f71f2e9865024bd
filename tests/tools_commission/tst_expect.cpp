// The plan of --expect: reading both file forms, which addresses a scan reached, and the
// differences with their renderings.

#include "app/uVkrScanerThread.h"
#include "tools/vkrscan/uExpect.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace vkr;
using namespace vkr::cli;

namespace {

// The plan as one line per module: "TORNEX 0x05=text", "VKR A", "MODEM" (no text given).
QString Summary(const TPlan& p) {
    // Modules keep the order of the plan. The "=" depends on hasDevice, so a module without a text
    // can be told from one that has a text.
    QStringList s;
    for (const TPlanModule& m : p.modules)
        s << KeyText(m.key) + (m.hasDevice ? QLatin1Char('=') + m.device : QString());
    return s.join(QLatin1String("; "));
}

// A completed scan of both sweeps: every address reached.
TScanCoverage WholeScan() {
    // Replays the numbers a scan reports: 1000 + address for TORNEX, a position counted from 1 for
    // VKR, then 0 for completion. A number says that a probe begins; the next one shows that it
    // was carried through.
    TScanCoverage c;
    for (int a = 0; a <= 253; ++a)
        c.Progress(1000 + a);
    // The positions run through A-Z without T, a-z and 0-9, 25 + 26 + 10 = 61 characters, so 1 is
    // 'A' and 61 is '9'.
    for (int i = 1; i <= kVkrAddressCount; ++i)
        c.Progress(i);
    // Without this closing 0 the last address begun, '9', would not count as reached.
    c.Progress(0);
    return c;
}

} // namespace

// The tests follow the path of a check: plan text to TPlanFile, choice of the bus, coverage from
// progress numbers, then the comparison and its two renderings.
class TstExpect : public QObject {
    Q_OBJECT
private slots:
    void plainList_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("plan"); // Summary(), or the error
        // The kind is read in either case, and whatever follows the address is the device text,
        // blanks included.
        QTest::newRow("all kinds, texts optional")
            << QByteArray("tornex 0x05 tornex VKR - temperature sensor\nvkr A\nmodem\n")
            << "TORNEX 0x05=tornex VKR - temperature sensor; VKR A; MODEM";
        // Blanks around the words and at the end of the line are dropped, and 16 comes back as
        // 0x10 because keys are shown in hex.
        QTest::newRow("blank and # lines, CRLF, blanks around")
            << QByteArray("# bus 3, hall B\r\n\r\n   \r\n  TORNEX   16   tornex device  \r\n\tVKR z\r\n")
            << "TORNEX 0x10=tornex device; VKR z";
        QTest::newRow("decimal and hex, either case")
            << QByteArray("Tornex 253\ntornex 0X0a\ntornex 0\n") << "TORNEX 0xFD; TORNEX 0x0A; TORNEX 0x00";
        // A modem has no address, so the text begins right after the first word: the first MODEM
        // is the kind, the second already belongs to the text.
        QTest::newRow("a difference line pasted back")
            << QByteArray("MODEM MODEM !!! (device answer at \"AT\")\n")
            << "MODEM=MODEM !!! (device answer at \"AT\")";
        // The mark must be skipped before the first word is read, or it would become part of "vkr"
        // and the kind would be unknown.
        QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBFvkr 9\n") << "VKR 9";
        // A plan without modules is valid, not an error; with it, whatever a scan finds is extra.
        QTest::newRow("empty plan") << QByteArray("# nothing on this bus\n") << "";
        QTest::newRow("VKR characters are case-sensitive") << QByteArray("vkr a\nvkr A\n") << "VKR a; VKR A";
        QTest::newRow("unknown kind, line counted with the skipped ones")
            << QByteArray("# plan\n\ntornx 5\n")
            << "line 3: 'tornx' is not a module (tornex ADDRESS, vkr CHARACTER or modem)";
        QTest::newRow("address missing") << QByteArray("vkr\n") << "line 1: vkr needs an address";
        QTest::newRow("TORNEX address above 253")
            << QByteArray("tornex 254\n")
            << "line 1: '254' is not a TORNEX address (0-253, decimal or 0x hex)";
        QTest::newRow("TORNEX address not a number")
            << QByteArray("tornex 0x\n") << "line 1: '0x' is not a TORNEX address (0-253, decimal or 0x hex)";
        QTest::newRow("signed TORNEX address")
            << QByteArray("tornex +5\n") << "line 1: '+5' is not a TORNEX address (0-253, decimal or 0x hex)";
        // T is left out of the VKR characters, although the letters on both sides of it are
        // accepted.
        QTest::newRow("VKR T is no address")
            << QByteArray("vkr A\nvkr T\n")
            << "line 2: 'T' is not a VKR address character (A-Z without T, a-z, 0-9)";
        QTest::newRow("VKR address of two characters")
            << QByteArray("vkr AB\n")
            << "line 1: 'AB' is not a VKR address character (A-Z without T, a-z, 0-9)";
        // Duplicates are found by the address value, not its spelling: 16 and 0x10 are the same
        // key. The message names both lines.
        QTest::newRow("same address twice, other notation")
            << QByteArray("tornex 16\nvkr A\ntornex 0x10 x\n")
            << "line 3: TORNEX 0x10 is listed twice (first at line 1)";
        QTest::newRow("modem twice") << QByteArray("modem\nmodem\n")
                                     << "line 2: MODEM is listed twice (first at line 1)";
        QTest::newRow("lines ended by CR alone")
            << QByteArray("# old editor\rvkr A\rtornex 5 x\r") << "VKR A; TORNEX 0x05=x";
        QTest::newRow("CR, LF and CRLF mixed, counted alike")
            << QByteArray("vkr A\rvkr B\r\nvkr C\n\rtornx 5\n")
            << "line 5: 'tornx' is not a module (tornex "
               "ADDRESS, vkr CHARACTER or modem)";
        // A word of the plan in the message: its control characters shown, a huge one cut.
        QTest::newRow("escape sequence in a word")
            << QByteArray("\x1B]0;owned\x07 5\n")
            << "line 1: '\\x1B]0;owned\\x07' is not a module (tornex ADDRESS, vkr CHARACTER or modem)";
        // The length 11 is given because a QByteArray built from a plain char pointer stops at the
        // first NUL. The literal is split after \x00 so that the 2 is not read as another hex
        // digit.
        QTest::newRow("NUL in an address") << QByteArray("tornex 1\x00"
                                                         "2\n",
                                                         11)
                                           << "line 1: '1\\x00"
                                              "2' is not a TORNEX address (0-253, decimal or 0x hex)";
        // The message keeps the first 64 characters and marks the cut with dots, so a plan file
        // cannot blow up the error line.
        QTest::newRow("huge word cut") << "vkr " + QByteArray(100000, 'Z') + "\n"
                                       << "line 1: '" + QString(64, 'Z') +
                                              "...' is not a VKR address character (A-Z without T, a-z, 0-9)";
    }
    void plainList() {
        QFETCH(QByteArray, text);
        QFETCH(QString, plan);
        TPlanFile f;
        QString error;
        const bool ok = ReadPlan(text, f, error);
        // One column serves both outcomes. value(0) gives an empty plan when the list is empty, so
        // a wrong count ends in a failed comparison and not in an access out of range.
        QCOMPARE(ok ? Summary(f.plans.value(0)) : error, plan);
        if (ok) {
            // The plain form cannot name a bus, so it yields exactly one plan, which serves any
            // connection.
            QVERIFY(!f.severalBuses);
            QCOMPARE(f.plans.size(), 1);
        }
    }

    // A single object has no connection, so its expected text starts with ": ".
    void jsonPlan_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("plan"); // "connection: summary | ..." or the error
        // vkrscan's own output: the VKR PZB (type 4) and unknown (type 0) rows have no
        // protocol text; their device type tells them.
        QTest::newRow("one-bus output")
            << QByteArray(
                   "{\"completed\": true, \"summary\": \"Found 4 modules.\", \"modules\": [\n"
                   " {\"index\": 0, \"device_type\": 1, \"device\": \"MODEM !!! (device answer at "
                   "\\\"AT\\\")\","
                   " \"protocol\": \"\", \"address\": 0, \"adr_ascii\": \"\\u0000\", \"adr_hex\": "
                   "\"0x00\"},\n"
                   " {\"index\": 1, \"device_type\": 10, \"device\": \"tornex Brexo - I/O module board\","
                   " \"protocol\": \"TORNEX\", \"address\": 65},\n"
                   " {\"index\": 2, \"device_type\": 4, \"device\": \"PZB - analog measure module (4-20mA)\","
                   " \"protocol\": \"\", \"address\": 77},\n"
                   " {\"index\": 3, \"device_type\": 0, \"device\": \"unknown device type\", \"address\": "
                   "48}]}\n")
            << ": MODEM=MODEM !!! (device answer at \"AT\"); TORNEX 0x41=tornex Brexo - I/O module board; "
               "VKR M=PZB - analog measure module (4-20mA); VKR 0=unknown device type";
        // The bus that failed to open is still read as a plan, one without modules; its
        // "completed" and "error" members do not make the file invalid.
        QTest::newRow("several-bus output")
            << QByteArray(
                   "[{\"connection\": \"a.csx\", \"completed\": true, \"modules\": [{\"device_type\": 7, "
                   "\"address\": 253, \"device\": \"tornex device\"}]},\n"
                   " {\"connection\": \"provider=TCP_CLIENT;host=127.0.0.1\", \"completed\": false, "
                   "\"error\": \"Could not open\", \"modules\": []}]")
            << "a.csx: TORNEX 0xFD=tornex device | provider=TCP_CLIENT;host=127.0.0.1: ";
        // "protocol" is read in either case, an empty "device" counts as no text given, and a
        // modem needs no address.
        QTest::newRow("hand-written: protocol instead of device type, no device")
            << QByteArray(
                   "{\"modules\": [{\"protocol\": \"tornex\", \"address\": 5}, {\"protocol\": \"VKR\", "
                   "\"address\": 65, \"device\": \"\"}, {\"protocol\": \"MODEM\"}]}")
            << ": TORNEX 0x05; VKR A; MODEM";
        // The words in parentheses are Qt's own parser message, so this row depends on its
        // wording.
        QTest::newRow("not JSON after all")
            << QByteArray("{\"modules\": [\n{\"device_type\": 7,\n\"address\": }]}")
            << "line 3: not valid JSON (object is missing after a comma)";
        // A missing "modules" is an error, while an empty list is accepted, as the several-bus
        // rows show.
        QTest::newRow("no modules") << QByteArray("{\"completed\": true}") << "has no \"modules\" list";
        QTest::newRow("module without kind")
            << QByteArray("{\"modules\": [{\"device_type\": 7, \"address\": 1}, {\"address\": 2}]}")
            << "module 2: no \"device_type\" (or \"protocol\" TORNEX, VKR, MODEM)";
        // 84 is the code of 'T', the one capital letter that is not an address.
        QTest::newRow("VKR address not a character of the sweep")
            << QByteArray("{\"modules\": [{\"device_type\": 2, \"address\": 84}]}")
            << "module 1: \"address\" is not a VKR address";
        // -191 + 256 = 65, the code of 'A'. Narrowed to eight bits it would pass as a valid
        // address, so the whole number has to be checked first.
        QTest::newRow("negative VKR address")
            << QByteArray("{\"modules\": [{\"device_type\": 2, \"address\": -191}]}")
            << "module 1: \"address\" is not a VKR address";
        QTest::newRow("TORNEX address out of range")
            << QByteArray("{\"modules\": [{\"device_type\": 8, \"address\": 254}]}")
            << "module 1: \"address\" is not a TORNEX address";
        // In an array the connection is the key by which PlanFor picks a plan, so each bus needs
        // one and no two may share it.
        QTest::newRow("bus without connection")
            << QByteArray("[{\"connection\": \"a\", \"modules\": []}, {\"modules\": []}]")
            << "bus 2: has no \"connection\"";
        QTest::newRow("connection twice")
            << QByteArray(
                   "[{\"connection\": \"a\", \"modules\": []}, {\"connection\": \"a\", \"modules\": []}]")
            << "bus 2: connection \"a\" is listed twice";
        // Device types 2 and 3 are both VKR, so the two rows have the same key, VKR A, despite
        // their different types. Positions are counted from 1.
        QTest::newRow("module twice in one bus")
            << QByteArray("[{\"connection\": \"a\", \"modules\": [{\"device_type\": 2, \"address\": 65}, "
                          "{\"device_type\": 3, \"address\": 65}]}]")
            << "bus 1: module 2: VKR A is listed twice (first at bus 1: module 1)";
    }
    void jsonPlan() {
        QFETCH(QByteArray, text);
        QFETCH(QString, plan);
        TPlanFile f;
        QString error;
        // For an error row the message is the whole result; the buses are not looked at.
        if (!ReadPlan(text, f, error)) {
            QCOMPARE(error, plan);
            return;
        }
        QStringList buses;
        for (const TPlan& p : f.plans)
            buses << p.connection + QStringLiteral(": ") + Summary(p);
        QCOMPARE(buses.join(QLatin1String(" | ")), plan);
        // The flag follows the outer form of the JSON, an array or an object, not the number of
        // buses in it.
        QCOMPARE(f.severalBuses, text.startsWith('['));
    }

    // A single plan serves every bus; an array only the buses it names.
    void planForBus() {
        TPlanFile single, several;
        QString error;
        QVERIFY(ReadPlan("tornex 1\n", single, error));
        QVERIFY(ReadPlan("[{\"connection\": \"a\", \"modules\": []}, {\"connection\": \"b\", \"modules\": "
                         "[{\"device_type\": 7, \"address\": 3}]}]",
                         several, error));
        // The result points into the TPlanFile that was passed in, so that file must outlive the
        // use of the plan.
        QVERIFY(PlanFor(single, QStringLiteral("anything"), error) == &single.plans[0]);
        QVERIFY(PlanFor(several, QStringLiteral("b"), error) == &several.plans[1]);
        // Connections are compared with regard to case. No match gives a null pointer and an error
        // that names the bus asked for.
        QVERIFY(!PlanFor(several, QStringLiteral("B"), error));
        QCOMPARE(error, QStringLiteral("the plan has no bus \"B\""));
    }

    void coverage() {
        // Before the first progress number nothing counts as reached, not even the modem.
        TScanCoverage none;
        QVERIFY(!none.Covers({TModuleKind::Modem, 0}));

        // Interrupted while probing TORNEX 0x03: 0x00-0x02 and the modem were reached.
        TScanCoverage cut;
        for (int a = 0; a <= 3; ++a)
            cut.Progress(1000 + a);
        // -1 reports an interruption. Unlike 0 or a further address it does not confirm the probe
        // begun last, which is why 0x03 stays uncovered.
        cut.Progress(-1);
        QVERIFY(cut.Covers({TModuleKind::Modem, 0}));
        QVERIFY(cut.Covers({TModuleKind::Tornex, 2}));
        QVERIFY(!cut.Covers({TModuleKind::Tornex, 3}));
        QVERIFY(!cut.Covers({TModuleKind::Vkr, 'A'}));

        // A narrow range and a few characters, completed: only those.
        TScanCoverage narrow;
        for (int a = 0x40; a <= 0x42; ++a)
            narrow.Progress(1000 + a);
        // The characters arrive as '9' before 'A': coverage records single addresses and does not
        // assume a rising order.
        narrow.Progress(61); // '9'
        narrow.Progress(1);  // 'A'
        narrow.Progress(0);
        QVERIFY(narrow.Covers({TModuleKind::Tornex, 0x42}));
        QVERIFY(!narrow.Covers({TModuleKind::Tornex, 0x43}));
        QVERIFY(narrow.Covers({TModuleKind::Vkr, '9'}));
        QVERIFY(narrow.Covers({TModuleKind::Vkr, 'A'}));
        QVERIFY(!narrow.Covers({TModuleKind::Vkr, 'B'}));

        // Both sweeps off: the modem test alone, then completion.
        TScanCoverage modemOnly;
        // The 0 alone is enough to count the modem as tested, since no address number precedes it.
        modemOnly.Progress(0);
        QVERIFY(modemOnly.Covers({TModuleKind::Modem, 0}));
        QVERIFY(!modemOnly.Covers({TModuleKind::Tornex, 0}));

        // Passes of a sweep add up.
        cut.Merge(narrow);
        QVERIFY(cut.Covers({TModuleKind::Tornex, 1}));
        QVERIFY(cut.Covers({TModuleKind::Tornex, 0x41}));
        QVERIFY(!cut.Covers({TModuleKind::Tornex, 3}));
    }

    void compare_data() {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QList<TFound>>("found");
        QTest::addColumn<bool>("interrupted"); // at TORNEX 0x20, VKR never reached
        QTest::addColumn<QStringList>("lines");
        // Each find is a device type and an address. The texts in the expected lines follow from
        // the type, for example 9 gives "tornex NDW - humidity sensor".
        const QList<TFound> bus{{1, 0}, {8, 0x05}, {9, 0x10}, {2, 'A'}, {5, 'z'}};
        const QByteArray equal =
            "modem\ntornex 5 tornex VKR - temperature sensor\ntornex 0x10\nvkr A\nvkr z LXF - I/O module\n";
        // An entry without a text, like "modem" or "vkr A", matches whatever device is found at
        // its key.
        QTest::newRow("equal") << equal << bus << false << QStringList{};
        // Runs of blanks count as one blank and case is ignored, so retyping a text by hand does
        // not produce a difference.
        QTest::newRow("texts compared without case and blanks")
            << QByteArray("tornex 5 Tornex  VKR -   temperature SENSOR\n") << QList<TFound>{{8, 5}} << false
            << QStringList{};
        // Missing entries come first, then extra, then changed. 0x80 is in the plan but not found,
        // 'z' is found but not planned, and 0x10 answers with another text than planned.
        QTest::newRow("one removed, one added, one changed")
            << QByteArray("modem\ntornex 5 tornex VKR - temperature sensor\ntornex 0x10 tornex device\n"
                          "tornex 0x80 tornex KORF - custom regulation module\nvkr A\n")
            << bus << false
            << QStringList{"missing: TORNEX 0x80 tornex KORF - custom regulation module",
                           "extra: VKR z LXF - I/O module",
                           "changed: TORNEX 0x10 tornex NDW - humidity sensor (expected: tornex device)"};
        QTest::newRow("missing without a text")
            << QByteArray("vkr B\n") << QList<TFound>{} << false << QStringList{"missing: VKR B"};
        // 0x41 is 65, the code of 'A', so the two addresses are equal as numbers. The key includes
        // the kind, which gives one missing and one extra module.
        QTest::newRow("kind matters, not only the address: TORNEX 0x41 is no VKR A")
            << QByteArray("vkr A\n") << QList<TFound>{{10, 0x41}} << false
            << QStringList{"missing: VKR A", "extra: TORNEX 0x41 tornex Brexo - I/O module board"};
        QTest::newRow("a find reported twice counts once")
            << QByteArray("") << QList<TFound>{{7, 3}, {7, 3}} << false
            << QStringList{"extra: TORNEX 0x03 tornex device"};
        // The scan stops while probing 0x20, so 0x00-0x1F and the modem are confirmed. 0x20, 0x30
        // and VKR A are left out because their absence was not tested.
        QTest::newRow("interrupted: only reached addresses are missing")
            << QByteArray("modem\ntornex 0x1F\ntornex 0x20\ntornex 0x30\nvkr A\n") << QList<TFound>{} << true
            << QStringList{"missing: MODEM", "missing: TORNEX 0x1F"};
        // 0x30 lies past the interruption, but a find proves that the module is there, so its text
        // is compared without asking the coverage.
        QTest::newRow("interrupted: a find is judged wherever it is")
            << QByteArray("tornex 0x30 tornex device\n") << QList<TFound>{{8, 0x30}, {7, 0x07}} << true
            << QStringList{"extra: TORNEX 0x07 tornex device",
                           "changed: TORNEX 0x30 tornex VKR - temperature sensor (expected: tornex device)"};
    }
    void compare() {
        QFETCH(QByteArray, plan);
        QFETCH(QList<TFound>, found);
        QFETCH(bool, interrupted);
        QFETCH(QStringList, lines);
        TPlanFile f;
        QString error;
        // Passes the parser's message on, so a mistake in a row's plan is not taken for a failed
        // comparison.
        QVERIFY2(ReadPlan(plan, f, error), qPrintable(error));
        TScanCoverage coverage = WholeScan();
        if (interrupted) {
            // The full coverage must be dropped first; the numbers below add to what an object
            // already holds.
            coverage = TScanCoverage{};
            for (int a = 0; a <= 0x20; ++a)
                coverage.Progress(1000 + a);
            coverage.Progress(-1);
        }
        const TPlanComparison c = ComparePlan(f.plans[0], found, coverage);
        QCOMPARE(PlanComparisonLines(c), lines);
        // Differs() and the printed lines must agree, so a difference cannot be signalled without
        // a line that explains it.
        QCOMPARE(c.Differs(), !lines.isEmpty());
    }

    void json() {
        TPlanFile f;
        QString error;
        // The quotes inside the last device text check that it is escaped in the JSON.
        QVERIFY(ReadPlan("tornex 0x80 tornex KORF\nvkr B\ntornex 0x10 tornex \"device\"\n", f, error));
        // 0x10 is found with another text and is changed, 'z' is extra, and 0x80 and 'B' are
        // missing.
        const TPlanComparison c = ComparePlan(f.plans[0], {{9, 0x10}, {5, 'z'}}, WholeScan());
        const QByteArray text = PlanComparisonJson(c);
        // Key order as the documentation shows it.
        QVERIFY(text.indexOf("\"missing\"") < text.indexOf("\"extra\""));
        QVERIFY(text.indexOf("\"extra\"") < text.indexOf("\"changed\""));
        QJsonParseError pe;
        const QJsonObject o = QJsonDocument::fromJson(text, &pe).object();
        QCOMPARE(pe.error, QJsonParseError::NoError);
        // Here the keys are alphabetical for that reason. VKR addresses appear as character codes,
        // 122 for 'z' and 66 for 'B', and a missing module without a text has a null "device".
        const QByteArray expected =
            "{\"changed\":[{\"address\":16,\"expected\":\"tornex \\\"device\\\"\",\"found\":\"tornex NDW - "
            "humidity sensor\",\"protocol\":\"TORNEX\"}],"
            "\"extra\":[{\"address\":122,\"device\":\"LXF - I/O module\",\"protocol\":\"VKR\"}],"
            "\"missing\":[{\"address\":128,\"device\":\"tornex "
            "KORF\",\"protocol\":\"TORNEX\"},{\"address\":66,\"device\":null,\"protocol\":\"VKR\"}]}";
        QCOMPARE(QJsonDocument(o).toJson(QJsonDocument::Compact), expected);
        // With no differences the three lists are still written, empty, so a reader need not test
        // for absent keys.
        QCOMPARE(PlanComparisonJson({}), QByteArray("{\"missing\": [], \"extra\": [], \"changed\": []}"));
    }
};

// Plans and finds are built in memory, so no application object is needed to run these tests.
QTEST_APPLESS_MAIN(TstExpect)
#include "tst_expect.moc"

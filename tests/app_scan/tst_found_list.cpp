/*
 * Tests the list of found modules at two levels. The first tests call ItemCellText on hand-made
 * records without a channel, to fix how a type code and an address become column texts. The later
 * ones fill a TFoundModuleList and read it back through the Qt model interface, checking row
 * order, numbering, plan marks and missing rows. Reference counts and a destructor flag show how
 * long a row holds its channel.
 */
#include "app/uFoundModuleList.h"
#include "tools/simbus/uSimBusChannel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace vkr;

class TstFoundList : public QObject {
    Q_OBJECT
private slots:
    void deviceAndProtocolColumns_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("protocol");
        QTest::newRow("0") << 0 << "unknown device type"
                           << "";
        QTest::newRow("1 modem") << 1 << "MODEM !!! (device answer at \"AT\")"
                                 << "";
        QTest::newRow("2") << 2 << "VKR - temperature sensor"
                           << "VKR";
        QTest::newRow("3") << 3 << "NDW - humidity sensor"
                           << "VKR";
        QTest::newRow("4 has no protocol") << 4 << "PZB - analog measure module (4-20mA)"
                                           << "";
        QTest::newRow("5") << 5 << "LXF - I/O module"
                           << "VKR";
        QTest::newRow("6") << 6 << "display"
                           << "VKR";
        QTest::newRow("7") << 7 << "tornex device"
                           << "TORNEX";
        QTest::newRow("8") << 8 << "tornex VKR - temperature sensor"
                           << "TORNEX";
        QTest::newRow("9") << 9 << "tornex NDW - humidity sensor"
                           << "TORNEX";
        QTest::newRow("10") << 10 << "tornex Brexo - I/O module board"
                            << "TORNEX";
        QTest::newRow("11") << 11 << "tornex KORF - custom regulation module"
                            << "TORNEX";
        // From here on there is no device text, and the protocol depends on the code read as a
        // signed byte: 127 is still positive and gives TORNEX, while 128 reads as -128 and gives
        // nothing.
        QTest::newRow("12") << 12 << ""
                            << "TORNEX";
        QTest::newRow("127 largest signed") << 127 << ""
                                            << "TORNEX";
        QTest::newRow("128 negative") << 128 << ""
                                      << "";
        QTest::newRow("255 no answer") << 255 << ""
                                       << "";
    }
    void deviceAndProtocolColumns() {
        QFETCH(int, code);
        QFETCH(QString, device);
        QFETCH(QString, protocol);
        // The code is narrowed to the byte a record stores, so 255 stays 255. In the calls below
        // the second argument is the row and the third the column.
        const TItemRec r{nullptr, uint8_t(code), 0};
        QCOMPARE(ItemCellText(r, 0, 1), device);
        QCOMPARE(ItemCellText(r, 0, 2), protocol);
    }

    void addressColumns_data() {
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("ascii");
        QTest::addColumn<QString>("hex");
        // Control characters show nothing (no box glyph, nothing that could cut a copied text).
        QTest::newRow("modem 0") << 0 << ""
                                 << "0x00";
        QTest::newRow("tornex 0x41") << 0x41 << "A"
                                     << "0x41";
        QTest::newRow("vkr z") << int('z') << "z"
                               << "0x7A";
        QTest::newRow("vkr 1") << 49 << "1"
                               << "0x31";
        // Above 0x7F the byte is shown as the Unicode character of the same number, with no code
        // page in between.
        QTest::newRow("tornex 253") << 253 << QString(QChar(0xFD)) << "0xFD";
        QTest::newRow("10") << 10 << ""
                            << "0x0A";
        // From here the rows stand on both sides of each edge: 0x1F and 0x7F show nothing, while
        // 0x20, 0x7E and 0x80 show their character.
        QTest::newRow("0x1F last control") << 0x1F << ""
                                           << "0x1F";
        QTest::newRow("0x20 blank") << 0x20 << " "
                                    << "0x20";
        QTest::newRow("0x7E") << 0x7E << "~"
                              << "0x7E";
        QTest::newRow("0x7F delete") << 0x7F << ""
                                     << "0x7F";
        QTest::newRow("0x80") << 0x80 << QString(QChar(0x80)) << "0x80";
    }
    void addressColumns() {
        QFETCH(int, address);
        QFETCH(QString, ascii);
        QFETCH(QString, hex);
        // Every row uses dtTornexDevice, whatever its name says, because only the address is under
        // test.
        const TItemRec r{nullptr, dtTornexDevice, uint8_t(address)};
        QCOMPARE(ItemCellText(r, 0, 3), ascii);
        QCOMPARE(ItemCellText(r, 0, 4), hex);
    }

    void otherColumns() {
        const TItemRec r{nullptr, dtModem, 0};
        // Column 0 is the row number passed in, not something stored in the record.
        QCOMPARE(ItemCellText(r, 17, 0), QString("17"));
        QCOMPARE(ItemCellText(r, 0, 5), QString());
        // The two ends of the range differ: -1 gives this text, while 6, the first column past the
        // last, gives an empty one.
        QCOMPARE(ItemCellText(r, 0, -1), QString("no columns!"));
        QCOMPARE(ItemCellText(r, 0, 6), QString());
    }

    void header() {
        TFoundModuleList m;
        QStringList texts;
        for (int c = 0; c < m.columnCount(); ++c)
            texts << m.headerData(c, Qt::Horizontal).toString();
        QCOMPARE(texts, (QStringList{"", "device", "protocol", "ADR ASCII", "ADR HEX", ""}));
        QCOMPARE(m.headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 QString("komunikační protokol"));
        // The widths go by column index, one for each of the six headers above.
        QCOMPARE(kFoundListColumnWidths, (std::array<int, 6>{30, 206, 54, 70, 70, 100}));
    }

    // Rows in arrival order, no merging; clearing starts the numbering again and releases
    // the list's shares of the channel.
    void addClearAndChannelShares() {
        TFoundModuleList m;
        // The tester follows the model's signals and fails the test when they disagree with its
        // rows. It is declared after the model, so it is destroyed first.
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        IPtr<sim::TInstantChannel> ch(NewObject<sim::TInstantChannel>());
        // Taken while ch holds its own share, so the difference from base counts the list's shares
        // alone.
        const int base = ch->RefCount();
        m.Add(dtModem, 0, ch);
        m.Add(dtVkrTemperature, 'A', ch);
        m.Add(dtVkrTemperature, 'A', ch);
        QCOMPARE(m.Count(), 3);
        QCOMPARE(m.rowCount(), 3);
        // Each row holds a share of its own, even the two rows with equal type and address.
        QCOMPARE(ch->RefCount(), base + 3);
        QCOMPARE(m.data(m.index(2, 0)).toString(), QString("2"));
        QCOMPARE(m.data(m.index(2, 3)).toString(), QString("A"));
        QCOMPARE(m.data(m.index(0, 1)).toString(), QString("MODEM !!! (device answer at \"AT\")"));
        QCOMPARE(m.data(m.index(0, 4)).toString(), QString("0x00"));
        QVERIFY(m.Item(1).Channel == ICommunicationInterfacePtr(ch.get()));
        // Created after the rows were added, so it counts what Clear does: a single reset.
        QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
        m.Clear();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(m.Count(), 0);
        QCOMPARE(ch->RefCount(), base);
        m.Add(dtTornexDevice, 0x41, ch);
        QCOMPARE(m.data(m.index(0, 0)).toString(), QString("0"));
        QCOMPARE(m.data(m.index(0, 2)).toString(), QString("TORNEX"));
    }

    // The plan check's marks: words in the last column, missing rows after the finds (no
    // running number, the plan's device text, not counted as finds), all gone with ClearMarks.
    void planMarksAndMissingRows() {
        TFoundModuleList m;
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The rate applies to finds added after the call: the tornex device gets 38400, and the
        // I/O module, added after the reset to 0, gets 0.
        m.SetFindRate(38400);
        m.Add(dtTornexDevice, 5, {});
        m.SetFindRate(0);
        m.Add(dtVkrIo, 'z', {});
        QCOMPARE(m.Item(0).Baudrate, 38400u);
        QCOMPARE(m.Item(1).Baudrate, 0u);
        m.AddMissing(dtTornexDevice, 7, "tornex NDW - humidity sensor");
        m.SetMark(0, TPlanMark::Changed, "tornex KORF - custom regulation module");
        m.SetMark(1, TPlanMark::Extra);
        // A find that arrives now goes before the missing row.
        m.Add(dtModem, 0, {});
        // Count covers the three finds only, while rowCount adds the missing row and gives 4.
        QCOMPARE(m.Count(), 3);
        QCOMPARE(m.MissingCount(), 1);
        QCOMPARE(m.rowCount(), 4);
        QStringList rows;
        for (int r = 0; r < m.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m.columnCount(); ++c)
                cells << m.data(m.index(r, c)).toString();
            // The mark's number follows the six cell texts as a seventh field, so each expected
            // row ends in 0 for none, 1 for missing, 2 for extra or 3 for changed.
            rows << cells.join('|') + QString("|%1").arg(m.data(m.index(r, 0), kPlanMarkRole).toInt());
        }
        // Control characters have no ADR ASCII text.
        QCOMPARE(rows, (QStringList{"0|tornex device|TORNEX||0x05|changed (expected: tornex KORF - custom "
                                    "regulation module)|3",
                                    "1|LXF - I/O module|VKR|z|0x7A|extra|2",
                                    "2|MODEM !!! (device answer at \"AT\")|||0x00||0",
                                    "|tornex NDW - humidity sensor|TORNEX||0x07|missing|1"}));
        // The tooltip belongs to the whole marked row, so it is there in the protocol column too.
        // Row 2 has no mark and must give an invalid value, not an empty text.
        QCOMPARE(m.data(m.index(1, 2), Qt::ToolTipRole).toString(), QString("extra"));
        QVERIFY(!m.data(m.index(2, 2), Qt::ToolTipRole).isValid());
        // The missing row goes with the marks, which takes the count from 4 to 3; the finds stay.
        m.ClearMarks();
        QCOMPARE(m.rowCount(), 3);
        QCOMPARE(m.data(m.index(0, 5)).toString(), QString());
        QCOMPARE(m.data(m.index(0, 0), kPlanMarkRole).toInt(), int(TPlanMark::None));
        // Added again to show that Clear also removes missing rows, not just finds.
        m.AddMissing(dtModem, 0, {});
        m.Clear();
        QCOMPARE(m.rowCount(), 0);
    }

    void entryKeepsItsChannelAlive() {
        TFoundModuleList m;
        bool gone = false;
        struct TWatched : sim::TInstantChannel {
            bool* flag;
            explicit TWatched(bool* f) : flag(f) {}
            ~TWatched() override { *flag = true; }
        };
        {
            // The inner block ends this share, so afterwards the list's row is the only thing
            // keeping the channel alive.
            IPtr<ICommunicationInterface> ch(NewObject<TWatched>(&gone));
            m.Add(dtTornexDevice, 1, ch);
        }
        QVERIFY(!gone);
        m.Clear();
        // Clear drops the last share, and the destructor has run by the time it returns.
        QVERIFY(gone);
    }
};

// The model is read without a view, so no GUI application is needed.
QTEST_GUILESS_MAIN(TstFoundList)
#include "tst_found_list.moc"

// vkrscan's options, report formats and progress line, without a channel.

#include "tools/vkrscan/uScanReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace vkr::cli;

namespace {

// Modem, TORNEX I/O board at 0x41, VKR LXF at 'z', VKR PZB at 'M' (no protocol text),
// TORNEX device at ',' (a CSV separator) and at 0x80 (a control character in Latin-1).
QList<TFound> Sample() {
    return {{1, 0}, {10, 0x41}, {5, 'z'}, {4, 'M'}, {7, ','}, {7, 0x80}};
}

} // namespace

class TstVkrscanReport : public QObject {
    Q_OBJECT
private slots:
    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("summary"); // tornex vkr format trace help connection, or the error
        QTest::newRow("connection only") << QStringList{"provider=X"} << true << "1 1 table 0 0 provider=X";
        QTest::newRow("all switches")
            << QStringList{"--no-tornex", "--no-vkr", "--dst", "a.csx"} << true << "0 0 table 1 0 a.csx";
        QTest::newRow("format value apart")
            << QStringList{"--format", "json", "c"} << true << "1 1 json 0 0 c";
        QTest::newRow("format value joined") << QStringList{"c", "--format=csv"} << true << "1 1 csv 0 0 c";
        QTest::newRow("last format counts")
            << QStringList{"--format=csv", "--format", "table", "c"} << true << "1 1 table 0 0 c";
        QTest::newRow("after -- anything is the connection")
            << QStringList{"--", "--odd"} << true << "1 1 table 0 0 --odd";
        QTest::newRow("help needs no connection") << QStringList{"--help"} << true << "1 1 table 0 1 ";
        QTest::newRow("unknown format")
            << QStringList{"--format", "xml", "c"} << false << "unknown format 'xml': use table, csv or json";
        QTest::newRow("format without value")
            << QStringList{"c", "--format"} << false << "--format needs a value: table, csv or json";
        QTest::newRow("unknown option") << QStringList{"--fast", "c"} << false << "unknown option '--fast'";
        QTest::newRow("single dash option") << QStringList{"-x", "c"} << false << "unknown option '-x'";
        QTest::newRow("no connection")
            << QStringList{"--no-vkr"} << false << "a connection string or .CSX file is needed";
        QTest::newRow("two connections")
            << QStringList{"a", "b"} << false << "only one connection string or .CSX file may be given";
    }
    void options() {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        QFETCH(QString, summary);
        TOptions o;
        QString error;
        QCOMPARE(ParseOptions(args, o, error), ok);
        if (!ok) {
            QCOMPARE(error, summary);
            return;
        }
        const char* formats[] = {"table", "csv", "json"};
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 %6")
                     .arg(int(o.scanTornex))
                     .arg(int(o.scanVkr))
                     .arg(formats[int(o.format)])
                     .arg(int(o.trace))
                     .arg(int(o.help))
                     .arg(o.connection),
                 summary);
    }

    void summaryTexts_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "No modules founded.";
        QTest::newRow("one") << 1 << "One module found.";
        QTest::newRow("two") << 2 << "Found 2 modules.";
        QTest::newRow("five") << 5 << "Found 5 modules.";
    }
    void summaryTexts() {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(SummaryText(count), text);
    }

    void table() {
        const QByteArray want = "   device                                protocol  ADR ASCII  ADR HEX\n"
                                "0  MODEM !!! (device answer at \"AT\")                          0x00\n"
                                "1  tornex Brexo - I/O module board       TORNEX    A          0x41\n"
                                "2  LXF - I/O module                      VKR       z          0x7A\n"
                                "3  PZB - analog measure module (4-20mA)            M          0x4D\n"
                                "4  tornex device                         TORNEX    ,          0x2C\n"
                                "5  tornex device                         TORNEX               0x80\n"
                                "Found 6 modules.\n";
        QCOMPARE(FormatReport(TFormat::Table, Sample(), true, "Found 6 modules."), want);
        QCOMPARE(FormatReport(TFormat::Table, {}, true, "No modules founded."),
                 QByteArray("No modules founded.\n"));
    }

    void csv() {
        const QByteArray want = ",device,protocol,ADR ASCII,ADR HEX\n"
                                "0,\"MODEM !!! (device answer at \"\"AT\"\")\",,,0x00\n"
                                "1,tornex Brexo - I/O module board,TORNEX,A,0x41\n"
                                "2,LXF - I/O module,VKR,z,0x7A\n"
                                "3,PZB - analog measure module (4-20mA),,M,0x4D\n"
                                "4,tornex device,TORNEX,\",\",0x2C\n"
                                "5,tornex device,TORNEX,,0x80\n"
                                "Found 6 modules.\n";
        QCOMPARE(FormatReport(TFormat::Csv, Sample(), true, "Found 6 modules."), want);
        QCOMPARE(FormatReport(TFormat::Csv, {}, true, "No modules founded."),
                 QByteArray(",device,protocol,ADR ASCII,ADR HEX\nNo modules founded.\n"));
    }

    void json() {
        const QByteArray text = FormatReport(TFormat::Json, Sample(), true, "Found 6 modules.");
        QVERIFY(text.startsWith("{\"completed\": true, \"summary\": \"Found 6 modules.\", \"modules\": [\n"));
        QVERIFY(
            text.contains("\n  {\"index\": 0, \"device_type\": 1, \"device\": \"MODEM !!! (device answer at "
                          "\\\"AT\\\")\", \"protocol\": \"\", \"address\": 0, \"adr_ascii\": \"\\u0000\", "
                          "\"adr_hex\": \"0x00\"},\n"));
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
        QCOMPARE(err.error, QJsonParseError::NoError);
        const QJsonObject o = doc.object();
        QCOMPARE(o.keys(), (QStringList{"completed", "modules", "summary"}));
        QCOMPARE(o["completed"].toBool(), true);
        QCOMPARE(o["summary"].toString(), QString("Found 6 modules."));
        const QJsonArray m = o["modules"].toArray();
        QCOMPARE(m.size(), 6);
        const QStringList keys{"address",     "adr_ascii", "adr_hex", "device",
                               "device_type", "index",     "protocol"};
        for (const QJsonValue& v : m)
            QCOMPARE(v.toObject().keys(), keys);
        QCOMPARE(m[0]["adr_ascii"].toString(), QString(QChar(0)));
        QCOMPARE(m[1]["device_type"].toInt(), 10);
        QCOMPARE(m[1]["device"].toString(), QString("tornex Brexo - I/O module board"));
        QCOMPARE(m[1]["protocol"].toString(), QString("TORNEX"));
        QCOMPARE(m[1]["address"].toInt(), 0x41);
        QCOMPARE(m[1]["adr_ascii"].toString(), QString("A"));
        QCOMPARE(m[1]["adr_hex"].toString(), QString("0x41"));
        QCOMPARE(m[3]["protocol"].toString(), QString(""));
        QCOMPARE(m[5]["adr_ascii"].toString(), QString(QChar(0x80)));
        QCOMPARE(m[5]["index"].toInt(), 5);

        const QByteArray aborted = FormatReport(TFormat::Json, {}, false, "seraching aborted by user");
        QCOMPARE(
            aborted,
            QByteArray(
                "{\"completed\": false, \"summary\": \"seraching aborted by user\", \"modules\": []}\n"));
    }

    void progressTexts_data() {
        QTest::addColumn<int>("lparam");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("step"); // TORNEX sweep on
        QTest::newRow("tornex 0") << 1000 << "searching tornex module at address: 0x00" << 1;
        QTest::newRow("tornex 10") << 1010 << "searching tornex module at address: 0x0A" << 11;
        QTest::newRow("tornex 253") << 1253 << "searching tornex module at address: 0xFD" << 254;
        QTest::newRow("vkr 1") << 1 << "searching VKR module at address: \"A\"" << 255;
        QTest::newRow("vkr 61") << 61 << "searching VKR module at address: \"9\"" << 315;
        QTest::newRow("complete") << 0 << "" << 0;
        QTest::newRow("stopped") << -1 << "" << 0;
        QTest::newRow("between") << 500 << "" << 0;
    }
    void progressTexts() {
        QFETCH(int, lparam);
        QFETCH(QString, text);
        QFETCH(int, step);
        QCOMPARE(ProgressStatusText(lparam), text);
        QCOMPARE(ProgressStep(lparam, true), step);
    }

    void progressLine() {
        QCOMPARE(ProgressTotal(true, true), 315);
        QCOMPARE(ProgressTotal(false, true), 61);
        QCOMPARE(ProgressTotal(true, false), 254);
        QCOMPARE(ProgressTotal(false, false), 0);
        QCOMPARE(ProgressStep(5, false), 5);
        QCOMPARE(ProgressLine("s", 1, 315, 400), QString("s  0%  elapsed 0:00"));
        // 100 of 315 probes done in 10 s: 215 to go at the same pace.
        QCOMPARE(ProgressLine("s", 101, 315, 10000), QString("s  31%  elapsed 0:10  remaining 0:21"));
        QCOMPARE(ProgressLine("s", 315, 315, 125000), QString("s  99%  elapsed 2:05  remaining 0:00"));
    }
};

QTEST_APPLESS_MAIN(TstVkrscanReport)
#include "tst_vkrscan_report.moc"

// vkrscan as users run it: exit statuses and messages, the three output formats over a real
// scan of vkrbus-sim, a .CSX file, Ctrl+C, and the traffic trace of --dst.

#include "app/uFoundModuleList.h"
#include "comm/uTraceSwitch.h"
#include "platform_socket/tLoopbackPeer.h"
#include "tools/simbus/uSimBusExpect.h"
#include "tools/vkrscan/uScanReport.h"
#include "tools_cli/tToolProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <signal.h>
#include <sys/un.h>

using namespace vkr;
using namespace vkr::sim;
using vkrtest::TProcess;
using vkrtest::TSimServer;

namespace {

const QString kScan = QStringLiteral(VKRSCAN_PATH);

struct TRun {
    int exitCode = -1;
    QByteArray out, err;
};

// Runs vkrscan to its end (deadline generous: a whole VKR sweep is some 10 s).
TRun RunScan(const QStringList& args, const QStringList& env = {}) {
    TProcess p;
    TRun r;
    if (!p.Start(kScan, args, env)) return r;
    if (!p.WaitFinished(120000)) return r; // p's destructor stops it
    r.exitCode = p.ExitCode();
    r.out = p.Output();
    r.err = p.Errors();
    return r;
}

// What vkrscan must print for a completed scan of cfg.
QByteArray ExpectedReport(const TBusConfig& cfg, bool tornex, bool vkr, cli::TFormat format) {
    QList<cli::TFound> found;
    for (const TScanMessage& m : FindsOf(ExpectedScan(cfg, tornex, vkr)))
        found.append({uint8_t(m.wparam), uint8_t(m.lparam % 1000)});
    return cli::FormatReport(format, found, true, cli::SummaryText(int(found.size())));
}

} // namespace

class TstVkrscan : public QObject {
    Q_OBJECT
    vkrtest::TRefusingPort refusing_; // reserved, nobody listens

private slots:
    void failuresBeforeTheScan_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString refused =
            "provider=TCP_CLIENT;host=127.0.0.1;port=" + QString::number(refusing_.Port());
        QTest::newRow("unknown provider")
            << QStringList{"provider=NOPE;host=x"} << 1 << "vkrscan: unknown provider \"NOPE\"";
        QTest::newRow("long unknown provider cut")
            << QStringList{"provider=" + QString(300, 'N')} << 1
            << "vkrscan: unknown provider \"" + QString(64, 'N') + "...\"";
        QTest::newRow("control character in the host")
            << QStringList{"provider=TCP_CLIENT;host=127.0.0.1\x01.evil.example;port=1"} << 1
            << "vkrscan: The value of \"host\" in the connection string holds the control character 0x01; "
               "the connection is not made.";
        QTest::newRow("no provider") << QStringList{"host=x;port=1"} << 1
                                     << "vkrscan: the connection string names no provider";
        QTest::newRow("bad value") << QStringList{"provider=TCP_CLIENT;host=127.0.0.1;port=10x"} << 1
                                   << "vkrscan: '10x' is not a valid integer value";
        QTest::newRow("not opened") << QStringList{refused} << 1
                                    << "vkrscan: Could not open the selected Communication Interface";
        QTest::newRow("missing csx") << QStringList{"/nonexistent/bus.CSX"} << 1
                                     << "vkrscan: File \"/nonexistent/bus.CSX\" not found!";
        QTest::newRow("bad format") << QStringList{"--format", "xml", "provider=TCP_CLIENT"} << 2
                                    << "vkrscan: unknown format 'xml': use table, csv or json";
        QTest::newRow("unknown option")
            << QStringList{"--quick", "provider=TCP_CLIENT"} << 2 << "vkrscan: unknown option '--quick'";
        QTest::newRow("no connection")
            << QStringList{} << 2 << "vkrscan: a connection string or .CSX file is needed";
        QTest::newRow("two connections")
            << QStringList{"a", "b"} << 2 << "vkrscan: only one connection string or .CSX file may be given";
    }
    void failuresBeforeTheScan() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);
        const TRun r = RunScan(args);
        QCOMPARE(r.exitCode, status);
        QVERIFY(r.out.isEmpty());
        const QString err = QString::fromLocal8Bit(r.err);
        QCOMPARE(err.section('\n', 0, 0), message);
        QCOMPARE(err.contains("usage: vkrscan"), status == 2);
    }

    void help() {
        const TRun r = RunScan({"--help"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.startsWith("usage: vkrscan [--no-tornex] [--no-vkr] [--format table|csv|json] [--dst] "
                                 "CONNECTION_STRING|FILE.CSX\n"));
        QVERIFY(r.err.isEmpty());
    }

    // One simulated converter, three scans side by side (each connection is a bus of its own):
    // table from a connection string, CSV from a .CSX file, JSON. VKR sweep only, to keep it short.
    void threeFormatsOverOneScanEach() {
        const QStringList busArgs{"--delay", "5"};
        const TBusConfig cfg = TBusConfig::FromArgs(busArgs);
        TSimServer sim;
        QVERIFY2(sim.Start(busArgs), sim.Failure());
        QTemporaryDir dir;
        const QString csx = dir.filePath("converter.csx");
        {
            QFile f(csx);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(sim.ConnectionString() + "\r\nprovider=NOPE\r\n"); // only the first line counts
        }
        const QString cs = QString::fromLatin1(sim.ConnectionString());
        const QList<QStringList> runs{{"--no-tornex", cs},
                                      {"--no-tornex", "--format", "csv", csx},
                                      {"--no-tornex", "--format=json", cs}};
        std::vector<std::unique_ptr<TProcess>> procs;
        for (const QStringList& a : runs) {
            procs.push_back(std::make_unique<TProcess>());
            QVERIFY(procs.back()->Start(kScan, a));
        }
        const cli::TFormat formats[] = {cli::TFormat::Table, cli::TFormat::Csv, cli::TFormat::Json};
        for (size_t i = 0; i < procs.size(); ++i) {
            QVERIFY(procs[i]->WaitFinished(120000));
            QCOMPARE(procs[i]->ExitCode(), 0);
            QCOMPARE(procs[i]->Errors(), QByteArray()); // no progress line: stderr is no terminal
            QCOMPARE(procs[i]->Output(), ExpectedReport(cfg, false, true, formats[i]));
        }
        const QByteArray table = procs[0]->Output();
        QVERIFY(table.endsWith("\nFound 7 modules.\n"));
        QVERIFY(table.contains("\n0  MODEM !!! (device answer at \"AT\")"));
        QVERIFY(table.contains("\n3  PZB - analog measure module (4-20mA)            M          0x4D\n"));
        const QJsonObject o = QJsonDocument::fromJson(procs[2]->Output()).object();
        QCOMPARE(o["completed"].toBool(), true);
        QCOMPARE(o["summary"].toString(), QString("Found 7 modules."));
        const QJsonArray m = o["modules"].toArray();
        QCOMPARE(m.size(), 7);
        QCOMPARE(m[1].toObject()["device"].toString(), QString("VKR - temperature sensor"));
        QCOMPARE(m[1].toObject()["adr_ascii"].toString(), QString("A"));
        QCOMPARE(m[6].toObject()["adr_hex"].toString(), QString("0x39"));
    }

    // Ctrl+C during the TORNEX sweep: Stop, the list so far, the abort text, status 130.
    void ctrlCStops() {
        TSimServer sim;
        QVERIFY2(sim.Start({"--log"}), sim.Failure());
        TProcess scan;
        QVERIFY(scan.Start(kScan, {"--format", "json", QString::fromLatin1(sim.ConnectionString())}));
        QString cap;
        // The converter has seen the request for TORNEX address 0x10: the scan is well under way.
        QVERIFY(sim.Process().WaitLine(QRegularExpression("rx \\d+: (2A 61 00 05 10) "), cap, 30000, true));
        ::kill(pid_t(scan.Pid()), SIGINT);
        QVERIFY(scan.WaitFinished(30000));
        QCOMPARE(scan.ExitCode(), 130);
        const QJsonObject o = QJsonDocument::fromJson(scan.Output()).object();
        QCOMPARE(o["completed"].toBool(), false);
        QCOMPARE(o["summary"].toString(), QString("seraching aborted by user"));
        const QJsonArray m = o["modules"].toArray();
        QVERIFY(m.size() >= 2); // the modem and the module at 0x01, maybe 0x10
        QCOMPARE(m[0].toObject()["device_type"].toInt(), 1);
        QCOMPARE(m[1].toObject()["address"].toInt(), 1);
    }

    // --dst: the traffic goes to the trace socket in XDG_RUNTIME_DIR, one datagram per piece.
    void dstTracesTheTraffic() {
        TSimServer sim;
        QVERIFY2(sim.Start({}), sim.Failure());
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.path()) + "/" + kTraceSocketName;
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.constData(), path.size());
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const TRun r =
            RunScan({"--no-tornex", "--no-vkr", "--dst", QString::fromLatin1(sim.ConnectionString())},
                    {"XDG_RUNTIME_DIR=" + dir.path()});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("   device                             protocol  ADR ASCII  ADR HEX\n"
                                   "0  MODEM !!! (device answer at \"AT\")                       0x00\n"
                                   "One module found.\n"));
        QByteArray sent, received;
        char buf[70000];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            (buf[0] == 1 ? sent : received).append(buf + 1, int(n - 1));
        }
        ::close(fd);
        QCOMPARE(sent, QByteArray("AT\r"));
        QCOMPARE(received, QByteArray("\r\nOK\r\n"));
    }
};

QTEST_GUILESS_MAIN(TstVkrscan)
#include "tst_vkrscan.moc"

// The RFC 2217 channel through a real converter: ser2net with a telnet(rfc2217) accepter in
// front of a socat pseudo-terminal pair, vkrbus-sim on the far end. The converter's side of
// the pair is read back with termios to see the rate the channel asked for.

#include "comm/uci_ISerialPortInterface.h"
#include "support/tToolProcess.h"
#include "tcp/tTcpScan.h"
#include "tcp/uci_IRfc2217ClientInterface.h"
#include "tools/vkrscan/uScanReport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace vkr;
using namespace vkr::sim;

namespace {

// The output speed of the line ser2net drives (a B* constant), or 0 when it cannot be read.
speed_t LineSpeed(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    termios t{};
    const bool ok = ::tcgetattr(fd, &t) == 0;
    ::close(fd);
    return ok ? ::cfgetospeed(&t) : 0;
}

} // namespace

class TstRfc2217Ser2net : public QObject {
    Q_OBJECT
private slots:
    void wholeScanAt19200() {
        const QStringList busArgs{"--delay", "5"};
        const TBusConfig cfg = TBusConfig::FromArgs(busArgs);
        vkrtest::TSer2netChain chain;
        QVERIFY2(chain.Start(busArgs, "telnet(rfc2217),"), chain.Failure());
        vkrtest::TTcpScan scan;
        scan.create = CreateRfc2217ClientChannel;
        speed_t speed = 0;
        double charTime = 0;
        scan.whileOpen = [&](ICommunicationInterface* ch) {
            speed = LineSpeed(chain.LinePath());
            charTime = ch->GetCharTime();
        };
        const QByteArray cs =
            "provider=RFC2217_CLIENT;host=127.0.0.1;port=" + QByteArray::number(chain.Port()) +
            ";baudrate=19200";
        QVERIFY(scan.Run(cs, true, true));
        QCOMPARE(speed, speed_t(B19200));
        QCOMPARE(charTime, 1000.0 / 19200 * 10);
        QVERIFY(scan.ended);
        vkrtest::CompareWholeScan(scan.messages, scan.lockedMessages, cfg);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(cli::SummaryText(SummaryOf(scan.messages).Total()), QString("Found 12 modules."));
        QCOMPARE(scan.closed, 1);
        QVERIFY(!scan.activeAfter);
    }

    // A rate set on the open channel reaches the line, and the bus still answers.
    void baudChangeOnOpenChannel() {
        vkrtest::TSer2netChain chain;
        QVERIFY2(chain.Start({}, "telnet(rfc2217),"), chain.Failure());
        ICommunicationInterfacePtr ch = CreateRfc2217ClientChannel(
            "provider=RFC2217_CLIENT;host=127.0.0.1;port=" + QByteArray::number(chain.Port()));
        QVERIFY(ch->Open());
        QCOMPARE(LineSpeed(chain.LinePath()), speed_t(B9600));
        ISerialPortInterfacePtr line = Supports<ISerialPortInterface>(ch.get());
        QVERIFY(line);
        line->SetBaudRate(38400);
        QTRY_COMPARE_WITH_TIMEOUT(LineSpeed(chain.LinePath()), speed_t(B38400), 10000);
        QCOMPARE(ch->GetCharTime(), 1000.0 / 38400 * 10);
        TBytes reply;
        ch->Query("AT\r", 1000, reply, [](const TBytes& r) { return int16_t(r.contains("OK") ? 0 : 1); });
        QVERIFY2(reply.contains("OK"), reply.toHex().constData());
        QVERIFY(ch->Close(false));
    }

    // vkrscan takes the provider through the factory like any other.
    void vkrscanThroughTheConverter() {
        const TBusConfig cfg = TBusConfig::FromArgs({});
        vkrtest::TSer2netChain chain;
        QVERIFY2(chain.Start({}, "telnet(rfc2217),"), chain.Failure());
        vkrtest::TProcess scan;
        QVERIFY(scan.Start(QStringLiteral(VKRSCAN_PATH),
                           {"--no-tornex", "--format", "json",
                            "provider=RFC2217_CLIENT;host=127.0.0.1;port=" + QString::number(chain.Port()) +
                                ";baudrate=57600;databits=8;parity=None;stopbits=1"}));
        QVERIFY(scan.WaitFinished(120000));
        QCOMPARE(scan.ExitCode(), 0);
        const QJsonObject o = QJsonDocument::fromJson(scan.Output()).object();
        QCOMPARE(o.value("completed").toBool(), true);
        QCOMPARE(o.value("summary").toString(), cli::SummaryText(ExpectedSummary(cfg, false, true).Total()));
    }
};

QTEST_GUILESS_MAIN(TstRfc2217Ser2net)
#include "tst_rfc2217_ser2net.moc"

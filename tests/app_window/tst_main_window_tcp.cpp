// The whole program's path for one scan: a ".CSX" file names the simulated converter
// (vkrbus-sim on an ephemeral loopback port), the chooser shows it, "Start" scans over the
// real TCP client channel, the list and the summary follow.

#include "app/Main.h"
#include "app/uMessageBox.h"
#include "app/uStartup.h"
#include "app/uVkrScanerThread.h"
#include "settings_ui/uWxCI_All.h"
#include "tools/simbus/uSimBusExpect.h"

#include <QLabel>
#include <QProcess>
#include <QTcpServer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace vkr;

namespace {

// vkrbus-sim as a child process, stopped by its own pid when the object goes.
class TSimConverter {
public:
    explicit TSimConverter(const QStringList& busArgs = {}) {
        p_.setProgram(qEnvironmentVariable("VKRBUS_SIM"));
        p_.setArguments(QStringList{"--listen", "127.0.0.1:0"} + busArgs);
        p_.setProcessChannelMode(QProcess::SeparateChannels);
        p_.start();
        if (!p_.waitForStarted(10000)) return;
        QElapsedTimer t;
        t.start();
        QByteArray out;
        while (port_ == 0 && t.elapsed() < 20000 && p_.state() == QProcess::Running) {
            p_.waitForReadyRead(200);
            out += p_.readAllStandardOutput();
            const QRegularExpressionMatch m =
                QRegularExpression("listening on tcp 127\\.0\\.0\\.1:(\\d+)").match(QString::fromLatin1(out));
            if (m.hasMatch()) port_ = m.captured(1).toInt();
        }
    }
    ~TSimConverter() {
        if (p_.state() != QProcess::NotRunning) {
            p_.terminate(); // SIGTERM to its own pid
            if (!p_.waitForFinished(5000)) {
                p_.kill();
                p_.waitForFinished(5000);
            }
        }
    }
    int Port() const { return port_; }

private:
    QProcess p_;
    int port_ = 0;
};

} // namespace

class TstMainWindowTcp : public QObject {
    Q_OBJECT
    QStringList messages;
    std::unique_ptr<TProgramModules> modules;

private slots:
    void initTestCase() {
        modules = std::make_unique<TProgramModules>(QStringList{"vkrscaner"});
        SetMessageHandler([this](const QString& t) { messages << t; });
    }
    void cleanupTestCase() {
        SetMessageHandler({});
        modules.reset();
    }

    void scanOverTheSimulatedConverter() {
        TSimConverter sim;
        QVERIFY2(sim.Port() > 0, "vkrbus-sim did not report its port");
        QTemporaryDir dir;
        const QString csx = dir.path() + "/converter.CSX";
        QFile f(csx);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QString("provider=TCP_CLIENT;host=127.0.0.1;port=%1\r\n").arg(sim.Port()).toLatin1());
        f.close();

        TfMain w({"vkrscaner", csx});
        w.show();
        auto* chooser = qobject_cast<TfrWxCfgAll*>(w.FCfgFrame);
        QVERIFY(chooser);
        QCOMPARE(chooser->cbConnection->currentText(), QString("TCP Client"));

        QTest::mouseClick(w.bScan, Qt::LeftButton);
        QCOMPARE(w.bScan->text(), QString("Stop"));
        QTRY_VERIFY_WITH_TIMEOUT(!ScanerThread->IsRunning(), 240000);
        QTRY_COMPARE(w.bScan->text(), QString("Start"));
        QCOMPARE(w.StatusText->text(), QString("searching finish"));
        const auto want = sim::ExpectedSummary(sim::TBusConfig::DefaultBus(), true, true);
        QCOMPARE(messages, QStringList{QString("Found %1 modules.").arg(want.Total())});
        QCOMPARE(w.Items->Count(), want.Total());
        // The chooser wrote the connection it scanned.
        QCOMPARE(w.FCsNode.attribute("connectionstring"),
                 QString("provider=TCP_CLIENT;host=127.0.0.1;port=%1").arg(sim.Port()));
    }

    void unreachableConverterCannotBeOpened() {
        messages.clear();
        quint16 closedPort = 0;
        {
            QTcpServer probe; // a port that was free a moment ago and is closed now
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        QTemporaryDir dir;
        const QString csx = dir.path() + "/closed.csx";
        QFile f(csx);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QString("provider=TCP_CLIENT;host=127.0.0.1;port=%1").arg(closedPort).toLatin1());
        f.close();
        TfMain w({"vkrscaner", csx});
        w.Items->Add(7, 3, {});
        QTest::mouseClick(w.bScan, Qt::LeftButton);
        QCOMPARE(messages, QStringList{"Could not open the selected Communication Interface"});
        QCOMPARE(w.Items->Count(), 0);
        QCOMPARE(w.bScan->text(), QString("Start"));
    }
};

QTEST_MAIN(TstMainWindowTcp)
#include "tst_main_window_tcp.moc"

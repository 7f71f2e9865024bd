// The whole program's path for one scan: a ".CSX" file names the simulated converter
// (vkrbus-sim on an ephemeral loopback port), the chooser shows it, "Start" scans over the
// real TCP client channel, the list and the summary follow.

#include "app/Main.h"
#include "app/uMessageBox.h"
#include "app/uStartup.h"
#include "app/uVkrScanerThread.h"
#include "settings_ui/uWxCI_All.h"
#include "support/tLoopback.h"
#include "support/tToolProcess.h"
#include "support/tWindowScan.h"
#include "tools/simbus/uSimBusExpect.h"

#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace vkr;

using vkrtest::TSimServer; // vkrbus-sim started with posix_spawn, stopped by its own pid
using vkrtest::TWindowScan;
using vkrtest::TWindowScanTest;

namespace {

// A loopback listener that never accepts, its accept queue filled: a further connect
// hangs (the kernel drops its SYN) until the connecting side gives up.
class TFullListener {
public:
    bool Start() {
        fd_ = vkrtest::ListenOnLoopback(0, port_);
        if (fd_ < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        // Connect until one stays pending: the queue is full from then on.
        for (int i = 0; i < 16; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_.push_back(c);
            if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
            if (errno != EINPROGRESS) return false;
            pollfd p{c, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0) return true;
        }
        return false;
    }
    ~TFullListener() {
        for (int c : fillers_)
            ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    quint16 Port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
    std::vector<int> fillers_;
};

} // namespace

class TstMainWindowTcp : public TWindowScanTest {
    Q_OBJECT
private slots:
    void scanOverTheSimulatedConverter() {
        TSimServer sim;
        QVERIFY2(sim.Start({}), sim.Failure());
        QTemporaryDir dir;
        const QString csx = dir.path() + "/converter.CSX";
        QFile f(csx);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QString("provider=TCP_CLIENT;host=127.0.0.1;port=%1\r\n").arg(sim.Port()).toLatin1());
        f.close();

        TWindowScan scan(QStringList{"vkrscaner", csx});
        TfMain& w = scan.w;
        w.show();
        auto* chooser = qobject_cast<TfrWxCfgAll*>(w.FCfgFrame);
        QVERIFY(chooser);
        QCOMPARE(chooser->cbConnection->currentText(), QString("TCP Client"));

        QTest::mouseClick(w.bScan, Qt::LeftButton);
        QCOMPARE(w.bScan->text(), QString("Stop"));
        QVERIFY(scan.WaitIdle(240000));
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
        TWindowScan scan(QStringList{"vkrscaner", csx});
        TfMain& w = scan.w;
        w.Items->Add(7, 3, {});
        QTest::mouseClick(w.bScan, Qt::LeftButton);
        // The fixed text, and the reason as the second line.
        QCOMPARE(messages, QStringList{QString("Could not open the selected Communication Interface\n"
                                               "Could not connect to 127.0.0.1:%1: Connection refused")
                                           .arg(closedPort)});
        QCOMPARE(w.Items->Count(), 0);
        QCOMPARE(w.bScan->text(), QString("Start"));
    }

    // "Start" pressed again while the connect hangs: that click is dropped, the one start
    // runs out with the one message, and the window goes on.
    void secondClickWhileConnecting() {
        TFullListener listener;
        QVERIFY(listener.Start());
        QTemporaryDir dir;
        const QString csx = dir.path() + "/hangs.csx";
        QFile f(csx);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QString("provider=TCP_CLIENT;host=127.0.0.1;port=%1").arg(listener.Port()).toLatin1());
        f.close();
        TWindowScan scan(QStringList{"vkrscaner", csx});
        TfMain& w = scan.w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        bool secondClicked = false;
        QTimer::singleShot(300, &w, [&] {
            secondClicked = true;
            QTest::mouseClick(w.bScan, Qt::LeftButton);
        });
        QTest::mouseClick(w.bScan, Qt::LeftButton);
        QVERIFY(secondClicked); // it came while the first click's Open waited
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith("Could not open the selected Communication Interface"),
                 qPrintable(messages[0]));
        QCOMPARE(w.bScan->text(), QString("Start"));
        QVERIFY(!ScanerThread->IsRunning());
        QTest::qWait(300);
        QCOMPARE(messages.size(), 1);
    }
};

QTEST_MAIN(TstMainWindowTcp)
#include "tst_main_window_tcp.moc"

// The converter closing the connection in the middle of a scan: the channel reports closed,
// the scan ends at once as interrupted where it happened, keeping what it found before.

#include "support/tLoopbackPeer.h"
#include "tcp/tTcpScan.h"
#include "tools/simbus/uSimBus.h"

#include <QtTest>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <thread>

using namespace vkr;
using namespace vkr::sim;

namespace {

// The simulated bus behind an in-process loopback peer that hangs up once the bus has seen a
// TORNEX request for closeAt.
class TClosingConverter {
public:
    TClosingConverter(const TBusConfig& cfg, int closeAt)
        : bus_(std::make_shared<TSimBus>(cfg)), closeAt_(closeAt) {}
    ~TClosingConverter() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        bus_->SetSink({});
    }
    uint16_t Port() const { return peer_.Port(); }
    bool ClosedByUs() const { return closed_.load(); }

    void Run() {
        thread_ = std::thread([this] {
            if (!peer_.Accept(20000)) return;
            bus_->SetSink([this](const TBytes& b) {
                std::lock_guard<std::mutex> g(m_);
                if (!closed_) peer_.Write(b);
            });
            while (!stop_ && !closed_) {
                pollfd p{peer_.Fd(), POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                char buf[4096];
                const ssize_t r = ::recv(peer_.Fd(), buf, sizeof buf, 0);
                if (r <= 0) break;
                bus_->Write(TBytes(buf, int(r)));
                for (const TBusEvent& e : bus_->Log())
                    if (e.kind == TBusEvent::TornexRequest && e.address >= closeAt_) {
                        std::lock_guard<std::mutex> g(m_);
                        closed_ = true;
                        peer_.CloseConnection();
                        break;
                    }
            }
        });
    }

private:
    vkrtest::TLoopbackPeer peer_;
    std::shared_ptr<TSimBus> bus_;
    const int closeAt_;
    std::mutex m_;
    std::atomic<bool> closed_{false}, stop_{false};
    std::thread thread_;
};

} // namespace

class TstTcpScanPeerClose : public QObject {
    Q_OBJECT
private slots:
    void peerClosesMidScan() {
        const TBusConfig cfg = TBusConfig::DefaultBus();
        const int closeAt = 0x20; // after the modules at 0x01 and 0x10, before 0x41
        TClosingConverter conv(cfg, closeAt);
        conv.Run();
        vkrtest::TTcpScan scan;
        QVERIFY(scan.Run("host=127.0.0.1;port=" + QByteArray::number(conv.Port()), true, true, 120000));
        QVERIFY(scan.ended);
        QVERIFY(conv.ClosedByUs());

        // What the scan reports: everything up to the probe the converter hung up on, then the end.
        const TScanSequence want = ExpectedScan(cfg, true, true);
        TScanSequence before = want.mid(0, want.indexOf(Progress(1000 + closeAt)) + 1);
        before << Interrupted(1);
        QCOMPARE(FormatScan(scan.messages), FormatScan(before));
        QCOMPARE(scan.opened, 1);
        QCOMPARE(scan.closed, 1); // the peer's close; the scan's own Close finds it closed
        QVERIFY(scan.closedOnThisThread);
        QVERIFY(!scan.activeAfter);
    }
};

QTEST_GUILESS_MAIN(TstTcpScanPeerClose)
#include "tst_tcpscan_peerclose.moc"

// Waiting must not burn the processor: a Query on a quiet line looks at the channel every
// kQueryQuietPollMs (an announcement of data wakes it at once), not every millisecond; the
// FTDI reader, finding the channel lock busy, tries again later and still notifies once the
// lock is free. Counts, not times: a loaded machine can only make them smaller.

#include "comm/uci_TCommunicationInterface.h"
#include "serial/uci_FTDIdirect.h"
#include "support/fakeftd2xx/fakeftd2xx_control.h"

#include <QtTest>
#include <atomic>

using namespace vkr;

namespace {

// A line that never answers and never announces; counts how often it is looked at.
class TQuietChannel : public TCommunicationInterface {
public:
    TQuietChannel() : TCommunicationInterface("TQuietChannel", TBytes()) {}
    bool GetActive() override { return true; }
    int32_t Write(const TBytes& data) override { return int32_t(data.size()); }
    int32_t InputCount() override {
        ++looks;
        return 0;
    }
    void GetChannelName(TBytes& text) override { text = "QUIET"; }
    std::atomic<int> looks{0};
};

struct TDataCount {
    std::atomic<int> n{0};
    void On(ICommunicationInterface*) { ++n; }
};

const QByteArray kAdapter = "FT1A2B3C";

} // namespace

class TstFaultPolling : public QObject {
    Q_OBJECT
private slots:
    void quietQueryLooksEveryQuietPoll_data() {
        QTest::addColumn<int>("timeout");
        QTest::newRow("the TORNEX timeout") << 75;
        QTest::newRow("a long timeout") << 600;
    }
    void quietQueryLooksEveryQuietPoll() {
        QFETCH(int, timeout);
        IPtr<TQuietChannel> ch(NewObject<TQuietChannel>());
        TBytes reply;
        ch->Query("?", timeout, reply, [](const TBytes&) -> int16_t { return 1; });
        QVERIFY(reply.isEmpty());
        // Once per quiet poll up to the deadline, and once more past it.
        const int most = timeout / int(kQueryQuietPollMs) + 3;
        QVERIFY2(ch->looks.load() >= 2 && ch->looks.load() <= most,
                 qPrintable(QString("%1 looks, at most %2").arg(ch->looks.load()).arg(most)));
    }

    // The reader meets a busy lock (here the test holds it, as a probe would): it does not
    // notify meanwhile, and does once the lock is free.
    void ftdiReaderNotifiesOnceTheLockIsFree() {
        QVERIFY(LoadFtdiLibrary());
        QCOMPARE(FakeFtdi("reset"), 0);
        IPtr<TFTDIDevice> dev(MakeIntf<TFTDIDevice>("serial_number=" + kAdapter));
        TDataCount data;
        ICommunicationInterface* ch = dev->AsChannel();
        ch->DataReceivedHandlers()->Add(BindMethod<&TDataCount::On>(&data));
        QVERIFY(dev->Open());
        ch->Lock();
        QCOMPARE(FakeFtdi(QByteArray("inject " + kAdapter + " 414243").constData()), 0);
        QTest::qWait(300); // nothing to wait for: no notification may come while the lock is held
        QCOMPARE(data.n.load(), 0);
        ch->Unlock();
        QTRY_VERIFY_WITH_TIMEOUT(data.n.load() >= 1, 20000);
        TBytes got;
        ch->Read(got);
        QCOMPARE(got, TBytes("ABC"));
        ch->DataReceivedHandlers()->Remove(BindMethod<&TDataCount::On>(&data));
        dev->Close(true);
        QTRY_COMPARE_WITH_TIMEOUT(TFTDIDevicecore::LiveCount(), 0, 20000);
        UnloadFtdiLibrary();
    }
};

QTEST_GUILESS_MAIN(TstFaultPolling)
#include "tst_fault_polling.moc"

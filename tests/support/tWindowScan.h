#pragma once
// The main window scanning a fixed connection: the chooser replaced by a frame that always
// stores the test's connection string, and a tap between the scanner and the window.
//
//     TWindowScan scan(BytesToText(bus.ConnectionString()));
//     scan.Click();                               // the Scan button
//     QVERIFY(scan.tap.WaitEnd(kScanDeadlineMs));
//     QCOMPARE(FormatScan(scan.tap.Messages()), FormatScan(ExpectedScan(cfg, true, true)));

#include "app/Main.h"
#include "app/uVkrScanerThread.h"
#include "support/tFixedFrame.h"
#include "tools/simbus/uSimBusExpect.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

namespace vkrtest {

// Sits between the scanner and the window: records every message in the bus's message form,
// lets a test act at a chosen message (on the window's thread, before the window sees it),
// then hands it on.
class TWindowTap : public QObject, public vkr::IScanReceiver {
    Q_OBJECT
public:
    explicit TWindowTap(vkr::TfMain& w) : w_(w) { vkr::ScanerThread->SetReceiver(this, this); }
    ~TWindowTap() override { vkr::ScanerThread->SetReceiver(&w_, &w_); }

    std::function<void(const vkr::sim::TScanMessage&)> before;

    void ScanProgress(intptr_t wparam, intptr_t lparam) override {
        Take({vkr::sim::kScanProgressMessage, wparam, lparam});
        w_.ScanProgress(wparam, lparam);
        if (lparam == 0 || lparam == -1 || lparam == vkr::kScanInterrupted) {
            ++ends_;
            emit ended();
        }
    }
    void ModuleFound(intptr_t wparam, intptr_t lparam) override {
        Take({vkr::sim::kModuleFoundMessage, wparam, lparam});
        w_.ModuleFound(wparam, lparam);
    }
    vkr::sim::TScanSequence Messages() const { return messages_; }
    int Ends() const { return ends_; }

    // Runs the event loop until `count` scans have ended in all (progress 0, -1 or -2).
    bool WaitEnd(int timeoutMs, int count = 1) {
        if (ends_ >= count) return true;
        QEventLoop loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        connect(this, &TWindowTap::ended, &loop, [&] {
            if (ends_ >= count) loop.quit();
        });
        loop.exec();
        return ends_ >= count;
    }

signals:
    void ended();

private:
    void Take(const vkr::sim::TScanMessage& m) {
        messages_ << m;
        if (before) before(m);
    }
    vkr::TfMain& w_;
    vkr::sim::TScanSequence messages_;
    int ends_ = 0;
};

// The finds of the window's list as (type, address) messages, in list order.
inline vkr::sim::TScanSequence ListedFinds(const vkr::TfMain& w) {
    vkr::sim::TScanSequence out;
    for (int r = 0; r < w.Items->Count(); ++r) {
        const vkr::TItemRec& it = w.Items->Item(r);
        const int64_t lparam = it.DeviceType == 1 ? 0 : (it.DeviceType >= 7 ? 1000 + it.Address : it.Address);
        out << vkr::sim::Found(it.DeviceType, lparam);
    }
    return out;
}

// The window with a fixed connection string and the tap: constructed in that order, so the
// tap hands the scanner back to the window before the window goes.
struct TWindowScan {
    explicit TWindowScan(const QString& cs, const QStringList& args = {QStringLiteral("vkrscaner")})
        : w(args) {
        w.FCfgFrame = new TFixedFrame(w.pTop, w.FCsNode, cs);
    }
    void Click() { w.bScanClick(); }

    vkr::TfMain w;
    TWindowTap tap{w};
};

} // namespace vkrtest

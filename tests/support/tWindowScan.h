#pragma once
// The main window scanning for a test, with a tap between the scanner and the window: either
// a fixed connection (the chooser replaced by a frame that always stores the test's connection
// string) or the connection the window's own chooser holds (e.g. from a .CSX named in args).
//
//     TWindowScan scan(BytesToText(bus.ConnectionString()));
//     scan.Click();                               // the Scan button
//     QVERIFY(scan.tap.WaitEnd(kScanDeadlineMs));
//     QCOMPARE(FormatScan(scan.tap.Messages()), FormatScan(ExpectedScan(cfg, true, true)));
//
// A test class whose windows scan through the program's own modules derives from
// TWindowScanTest: the modules live for the whole class, message boxes land in `messages`.

#include "app/Main.h"
#include "app/uVkrScanerThread.h"
#include "app/uWindowSettings.h"
#include "support/tConfigFolder.h"
#include "support/tFixedFrame.h"
#include "support/tProgramUnderTest.h"
#include "support/tQuickScan.h"
#include "tools/simbus/uSimBusExpect.h"

#include <QEventLoop>
#include <QObject>
#include <QTest>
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
        // The device type: the reply check's code the window's scans carry (bits 8-15) is the
        // saved list's, not the bus's message form.
        Take({vkr::sim::kModuleFoundMessage, vkr::ScanFoundType(wparam), lparam});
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

// The window and the tap: constructed in that order, so the tap hands the scanner back to
// the window before the window goes.
struct TWindowScan {
    // The window as its arguments set it up, its own chooser included.
    explicit TWindowScan(const QStringList& args) : w(args) {}
    // The window with its chooser replaced by a frame that always stores `cs`.
    explicit TWindowScan(const QString& cs, const QStringList& args = {QStringLiteral("vkrscaner")})
        : w(args) {
        w.FCfgFrame = new TFixedFrame(w.pTop, w.FCsNode, cs);
    }
    void Click() { w.bScanClick(); }

    // Runs the event loop until the scanner thread no longer runs, then a little longer, so
    // whatever the window would do after the scan's last message has happened too.
    bool WaitIdle(int timeoutMs = 60000) {
        const bool idle = QTest::qWaitFor([] { return !vkr::ScanerThread->IsRunning(); }, timeoutMs);
        QTest::qWait(50);
        return idle && !vkr::ScanerThread->IsRunning();
    }

    vkr::TfMain w;
    TWindowTap tap{w};
};

// Base of a test class whose windows scan: the program's modules from the first test to the
// last, the texts of the message boxes collected in `messages`, emptied before each test, as
// are the remembered settings.
// A class that needs more in initTestCase declares its own and calls program.Start() there.
class TWindowScanTest : public QObject {
    Q_OBJECT
protected:
    TProgramUnderTest program;
    QStringList& messages = program.messages;

private slots:
    void initTestCase() { program.Start(); }
    void cleanupTestCase() { program.Stop(); }
    // Each test's windows start as a first run does: nothing remembered.
    void init() {
        messages.clear();
        QFile::remove(vkr::RememberedSettingsFile());
    }
};

} // namespace vkrtest

#pragma once
// Acts on a modal dialog once it shows: the test arms it, then calls what runs exec().
//
//     vkrtest::WhenModalShown<TfTCPIPDialog>([](TfTCPIPDialog* d) { d->bCancel->click(); });
//     QVERIFY(!ch->ShowSettingsDialog());
//
// It looks from this thread's event loop every 10 ms, so a dialog that exec() opens after
// some work of its own is found too; it acts once and gives up after timeoutMs.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace vkrtest {

template <class Dialog> void WhenModalShown(std::function<void(Dialog*)> act, int timeoutMs = 60000) {
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, poll, since, timeoutMs] {
        if (auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            act(d);
            *poll = nullptr; // breaks the self-reference
        } else if (since->elapsed() < timeoutMs) {
            QTimer::singleShot(10, *poll);
        } else {
            *poll = nullptr;
        }
    };
    QTimer::singleShot(0, *poll);
}

} // namespace vkrtest

#pragma once
// One whole scan over a TCP client channel, as the window runs it: the channel made from a
// connection string, opened, the scanner started; this thread runs the event loop (the socket's
// events and the scanner's messages) until the scan ends.

#include "support/tScanRecorder.h"
#include "tcp/uci_ITCPClientInterface.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <functional>

namespace vkrtest {

struct TTcpScan {
    vkr::sim::TScanSequence messages;
    int opened = 0;
    int closed = 0;
    bool closedOnThisThread = true;
    int lockedMessages = 0;
    bool activeAfter = true;
    bool ended = false;

    void OnOpened(vkr::ICommunicationInterface*) { ++opened; }
    void OnClosed(vkr::ICommunicationInterface*) {
        ++closed;
        closedOnThisThread = closedOnThisThread && QThread::currentThread() == thread;
    }
    QThread* thread = QThread::currentThread();
    // Makes the channel from the connection string.
    std::function<vkr::ICommunicationInterfacePtr(const QByteArray&)> create = vkr::CreateTcpClientChannel;
    // Runs once the channel is open, before the scan starts.
    std::function<void(vkr::ICommunicationInterface*)> whileOpen;

    // False when the channel did not open.
    bool Run(const QByteArray& cs, bool tornex, bool vkr, int deadlineMs = 240000) {
        using namespace vkr;
        ICommunicationInterfacePtr ch = create(cs);
        ch->OpenedHandlers()->Add(BindMethod<&TTcpScan::OnOpened>(this));
        ch->ClosedHandlers()->Add(BindMethod<&TTcpScan::OnClosed>(this));
        if (!ch->Open()) return false;
        if (whileOpen) whileOpen(ch.get());
        Sleep(100);
        TVkrScaner s;
        {
            TScanRecorder rec(s, ch);
            s.SetScanTornex(tornex);
            s.SetScanVkr(vkr);
            s.Start(ch);
            ended = rec.WaitEnd(deadlineMs);
            messages = rec.Messages();
            lockedMessages = rec.LockedMessages();
        }
        // The scanner closes from its own thread: the closed notification follows on this one.
        (void)QTest::qWaitFor([&] { return closed > 0; }, 5000);
        activeAfter = ch->GetActive();
        ch->OpenedHandlers()->Remove(BindMethod<&TTcpScan::OnOpened>(this));
        ch->ClosedHandlers()->Remove(BindMethod<&TTcpScan::OnClosed>(this));
        return true;
    }
};

} // namespace vkrtest

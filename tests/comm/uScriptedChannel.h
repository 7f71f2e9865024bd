/*
 * Stands in for a real line so that code driving a channel can be tested against timed replies.
 * Write loads the script and starts the clock, InputCount reports how many bytes have come due,
 * and Read hands them over and drops them from the queue. Public fields set the behaviour
 * beforehand and hold the records afterwards.
 */
#pragma once
// A channel whose line is a script: replies become readable at given delays after
// each Write. Records what was written and when the channel was polled.

#include "comm/uci_TCommunicationInterface.h"
#include "platform/uSync.h"

#include <QList>
#include <mutex>

namespace vkr::test {

class TScriptedChannel : public TCommunicationInterface {
public:
    struct Piece {
        uint32_t afterMs; // after the Write
        TBytes data;
    };

    explicit TScriptedChannel(const TBytes& cs = {}) : TCommunicationInterface("TScriptedChannel", cs) {}

    bool active = true;
    double charTime = 0.0;
    // Keep the pieces in ascending afterMs order, because Read removes from the front and stops at
    // the first piece not yet due.
    QList<Piece> script;    // delivered after every Write
    bool babble = false;    // after the Write, one byte is waiting at every poll
    QList<TBytes> written;
    QList<TBytes> appliedStrings;
    uint32_t writeTick = 0;
    uint32_t lastPollTick = 0;
    int purges = 0;

    bool GetActive() override { return active; }
    bool Open() override {
        active = true;
        SetCharTime(charTime);
        return true;
    }
    bool Close(bool) override {
        active = false;
        return true;
    }
    int32_t Write(const TBytes& data) override {
        written.append(data);
        writeTick = GetTickCount();
        // Replaces whatever was left of the previous reply, so undelivered pieces are lost.
        pending_ = script;
        wrote_ = true;
        Trace(kTraceSent, data);
        return static_cast<int32_t>(data.size());
    }
    int32_t InputCount() override {
        lastPollTick = GetTickCount();
        if (babble && wrote_) return 1;
        return static_cast<int32_t>(due().size());
    }
    void Read(TBytes& data) override {
        // Leaves the script queue untouched, so the line never falls silent after a Write.
        if (babble && wrote_) {
            data = TBytes(1, 'x');
            return;
        }
        data = due();
        const uint32_t el = GetTickCount() - writeTick;
        while (!pending_.isEmpty() && pending_.first().afterMs <= el) pending_.removeFirst();
        Trace(kTraceReceived, data);
    }
    void GetChannelName(TBytes& text) override { text = "SCRIPT"; }
    void SetConnectionString(const TBytes& text) override {
        // A string passed to the constructor goes straight to the base class and is not recorded
        // here.
        appliedStrings.append(text);
        TCommunicationInterface::SetConnectionString(text);
    }
    // Only counts the call; pending pieces stay readable.
    void PurgeInput() override { ++purges; }
    void UseCharTime(double ct) { SetCharTime(ct); }
    using TCommunicationInterface::FireClosed;
    using TCommunicationInterface::FireDataReceived;

private:
    // Consumes nothing, so repeated polls see the same bytes until Read. With pieces at 10 and 50
    // ms, a call at 20 ms returns the first only.
    TBytes due() const {
        TBytes d;
        // Unsigned subtraction stays correct when the tick counter wraps.
        const uint32_t el = GetTickCount() - writeTick;
        for (const auto& p : pending_)
            if (p.afterMs <= el) d += p.data;
        return d;
    }
    QList<Piece> pending_;
    bool wrote_ = false;
};

} // namespace vkr::test

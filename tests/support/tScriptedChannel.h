#pragma once
// A channel whose line is a script: replies become readable at given delays after
// each Write. Records what was written and when the channel was polled.
//
// With `respond` set it is a bus behind a slow link instead: what was written since the
// last request is handed to respond, which takes the requests it recognises off its front
// and returns their answers; each answer becomes readable replyDelayMs after the Write that
// completed its request, and answers queue across later writes (nothing is purged).

#include "comm/uci_TCommunicationInterface.h"
#include "platform/uSync.h"

#include <QList>
#include <functional>
#include <mutex>

namespace vkrtest {

class TScriptedChannel : public vkr::TCommunicationInterface {
public:
    struct Piece {
        // Counted from the Write, not from the previous piece: with 10 ms "ab" and 30 ms "c", an
        // unread line holds 2 bytes at 20 ms and 3 at 35 ms.
        uint32_t afterMs; // after the Write
        vkr::TBytes data;
    };

    explicit TScriptedChannel(const vkr::TBytes& cs = {})
        : vkr::TCommunicationInterface("TScriptedChannel", cs) {}

    bool active = true;
    double charTime = 0.0;
    QList<Piece> script; // delivered after every Write
    std::function<vkr::TBytes(vkr::TBytes& written)> respond;
    uint32_t replyDelayMs = 0;
    // > 0: each answer arrives in pieces of pieceBytes, pieceGapMs apart (a trickling link).
    qsizetype pieceBytes = 0;
    uint32_t pieceGapMs = 0;
    bool babble = false; // after the Write, one byte is waiting at every poll
    QList<vkr::TBytes> written;
    QList<vkr::TBytes> appliedStrings;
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
    int32_t Write(const vkr::TBytes& data) override {
        written.append(data);
        if (respond) {
            unanswered_ += data;
            if (const vkr::TBytes a = respond(unanswered_); !a.isEmpty()) {
                const uint32_t at = vkr::GetTickCount() + replyDelayMs;
                const qsizetype step = pieceBytes > 0 ? pieceBytes : a.size();
                for (qsizetype i = 0; i < a.size(); i += step)
                    answers_.append({at + uint32_t(i / step) * pieceGapMs, a.mid(i, step)});
            }
            Trace(vkr::kTraceSent, data);
            return static_cast<int32_t>(data.size());
        }
        writeTick = vkr::GetTickCount();
        pending_ = script;
        wrote_ = true;
        Trace(vkr::kTraceSent, data);
        return static_cast<int32_t>(data.size());
    }
    int32_t InputCount() override {
        lastPollTick = vkr::GetTickCount();
        if (respond) return static_cast<int32_t>(arrived(false).size());
        if (babble && wrote_) return 1;
        return static_cast<int32_t>(due().size());
    }
    void Read(vkr::TBytes& data) override {
        if (respond) {
            data = arrived(true);
            Trace(vkr::kTraceReceived, data);
            return;
        }
        if (babble && wrote_) {
            data = vkr::TBytes(1, 'x');
            return;
        }
        data = due();
        const uint32_t el = vkr::GetTickCount() - writeTick;
        while (!pending_.isEmpty() && pending_.first().afterMs <= el)
            pending_.removeFirst();
        Trace(vkr::kTraceReceived, data);
    }
    void GetChannelName(vkr::TBytes& text) override { text = "SCRIPT"; }
    void SetConnectionString(const vkr::TBytes& text) override {
        appliedStrings.append(text);
        vkr::TCommunicationInterface::SetConnectionString(text);
    }
    void PurgeInput() override { ++purges; }
    void UseCharTime(double ct) { SetCharTime(ct); }
    using vkr::TCommunicationInterface::FireClosed;
    using vkr::TCommunicationInterface::FireDataReceived;

private:
    vkr::TBytes due() const {
        vkr::TBytes d;
        const uint32_t el = vkr::GetTickCount() - writeTick;
        for (const auto& p : pending_)
            if (p.afterMs <= el) d += p.data;
        return d;
    }
    // The answers due by now, in order; take: and off the queue.
    vkr::TBytes arrived(bool take) {
        vkr::TBytes d;
        const uint32_t now = vkr::GetTickCount();
        qsizetype n = 0;
        while (n < answers_.size() && int32_t(now - answers_[n].afterMs) >= 0)
            d += answers_[n++].data;
        if (take) answers_.remove(0, n);
        return d;
    }
    QList<Piece> pending_;
    bool wrote_ = false;
    vkr::TBytes unanswered_;
    QList<Piece> answers_; // afterMs: the tick at which it arrives
};

} // namespace vkrtest

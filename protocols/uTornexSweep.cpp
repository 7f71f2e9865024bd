#include "protocols/uTornexSweep.h"

#include "protocols/uTornex97.h"

#include <QScopeGuard>
#include <algorithm>
#include <chrono>

namespace vkr {

namespace {

constexpr uint8_t kTornexScanSignature = 1;
constexpr uint8_t kTornexScanInstruction = 0xF3;

// Complete once the probed address's own answer is there: valid frames at the head that name
// other addresses are late answers of earlier probes and do not end the wait. The request
// itself (an echo) names the probed address, so an echoing line behaves as always.
int16_t OwnTornexAnswer(const TBytes& reply, uint8_t address) {
    qsizetype pos = 0;
    while (const qsizetype n = Tornex97FrameAt(reply, pos, kScanReplyCap)) {
        if (Tornex97Address(reply.mid(pos, n)) == address) break;
        pos += n;
    }
    if (pos == 0) return static_cast<int16_t>(Tornex97CheckReply(reply));
    if (pos == reply.size()) return r97TooShort;
    return static_cast<int16_t>(Tornex97CheckReply(reply.mid(pos)));
}

} // namespace

const TSweepKind& TornexSweepKind() {
    static const TSweepKind k{
        QStringLiteral("tornex"),
        QStringLiteral("tornex"),
        kScanTornexBase,
        kTornexAddressCount,
        true,
        [](int index) { return QString::asprintf("0x%02X", index); },
        [](const TScanOptions& o) { return std::make_unique<TTornexSweep>(o); },
    };
    return k;
}

int TTornexSweep::Steps() const {
    return std::max(options_.lastTornex - options_.firstTornex + 1, 0);
}

intptr_t TTornexSweep::FindOf(const TBytes& answer) const {
    intptr_t w = TornexDeviceType(answer);
    if (options_.reportCheck) w |= intptr_t(Tornex97CheckReply(answer) & 0xFF) << 8;
    return w;
}

TBytes TornexScanRequest(uint8_t address) {
    return Tornex97Frame(address, kTornexScanSignature, kTornexScanInstruction);
}

TProbeOutcome TTornexSweep::Probe(int step, ISweepScan& scan) {
    const int32_t a = IndexAt(step);
    TProbeOutcome out;
    TBytes earlier, r;
    bool quietEnd = true;
    int32_t firstByteMs = -1, lastByteMs = -1;
    if (ICommunicationInterface* ch = scan.Channel()) {
        try {
            TChannelLock lock(ch);
            const TBytes request = TornexScanRequest(static_cast<uint8_t>(a));
            const int32_t timeout = scan.Timing().ReplyDeadlineMs(Kind(), options_.tornexTimeoutMs);
            // A timing that learns hears when the first byte came (the echo aside) and when
            // the answer was whole.
            const bool learn = scan.Timing().Learns();
            using Clock = std::chrono::steady_clock;
            Clock::time_point start = Clock::now(); // of the attempt that is under way
            const auto since = [start] {
                return int32_t(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
            };
            const auto own = [&](const TBytes& reply) {
                if (learn && firstByteMs < 0 && !reply.isEmpty() && !request.startsWith(reply))
                    firstByteMs = since();
                return OwnTornexAnswer(reply, uint8_t(a));
            };
            const TQueryLimits& limits = scan.Limits();
            for (int attempt = 0;
                 attempt <= options_.retries && r.isEmpty() && (attempt == 0 || !scan.Abandoned());
                 ++attempt) {
                start = Clock::now();
                // Bytes waiting before the request goes out are not this address's answer
                // (the TCP channel purges nothing).
                if (ch->InputCount() != 0) {
                    TBytes more;
                    ch->Read(more);
                    earlier += more;
                }
                TQueryEnd end = ch->QueryLimited(request, timeout, r, own, limits);
                if (r == request && end != TQueryEnd::Stopped &&
                    !scan.Abandoned()) // the line echoed the request: the answer follows
                    end = ch->QueryLimited(TBytes(), timeout, r, own, limits);
                out.notQuiet = end == TQueryEnd::ReplyCap || end == TQueryEnd::Ceiling;
                quietEnd = end == TQueryEnd::Deadline;
                if (end == TQueryEnd::Complete && learn) lastByteMs = since();
            }
        } catch (...) {
            r.clear(); // counts as no answer
            scan.Warn("TORNEX probe");
        }
    }
    // Complete: the address's own answer passed its check.
    if (lastByteMs >= 0)
        scan.Timing().Answered(Kind(), firstByteMs >= 0 ? firstByteMs : lastByteMs, lastByteMs);
    SortReply(a, std::move(earlier), std::move(r), quietEnd, scan);
    return out;
}

// A TORNEX answer for address, heard during the probe `during`: listed once per scan, under
// the address it names, if that lies in the sweep.
void TTornexSweep::List(const TBytes& answer, int32_t address, intptr_t during, ISweepScan& scan) {
    if (address < options_.firstTornex || address > options_.lastTornex || listed_.test(size_t(address)))
        return;
    listed_.set(size_t(address));
    if (Tornex97CheckReply(answer) != 0) scan.Timing().Disturbed();
    const intptr_t at = SweepProgress(Kind(), address);
    if (at != during || claiming_) scan.NoteLate(Kind(), at, during);
    scan.Found(FindOf(answer), at);
}

// The valid frames at the head of bytes, up to the first that names own (-1: none does), are
// late answers of earlier probes: each is listed under the address it names. Returns where
// they end.
qsizetype TTornexSweep::ListLateFrames(const TBytes& bytes, int32_t own, intptr_t during, ISweepScan& scan) {
    qsizetype pos = 0;
    while (const qsizetype n = Tornex97FrameAt(bytes, pos, kScanReplyCap)) {
        const TBytes f = bytes.mid(pos, n);
        if (Tornex97Address(f) == own) break;
        List(f, Tornex97Address(f), during, scan);
        pos += n;
    }
    return pos;
}

// The start of an answer that was still arriving when its probe ended takes what it lacks
// from the head of bytes, as long as the two still make a possible frame. True when
// something was taken.
bool TTornexSweep::ContinuePartial(TBytes& bytes, intptr_t during, ISweepScan& scan) {
    bool took = false;
    // A whole answer of its own at the head: the earlier one is not going to continue.
    if (!partial_.isEmpty() && Tornex97FrameAt(bytes, 0, kScanReplyCap)) FlushPartial(scan);
    while (!partial_.isEmpty() && !bytes.isEmpty()) {
        qsizetype need = 4 - partial_.size();
        if (partial_.size() >= 4)
            need = static_cast<uint8_t>(partial_[2]) * 256 + static_cast<uint8_t>(partial_[3]) + 4 -
                   partial_.size();
        const TBytes joined = partial_ + bytes.left(need);
        const bool whole = joined.size() >= 8 && joined.size() == partial_.size() + need;
        if (!whole && !Tornex97IsFramePrefix(joined, kScanReplyCap)) break; // not this answer's bytes
        if (whole && partial_.size() >= 4) {
            bytes.remove(0, need);
            took = true;
            partial_ = joined;
            if (Tornex97FrameAt(joined, 0, kScanReplyCap) == joined.size()) {
                partial_.clear();
                partialOwner_ = -1;
                List(joined, Tornex97Address(joined), during, scan);
            }
            break; // a whole frame's length: complete, or damaged (flushed below)
        }
        bytes.remove(0, std::min(need, bytes.size()));
        took = true;
        partial_ = joined;
    }
    if (!partial_.isEmpty() && !Tornex97IsFramePrefix(partial_, kScanReplyCap)) FlushPartial(scan);
    return took;
}

// An answer that never completed counts for the probe that heard its start, as any reply
// that fails the check does; without such a probe its bytes are dropped.
void TTornexSweep::FlushPartial(ISweepScan& scan) {
    if (partial_.isEmpty()) return;
    const TBytes p = std::exchange(partial_, TBytes());
    const int32_t owner = std::exchange(partialOwner_, -1);
    scan.Timing().Disturbed(); // an answer cut short
    if (owner >= 0) {
        if (!listed_.test(size_t(owner))) {
            listed_.set(size_t(owner));
            scan.Found(FindOf(p), SweepProgress(Kind(), owner));
        }
        return;
    }
    scan.NoteDropped(p.size());
}

// Bytes that were waiting before a request went out belong to earlier answers: valid frames
// among them are listed under the addresses they name, an answer's start at the end waits
// for its rest, everything else is dropped.
void TTornexSweep::SortEarlier(TBytes earlier, intptr_t during, ISweepScan& scan) {
    ContinuePartial(earlier, during, scan);
    int64_t dropped = 0;
    qsizetype pos = 0;
    while (pos < earlier.size()) {
        if (const qsizetype n = Tornex97FrameAt(earlier, pos, kScanReplyCap)) {
            const TBytes f = earlier.mid(pos, n);
            List(f, Tornex97Address(f), during, scan);
            pos += n;
        } else if (Tornex97IsFramePrefix(earlier.mid(pos), kScanReplyCap)) {
            FlushPartial(scan);
            partial_ = earlier.mid(pos);
            partialOwner_ = -1;
            break;
        } else {
            ++dropped;
            ++pos;
        }
    }
    if (dropped) scan.NoteDropped(dropped);
}

// What one probe heard, sorted by the answer it belongs to: first what waited before the
// request, then the reply. Valid frames at the reply's head that name other addresses are
// late answers; what follows is this address's answer (any non-empty reply counts, as
// always). A reply that is only the start of a frame, still arriving when the line went
// quiet for the deadline, waits for its rest in the next probes.
void TTornexSweep::SortReply(int32_t a, TBytes earlier, TBytes reply, bool quietEnd, ISweepScan& scan) {
    const intptr_t probed = SweepProgress(Kind(), a);
    if (earlier.isEmpty() && reply.isEmpty()) {
        FlushPartial(scan); // the answer that was still arriving has stopped
        return;
    }
    // Late answers of other sweeps (the modem's "OK") come first; they are theirs.
    if (!earlier.isEmpty()) scan.ClaimLate(*this, earlier, probed);
    if (!reply.isEmpty()) scan.ClaimLate(*this, reply, probed);
    if (!earlier.isEmpty()) SortEarlier(std::move(earlier), probed, scan);
    if (!partial_.isEmpty() && !ContinuePartial(reply, probed, scan)) FlushPartial(scan);
    const TBytes rest = reply.mid(ListLateFrames(reply, a, probed, scan));
    if (rest.isEmpty()) return;
    if (quietEnd && partial_.isEmpty() && Tornex97IsFramePrefix(rest, kScanReplyCap)) {
        partial_ = rest;
        partialOwner_ = a;
        return;
    }
    if (const qsizetype n = Tornex97FrameAt(rest, 0, kScanReplyCap); n && n < rest.size()) {
        const TBytes tail = rest.mid(n); // the next answer already beginning
        if (partial_.isEmpty() && Tornex97IsFramePrefix(tail, kScanReplyCap)) partial_ = tail;
    }
    List(rest, a, probed, scan);
}

// The last answers may still arrive during another sweep's probe: those at the head of its
// bytes are listed under the addresses they name.
void TTornexSweep::ClaimLate(TBytes& bytes, intptr_t during, ISweepScan& scan) {
    // Heard after the probes of this sweep (during is then another sweep's probe, or the last
    // probe when the scan waits for the last answers): whatever is listed here is late.
    claiming_ = true;
    const auto done = qScopeGuard([this] { claiming_ = false; });
    ContinuePartial(bytes, during, scan);
    FlushPartial(scan);
    bytes.remove(0, ListLateFrames(bytes, -1, during, scan));
}

} // namespace vkr

#include "protocols/uVkrSweep.h"

#include "platform/uSync.h"
#include "protocols/uTornex97.h"
#include "protocols/uVkrProbe.h"

#include <algorithm>
#include <utility>

namespace vkr {

const TSweepKind& VkrSweepKind() {
    static const TSweepKind k{
        QStringLiteral("vkr"),
        QStringLiteral("VKR"),
        1,
        kVkrAddressCount,
        true,
        [](int index) { return QStringLiteral("\"%1\"").arg(QLatin1Char(VkrAddressChars[index])); },
        [](const TScanOptions& o) { return std::make_unique<TVkrSweep>(o); },
    };
    return k;
}

const TSweepKind& ModemSweepKind() {
    static const TSweepKind k{
        QStringLiteral("modem"),
        QStringLiteral("modem"),
        0,
        0,
        true,
        [](int) { return QString(); },
        [](const TScanOptions& o) { return std::make_unique<TModemSweep>(o); },
    };
    return k;
}

int TVkrSweep::IndexAt(int step) const {
    const int at = VkrProgressOf(static_cast<uint8_t>(options_.vkrChars[step]));
    return at ? at - 1 : step; // progress names the character by its place in VkrAddressChars
}

TProbeOutcome TVkrSweep::Probe(int step, ISweepScan& scan) {
    const auto c = static_cast<uint8_t>(options_.vkrChars[step]);
    const intptr_t probed = SweepProgress(Kind(), IndexAt(step));
    TProbeOutcome out;
    bool found = false;
    uint8_t type = dtUnknown;
    TBytes earlier, reply;
    TArrival arrival;
    if (ICommunicationInterface* ch = scan.Channel()) {
        try {
            TChannelLock lock(ch);
            // What waits before the request belongs to earlier probes (the probe purges it).
            if (ch->GetActive() && ch->InputCount() != 0) ch->Read(earlier);
            const auto wait = uint32_t(scan.Timing().ReplyDeadlineMs(Kind(), int32_t(options_.vkrWaitMs)));
            found = VkrProbeReply(ch, c, type, reply, wait, scan.Timing().Learns() ? &arrival : nullptr);
            out.notQuiet = reply.size() >= kScanReplyCap;
        } catch (...) {
            found = false;
            reply.clear();
            scan.Warn("VKR probe");
        }
    }
    if (!earlier.isEmpty()) {
        scan.ClaimLate(*this, earlier, probed);
        TakeLate(earlier, 0, c, probed, scan);
        if (!earlier.isEmpty()) scan.NoteDropped(earlier.size());
    }
    asked_.set(c);
    // Late answers of earlier probes may begin the reply: it is judged on the rest.
    TBytes rest = reply;
    scan.ClaimLate(*this, rest, probed);
    const TBytes echo = VkrRequest(c);
    TakeLate(rest, rest.startsWith(echo) ? echo.size() : 0, c, probed, scan);
    if (rest.size() != reply.size())
        found = VkrClassifyReply(rest, c, type);
    else if (found && arrival.firstMs >= 0)
        // An echo comes first: only the end of the reply is the module's.
        scan.Timing().Answered(Kind(), rest.startsWith(echo) ? arrival.lastMs : arrival.firstMs,
                               arrival.lastMs);
    if (found && !listed_.test(c)) {
        listed_.set(c);
        scan.Found(type, c);
    }
    return out;
}

void TVkrSweep::TakeLate(TBytes& bytes, qsizetype from, uint8_t own, intptr_t during, ISweepScan& scan) {
    qsizetype pos = from;
    for (;;) {
        const qsizetype end = bytes.indexOf('\r', pos);
        if (end < 0 || end + 1 - pos < kVkrMinAnswerChars) break;
        const auto named = static_cast<uint8_t>(bytes[pos + 1]);
        if (named == own || !asked_.test(named)) break;
        // A TORNEX answer ("*a...") names no VKR character "a": it is the TORNEX sweep's (heard
        // when a re-ask goes back to TORNEX addresses after VKR characters were asked).
        if (Tornex97FrameAt(bytes, pos, kScanReplyCap)) break;
        if (!listed_.test(named)) {
            listed_.set(named);
            const int at = VkrProgressOf(named);
            if (at) scan.NoteLate(Kind(), SweepProgress(Kind(), at - 1), during);
            scan.Found(VkrTypeOfCode(bytes.mid(pos + 2, 3)), named);
        }
        pos = end + 1;
    }
    bytes.remove(from, pos - from);
}

void TVkrSweep::ClaimLate(TBytes& bytes, intptr_t during, ISweepScan& scan) {
    TakeLate(bytes, 0, 0, during, scan);
}

qsizetype ModemAnswerAt(const TBytes& bytes) {
    qsizetype pos = bytes.startsWith("AT\r") ? 3 : 0;
    while (pos < bytes.size() && (bytes[pos] == '\r' || bytes[pos] == '\n'))
        ++pos;
    if (bytes.mid(pos, 2) != "OK") return 0;
    pos += 2;
    while (pos < bytes.size() && (bytes[pos] == '\r' || bytes[pos] == '\n'))
        ++pos;
    return pos;
}

bool BeginsModemAnswer(const TBytes& bytes) {
    if (bytes.isEmpty() || ModemAnswerAt(bytes)) return false;
    for (const char* rest : {"K", "OK", "\rOK", "T\rOK"})
        if (ModemAnswerAt(bytes + rest) > bytes.size()) return true;
    return false;
}

namespace {
// The line end ("\r\n") of an answer that ended at the end of answer may still follow: how
// many of its characters.
int LineEndStillToCome(const TBytes& answer) {
    int seen = 0;
    for (qsizetype i = answer.size() - 1; i >= 0 && (answer[i] == '\r' || answer[i] == '\n'); --i)
        ++seen;
    return std::max(0, 2 - seen);
}
} // namespace

TProbeOutcome TModemSweep::Probe(int, ISweepScan& scan) {
    TBytes r;
    TArrival arrival;
    if (ICommunicationInterface* ch = scan.Channel()) {
        try {
            ch->Write("AT\r");
            const int32_t planned = std::max(int32_t(kScanModemWaitMs), options_.tornexTimeoutMs);
            WaitWatching(ch, uint32_t(scan.Timing().ReplyDeadlineMs(Kind(), planned)),
                         scan.Timing().Learns() ? &arrival : nullptr);
            ch->Read(r);
        } catch (...) {
            r.clear();
            listed_ = true; // a failed test costs its answer: what arrives later is only taken off
            scan.Warn("modem test");
        }
    }
    if (r.contains("OK")) {
        if (listed_) return {};
        listed_ = true;
        if (r.endsWith("OK") || r.endsWith("OK\r")) lineEnd_ = LineEndStillToCome(r);
        if (arrival.firstMs >= 0) scan.Timing().Answered(Kind(), arrival.firstMs, arrival.lastMs);
        scan.Found(dtModem, 0);
    } else if (!listed_ && BeginsModemAnswer(r)) {
        partial_ = r;
    }
    return {};
}

void TModemSweep::ClaimLate(TBytes& bytes, intptr_t during, ISweepScan& scan) {
    if (bytes.isEmpty()) return;
    // What the test heard the start or most of comes first, if at all: the rest of its
    // answer, or the line end after its "OK".
    const TBytes before = std::exchange(partial_, TBytes());
    for (int n = std::exchange(lineEnd_, 0);
         n > 0 && !bytes.isEmpty() && (bytes[0] == '\r' || bytes[0] == '\n'); --n)
        bytes.remove(0, 1);
    qsizetype n = 0;
    if (!before.isEmpty()) {
        const TBytes joined = before + bytes;
        n = ModemAnswerAt(joined) - before.size();
        if (n <= 0 && BeginsModemAnswer(joined)) { // still only a start: it may go on
            partial_ = joined;
            bytes.clear();
            return;
        }
    }
    if (n <= 0) n = ModemAnswerAt(bytes);
    if (n <= 0) return;
    if (n == bytes.size()) lineEnd_ = LineEndStillToCome(bytes);
    bytes.remove(0, n);
    if (listed_) return;
    listed_ = true;
    scan.NoteLate(Kind(), 0, during);
    scan.Found(dtModem, 0);
}

} // namespace vkr

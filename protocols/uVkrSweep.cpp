#include "protocols/uVkrSweep.h"

#include "platform/uSync.h"
#include "protocols/uVkrProbe.h"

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
        [](const TScanOptions&) { return std::make_unique<TModemSweep>(); },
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
    TBytes reply;
    if (ICommunicationInterface* ch = scan.Channel()) {
        try {
            TChannelLock lock(ch);
            const auto wait = uint32_t(scan.Timing().ReplyDeadlineMs(Kind(), int32_t(options_.vkrWaitMs)));
            found = VkrProbeReply(ch, c, type, reply, wait);
            out.notQuiet = reply.size() >= kScanReplyCap;
        } catch (...) {
            found = false;
            reply.clear();
            scan.Warn("VKR probe");
        }
    }
    // Late answers of earlier sweeps may begin the reply: it is judged on the rest.
    TBytes rest = reply;
    scan.ClaimLate(*this, rest, probed);
    if (rest.size() != reply.size()) found = VkrClassifyReply(rest, c, type);
    if (found) scan.Found(type, c);
    return out;
}

TProbeOutcome TModemSweep::Probe(int, ISweepScan& scan) {
    TBytes r;
    if (ICommunicationInterface* ch = scan.Channel()) {
        try {
            ch->Write("AT\r");
            Sleep(uint32_t(scan.Timing().ReplyDeadlineMs(Kind(), int32_t(kScanModemWaitMs))));
            ch->Read(r);
        } catch (...) {
            r.clear();
            scan.Warn("modem test");
        }
    }
    if (!r.isEmpty() && r.contains("OK")) scan.Found(dtModem, 0);
    return {};
}

} // namespace vkr

/*
 * Predicts a scan's messages by building, probe by probe, the bytes the configured bus would
 * return and judging them with a type search of its own. The longer ExpectedScan drives this:
 * file-local builders supply the replies, and it appends progress and finds in sweep order.
 * Counting, filtering and formatting take a plain message sequence, so they serve predicted and
 * received messages alike.
 */
#include "tools/simbus/uSimBusExpect.h"

#include "tools/simbus/uSimBus.h"

namespace vkr::sim {

namespace {

TBytes Upper(TBytes s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return s;
}

TBytes ModemReply(const TBusConfig& c) {
    TBytes r;
    if (c.echo) r += "AT\r";
    if (c.modem && !c.silent) r += c.modemAnswer;
    return r;
}

TBytes TornexReplyOf(const TBusConfig& c, uint8_t a) {
    const TTornexModule* m = c.FindTornex(a);
    if (!m || c.silent) return {}; // on an echoing line the re-query gets nothing either
    TBytes r = TSimBus::TornexReply(a, 1, 0xF3, m->data);
    // XOR with a non-zero value changes the byte whatever it was, and the frame stays non-empty,
    // so a garbled module still counts as a find.
    if (m->garbled || c.garbled) r[r.size() - 2] = char(r[r.size() - 2] ^ 0x5A);
    return r;
}

TBytes VkrReplyOf(const TBusConfig& c, char addr) {
    TBytes r;
    if (c.echo) r += TBytes("T") + addr + "?";
    const TVkrModule* m = c.FindVkr(addr);
    if (m && !c.silent) {
        TBytes a = TSimBus::VkrAnswer(*m);
        // With the address overwritten, ExpectedVkrType rejects the answer: at address A,
        // "R#VKR+021.5\r" gives type 0 and no find.
        if (c.garbled && a.size() > 1) a[1] = '#';
        r += a;
    }
    return r;
}

} // namespace

int ExpectedTornexType(const TBytes& reply) {
    const TBytes u = Upper(reply);
    // The first match wins: a reply holding both VKR and KORF is type 8.
    if (u.contains("VKR")) return 8;
    if (u.contains("YFC")) return 9;
    if (u.contains("BREXO")) return 10;
    if (u.contains("KORF")) return 11;
    return 7;
}

int ExpectedVkrType(const TBytes& text, char address, bool* found) {
    if (found) *found = false;
    const TBytes echo = TBytes("T") + address + "?"; // judged without the line's echo
    // On an echoing line "TA?RAVKR+021.5\r" becomes "RAVKR+021.5\r", whose three characters from
    // index 2, VKR, give type 2.
    const TBytes reply = text.startsWith(echo) ? text.mid(3) : text;
    if (reply.isEmpty()) return 255;
    // The length is tested first, so index 1 exists. A short or wrongly addressed reply gives 0
    // with found false, while an unknown code further down gives 0 with found true.
    if (reply.size() < 10 || reply[1] != address) return 0;
    if (found) *found = true;
    const TBytes code = Upper(reply.mid(2, 3));
    if (code == "VKR") return 2;
    if (code == "NDW") return 3;
    if (code == "PZB") return 4;
    if (code == "LXF") return 5;
    if (code == "GMJ") return 6;
    return 0;
}

TScanSequence ExpectedScan(const TBusConfig& c, bool scanTornex, bool scanVkr) {
    return ExpectedScan(c, scanTornex, scanVkr, 0, kTornexLastAddress, QByteArray(kVkrAddressOrder));
}

TScanSequence ExpectedScan(const TBusConfig& c, bool scanTornex, bool scanVkr, int first, int last,
                           const QByteArray& vkrChars) {
    TScanSequence s;
    if (ModemReply(c).contains("OK")) s << Found(1, 0);
    if (scanTornex)
        for (int a = first; a <= last; ++a) {
            s << Progress(TornexProgress(a));
            const TBytes r = TornexReplyOf(c, uint8_t(a));
            if (!r.isEmpty()) s << Found(ExpectedTornexType(r), TornexProgress(a));
        }
    if (scanVkr)
        for (const char addr : vkrChars) {
            s << Progress(VkrProgressOf(uint8_t(addr)));
            bool found = false;
            const int type = ExpectedVkrType(VkrReplyOf(c, addr), addr, &found);
            // A VKR find carries the bare character code, not the progress value as a TORNEX find
            // does; SummaryOf tells the two sweeps apart by lparam.
            if (found) s << Found(type, uint8_t(addr));
        }
    s << Progress(0);
    return s;
}

TScanSummary SummaryOf(const TScanSequence& messages) {
    TScanSummary r;
    for (const auto& m : messages) {
        if (m.message != kModuleFoundMessage) continue;
        // Type 1 is the modem's and carries no module address, so it is sorted out before lparam
        // is examined.
        if (m.wparam == 1)
            ++r.modems;
        else if (IsTornexProgress(m.lparam))
            ++r.tornex;
        else
            ++r.vkr;
    }
    return r;
}

TScanSummary ExpectedSummary(const TBusConfig& c, bool scanTornex, bool scanVkr) {
    return SummaryOf(ExpectedScan(c, scanTornex, scanVkr));
}

TScanSequence ProgressOf(const TScanSequence& messages) {
    TScanSequence r;
    for (const auto& m : messages)
        if (m.message == kScanProgressMessage) r << m;
    return r;
}

TScanSequence FindsOf(const TScanSequence& messages) {
    TScanSequence r;
    for (const auto& m : messages)
        if (m.message == kModuleFoundMessage) r << m;
    return r;
}

QString FormatMessage(const TScanMessage& m) {
    if (m.message == kScanProgressMessage && m.wparam == 0)
        return QStringLiteral("progress %1").arg(m.lparam);
    if (m.message == kModuleFoundMessage) return QStringLiteral("found %1 %2").arg(m.wparam).arg(m.lparam);
    if (m.message == kScanProgressMessage && m.lparam == -2)
        return QStringLiteral("interrupted %1").arg(m.wparam);
    return QStringLiteral("message %1 %2 %3").arg(m.message).arg(m.wparam).arg(m.lparam);
}

QStringList FormatScan(const TScanSequence& messages) {
    QStringList r;
    for (const auto& m : messages)
        r << FormatMessage(m);
    return r;
}

QStringList FormatScanSorted(const TScanSequence& messages) {
    QStringList r = FormatScan(messages);
    // Text order, not numeric: "found 10" lines come before "found 8" lines, so both sides of a
    // comparison need this sorting.
    r.sort();
    return r;
}

} // namespace vkr::sim

#pragma once
// What a whole scan over a simulated bus must report: the progress and find messages in
// order, and the summary counts. Worked out from the bus configuration alone, by the scan's
// published rules (modem test, TORNEX sweep 0-253, VKR sweep over 61 address characters,
// device type search), not by running the scanner; every transport's end-to-end test can
// compare what its scan reported with this.
//
//     auto want = ExpectedScan(cfg, /*tornex*/ true, /*vkr*/ false);
//     QCOMPARE(FormatScan(got), FormatScan(want));
//
// Assumptions: a babbling line is not modelled (every probe would answer); on an echoing line
// the module's answer arrives after the echo has been taken (replyDelayMs of some 10 ms or
// more), so the TORNEX answer is the reply of the second exchange; VKR answers arrive within
// the probe's 150 ms wait.

#include "app/uScanVocabulary.h"
#include "tools/simbus/uSimBusConfig.h"

#include <QList>
#include <QStringList>
#include <cstdint>

namespace vkr::sim {

// The scan's own numbers (constants only: the simulated bus links no scan core): the two
// message numbers the scanner sends, the 61 VKR address characters in sweep order ("T" is not
// among them), the last TORNEX address asked.
constexpr int kScanProgressMessage = int(WM_SCAN_PROGRESS);
constexpr int kModuleFoundMessage = int(WM_MODULE_FOUND);
inline constexpr auto& kVkrAddressOrder = VkrAddressChars;
using vkr::kTornexLastAddress;
using vkr::kVkrAddressCount;

struct TScanMessage {
    int message = 0;
    int64_t wparam = 0;
    int64_t lparam = 0;
    bool operator==(const TScanMessage& o) const = default;
};
using TScanSequence = QList<TScanMessage>;

inline TScanMessage Progress(int64_t lparam) {
    return {kScanProgressMessage, 0, lparam};
}
// The end of a scan that the line interrupted; kind 1 connection lost, 2 line not quiet.
inline TScanMessage Interrupted(int64_t kind) {
    return {kScanProgressMessage, kind, -2};
}
inline TScanMessage Found(int64_t deviceType, int64_t lparam) {
    return {kModuleFoundMessage, deviceType, lparam};
}

// Everything a completed scan sends, ending with progress 0.
TScanSequence ExpectedScan(const TBusConfig& config, bool scanTornex, bool scanVkr);
// The same for TORNEX addresses first..last and the VKR characters vkrChars in that order.
TScanSequence ExpectedScan(const TBusConfig& config, bool scanTornex, bool scanVkr, int first, int last,
                           const QByteArray& vkrChars);

struct TScanSummary {
    int modems = 0;
    int tornex = 0; // finds of the TORNEX sweep
    int vkr = 0;    // finds of the VKR sweep
    int Total() const { return modems + tornex + vkr; }
    bool operator==(const TScanSummary& o) const = default;
};
TScanSummary ExpectedSummary(const TBusConfig& config, bool scanTornex, bool scanVkr);
// The same counted from messages actually received.
TScanSummary SummaryOf(const TScanSequence& messages);

// Device type of a TORNEX reply / of a VKR probe reply at address c (255: nothing arrived
// but the echo; the found flag says whether it counts as a module), by the published rules.
int ExpectedTornexType(const TBytes& reply);
int ExpectedVkrType(const TBytes& reply, char address, bool* found);

// Only the progress messages / only the finds.
TScanSequence ProgressOf(const TScanSequence& messages);
TScanSequence FindsOf(const TScanSequence& messages);
// One line per message: "progress 1000", "found 8 1001" (readable QCOMPARE diffs).
QStringList FormatScan(const TScanSequence& messages);
// The same lines, sorted: for finds whose order depends on when late answers came.
QStringList FormatScanSorted(const TScanSequence& messages);
QString FormatMessage(const TScanMessage& m);

} // namespace vkr::sim

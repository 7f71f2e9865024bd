#pragma once
// What a scan says and how its words read: the scanner's two messages and their codes, which
// probes a scan makes and how far it has got, and the texts the window and vkrscan show for
// them. Everything here is plain data and pure functions (Qt Core only); what is defined in
// this header (constants, inline decoding) serves the simulated bus's expectations too, which
// link no scan core.
//
// Messages (WParam, LParam), each sweep's progress in its band (protocols/uSweep.h):
//   WM_SCAN_PROGRESS (0, 1000 + a)  before probing TORNEX address a
//   WM_SCAN_PROGRESS (0, i)         before probing VKR index i (1-61)
//   WM_SCAN_PROGRESS (0, 0)         scan complete (channel closed)
//   WM_SCAN_PROGRESS (0, -1)        Stop called
//   WM_SCAN_PROGRESS (k, -2)        the scan ended early on its own (channel closed): k is a
//                                   TScanInterruptKind
//   WM_MODULE_FOUND  (1, 0)         the modem answered "OK"
//   WM_MODULE_FOUND  (7-11, 1000+a) TORNEX module at address a
//   WM_MODULE_FOUND  (0/2-6, code)  VKR module at address character code

#include "protocols/uSweep.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace vkr {

constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_SCAN_PROGRESS = WM_USER + 1; // 1025
constexpr uint32_t WM_MODULE_FOUND = WM_USER + 2;  // 1026

// Progress LParam values besides the probes'.
constexpr intptr_t kScanComplete = 0;
constexpr intptr_t kScanStopped = -1;
constexpr intptr_t kScanInterrupted = -2; // ended early on its own
// Decoding a progress LParam.
// (Inline for the simulated bus; the scan core decodes every band through SweepOfProgress.)
inline bool IsTornexProgress(intptr_t lparam) {
    return lparam >= kScanTornexBase && lparam < kScanTornexBase + kTornexAddressCount;
}
inline bool IsVkrProgress(intptr_t lparam) {
    return lparam >= 1 && lparam <= kVkrAddressCount;
}
inline intptr_t TornexProgress(int address) {
    return kScanTornexBase + address;
}
// A find's LParam holds the module's address below 1000: the TORNEX address, the VKR
// character's code, 0 for the modem.
inline int FoundAddress(intptr_t lparam) {
    return int(lparam % 1000);
}
// The device type and the reply check of a WM_MODULE_FOUND WParam (the check is sent only
// when the scan's options ask for it, else 0).
inline uint8_t ScanFoundType(intptr_t wparam) {
    return uint8_t(wparam & 0xFF);
}
inline int ScanFoundCheck(intptr_t wparam) {
    return int((wparam >> 8) & 0xFF);
}

// The probes of one scan as its progress counts them: the sweeps chosen, the TORNEX range
// and the VKR characters in the order they are asked. The defaults are the window's scan.
struct TScanSweeps {
    bool tornex = true;
    bool vkr = true;
    int firstTornex = 0;
    int lastTornex = kTornexLastAddress;
    QByteArray vkrChars = QByteArray(VkrAddressChars);
    // Further registered sweeps after these, by name, each walking its whole band.
    QStringList more;
};
// How many probes the sweeps make.
int ScanProgressTotal(const TScanSweeps& sweeps);
// Probes done once the probe of this progress LParam has begun (1-based); 0 for the other
// LParams and for a character not among the sweep's.
int ScanProgressStep(intptr_t lparam, const TScanSweeps& sweeps);

// Why a scan ended early on its own (WParam of progress kScanInterrupted).
enum TScanInterruptKind : intptr_t {
    siNone = 0,
    siConnectionLost = 1, // the channel closed during the scan
    siLineNotQuiet = 2,   // several probes in a row ran to the reply cap or ceiling
};

struct TScanInterruption {
    intptr_t kind = siNone;
    // The address being probed, as its progress LParam (1000 + a, VKR index 1-61); 0 the
    // modem test.
    intptr_t where = 0;
    int found = 0; // modules reported before it
};

// Texts.
inline constexpr QLatin1String kScanAbortedText("seraching aborted by user");
inline constexpr QLatin1String kScanFinishedText("searching finish");
inline constexpr QLatin1String kCannotOpenText("Could not open the selected Communication Interface");

// The status text of a probe's progress: "searching tornex module at address: 0x0A",
// "searching VKR module at address: \"M\""; empty for the other LParams.
QString ScanStatusText(intptr_t lparam);
// The summary of a completed scan: "No modules founded.", "One module found.",
// "Found %d modules.".
QString ScanSummaryText(int count);
// "0x06" for TORNEX address 6, "\"M\"" for a VKR index, empty for 0.
QString ScanAddressText(intptr_t where);
// "connection lost at address: 0x06", "the line does not go quiet at address: \"M\"",
// "connection lost during the modem test"; empty for siNone.
QString ScanInterruptionText(const TScanInterruption& interruption);
// The window's message after an interrupted scan: what happened and where, then the finds
// before it ("One module was found before it.").
QString ScanInterruptionMessage(const TScanInterruption& interruption, int found);
// vkrscan's word on the finds before an interruption: "no module found before it", "one
// module found before it", "N modules found before it".
QString ScanFoundBeforeText(int found);

} // namespace vkr

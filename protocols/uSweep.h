#pragma once
// The sweep contract: one bus protocol's part of a scan. A sweep walks a list of addresses,
// one probe per pass of the scanner; a probe turns what the line said into finds. Each sweep
// kind owns a band of the scan's progress numbers: before probing address index i of its
// band the scanner reports progress SweepProgress(kind, i). The scanner owns the scan (its
// channel, its messages, its timing) and hands it to the probes as an ISweepScan.
//
// The kinds are registered once, in the order a scan runs them (SweepKinds()): the built-in
// ones in uSweep.cpp, others (tests) with RegisterSweepKind.

#include "comm/uci_ICommunicationInterface.h"
#include "protocols/uVkrProbe.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vkr {

// The progress bands of the built-in sweeps, kept as the window has always read them: a
// TORNEX probe's progress (and find) LParam is kScanTornexBase plus the address, a VKR
// probe's the index (1-61) of its address character.
constexpr intptr_t kScanTornexBase = 1000;
// The TORNEX sweep asks addresses 0 to kTornexLastAddress.
constexpr int kTornexLastAddress = 253;
constexpr int kTornexAddressCount = kTornexLastAddress + 1;
// The VKR address characters: capitals without "T", small letters, digits. Index i (1-61)
// of the sweep stands for VkrAddressChars[i - 1].
inline constexpr char VkrAddressChars[] = "ABCDEFGHIJKLMNOPQRSUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kVkrAddressCount = 61;
static_assert(sizeof(VkrAddressChars) - 1 == kVkrAddressCount);
// The VKR index (1-61) of an address character; 0 for a byte that is none.
constexpr int VkrProgressOf(uint8_t character) {
    for (int i = 0; i < kVkrAddressCount; ++i)
        if (uint8_t(VkrAddressChars[i]) == character) return i + 1;
    return 0;
}

// What the modem test waits between "AT\r" and reading, and the TORNEX exchange's timeout
// by default.
constexpr uint32_t kScanModemWaitMs = 100;
constexpr int32_t kScanTornexTimeoutMs = 75;
// A module's answer to the scan's request is far shorter than this: a probe's reply ends here.
constexpr int32_t kScanReplyCap = 256;

// What a scan waits for and which addresses it sweeps. The defaults are the window's scan;
// vkrscan sets others before Start.
struct TScanOptions {
    int32_t tornexTimeoutMs = kScanTornexTimeoutMs; // each TORNEX exchange's timeout
    uint32_t vkrWaitMs = kVkrReplyWaitMs;           // the VKR probe's wait before it reads
    int retries = 0;                                // further exchanges at a silent TORNEX address
    int firstTornex = 0;
    int lastTornex = kTornexLastAddress;
    // VKR characters in the order they are probed: a subset of VkrAddressChars. Progress
    // still names each by its index in VkrAddressChars.
    QByteArray vkrChars = QByteArray(VkrAddressChars);
    // Finds carry the reply check's code in bits 8-15 of WParam (see ScanFoundCheck): for
    // TORNEX the format-97 check of the reply, 0 for the modem and VKR.
    bool reportCheck = false;
    // Deadlines fitted to the line (TAutoScanTiming) instead of the figures above; those
    // still hold until the line has shown what it needs, and again after any sign of trouble.
    bool autoTiming = false;
    // A quick look at the line's rate (TQuickLookTiming): the shortest deadlines the wire
    // allows, for a sweep of rates that only asks whether anything answers.
    bool quickLook = false;
};

class ISweep;

// One registered sweep kind.
struct TSweepKind {
    QString name;       // "modem", "tornex", "vkr": the name that switches it on and off
    QString moduleWord; // in the status text: "searching <word> module at address: ..."
    // The band: progress LParam bandFirst + index for index 0 .. bandSize - 1. A kind with
    // bandSize 0 reports no progress; its probe runs in the same pass as the next probe.
    intptr_t bandFirst = 0;
    int bandSize = 0;
    bool onByDefault = true; // part of a scan unless switched off
    // The address of band index i as the texts show it ("0x0A", "\"M\"").
    std::function<QString(int index)> addressText;
    // The sweep of one scan; nullptr or no steps: nothing to probe.
    std::function<std::unique_ptr<ISweep>(const TScanOptions&)> create;
};

// The registered kinds in the order a scan runs them.
std::vector<const TSweepKind*> SweepKinds();
const TSweepKind* FindSweepKind(const QString& name);
// Adds a kind after the others; its name and band must be new (else std::invalid_argument).
const TSweepKind* RegisterSweepKind(TSweepKind kind);
// Takes a kind registered with RegisterSweepKind away again (tests).
void UnregisterSweepKind(const TSweepKind* kind);

// The one encoding of the window's progress message: the LParam before probing band index
// `index` of `kind`, and back (nullptr when no kind's band holds the LParam).
intptr_t SweepProgress(const TSweepKind& kind, int index);
const TSweepKind* SweepOfProgress(intptr_t lparam, int* index = nullptr);

// The scan's clock, made by the scanner for each scan: every probe takes its deadlines from
// here, and hears of the signs that they are too short. TFixedScanTiming is the options'
// fixed timing; TAutoScanTiming (uScanTiming.h) fits the deadlines to the line.
class IScanTiming {
public:
    virtual ~IScanTiming() = default;
    // How long a probe of `kind` waits for its reply; plannedMs is the sweep's figure from
    // the options (the timing of a healthy line). A TORNEX figure is the exchange's timeout,
    // to which the channel adds its allowance for the line: a fitted one may be below zero.
    virtual int32_t ReplyDeadlineMs(const TSweepKind& kind, int32_t plannedMs) = 0;
    // An answer of `kind` arrived during a later probe (`during`: its progress LParam): a
    // sign that the deadlines are too short.
    virtual void LateAnswer(const TSweepKind& kind, intptr_t during) { (void)kind, (void)during; }
    // True when the timing learns from answers: the probes then watch when theirs arrive
    // (a fixed timing spares them the looking).
    virtual bool Learns() const { return false; }
    // A probe of `kind` heard its own answer: its first byte firstByteMs, its last lastByteMs
    // after the request went out.
    virtual void Answered(const TSweepKind& kind, int32_t firstByteMs, int32_t lastByteMs) {
        (void)kind, (void)firstByteMs, (void)lastByteMs;
    }
    // Bytes that formed no answer, or an answer that failed its check: the line may have cut
    // an answer short or made two collide.
    virtual void Disturbed() {}

    // The scanner's side, around each probe: what the probe's deadlines and answers said.
    struct TProbeVerdict {
        bool answered = false;  // an answer of its own, clean, arrived
        bool shortened = false; // a deadline shorter than the planned one was handed out
        bool fellBack = false;  // the timing has just gone back to the planned deadlines
    };
    virtual void BeginProbe() {}
    virtual TProbeVerdict EndProbe() { return {}; }
    // How long the end of a scan waits for an answer still on its way (0: not at all).
    virtual int32_t StragglerWaitMs() const { return 0; }
};

// The end of a scan that heard late answers waits this long for the last ones (a slow
// link's answer to the last probe).
constexpr int32_t kScanStragglerWaitMs = 1000;

class TFixedScanTiming : public IScanTiming {
public:
    int32_t ReplyDeadlineMs(const TSweepKind&, int32_t plannedMs) override { return plannedMs; }
    void LateAnswer(const TSweepKind&, intptr_t) override { late_ = true; }
    int32_t StragglerWaitMs() const override { return late_ ? kScanStragglerWaitMs : 0; }

private:
    bool late_ = false;
};

// The scan as a probe sees it (given by the scanner; valid during the call).
class ISweepScan {
public:
    // The scan's channel (nullptr: none; a probe then hears nothing).
    virtual ICommunicationInterface* Channel() = 0;
    // The reply cap and the stop request for the channel's exchanges.
    virtual const TQueryLimits& Limits() = 0;
    // The scan has been stopped or overtaken: retries and waits end.
    virtual bool Abandoned() = 0;
    virtual IScanTiming& Timing() = 0;
    // Reports a module (WM_MODULE_FOUND's WParam and LParam).
    virtual void Found(intptr_t wparam, intptr_t lparam) = 0;
    // Counts an answer listed after its own probe (listedAt: the LParam it is listed
    // under; during: the progress LParam of the probe that heard it), and bytes dropped.
    virtual void NoteLate(const TSweepKind& kind, intptr_t listedAt, intptr_t during) = 0;
    virtual void NoteDropped(int64_t bytes) = 0;
    // Offers the head of bytes heard during probe `during` to the scan's other sweeps: each
    // takes (lists and removes) the late answers of its own it finds there.
    virtual void ClaimLate(const ISweep& asking, TBytes& bytes, intptr_t during) = 0;
    // Logs the exception being handled (call inside a catch block).
    virtual void Warn(const char* where) = 0;

protected:
    ~ISweepScan() = default;
};

// What a probe tells the scanner besides its finds.
struct TProbeOutcome {
    bool notQuiet = false; // the reply ran to the cap or the time ceiling
};

// One sweep of one scan (its state lives from the scan's start to its end).
class ISweep {
public:
    virtual ~ISweep() = default;
    virtual const TSweepKind& Kind() const = 0;
    // Probes this scan makes, and the band index of each step's address.
    virtual int Steps() const = 0;
    virtual int IndexAt(int step) const = 0;
    // Probes the address of `step` (the scanner has reported its progress).
    virtual TProbeOutcome Probe(int step, ISweepScan& scan) = 0;
    // Takes late answers of this sweep from the head of bytes another sweep's probe heard.
    virtual void ClaimLate(TBytes& bytes, intptr_t during, ISweepScan& scan) {
        (void)bytes, (void)during, (void)scan;
    }
    // The scan ends (complete or interrupted): what is still pending counts now.
    virtual void Finish(ISweepScan& scan) { (void)scan; }
};

// The built-in kinds.
const TSweepKind& ModemSweepKind();
const TSweepKind& TornexSweepKind();
const TSweepKind& VkrSweepKind();

} // namespace vkr

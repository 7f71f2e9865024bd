#pragma once
// A bus against its plan: the plan file of --expect (an earlier JSON output of vkrscan, or a
// plain list of modules), which addresses a scan reached, and the differences between the
// plan and what the scan found, with their JSON and text renderings. No channel involved.

#include "tools/vkrscan/uScanReport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <bitset>
#include <cstdint>

namespace vkr::cli {

// Modules are told apart by protocol and address.
enum class TModuleKind { Modem, Tornex, Vkr };

struct TModuleKey {
    TModuleKind kind = TModuleKind::Modem;
    uint8_t address = 0; // TORNEX address, VKR address character code, 0 for the modem
    bool operator==(const TModuleKey&) const = default;
};

// The kind a find's device type belongs to: 1 the modem, 7 and above TORNEX, the rest VKR
// (also 0 and 4, whose protocol column is empty).
TModuleKind KindOfDeviceType(uint8_t deviceType);
inline TModuleKey KeyOf(const TFound& f) {
    return {KindOfDeviceType(f.deviceType), f.address};
}
// "MODEM", "TORNEX", "VKR".
QString KindName(TModuleKind kind);
// "TORNEX 0x05", "VKR A", "MODEM".
QString KeyText(const TModuleKey& key);

struct TPlanModule {
    TModuleKey key;
    bool hasDevice = false; // the plan names the device text: it is compared
    QString device;
};

struct TPlan {
    QString connection; // only in a plan taken from a several-bus output
    QList<TPlanModule> modules;
};

struct TPlanFile {
    bool severalBuses = false; // a JSON array: one plan per connection
    QList<TPlan> plans;        // exactly one unless severalBuses
};

// Reads a plan. JSON (the text begins with "{" or "["): vkrscan's one-bus object with its
// "modules", or the several-bus array of such objects, each with its "connection"; a module
// is known by "device_type" (or "protocol") and "address", its "device" text is compared.
// Otherwise a plain list, one module a line:
//     tornex 0x05 [device text]      (address decimal or 0x hex, 0-253)
//     vkr A [device text]            (one of the 61 VKR address characters)
//     modem [device text]
// Words are matched without regard to case; blank lines and lines beginning with "#" are
// skipped. False with the reason ("line 3: ...") for the first entry that does not parse and
// for a module listed twice.
bool ReadPlan(const QByteArray& text, TPlanFile& plan, QString& error);
// ReadPlan of a file's text. False with the reason: "File "NAME" not found!", "cannot read
// "NAME": WHY", more than 64 MiB, or the file name and what ReadPlan says; *unreadable (when
// given) tells the first two, the file itself not read, from a text that is no plan.
bool ReadPlanFile(const QString& path, TPlanFile& plan, QString& error, bool* unreadable = nullptr);

// The lines of a text file: CR, LF and CRLF each end a line (the last line needs no end, so
// a text ending in one has an empty last line).
QList<QByteArray> SplitLines(const QByteArray& text);

// The plan that applies to the bus with this connection (as given on the command line): the
// array's entry with that "connection", or the one plan of any other file. Null with the
// reason when the array has no entry for it.
const TPlan* PlanFor(const TPlanFile& plan, const QString& connection, QString& error);

// Which addresses a scan has finished probing, built from its progress messages: a probe is
// done when the next progress message or the completion (progress 0) arrives; the modem test
// is done once the first probe begins. A probe cut short by an interruption is not done.
class TScanCoverage {
public:
    void Progress(int64_t lparam);
    // Merges the probes of another scan of the same bus (another pass of a sweep).
    void Merge(const TScanCoverage& other);
    bool Covers(const TModuleKey& key) const;

private:
    void Done(int64_t lparam);
    int64_t begun_ = 0; // the probe in progress (its progress LParam), 0 before the first
    bool modem_ = false;
    std::bitset<256> tornex_, vkr_;
};

struct TPlanDifference {
    TModuleKey key;
    bool hasDevice = false;
    QString device;   // missing: the plan's text; extra and changed: what the scan found
    QString expected; // changed: the plan's text
};

struct TPlanComparison {
    QList<TPlanDifference> missing; // planned, at an address the scan reached, not found
    QList<TPlanDifference> extra;   // found, not planned
    QList<TPlanDifference> changed; // found where planned, with another device text
    bool Differs() const { return !missing.isEmpty() || !extra.isEmpty() || !changed.isEmpty(); }
};

// Device texts compare without regard to letter case and runs of blanks.
TPlanComparison ComparePlan(const TPlan& plan, const QList<TFound>& found, const TScanCoverage& coverage);

// {"missing": [...], "extra": [...], "changed": [...]}: each difference with "protocol",
// "address" (the number, as in "modules") and "device" (null where the plan gives none);
// a changed one with "expected" and "found" in place of "device".
QByteArray PlanComparisonJson(const TPlanComparison& comparison);
// One line per difference, missing first, then extra, then changed:
//     missing: TORNEX 0x05 tornex VKR - temperature sensor
//     extra: VKR z LXF - I/O module
//     changed: TORNEX 0x10 tornex device (expected: tornex NDW - humidity sensor)
QStringList PlanComparisonLines(const TPlanComparison& comparison);

} // namespace vkr::cli

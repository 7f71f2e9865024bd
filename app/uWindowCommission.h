#pragma once
// The window's commissioning: saving the found list in vkrscan's CSV or JSON, opening and
// saving a ".CSX" connection file, the baud-rate sweep and the check of a scan against its
// plan, all with vkrscan's own code (report writer, sweep sequencing, plan reading and
// comparison). The window owns one and calls its hooks from the scan's start and messages.
//
// It connects the window's File menu and adds its entries to the Scan menu. Each menu slot
// asks for its file or values and calls a function that takes them, which is what tests call.

#include "comm/uci_ICommunicationInterface.h"
#include "tools/vkrscan/uBaudSweep.h"
#include "tools/vkrscan/uExpect.h"
#include "tools/vkrscan/uScanReport.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

class QAction;
class QLabel;

namespace vkr {

class TfMain;

class TWindowCommission : public QObject {
    Q_OBJECT
public:
    explicit TWindowCommission(TfMain& window);

    // Save list: CSV, or JSON when the name ends in ".json" (letter case ignored). False with
    // the reason.
    static cli::TFormat FormatOfFileName(const QString& fileName);
    bool SaveList(const QString& fileName, QString& error) const;
    // The list as vkrscan reports the same scan.
    QByteArray ListReport(cli::TFormat format) const;

    // Reads a .CSX file's first line into the connection settings and shows it in the
    // chooser; writes the chooser's connection as a .CSX file. False (and a message box)
    // when the file cannot be read or written, or while a scan runs.
    bool OpenConnection(const QString& fileName);
    bool SaveConnection(const QString& fileName);

    // Scans the connection once per rate, stopping after the first rate at which anything
    // answered unless allBauds. False (and a message box) for a connection without a line rate
    // (raw TCP: the converter's rate is set in the converter) or while a scan runs.
    bool StartSweep(const QList<uint32_t>& rates, bool allBauds);
    bool Sweeping() const { return sweep_.has_value(); }
    // A scan starts, runs, or a sweep is under way (also between its passes).
    bool Busy() const;
    // The pass under way is the sweep's quick look at a rate (its finds are not listed).
    bool QuickLook() const { return sweep_ && sweep_->Quick() && !betweenPasses_; }
    // A find of the quick look: counted, and the look ends at the first (true: taken here).
    bool TakeQuickFind();
    // The passes of the last sweep (empty after a plain scan).
    const QList<cli::TBaudPass>& Passes() const { return passes_; }

    // Reads a plan (vkrscan's JSON output or its plain list); each scan that ends from then on
    // is checked against it, and one that already ended is checked at once. False (and a
    // message box) when it cannot be read.
    bool LoadPlan(const QString& fileName);
    bool HasPlan() const { return plan_.has_value(); }
    // The differences of the last checked scan.
    const cli::TPlanComparison& Comparison() const { return comparison_; }
    // Scan menu entries: the sweep's dialog, a plan to open, the plan dropped.
    QAction* actBaudSweep = nullptr;
    QAction* actOpenPlan = nullptr;
    QAction* actClearPlan = nullptr;
    // The line under the list: what the check found ("Plan check: 1 missing, 0 extra, 2 changed").
    QLabel* PlanSummary = nullptr;

    // The window's hooks.
    // A Start/Stop click; true when taken: between two passes of a sweep it stops the sweep.
    bool TakeClick();
    // A scan is about to open its channel: clears the list (not between a sweep's passes) and
    // sets a sweep pass's rate. False (with a message box) when the scan cannot go on.
    bool PrepareScan(const ICommunicationInterfacePtr& channel);
    // The scan has started on its open channel with these options: the saved list's timing,
    // as vkrscan reports it.
    void ScanStarted(const TScanOptions& options, bool scanTornex, double charTime);
    // Each progress message; true when the scan's end only ends a sweep's pass (another follows).
    bool Progress(int32_t lparam);

public slots:
    void SaveListAs();
    void OpenConnectionFile();
    void SaveConnectionAs();
    void StartBaudSweep();
    void OpenPlan();
    void ClearPlan();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QString ConnectionText() const;
    QList<cli::TFound> Finds() const;
    void NextPass();
    void EndSweepBetweenPasses();
    void Finish(int32_t lparam);
    void ApplyPlan();

    TfMain& w_;
    // The scan the report describes.
    QString connection_;
    bool completed_ = false;
    QString error_;
    std::optional<intptr_t> lineFault_; // the interruption's kind when the line ended the scan
    bool notOpened_ = false;
    std::optional<uint32_t> baudrate_; // the line rate of a channel that has one (not swept)
    cli::TTimingOutcome timing_;
    bool scanEnded_ = false;
    // The sweep under way, and the passes of the last one.
    std::optional<cli::TBaudSweep> sweep_;
    QList<cli::TBaudPass> passes_;
    int passStart_ = 0;     // finds listed before the pass under way
    int quickFound_ = 0;    // finds of the quick look under way
    bool userStop_ = false; // the user clicked Stop during the pass under way
    bool betweenPasses_ = false;
    bool stopBetween_ = false;
    QTimer nextPass_;
    QString sweepRates_ = QStringLiteral("auto");
    bool sweepAll_ = false;
    // The plan and what the scans covered.
    std::optional<cli::TPlanFile> plan_;
    QString planName_;
    cli::TScanCoverage coverage_;
    cli::TPlanComparison comparison_;
};

} // namespace vkr

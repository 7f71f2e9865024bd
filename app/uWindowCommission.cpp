/*
 * Carries a scan from the Start click to its report. PrepareScan resets the state of the scan or
 * pass, Progress watches the messages for the one that ends it, and Finish freezes the outcome
 * that ListReport later turns into CSV or JSON. A sweep is the same scan repeated: Progress
 * records each pass and starts a timer, and NextPass clicks Start again once the old thread is
 * idle. The sweep lives in sweep_ until Finish moves its passes to passes_. A loaded plan is
 * compared in ApplyPlan after the last pass, against the finds and coverage gathered over all of
 * them.
 */
#include "app/uWindowCommission.h"

#include "app/Main.h"
#include "app/uConnectionForm.h"
#include "app/uCsxFile.h"
#include "app/uMessageBox.h"
#include "comm/uConnectionString.h"
#include "comm/uXmlUtils.h"
#include "platform/uExceptions.h"
#include "serial/uci_ISerialPortInterface.h"
#include "settings_ui/uWxCI_All.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>

namespace vkr {

namespace {

// A marked row's background; the word in the last column says the same for whoever cannot
// tell the colours apart.
QColor MarkColor(TPlanMark mark) {
    switch (mark) {
    case TPlanMark::None:
        break;
    case TPlanMark::Missing:
        return QColor(0xF4, 0xC7, 0xC3);
    case TPlanMark::Extra:
        return QColor(0xFC, 0xE8, 0xB2);
    case TPlanMark::Changed:
        return QColor(0xC6, 0xDA, 0xFC);
    }
    // An invalid colour, which stands for no mark; the delegate returns before it would ask for
    // one.
    return QColor();
}

class TPlanMarkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base class fills the option from the model first. Done the other way round, it could
    // overwrite the mark's background with the model's own.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto mark = TPlanMark(index.data(kPlanMarkRole).toInt());
        if (mark == TPlanMark::None) return;
        option->backgroundBrush = MarkColor(mark);
        // Dark text on the light colours, whatever the palette.
        option->palette.setColor(QPalette::Text, Qt::black);
    }
};

// A device type whose protocol column names the kind: what a missing row shows.
uint8_t DeviceTypeOfKind(cli::TModuleKind kind) {
    switch (kind) {
    case cli::TModuleKind::Modem:
        return dtModem;
    case cli::TModuleKind::Tornex:
        return dtTornexDevice;
    case cli::TModuleKind::Vkr:
        break;
    }
    // Reached by Vkr through its break, and by a value outside the enumeration.
    return dtVkrTemperature;
}

// Writes through QSaveFile, which puts the bytes in a temporary file and replaces the target only
// in commit(). When opening, writing or committing fails, a file already there keeps its old
// content, and error holds the reason.
bool WriteWhole(const QString& fileName, const QByteArray& bytes, QString& error) {
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        error = f.errorString();
        return false;
    }
    return true;
}

QString CannotSaveText(const QString& fileName, const QString& why) {
    return QStringLiteral("Could not save \"%1\": %2").arg(fileName, why);
}

// A save dialog that gives a bare name the chosen type's extension before it asks about
// replacing a file: the file it asks about is the file written.
class TSaveDialog : public QFileDialog {
public:
    TSaveDialog(QWidget* parent, const QString& caption, const QString& name, const QString& filters,
                std::function<QString(const QString&)> suffixOf)
        : QFileDialog(parent, caption, QString(), filters), suffixOf_(std::move(suffixOf)) {
        setAcceptMode(QFileDialog::AcceptSave);
        if (!name.isEmpty()) selectFile(name);
        // The signal connected below reports only later changes of the filter, so the suffix for
        // the filter shown first is set here.
        setDefaultSuffix(suffixOf_(selectedNameFilter()));
        connect(this, &QFileDialog::filterSelected, this,
                [this](const QString& filter) { setDefaultSuffix(suffixOf_(filter)); });
    }
    void accept() override {
        // Taken again from the filter selected now, so the completed name does not depend on
        // filterSelected having been emitted. It must precede the base accept(), which appends the
        // suffix and asks about replacing.
        setDefaultSuffix(suffixOf_(selectedNameFilter()));
        QFileDialog::accept();
    }

private:
    std::function<QString(const QString&)> suffixOf_;
};

// The name chosen to save as, with its extension; empty when the dialog is cancelled.
QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& name, const QString& filters,
                        std::function<QString(const QString&)> suffixOf) {
    TSaveDialog d(parent, caption, name, filters, std::move(suffixOf));
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
    return d.selectedFiles().constFirst();
}

constexpr QLatin1String kScanRunsText("A scan is running: stop it first.");

// The window's Start/Stop; what it throws is shown, as the window's own handlers show it.
void StartScan(TfMain& w) {
    RunShowingFailures(&w, [&w] { w.bScanClick(); });
}

} // namespace

// The window is the QObject parent, so it deletes this object along with itself. The constructor
// uses the central widget, the list view and the menu actions, so the window must have built these
// before.
TWindowCommission::TWindowCommission(TfMain& window) : QObject(&window), w_(window) {
    setObjectName(QStringLiteral("Commission"));
    PlanSummary = new QLabel(w_.centralWidget());
    PlanSummary->setObjectName(QStringLiteral("lPlanCheck"));
    PlanSummary->setContentsMargins(4, 2, 4, 2);
    PlanSummary->hide();
    // With another kind of layout the label stays a plain child of the central widget, placed by
    // nobody.
    if (auto* lay = qobject_cast<QVBoxLayout*>(w_.centralWidget()->layout())) lay->addWidget(PlanSummary);
    w_.vst->setItemDelegate(new TPlanMarkDelegate(w_.vst));
    // A repeating timer: NextPass is tried every 5 ms until it stops the timer itself.
    nextPass_.setInterval(5);
    connect(&nextPass_, &QTimer::timeout, this, &TWindowCommission::NextPass);
    w_.installEventFilter(this);

    // The window's File menu, and the commissioning entries of its Scan menu.
    const auto hook = [this](QAction* action, void (TWindowCommission::*slot)()) {
        // An action the window did not create is skipped; the others are enabled only once they
        // have a slot to call.
        if (!action) return;
        connect(action, &QAction::triggered, this, slot);
        action->setEnabled(true);
    };
    hook(w_.actOpenConnection, &TWindowCommission::OpenConnectionFile);
    hook(w_.actSaveConnectionAs, &TWindowCommission::SaveConnectionAs);
    hook(w_.actSaveList, &TWindowCommission::SaveListAs);
    if (w_.mScan) {
        w_.mScan->addSeparator();
        actBaudSweep = w_.mScan->addAction(QStringLiteral("&Baud-rate sweep…"));
        actBaudSweep->setObjectName(QStringLiteral("actBaudSweep"));
        hook(actBaudSweep, &TWindowCommission::StartBaudSweep);
        actOpenPlan = w_.mScan->addAction(QStringLiteral("Open &plan…"));
        actOpenPlan->setObjectName(QStringLiteral("actOpenPlan"));
        hook(actOpenPlan, &TWindowCommission::OpenPlan);
        actClearPlan = w_.mScan->addAction(QStringLiteral("&Clear plan"));
        actClearPlan->setObjectName(QStringLiteral("actClearPlan"));
        hook(actClearPlan, &TWindowCommission::ClearPlan);
    }
}

// ---- Save list -----------------------------------------------------------------------------

cli::TFormat TWindowCommission::FormatOfFileName(const QString& fileName) {
    // Only the end of the name counts: "LIST.JSON" gives Json, while "list.json.txt" and a name
    // without an extension give Csv.
    return fileName.endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ? cli::TFormat::Json
                                                                          : cli::TFormat::Csv;
}

QString TWindowCommission::ConnectionText() const {
    return ReadAttribute(w_.FCsNode, QStringLiteral("connectionstring"), QString()).toString();
}

QList<cli::TFound> TWindowCommission::Finds() const {
    QList<cli::TFound> out;
    for (int r = 0; r < w_.Items->Count(); ++r) {
        const TItemRec& it = w_.Items->Item(r);
        out << cli::TFound{it.DeviceType, it.Address, it.Check, it.Baudrate};
    }
    return out;
}

QByteArray TWindowCommission::ListReport(cli::TFormat format) const {
    cli::TBusReport r;
    // The connection kept by PrepareScan comes first, so choosing another connection after the
    // scan does not change what its report says. Before any scan the current settings are used.
    r.connection = connection_.isEmpty() ? ConnectionText() : connection_;
    r.found = Finds();
    r.completed = completed_;
    r.error = error_;
    r.summary = cli::ReportSummary(completed_, int(r.found.size()), error_);
    // passes_ being filled is what makes this a sweep's report. The rates then come from the
    // passes, and the single baudrate_ is left out.
    if (!passes_.isEmpty()) {
        r.swept = true;
        r.passes = passes_;
    } else {
        r.baudrate = baudrate_;
    }
    if (scanEnded_) {
        r.timingNote = cli::TimingNote(timing_);
        r.timingJson = cli::TimingJson(timing_);
    }
    // Before the scan has ended there is no comparison to report, even when a plan is loaded, and
    // so a plan cannot influence the status below either.
    if (plan_ && scanEnded_) r.expectJson = cli::PlanComparisonJson(comparison_);
    r.status =
        cli::BusStatusOf(completed_, lineFault_, notOpened_, plan_ && scanEnded_ && comparison_.Differs());
    return cli::FormatReport(format, QList<cli::TBusReport>{r}, false);
}

bool TWindowCommission::SaveList(const QString& fileName, QString& error) const {
    return WriteWhole(fileName, ListReport(FormatOfFileName(fileName)), error);
}

void TWindowCommission::SaveListAs() {
    const QString name = AskSaveFileName(
        &w_, QStringLiteral("Save list"), QString(), QStringLiteral("CSV (*.csv);;JSON (*.json)"),
        [](const QString& filter) {
            return filter.startsWith(QLatin1String("JSON")) ? QStringLiteral("json") : QStringLiteral("csv");
        });
    if (name.isEmpty()) return;
    QString error;
    if (!SaveList(name, error)) ShowWarning(CannotSaveText(name, error), &w_);
}

// ---- Connection files ----------------------------------------------------------------------

bool TWindowCommission::Busy() const {
    // The thread alone is not enough: it is idle between two passes of a sweep, while sweep_ is
    // still held and the next pass is due.
    return w_.Starting() || (ScanerThread && ScanerThread->IsRunning()) || sweep_ || betweenPasses_;
}

bool TWindowCommission::OpenConnection(const QString& fileName) {
    if (Busy()) {
        ShowMessage(kScanRunsText, &w_);
        return false;
    }
    TBytes cs;
    QString message;
    // Read into local variables, so a file that cannot be read leaves the node, the file name and
    // the chooser as they were.
    if (!ReadCsxConnection(fileName, cs, message)) {
        ShowWarning(message, &w_);
        return false;
    }
    w_.FCsNode.setAttribute(QStringLiteral("connectionstring"), BytesToText(cs));
    w_.FCsxFileName = fileName;
    // The chooser reads its node when it is made: a new one shows the file's connection.
    TfrWxCfg* old = w_.FCfgFrame;
    auto* chooser = new TfrWxCfgAll(w_.pTop, w_.FCsNode, w_.FConnectionNode);
    // The new chooser takes over the old one's place and height. The old one is hidden at once
    // because deleteLater keeps it alive until control is back in the event loop, where events
    // already queued for it do no harm.
    if (old) {
        chooser->move(old->pos());
        chooser->setFixedHeight(old->height());
        old->hide();
        old->deleteLater();
    }
    w_.FCfgFrame = chooser;
    chooser->show();
    return true;
}

bool TWindowCommission::SaveConnection(const QString& fileName) {
    // ConnectionText reads the node, not the chooser, so the chooser's current values have to be
    // stored there first.
    w_.FCfgFrame->Store();
    QString error;
    if (WriteWhole(fileName, TextToBytes(ConnectionText()) + "\r\n", error)) return true;
    ShowWarning(CannotSaveText(fileName, error), &w_);
    return false;
}

void TWindowCommission::OpenConnectionFile() {
    const QString name =
        QFileDialog::getOpenFileName(&w_, QStringLiteral("Open connection"), QString(),
                                     QStringLiteral("Connection files (*.csx *.CSX);;All files (*)"));
    if (!name.isEmpty()) OpenConnection(name);
}

void TWindowCommission::SaveConnectionAs() {
    const QString name = AskSaveFileName(&w_, QStringLiteral("Save connection as"), w_.FCsxFileName,
                                         QStringLiteral("Connection files (*.csx *.CSX);;All files (*)"),
                                         [](const QString&) { return QStringLiteral("CSX"); });
    if (name.isEmpty()) return;
    SaveConnection(name);
}

// ---- Baud-rate sweep -----------------------------------------------------------------------

bool TWindowCommission::StartSweep(const QList<uint32_t>& rates, bool allBauds) {
    if (Busy()) {
        ShowMessage(kScanRunsText, &w_);
        return false;
    }
    // An empty list is refused without a message; the dialog reports its own parse errors before
    // it gets here.
    if (rates.isEmpty()) return false;
    // The provider is checked on the connection as the chooser shows it now, which needs the same
    // Store as saving does.
    w_.FCfgFrame->Store();
    TBytes provider;
    ReadConnectionValue(NormalizeFactoryConnectionString(TextToBytes(ConnectionText())), "provider",
                        provider);
    if (!cli::ProviderHasLineRate(provider)) {
        ShowWarning(QStringLiteral("Baud-rate sweep: ") + cli::NoLineRateToSweep(provider), &w_);
        return false;
    }
    // Has to exist before StartScan, because PrepareScan looks at sweep_ to choose the rate and to
    // tell a pass from a plain scan.
    sweep_.emplace(rates, allBauds);
    passes_.clear();
    StartScan(w_);
    // StartScan returns nothing and shows failures itself, so a running thread is the sign that
    // the first pass began.
    if (ScanerThread && ScanerThread->IsRunning()) return true;
    // Refused or not opened: the reason has been shown.
    sweep_.reset();
    // PrepareScan may already have set the sweep's rate for new finds; 0 is the value used outside
    // a sweep.
    w_.Items->SetFindRate(0);
    return false;
}

void TWindowCommission::StartBaudSweep() {
    QDialog d(&w_);
    d.setWindowTitle(QStringLiteral("Baud-rate sweep"));
    auto* form = new QFormLayout(&d);
    auto* rates = new QLineEdit(sweepRates_, &d);
    rates->setObjectName(QStringLiteral("eRates"));
    rates->setToolTip(QStringLiteral("auto, or rates separated by commas: 9600,19200,38400"));
    form->addRow(QStringLiteral("Baud rates:"), rates);
    auto* all =
        new QCheckBox(QStringLiteral("scan every rate (else stop at the first rate that answers)"), &d);
    all->setObjectName(QStringLiteral("cbAllBauds"));
    all->setChecked(sweepAll_);
    form->addRow(all);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    if (d.exec() != QDialog::Accepted) return;
    // Kept before the text is parsed, so a mistyped list is there to be corrected when the dialog
    // opens again.
    sweepRates_ = rates->text();
    sweepAll_ = all->isChecked();
    QList<uint32_t> list;
    QString error;
    if (!cli::ParseBaudRates(sweepRates_.trimmed(), list, error, QString())) {
        ShowWarning(QStringLiteral("Baud-rate sweep: ") + error, &w_);
        return;
    }
    StartSweep(list, sweepAll_);
}

bool TWindowCommission::TakeClick() {
    // Set by the click that starts a scan too; PrepareScan clears it again, so during a pass it
    // means a click made since that pass was prepared.
    userStop_ = true; // a click now stops whatever runs
    if (!betweenPasses_) return false;
    EndSweepBetweenPasses();
    return true;
}

// Precondition: betweenPasses_ is set, so no thread is scanning and no end message will come by
// itself. One is sent here instead, and stopBetween_ makes Progress pass it to Finish rather than
// record it as the end of another pass. The flag must cover just this one call.
void TWindowCommission::EndSweepBetweenPasses() {
    betweenPasses_ = false;
    nextPass_.stop();
    // The window ends the scan as stopped; the sweep goes no further.
    stopBetween_ = true;
    w_.WMScanProgress(kScanStopped);
    stopBetween_ = false;
}

bool TWindowCommission::PrepareScan(const ICommunicationInterfacePtr& channel) {
    // Later passes of a sweep skip the reset below, so the list, the coverage and the timing add
    // up over the whole sweep.
    const bool firstPass = !sweep_ || sweep_->PassIndex() == 0;
    if (firstPass) {
        w_.Items->Clear();
        coverage_ = cli::TScanCoverage();
        comparison_ = cli::TPlanComparison();
        scanEnded_ = false;
        timing_ = cli::TTimingOutcome();
        PlanSummary->setVisible(plan_.has_value());
        if (plan_) PlanSummary->setText(QStringLiteral("Plan %1: checked when the scan ends").arg(planName_));
        // Left in place, the last sweep's passes would make ListReport describe this plain scan as
        // swept.
        if (!sweep_) passes_.clear();
    }
    connection_ = ConnectionText();
    completed_ = false;
    error_.clear();
    lineFault_.reset();
    notOpened_ = false;
    baudrate_.reset();
    // Marks where this pass's rows begin. If earlier passes listed 3 modules and the list holds 5
    // when this one ends, Progress counts 2 for it.
    passStart_ = w_.Items->Count();
    quickFound_ = 0;
    userStop_ = false;
    w_.Items->SetFindRate(sweep_ ? sweep_->Rate() : 0);
    if (!sweep_) {
        // vkrscan's report names the line rate of a channel that has one.
        if (const ISerialPortInterfacePtr line = Supports<ISerialPortInterface>(channel.get()))
            baudrate_ = line->GetBaudRate();
        return true;
    }
    QString failure;
    // A rate the channel rejects with an exception and a channel without a line rate end alike: a
    // warning, and false so that the scan does not go on.
    try {
        if (const ISerialPortInterfacePtr line = Supports<ISerialPortInterface>(channel.get()))
            line->SetBaudRate(sweep_->Rate());
        else
            failure = QStringLiteral("Baud-rate sweep: the channel has no line rate to set");
    } catch (const Exception& e) {
        failure = e.Message();
    }
    if (failure.isEmpty()) return true;
    ShowWarning(failure, &w_);
    return false;
}

void TWindowCommission::ScanStarted(const TScanOptions& options, bool scanTornex, double charTime) {
    timing_.automatic = options.autoTiming;
    // The timeout is compared with the wire time only when the user's own Tornex timeout is in
    // use: not with automatic timing, not for a quick look, and not when Tornex devices are not
    // scanned.
    if (options.autoTiming || options.quickLook || !scanTornex) return;
    if (const int wire = cli::TimeoutBelowWireMs(options.tornexTimeoutMs, charTime)) {
        timing_.timeoutBelowWireTime = true;
        // The longest time over the passes is kept, as timing_ is reset only before the first.
        // With 40 ms at one rate and 20 ms at the next, 40 stays.
        timing_.answerWireMs = std::max(timing_.answerWireMs, wire);
    }
}

bool TWindowCommission::Progress(int32_t l) {
    // Coverage takes every message, the ending ones included, before the return below drops those
    // that end nothing.
    coverage_.Progress(l);
    if (l != kScanComplete && l != kScanStopped && l != kScanInterrupted) return false;
    // Skipped for the end message sent between passes: the pass before it has already been
    // recorded, and recording it twice would upset the sweep's sequence.
    if (sweep_ && !stopBetween_ && !sweep_->Finished()) {
        // A quick look that heard an answer was stopped by the sweep, not by the user.
        const bool looked = sweep_->Quick() && quickFound_ > 0 && l == kScanStopped && !userStop_;
        // A quick look's finds are not listed, so they come from quickFound_; a full pass counts
        // the rows added since passStart_. The second argument tells the sweep whether the pass
        // ran its course, which a look cut short by its own first answer did.
        sweep_->PassEnded(sweep_->Quick() ? quickFound_ : w_.Items->Count() - passStart_,
                          l == kScanComplete || looked);
        if (!sweep_->Finished()) {
            // The next pass once this one's thread has let go of the channel.
            betweenPasses_ = true;
            nextPass_.start();
            return true;
        }
    }
    // A plain scan, the last pass of a sweep, or a sweep stopped between passes: the whole scan is
    // over.
    Finish(l);
    return false;
}

bool TWindowCommission::TakeQuickFind() {
    if (!QuickLook()) return false;
    // Only the first find schedules the stop; later ones are just counted. The zero timer lets the
    // handling of this find return before the thread is told to stop.
    if (quickFound_++ == 0)
        QTimer::singleShot(0, &w_, [this] {
            // Checked again because the look may have ended before the timer fires; without this,
            // a later full pass could be stopped.
            if (QuickLook() && ScanerThread && ScanerThread->IsRunning()) ScanerThread->Stop();
        });
    return true;
}

void TWindowCommission::NextPass() {
    // Returns with the timer still running, so the check repeats until the thread has finished its
    // pass.
    if (ScanerThread && (ScanerThread->IsRunning() || ScanerThread->PassInProgress())) return;
    nextPass_.stop();
    if (!betweenPasses_) return;
    // Cleared before the start: QuickLook is false while it is set, and the finds of a quick pass
    // would then be taken for ordinary ones.
    betweenPasses_ = false;
    StartScan(w_);
    if (ScanerThread && ScanerThread->IsRunning()) return;
    // The pass did not start (its reason has been shown): the sweep ends here.
    stopBetween_ = true;
    // With no thread running, the end message is sent from here, as in EndSweepBetweenPasses, so
    // that Finish still closes the sweep and keeps its passes.
    w_.WMScanProgress(kScanStopped);
    stopBetween_ = false;
    // These follow the end message on purpose: Finish empties error_ for a stopped scan and would
    // wipe the reason if it were set earlier.
    w_.StatusText->setText(TfMain::kCannotOpen);
    error_ = TfMain::kCannotOpen;
    notOpened_ = true;
}

void TWindowCommission::Finish(int32_t l) {
    completed_ = l == kScanComplete;
    // Only an interruption has an error text; a scan stopped by the user is incomplete without
    // one.
    error_ = l == kScanInterrupted && ScanerThread ? ScanInterruptionText(ScanerThread->Interruption())
                                                   : QString();
    lineFault_.reset();
    // Without a thread to ask for the kind, an interruption counts as a lost connection.
    if (l == kScanInterrupted)
        lineFault_ = ScanerThread ? ScanerThread->Interruption().kind : siConnectionLost;
    scanEnded_ = true;
    if (ScanerThread) {
        const TScanTimingReport t = ScanerThread->TimingReport();
        timing_.fellBack = t.fellBack;
        timing_.fellBackDuring = t.fellBackDuring;
        timing_.reasked = t.reasked;
    }
    if (sweep_) {
        // Copied out before the reset destroys them; from here on Busy no longer sees a sweep.
        passes_ = sweep_->Passes();
        sweep_.reset();
    }
    w_.Items->SetFindRate(0);
    // Last, because the comparison needs the final list and coverage.
    if (plan_) ApplyPlan();
}

// ---- Plan check ----------------------------------------------------------------------------

bool TWindowCommission::LoadPlan(const QString& fileName) {
    // Read into a local plan, so a file that fails to parse leaves the plan already loaded in
    // force.
    cli::TPlanFile plan;
    QString error;
    if (!cli::ReadPlanFile(fileName, plan, error)) {
        ShowWarning(QStringLiteral("Plan: ") + error, &w_);
        return false;
    }
    plan_ = plan;
    planName_ = QFileInfo(fileName).fileName();
    PlanSummary->setText(QStringLiteral("Plan %1: checked when the scan ends").arg(planName_));
    PlanSummary->show();
    // scanEnded_ stays true until the next first pass is prepared, so the finished list can be
    // checked now. With a scan or sweep under way, Finish does it.
    if (scanEnded_ && !sweep_ && !(ScanerThread && ScanerThread->IsRunning())) ApplyPlan();
    return true;
}

void TWindowCommission::OpenPlan() {
    const QString name =
        QFileDialog::getOpenFileName(&w_, QStringLiteral("Open plan"), QString(),
                                     QStringLiteral("Plans (*.json *.txt *.plan);;All files (*)"));
    if (!name.isEmpty()) LoadPlan(name);
}

void TWindowCommission::ClearPlan() {
    plan_.reset();
    // The old differences go with the plan, so Comparison() does not report them afterwards.
    comparison_ = cli::TPlanComparison();
    w_.Items->ClearMarks();
    PlanSummary->hide();
}

// Precondition: plan_ is set, since it is dereferenced unchecked; both callers see to that. Marks
// are rebuilt from nothing each time, so it can run again for a newly loaded plan on the same
// scan.
void TWindowCommission::ApplyPlan() {
    TFoundModuleList& items = *w_.Items;
    items.ClearMarks();
    QString why;
    // The plan file is asked for the plan that fits the scanned connection. When there is none,
    // the reason goes to the label and the comparison is emptied, so no earlier differences
    // linger.
    const cli::TPlan* plan = cli::PlanFor(*plan_, connection_, why);
    if (!plan) {
        comparison_ = cli::TPlanComparison();
        PlanSummary->setText(QStringLiteral("Plan %1: %2").arg(planName_, why));
        return;
    }
    comparison_ = cli::ComparePlan(*plan, Finds(), coverage_);
    // Rows and differences are matched by key, made from device type and address, so each listed
    // row with a differing key gets the mark, even if several share it.
    for (int r = 0; r < items.Count(); ++r) {
        const cli::TModuleKey key = cli::KeyOf(cli::TFound{items.Item(r).DeviceType, items.Item(r).Address});
        for (const cli::TPlanDifference& d : comparison_.extra)
            if (d.key == key) items.SetMark(r, TPlanMark::Extra);
        for (const cli::TPlanDifference& d : comparison_.changed)
            if (d.key == key) items.SetMark(r, TPlanMark::Changed, d.expected);
    }
    // Added only after the finds were compared and the rows marked, so a module that did not
    // answer is not taken for a find.
    for (const cli::TPlanDifference& d : comparison_.missing)
        items.AddMissing(DeviceTypeOfKind(d.key.kind), d.key.address, d.hasDevice ? d.device : QString());
    PlanSummary->setText(QStringLiteral("Plan %1: %2 missing, %3 extra, %4 changed")
                             .arg(planName_)
                             .arg(comparison_.missing.size())
                             .arg(comparison_.extra.size())
                             .arg(comparison_.changed.size()));
    PlanSummary->show();
}

bool TWindowCommission::eventFilter(QObject* watched, QEvent* e) {
    // A window closed between two passes starts no further pass; closed during one, it
    // ends the sweep as a Stop does (a look that heard an answer is followed by no full pass).
    if (watched == &w_ && e->type() == QEvent::Close) {
        // Has the effect of a Stop click: Progress then no longer treats a quick look that heard
        // an answer as completed.
        userStop_ = true;
        if (betweenPasses_) EndSweepBetweenPasses();
    }
    // The close event is only observed; the window still gets it.
    return QObject::eventFilter(watched, e);
}

} // namespace vkr

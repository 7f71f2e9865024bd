/*
 * Drives the scan from the main window: it turns the chosen connection into an open channel, hands
 * that to the scanner thread and shows what comes back. The constructor builds the widgets, lets
 * FormCreate fill the XML nodes, creates Commission and only then registers the window as
 * receiver. bScanClick both starts and stops, and the button, the menu actions and Commission's
 * sweep state all meet there. Progress and finds return through ScanProgress and ModuleFound to
 * the status bar and the list. FStarting and FClosedWhileStarting cover the stretch in which
 * opening a channel may let events run.
 */
#include "app/Main.h"

#include "app/uConnectionForm.h"
#include "app/uCsxFile.h"
#include "app/uMessageBox.h"
#include "app/uScanOptionsDialog.h"
#include "app/uWindowCommission.h"
#include "comm/uXmlUtils.h"
#include "comm/uci_ProviderFactory.h"
#include "platform/uExceptions.h"
#include "platform/uLog.h"
#include "platform/uSync.h"
#include "settings_ui/uSettingsDescription.h"
#include "settings_ui/uWxCI_All.h"
#include "tools/vkrscan/uScanReport.h"
#include "uVersion.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace vkr {

const QString TfMain::kCannotOpen = kCannotOpenText;

namespace {

// The window's own icon, rendered from data/vkrscaner.svg at build time (the installed icon's
// source too).
QIcon makeIcon() {
    // One file is added per size, so Qt can pick the closest picture; size 16, for example, loads
    // ":/icons/vkrscaner-16.png".
    QIcon icon;
    for (int size : {16, 32, 48, 64, 256})
        icon.addFile(QStringLiteral(":/icons/vkrscaner-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

TfMain::TfMain(const QStringList& args, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("fMain"));
    setWindowTitle(QStringLiteral("VKR Scaner"));
    setWindowIcon(makeIcon());
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(8);
    setFont(f);
    resize(550, 431);
    // The equal minimum and maximum fix the width at 550; the user can change only the height.
    setMinimumWidth(550);
    setMaximumWidth(550);
    setMinimumHeight(230);

    auto* central = new QWidget(this);
    auto* lay = new QVBoxLayout(central);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    pTop = new QWidget(central);
    pTop->setObjectName(QStringLiteral("pTop"));
    pTop->setFixedHeight(121);
    QFont bold = font();
    bold.setBold(true);
    cbCheckQ97 = new QCheckBox(QStringLiteral("protocol TORNEX (q97)"), pTop);
    cbCheckQ97->setObjectName(QStringLiteral("cbCheckQ97"));
    cbCheckQ97->setFont(bold);
    cbCheckQ97->setChecked(true);
    cbCheckQ97->move(376, 8);
    cbCheckQ97->setMinimumSize(137, 17);
    cbCheckQ97->adjustSize();
    cbCheckVKR = new QCheckBox(QStringLiteral("protocol VKR"), pTop);
    cbCheckVKR->setObjectName(QStringLiteral("cbCheckVKR"));
    cbCheckVKR->setFont(bold);
    cbCheckVKR->setChecked(true);
    cbCheckVKR->move(376, 32);
    cbCheckVKR->setMinimumSize(97, 17);
    cbCheckVKR->adjustSize();
    bScan = new QPushButton(QStringLiteral("Start"), pTop);
    bScan->setObjectName(QStringLiteral("bScan"));
    bScan->setGeometry(376, 59, 145, 51);
    connect(bScan, &QPushButton::clicked, this,
            [this] { RunShowingFailures(this, [this] { bScanClick(); }); });
    lay->addWidget(pTop);

    ScrollBox1 = new QScrollArea(central);
    ScrollBox1->setFixedHeight(87);
    ScrollBox1->hide();
    lay->addWidget(ScrollBox1);

    Items = new TFoundModuleList(this);
    vst = new QTreeView(central);
    vst->setObjectName(QStringLiteral("vst"));
    vst->setModel(Items);
    vst->setRootIsDecorated(false);
    vst->setItemsExpandable(false);
    vst->setUniformRowHeights(true);
    vst->setAllColumnsShowFocus(true);
    vst->setSelectionBehavior(QAbstractItemView::SelectRows);
    vst->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* h = vst->header();
    // Because sections can be moved, the visual order may differ from the model's column order;
    // SelectedRowsText maps between the two.
    h->setSectionsMovable(true);
    h->setStretchLastSection(false);
    for (int c = 0; c < kFoundListColumnCount; ++c) {
        h->setSectionResizeMode(c, QHeaderView::Interactive);
        h->resizeSection(c, kFoundListColumnWidths[c]);
    }
    // "device" takes what the other columns leave whenever the list or one of them changes
    // size, and the user may still drag it (a stretching section could not be dragged).
    connect(h, &QHeaderView::sectionResized, this, [this](int column) {
        // Changes of the device column itself are ignored: FitDeviceColumn resizes that column, so
        // reacting to it would call back into itself and would also undo the user's own drag.
        if (column != kDeviceColumn) FitDeviceColumn();
    });
    // The stretch factor of 1 gives the list the height that the fixed-height widgets above it
    // leave.
    lay->addWidget(vst, 1);
    setCentralWidget(central);

    StatusBar1 = new QStatusBar(this);
    StatusText = new QLabel(StatusBar1);
    StatusBar1->addWidget(StatusText, 1);
    ScanProgressBar = new QProgressBar(StatusBar1);
    ScanProgressBar->setMaximumWidth(140);
    ScanProgressBar->setMaximumHeight(14);
    ScanProgressBar->setTextVisible(false);
    ScanProgressBar->hide();
    ScanTimeText = new QLabel(StatusBar1);
    ScanTimeText->setObjectName(QStringLiteral("ScanTimeText"));
    ScanTimeText->hide();
    StatusBar1->addPermanentWidget(ScanTimeText);
    StatusBar1->addPermanentWidget(ScanProgressBar);
    setStatusBar(StatusBar1);

    buildPopupMenu();
    buildMenuBar();
    connect(vst, &QWidget::customContextMenuRequested, this, &TfMain::PopupMenu1Popup);
    // Two filters are needed because key presses arrive at the view and its resize events are
    // watched at the viewport; eventFilter tells them apart by the watched object.
    vst->installEventFilter(this);
    vst->viewport()->installEventFilter(this);

    // FormCreate must follow the widgets: it writes restored settings into both check boxes and
    // places the connection chooser in pTop.
    FormCreate(args);
    Commission = new TWindowCommission(*this);
    // The receiver is set last because WMScanProgress and WMModuleFound use Commission, the list
    // and the status widgets without testing them for null.
    if (ScanerThread) ScanerThread->SetReceiver(this, this);
}

// Withdraws the window as receiver, so the scanner thread is not left holding a pointer to a
// destroyed object.
TfMain::~TfMain() {
    if (ScanerThread) ScanerThread->SetReceiver(nullptr, nullptr);
}

// Settles the connection string before the chooser sees it. The description is loaded first, since
// both nodes come from XMLDoc1; then a .CSX file named on the command line, or else the remembered
// connection, supplies the string. A file that gives none causes a warning, and the window still
// opens.
void TfMain::FormCreate(const QStringList& args) {
    LoadSettingsDescription(XMLDoc1);
    FCsNode = CsElement(XMLDoc1);
    FConnectionNode = ConnectionElement(XMLDoc1);
    FCsxFileName = FindCsxParameter(args);
    if (!FCsxFileName.isEmpty()) {
        TBytes cs;
        QString message;
        if (ReadCsxConnection(FCsxFileName, cs, message))
            FCsNode.setAttribute(QStringLiteral("connectionstring"), BytesToText(cs));
        else
            ShowWarning(message, this);
    }
    // Naming a .CSX file keeps the remembered connection out even if that file could not be read;
    // the check boxes and scan options are restored either way.
    RestoreRemembered(FCsxFileName.isEmpty());
    FCfgFrame = new TfrWxCfgAll(pTop, FCsNode, FConnectionNode);
    FCfgFrame->move(4, FCfgFrame->y());
    FCfgFrame->move(FCfgFrame->x(), 4);
    FCfgFrame->setFixedHeight(110);
    FCfgFrame->setParent(pTop);
    FCfgFrame->show();
}

void TfMain::buildPopupMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->addAction(QStringLiteral("Otevřít"))->setObjectName(QStringLiteral("miOpen"));
    PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N2"));
    PopupMenu1->addAction(QStringLiteral("Změnit adresu"))->setObjectName(QStringLiteral("Zmnitadresu1"));
    PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N1"));
    QAction* miVKR = PopupMenu1->addAction(QStringLiteral("Přepnout do protokolu VKR1"));
    miVKR->setObjectName(QStringLiteral("miVKR"));
    connect(miVKR, &QAction::triggered, this, &TfMain::miVKRClick);
    QAction* miTornex = PopupMenu1->addAction(QStringLiteral("Přepnout do protokolu TORNEX"));
    miTornex->setObjectName(QStringLiteral("miTornex"));
    connect(miTornex, &QAction::triggered, this, &TfMain::miTornexClick);
}

void TfMain::buildMenuBar() {
    QMenuBar* bar = menuBar();
    mFile = bar->addMenu(QStringLiteral("&File"));
    actOpenConnection = mFile->addAction(QStringLiteral("&Open connection…"));
    actOpenConnection->setObjectName(QStringLiteral("actOpenConnection"));
    actOpenConnection->setShortcut(QKeySequence::Open);
    actSaveConnectionAs = mFile->addAction(QStringLiteral("Save connection &as…"));
    actSaveConnectionAs->setObjectName(QStringLiteral("actSaveConnectionAs"));
    actSaveList = mFile->addAction(QStringLiteral("&Save list…"));
    actSaveList->setObjectName(QStringLiteral("actSaveList"));
    actSaveList->setShortcut(QKeySequence::Save);
    for (QAction* a : {actOpenConnection, actSaveConnectionAs, actSaveList})
        a->setEnabled(false); // until their handlers are connected
    mFile->addSeparator();
    actQuit = mFile->addAction(QStringLiteral("&Quit"));
    actQuit->setObjectName(QStringLiteral("actQuit"));
    actQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Quit goes through close, so closeEvent runs and a scan under way is told to stop.
    connect(actQuit, &QAction::triggered, this, &QWidget::close);

    mScan = bar->addMenu(QStringLiteral("&Scan"));
    actStart = mScan->addAction(QStringLiteral("&Start"));
    actStart->setObjectName(QStringLiteral("actStart"));
    actStart->setShortcut(QKeySequence(Qt::Key_F5));
    // bScanClick toggles, so without this test F5 would stop a running scan. The pause between two
    // passes of a sweep counts as running.
    connect(actStart, &QAction::triggered, this, [this] {
        if (ScanerThread && !ScanerThread->IsRunning() && !Commission->Sweeping())
            RunShowingFailures(this, [this] { bScanClick(); });
    });
    actStop = mScan->addAction(QStringLiteral("S&top"));
    actStop->setObjectName(QStringLiteral("actStop"));
    actStop->setShortcut(QKeySequence(Qt::Key_Escape));
    // The counterpart of the Start test: with no scan or sweep under way, Esc would otherwise
    // start one through the same toggle.
    connect(actStop, &QAction::triggered, this, [this] {
        // A sweep between two passes runs too.
        if (ScanerThread && (ScanerThread->IsRunning() || Commission->Sweeping()))
            RunShowingFailures(this, [this] { bScanClick(); });
    });
    mScan->addSeparator();
    actOptions = mScan->addAction(QStringLiteral("&Options…"));
    actOptions->setObjectName(QStringLiteral("actOptions"));
    connect(actOptions, &QAction::triggered, this, &TfMain::ShowScanOptions);

    mHelp = bar->addMenu(QStringLiteral("&Help"));
    actShortcuts = mHelp->addAction(QStringLiteral("&Keyboard shortcuts"));
    actShortcuts->setObjectName(QStringLiteral("actShortcuts"));
    connect(actShortcuts, &QAction::triggered, this, &TfMain::ShowShortcuts);
    actAbout = mHelp->addAction(QStringLiteral("&About"));
    actAbout->setObjectName(QStringLiteral("actAbout"));
    connect(actAbout, &QAction::triggered, this, &TfMain::ShowAbout);
}

// FScanOptions is replaced only when the dialog was accepted and reports no fault. A change made
// during a scan does not disturb its progress figures, which use the copy in progressSweeps_.
void TfMain::ShowScanOptions() {
    TfScanOptions dialog(FScanOptions, this);
    if (dialog.exec() == QDialog::Accepted && dialog.Fault().isEmpty()) FScanOptions = dialog.Options();
}

// qVersion gives the version of the Qt library loaded at run time, which may differ from the one
// the program was built with.
QString TfMain::AboutText() {
    return QStringLiteral("VKR Scaner %1\nSearches a measurement bus for TORNEX and VKR modules.\nQt %2")
        .arg(QStringLiteral(VKR_VERSION), QString::fromLatin1(qVersion()));
}

// Each line is a key, a tab and an action. The list is written by hand, so a shortcut changed in
// buildMenuBar or eventFilter must be changed here too.
QString TfMain::ShortcutsText() {
    return QStringLiteral("F5\tStart the scan\n"
                          "Esc\tStop the scan\n"
                          "Ctrl+O\tOpen connection\n"
                          "Ctrl+S\tSave list\n"
                          "Ctrl+C\tCopy the selected rows\n"
                          "Ctrl+A\tSelect all rows\n"
                          "Ctrl+Q\tQuit");
}

void TfMain::ShowAbout() {
    ShowInformation(AboutText(), this);
}

void TfMain::ShowShortcuts() {
    ShowInformation(ShortcutsText(), this);
}

// When nothing can be loaded, the constructor's defaults stand, with both protocols checked. An
// empty remembered connection does not overwrite the one in the node.
void TfMain::RestoreRemembered(bool withConnection) {
    TRememberedSettings r;
    if (!LoadRememberedSettings(r)) return;
    if (withConnection && !r.connection.isEmpty())
        FCsNode.setAttribute(QStringLiteral("connectionstring"), r.connection);
    cbCheckQ97->setChecked(r.scanTornex);
    cbCheckVKR->setChecked(r.scanVkr);
    FScanOptions = r.options;
}

// Called only after the scanner has been started, so a connection that failed to open does not
// replace the remembered one.
void TfMain::Remember() const {
    TRememberedSettings r;
    r.connection = ReadAttribute(FCsNode, QStringLiteral("connectionstring"), QString()).toString();
    r.scanTornex = cbCheckQ97->isChecked();
    r.scanVkr = cbCheckVKR->isChecked();
    r.options = FScanOptions;
    SaveRememberedSettings(r);
}

void TfMain::PopupMenu1Popup(const QPoint& pos) {
    // A right click selects the row under the pointer before the menu opens.
    const QModelIndex idx = vst->indexAt(pos);
    // Over an empty part of the list the index is invalid and the selection stays; on a row, a
    // multiple selection shrinks to that one row.
    if (idx.isValid())
        vst->selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ShowMessage(QStringLiteral("Dodelat"), this);
    PopupMenu1->popup(vst->viewport()->mapToGlobal(pos));
}

void TfMain::miVKRClick() {
    ShowMessage(QStringLiteral("dodelat"), this);
}
void TfMain::miTornexClick() {
    ShowMessage(QStringLiteral("Dodelat"), this);
}

// Starts a scan, or stops the one that runs. The early exits are ordered: a start in progress
// drops the click, then Commission may claim it, then a running scan is stopped, and only what is
// left begins a new start.
void TfMain::bScanClick() {
    TVkrScaner* scaner = ScanerThread;
    if (!scaner) return;
    if (FStarting) return;
    // Must come before the IsRunning test: between two passes the scanner is idle, and the click
    // would otherwise fall through and start another scan.
    if (Commission->TakeClick()) return; // a Stop between two passes of a sweep
    if (scaner->IsRunning()) {
        // The button keeps its "Stop" text here; it changes when WMScanProgress receives the
        // scanner's final message.
        scaner->Stop();
        return;
    }
    // The window may go while Open lets events run; nothing of it is touched after that.
    const QPointer<TfMain> alive(this);
    FStarting = true;
    FClosedWhileStarting = false;
    // Clears FStarting on every way out of the function. The guarded pointer makes this do nothing
    // if the window was destroyed meanwhile.
    struct TEndStart {
        QPointer<TfMain> w;
        ~TEndStart() {
            if (w) w->FStarting = false;
        }
    } endStart{alive};

    // Store has to precede the read below, which takes the connection string back out of FCsNode.
    FCfgFrame->Store();
    const TBytes cs =
        TextToBytes(ReadAttribute(FCsNode, QStringLiteral("connectionstring"), QString()).toString());
    // A control character in a value (a .CSX file's NUL, say) would reach the channel cut.
    if (const QString fault = ConnectionStringFault(cs); !fault.isEmpty()) {
        ShowWarning(fault, this);
        return;
    }
    if (!CreateChannel(cs, FChannel)) return;
    // Held here for as long as this start uses it, whatever becomes of FChannel.
    const ICommunicationInterfacePtr channel = FChannel;
    // Clears the list (not between a sweep's passes) and sets a sweep's rate.
    if (!Commission->PrepareScan(channel)) return;
    const bool opened = channel->Open();
    // A close that waited while Open ran is honoured before any box (a modal box would
    // swallow it): the start is abandoned, the window goes.
    if (alive) TakePendingInput();
    if (!alive || FClosedWhileStarting) {
        // Uses the local channel and no member, since the window may be gone. This path is taken
        // whether or not Open succeeded.
        channel->Close(true);
        return;
    }
    if (!opened) {
        const QString reason = channel->LastOpenError();
        // Without a reason the box shows kCannotOpen alone; with one, the reason follows on a
        // second line.
        ShowWarning(reason.isEmpty() ? kCannotOpen : kCannotOpen + QLatin1Char('\n') + reason, this);
        return;
    }
    Sleep(100);
    // Clicks that waited while Open held the thread are taken now, and dropped.
    if (alive) TakePendingInput();
    // Events ran again in TakePendingInput, so the window may have been closed or destroyed since
    // the first test.
    if (!alive || FClosedWhileStarting) {
        channel->Close(true);
        return;
    }
    scaner->SetScanVkr(cbCheckVKR->isChecked());
    scaner->SetScanTornex(cbCheckQ97->isChecked());
    // Works on a copy, so the two settings forced below hold for this start only and Remember
    // saves the options as the user chose them.
    TScanOptions options = FScanOptions;
    options.reportCheck = true; // finds carry their reply check, which the saved list reports
    options.quickLook = Commission->QuickLook();
    scaner->SetOptions(options);
    // Freezes what this scan covers. The protocols are read back from the scanner, so toggling a
    // check box or changing the options later does not shift the progress calculation.
    progressSweeps_ = TScanSweeps();
    progressSweeps_.tornex = scaner->ScanTornex();
    progressSweeps_.vkr = scaner->ScanVkr();
    progressSweeps_.firstTornex = FScanOptions.firstTornex;
    progressSweeps_.lastTornex = FScanOptions.lastTornex;
    progressSweeps_.vkrChars = FScanOptions.vkrChars;
    const int progressTotal = ScanProgressTotal(progressSweeps_);
    scaner->Start(channel);
    Commission->ScanStarted(options, scaner->ScanTornex(), channel->GetCharTime());
    scanClock_.start();
    Remember();
    bScan->setText(QStringLiteral("Stop"));
    // Qt shows a range of 0 to 0 as an endless busy bar, so the maximum is at least 1. With a
    // total of 0 the range is 0 to 1 and the bar stays hidden.
    ScanProgressBar->setRange(0, qMax(progressTotal, 1));
    ScanProgressBar->setValue(0);
    ScanProgressBar->setVisible(progressTotal > 0);
}

// Handlers run in here may close or destroy the window, so the caller must test for both after
// each call. A click on Start delivered now reaches bScanClick, finds FStarting set and is
// dropped.
void TfMain::TakePendingInput() {
    // Open's waits let no input through: the display's connection keeps what came meanwhile
    // and hands it over only when the event loop is woken, a pass or more later. Wake it,
    // then run the loop until it is idle.
    constexpr int kPendingInputMs = 250;
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) d->wakeUp();
    // Returns once no events are pending, or after about 250 ms if they keep coming.
    QCoreApplication::processEvents(QEventLoop::AllEvents, kPendingInputMs);
}

void TfMain::ScanProgress(intptr_t, intptr_t lparam) {
    WMScanProgress(static_cast<int32_t>(lparam));
}
// wparam carries the module type and the reply check, lparam the address; WMModuleFound unpacks
// them.
void TfMain::ModuleFound(intptr_t wparam, intptr_t lparam) {
    WMModuleFound(static_cast<int32_t>(wparam), static_cast<int32_t>(lparam));
}

// Zero or a negative value hides the bar. A positive one is converted to a step and held within
// the range: with a maximum of 100, step 130 shows as 100.
void TfMain::updateProgressBar(int32_t l) {
    if (l <= 0) {
        ScanProgressBar->hide();
        return;
    }
    ScanProgressBar->setValue(qBound(0, ScanProgressStep(l, progressSweeps_), ScanProgressBar->maximum()));
}

// Hides the time at zero or below, as the bar does. A positive value that gives no step yet leaves
// the label as it is.
void TfMain::updateScanTime(int32_t l) {
    if (l <= 0) {
        ScanTimeText->hide();
        return;
    }
    const int step = ScanProgressStep(l, progressSweeps_);
    if (step <= 0) return;
    const int total = ScanProgressTotal(progressSweeps_);
    ScanTimeText->setText(cli::ProgressLine(QString(), step, total, scanClock_.elapsed()).trimmed());
    ScanTimeText->show();
}

// Sets the status text, bar and time first, then offers the value to Commission. If Commission
// takes it, a sweep goes on, so the button keeps "Stop" and no result box opens. Otherwise one of
// the three end values resets the button, and its text replaces the status set above.
void TfMain::WMScanProgress(int32_t l) {
    if (const QString status = ScanStatusText(l); !status.isEmpty()) StatusText->setText(status);
    updateProgressBar(l);
    updateScanTime(l);
    if (Commission->Progress(l)) {
        // A sweep's pass ended; the next one follows.
    } else if (l == kScanStopped) {
        bScan->setText(QStringLiteral("Start"));
        StatusText->setText(kScanAbortedText);
    } else if (l == kScanComplete) {
        bScan->setText(QStringLiteral("Start"));
        StatusText->setText(kScanFinishedText);
        ShowSummary();
    } else if (l == kScanInterrupted) {
        // Ended by the line, not finished: say what happened and where, keep the finds.
        bScan->setText(QStringLiteral("Start"));
        // With no scanner thread a default interruption is used, so the texts below can still be
        // built.
        const TScanInterruption i = ScanerThread ? ScanerThread->Interruption() : TScanInterruption{};
        StatusText->setText(ScanInterruptionText(i));
        ShowInterruption(i);
    }
    StatusBar1->repaint();
    // Handlers may run here, even another call of this method, so it has to stay the last step,
    // with no member touched after it.
    QCoreApplication::processEvents();
}

void TfMain::WMModuleFound(int32_t wparam, int32_t lparam) {
    try {
        const int address = FoundAddress(lparam);
        // The address is narrowed to eight bits below; without this test 256 would become 0 and
        // list a module at the wrong address.
        if (address < 0 || address > 255) return;
        if (Commission->TakeQuickFind()) return; // the sweep's look at a rate lists nothing
        Items->Add(ScanFoundType(wparam), static_cast<uint8_t>(address), FChannel, ScanFoundCheck(wparam));
    } catch (...) {
        // A failed entry is not reported.
        LogCaught(lcUi(), "adding a found module to the list");
    }
}

void TfMain::ShowSummary() {
    ShowInformation(ScanSummaryText(Items->Count()), this);
}

void TfMain::ShowInterruption(const TScanInterruption& i) {
    ShowWarning(ScanInterruptionMessage(i, Items->Count()), this);
}

// Covers both phases of a scan: during a start the scanner does not run yet, so a flag tells
// bScanClick to give up; a running scan is told to stop directly.
void TfMain::FormClose() {
    if (FStarting) FClosedWhileStarting = true;
    TVkrScaner* scaner = ScanerThread;
    if (scaner && scaner->IsRunning()) scaner->Stop();
}

void TfMain::closeEvent(QCloseEvent* e) {
    FormClose();
    e->accept();
}

// Builds the header line and then one line per row, each ended by a newline. An empty selection
// would give the header line alone, which copySelection prevents by returning early.
QString TfMain::SelectedRowsText() const {
    QList<int> rows;
    for (const QModelIndex& i : vst->selectionModel()->selectedRows())
        rows << i.row();
    // The selection model gives no promise of list order, so the rows are sorted to come out from
    // top to bottom.
    std::sort(rows.begin(), rows.end());
    QHeaderView* h = vst->header();
    QList<int> cols; // in the order the user sees them
    // Translates visual positions to model columns: if the user dragged column 2 to the front,
    // visual position 0 gives 2 and that column is copied first.
    for (int v = 0; v < h->count(); ++v)
        cols << h->logicalIndex(v);
    QStringList lines;
    QStringList head;
    for (int c : cols)
        head << Items->headerData(c, Qt::Horizontal).toString();
    lines << head.join(QLatin1Char('\t'));
    for (int r : rows) {
        QStringList cells;
        for (int c : cols)
            cells << Items->data(Items->index(r, c)).toString();
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// With nothing selected the clipboard keeps its present content.
void TfMain::copySelection() {
    if (vst->selectionModel()->selectedRows().isEmpty()) return;
    QApplication::clipboard()->setText(SelectedRowsText());
}

// Subtracts the visible other columns from the viewport's width. With a viewport of 530 and others
// of 400, the column gets 130; with others of 520 the remaining 10 is raised to the header's
// minimum section size.
void TfMain::FitDeviceColumn() {
    QHeaderView* h = vst->header();
    if (h->count() <= kDeviceColumn) return;
    int others = 0;
    for (int c = 0; c < h->count(); ++c)
        if (c != kDeviceColumn && !h->isSectionHidden(c)) others += h->sectionSize(c);
    const int room = vst->viewport()->width() - others;
    h->resizeSection(kDeviceColumn, qMax(room, h->minimumSectionSize()));
}

// Returning true for the two key sequences keeps the view's own handling from running as well. A
// viewport resize is only observed and still goes on to the base class.
bool TfMain::eventFilter(QObject* watched, QEvent* e) {
    if (watched == vst->viewport() && e->type() == QEvent::Resize) FitDeviceColumn();
    // The list's own Copy takes only the current cell; the user wants whole rows.
    if (watched == vst && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->matches(QKeySequence::Copy)) {
            copySelection();
            return true;
        }
        if (k->matches(QKeySequence::SelectAll)) {
            vst->selectAll();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

} // namespace vkr

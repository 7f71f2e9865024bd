#pragma once
// The main window: connection settings, protocol check boxes and the scan button
// at the top, the list of found modules, and the status bar that follows the scan.
// It receives the scanner thread's progress and find messages.

#include "app/uFoundModuleList.h"
#include "app/uVkrScanerThread.h"
#include "app/uWindowSettings.h"
#include "comm/uci_ICommunicationInterface.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>

class QCheckBox;
class QLabel;
class QMenu;
class QAction;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTreeView;
class QWidget;

namespace vkr {

class TfrWxCfg;
class TWindowCommission;

class TfMain : public QMainWindow, public IScanReceiver {
    Q_OBJECT
public:
    // args: the command line (argument 0 is the program), searched for a ".CSX" file.
    explicit TfMain(const QStringList& args, QWidget* parent = nullptr);
    ~TfMain() override;

    // Scanner messages (window thread).
    void ScanProgress(intptr_t wparam, intptr_t lparam) override;
    void ModuleFound(intptr_t wparam, intptr_t lparam) override;

    void bScanClick();
    void WMScanProgress(int32_t lparam);
    void WMModuleFound(int32_t wparam, int32_t lparam);
    void ShowSummary();
    // The message box of a scan the line ended: what happened, where, and the finds before it.
    void ShowInterruption(const TScanInterruption& interruption);
    // Rows of the selection as tab-separated text with the column headers first.
    QString SelectedRowsText() const;
    // Scan > Options…: the options dialog; what it confirms is what the next Start applies.
    void ShowScanOptions();
    void ShowAbout();
    void ShowShortcuts();
    // The texts of the two Help boxes.
    static QString AboutText();
    static QString ShortcutsText();

    QWidget* pTop = nullptr;
    QCheckBox* cbCheckQ97 = nullptr;
    QCheckBox* cbCheckVKR = nullptr;
    QPushButton* bScan = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    QTreeView* vst = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusText = nullptr;
    QProgressBar* ScanProgressBar = nullptr;
    QMenu* PopupMenu1 = nullptr;
    TFoundModuleList* Items = nullptr;
    // Save list, connection files, baud-rate sweep, plan check.
    TWindowCommission* Commission = nullptr;
    QLabel* ScanTimeText = nullptr; // percent done, elapsed and remaining time while scanning

    // The menu bar. The three file actions are enabled by whoever connects them.
    QMenu* mFile = nullptr;
    QMenu* mScan = nullptr;
    QMenu* mHelp = nullptr;
    QAction* actOpenConnection = nullptr;
    QAction* actSaveConnectionAs = nullptr;
    QAction* actSaveList = nullptr;
    QAction* actQuit = nullptr;
    QAction* actStart = nullptr; // F5: starts when no scan runs
    QAction* actStop = nullptr;  // Esc: stops the scan that runs
    QAction* actOptions = nullptr;
    QAction* actAbout = nullptr;
    QAction* actShortcuts = nullptr;

    // What the next scan applies (Scan > Options…), remembered with the connection.
    TScanOptions FScanOptions;

    QDomDocument XMLDoc1;
    QDomElement FCsNode;
    QDomElement FConnectionNode;
    QString FCsxFileName;
    TfrWxCfg* FCfgFrame = nullptr; // the connection chooser (TfrWxCfgAll)
    ICommunicationInterfacePtr FChannel;

    static const QString kCannotOpen; // kCannotOpenText

    // From "Start" until the scanner runs (or the start is given up).
    bool Starting() const { return FStarting; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormCreate(const QStringList& args);
    void FormClose();
    void buildPopupMenu();
    void buildMenuBar();
    // The remembered connection string, check boxes and options (a .CSX parameter's
    // connection wins); saved again at each scan's start.
    void RestoreRemembered(bool withConnection);
    void Remember() const;
    void updateScanTime(int32_t lparam);
    void PopupMenu1Popup(const QPoint& pos);
    void miVKRClick();
    void miTornexClick();
    void copySelection();
    // Delivers the input that came while a start waited (clicks, a close), while the start
    // can still drop or honour it.
    void TakePendingInput();
    void updateProgressBar(int32_t lparam);
    // Gives column 1 ("device") the width the other columns leave in the list.
    void FitDeviceColumn();
    static constexpr int kDeviceColumn = 1;
    TScanSweeps progressSweeps_; // the probes of the scan the progress bar follows
    QElapsedTimer scanClock_;    // since the scan's start, for the remaining time
    // True from "Start" until the scanner runs: a click meanwhile is dropped (Open may
    // let events run, and a click handled then would replace the channel under it).
    bool FStarting = false;
    // Set when the window is closed while a start is under way: that start goes no further.
    bool FClosedWhileStarting = false;
};

} // namespace vkr

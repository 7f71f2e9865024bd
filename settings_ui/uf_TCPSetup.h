#pragma once
// The TCP settings dialog: edits the remote host and port of a TCP client channel.
// It knows nothing of channels: Execute takes a caption, a host and a port and gives
// back the edited values when the user accepted them.

#include <QDialog>
#include <QString>
#include <cstdint>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace vkr {

// Captions set on the controls each time the dialog is created (may be changed, e.g. translated).
extern QString rsTcpRemote;        // "Remote"
extern QString rsTcpLocal;         // "Local"
extern QString rsTcpHostIP;        // "Host IP"
extern QString rsTcpPort;          // "Port"
extern QString rsTcpLocalPort;     // "Local port"
extern QString rsTcpAutoLocalPort; // "Automatic local port"
extern QString rsTcpOK;            // "OK"
extern QString rsTcpCancel;        // "Cancel"
extern QString rsTcpApply;         // "Apply"

class TfTCPIPDialog : public QDialog {
    Q_OBJECT
public:
    explicit TfTCPIPDialog(QWidget* parent = nullptr);

    // Shows the dialog modally. True when the user pressed "OK", or "Apply" at least once;
    // host and port are then the values taken at the last "OK" or "Apply", else unchanged.
    static bool Execute(const QString& caption, QString& host, uint16_t& port);

    // Controls, named as on the form.
    QTabWidget* pcPage;
    QWidget* tsClient;
    QGroupBox* gbHost;
    QLineEdit* txtHost;
    QGroupBox* gbPort;
    QSpinBox* sePort;
    QWidget* tsServer;
    QGroupBox* gbLocPort;
    QSpinBox* seListenPort;
    QCheckBox* chLocalPort;
    QWidget* pBottom;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    QPushButton* cmdAply;

    bool Accepted() const { return FAccepted; }
    QString TakenHost() const { return FHost; }
    uint16_t TakenPort() const { return FPort; }
    uint16_t TakenLocalPort() const { return FLocalPort; }

private:
    void FormCreate();
    void SetCaptions();
    void TakeValues();
    void txtHostChange();
    void sePortChange();
    void seListenPortChange();
    void cmdOKClick();
    void cmdAplyClick();
    void cmdCancelClick();
    void chLocalPortClick();

    bool FAccepted = false;
    QString FHost;
    uint16_t FPort = 0;
    uint16_t FLocalPort = 0;
};

} // namespace vkr

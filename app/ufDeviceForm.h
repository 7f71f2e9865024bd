#pragma once
// Device properties window. Built at start-up and never shown: it has no handlers
// and takes part in nothing yet.

#include <QDialog>

class QTabWidget;
class QLineEdit;
class QRadioButton;
class QPlainTextEdit;
class QPushButton;

namespace vkr {

class TfDeviceForm : public QDialog {
    Q_OBJECT
public:
    explicit TfDeviceForm(QWidget* parent = nullptr);
    QTabWidget* pcPages = nullptr;
    QLineEdit* eAdrAscii = nullptr;
    QLineEdit* eAdrDec = nullptr;
    QLineEdit* eAdrHex = nullptr;
    QRadioButton* rbVKR = nullptr;
    QRadioButton* rbTornex = nullptr;
    QPlainTextEdit* mInfo = nullptr;
    QPushButton* bOk = nullptr;
    QPushButton* bCancel = nullptr;
};

} // namespace vkr

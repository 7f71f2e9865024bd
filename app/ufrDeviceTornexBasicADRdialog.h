#pragma once
// Re-addressing dialog for a device. Built at start-up and never shown: it has no
// handlers and takes part in nothing yet.

#include <QDialog>

class QComboBox;
class QPushButton;

namespace vkr {

class TfSD_NewADRDialog : public QDialog {
    Q_OBJECT
public:
    explicit TfSD_NewADRDialog(QWidget* parent = nullptr);
    QComboBox* cbNewAddress = nullptr;
    QPushButton* bOk = nullptr;
    QPushButton* bStorno = nullptr;
};

} // namespace vkr

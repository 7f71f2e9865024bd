#pragma once
// The scan options dialog (Scan > Options…): the TORNEX address range and timeout, the
// retries at a silent address, the VKR wait and the VKR characters to probe, and "auto":
// deadlines fitted to the line (the timeout and wait hold until the line has shown more).

#include "app/uWindowSettings.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vkr {

class TfScanOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfScanOptions(const TScanOptions& options, QWidget* parent = nullptr);

    // The options as the controls set them (the given ones where no control stands).
    TScanOptions Options() const;
    // Empty when the controls hold a valid set; otherwise what is wrong.
    QString Fault() const;

    QSpinBox* seFirstTornex = nullptr;
    QSpinBox* seLastTornex = nullptr;
    QSpinBox* seTornexTimeout = nullptr;
    QSpinBox* seRetries = nullptr;
    QSpinBox* seVkrWait = nullptr;
    QCheckBox* cbAutoTiming = nullptr;
    QLineEdit* eVkrChars = nullptr;
    QLabel* lFault = nullptr;
    QPushButton* bOk = nullptr;
    QPushButton* bDefaults = nullptr;

private:
    void Show(const TScanOptions& options);
    void UpdateFault();
    TScanOptions base_;
};

} // namespace vkr

#pragma once
// The FTDI channel's settings dialog: shows the baud rate. Its buttons carry no
// result, so only the window's close box ends it, and that is never an accept.

#include <QDialog>

class QLabel;
class QPushButton;

namespace vkr {

class TfFTDIdialog : public QDialog {
    Q_OBJECT
public:
    explicit TfFTDIdialog(QWidget* owner = nullptr);
    void SetBaudRateText(const QString& text);
    QLabel* Label1() const { return label1_; }

private:
    QLabel* label1_;
    QPushButton* button1_;
    QPushButton* button2_;
    QPushButton* button3_;
};

} // namespace vkr

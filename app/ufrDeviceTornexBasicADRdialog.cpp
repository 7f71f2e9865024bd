/*
 * Builds a fixed-size dialog that offers single-character addresses in a non-editable drop-down
 * list, with every widget owned by the dialog.
 */
#include "app/ufrDeviceTornexBasicADRdialog.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace vkr {

TfSD_NewADRDialog::TfSD_NewADRDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fSD_NewADRDialog"));
    setWindowTitle(QStringLiteral("Přeadresace zařízení"));
    setFixedSize(241, 105);
    auto* l = new QLabel(QStringLiteral("Nová adresa:"), this);
    l->setGeometry(8, 12, 80, 17);
    cbNewAddress = new QComboBox(this);
    cbNewAddress->setEditable(false);
    cbNewAddress->setGeometry(96, 8, 137, 21);
    // Each character becomes one item, so its position here is its index: '1' is 0, '0' is 9, 'a'
    // is 10, 'A' is 36. The first, '1', starts selected.
    const QString entries = QStringLiteral("1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    for (QChar c : entries)
        cbNewAddress->addItem(QString(c));
    bOk = new QPushButton(QStringLiteral("Ok"), this);
    bOk->setGeometry(40, 64, 75, 25);
    bStorno = new QPushButton(QStringLiteral("Storno"), this);
    bStorno->setGeometry(128, 64, 75, 25);
}

} // namespace vkr

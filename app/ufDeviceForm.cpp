/*
 * Builds a tabbed device properties dialog wholly in its constructor, placing widgets at fixed
 * pixel positions instead of in layouts and leaving them to their Qt parents to delete.
 */
#include "app/ufDeviceForm.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

namespace vkr {

TfDeviceForm::TfDeviceForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fDeviceForm"));
    setWindowTitle(QStringLiteral("Vlastnosti zařízení"));
    resize(400, 300);
    pcPages = new QTabWidget(this);
    pcPages->setGeometry(4, 4, 392, 252);

    auto* tsDevice = new QWidget;
    auto* addr = new QGroupBox(QStringLiteral("Adresa"), tsDevice);
    addr->setGeometry(8, 8, 180, 96);
    const char* labels[] = {"ASCII:", "Dec:", "Hex:"};
    // Addresses of the member pointers, so that the loop can set them; the order must match
    // labels, or a caption would stand beside the wrong field.
    QLineEdit** edits[] = {&eAdrAscii, &eAdrDec, &eAdrHex};
    for (int i = 0; i < 3; ++i) {
        auto* l = new QLabel(QString::fromLatin1(labels[i]), addr);
        // Rows are 24 pixels apart: tops at 20, 44 and 68, so the last ends at 88, inside the
        // 96-pixel group box.
        l->setGeometry(8, 20 + i * 24, 48, 20);
        *edits[i] = new QLineEdit(addr);
        (*edits[i])->setGeometry(60, 20 + i * 24, 110, 20);
        (*edits[i])->setReadOnly(true);
    }
    auto* proto = new QGroupBox(QStringLiteral("Protokol"), tsDevice);
    proto->setGeometry(196, 8, 180, 96);
    // Sharing proto as parent makes the two radio buttons mutually exclusive; neither starts
    // checked.
    rbVKR = new QRadioButton(QStringLiteral("VKR"), proto);
    rbVKR->setGeometry(8, 24, 160, 20);
    rbTornex = new QRadioButton(QStringLiteral("TORNEX"), proto);
    rbTornex->setGeometry(8, 52, 160, 20);
    mInfo = new QPlainTextEdit(tsDevice);
    mInfo->setGeometry(8, 112, 368, 104);
    mInfo->setReadOnly(true);
    // tsDevice was created without a parent; addTab gives it to the tab widget, which then deletes
    // it.
    pcPages->addTab(tsDevice, QStringLiteral("Zařízení"));
    pcPages->addTab(new QWidget, QStringLiteral("Základní TORNEX"));

    bOk = new QPushButton(QStringLiteral("Ok"), this);
    bOk->setGeometry(232, 264, 75, 25);
    bCancel = new QPushButton(QStringLiteral("Storno"), this);
    bCancel->setGeometry(316, 264, 75, 25);
}

} // namespace vkr

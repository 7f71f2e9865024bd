// The FTDI channel's settings dialog: it shows the baud rate, its buttons do not
// end it, and closing it with the close box accepts nothing.
#include "serial/uci_FTDIdirect.h"
#include "settings_ui/uChannelDialogs.h"
#include "settings_ui/uf_FTDISetup.h"
#include "support/tModal.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace vkr;

namespace {
// Counts the channel's settings-changed calls. closeBoxAcceptsNothing binds On to an instance and
// expects the count to stay 0.
struct TSettingsSpy {
    int count = 0;
    void On(ICommunicationInterface*) { ++count; }
};
} // namespace

class TstFtdiDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { InstallChannelDialogs(); }
    void layout() {
        TfFTDIdialog d;
        QCOMPARE(d.windowTitle(), QString("fFTDIdialog"));
        QCOMPARE(d.size(), QSize(315, 258));
        QCOMPARE(d.font().pixelSize(), 11);
        auto* group = d.findChild<QGroupBox*>("GroupBox1");
        QVERIFY(group);
        QCOMPARE(group->title(), QString("GroupBox1"));
        QCOMPARE(group->geometry(), QRect(8, 8, 289, 169));
        QCOMPARE(d.Label1()->text(), QString("Baud rate:"));
        QCOMPARE(d.Label1()->pos(), QPoint(16, 32));
        const QList<QPushButton*> buttons = d.findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 3);
        QList<int> lefts;
        for (auto* b : buttons) {
            QVERIFY(b->text().isEmpty());
            QCOMPARE(b->size(), QSize(75, 25));
            lefts << b->x();
        }
        // findChildren promises no left-to-right order, so the positions are sorted before the
        // compare. Buttons 75 wide at 64, 144 and 224 stand 80 apart, which leaves gaps of 5.
        std::sort(lefts.begin(), lefts.end());
        QCOMPARE(lefts, (QList<int>{64, 144, 224}));
    }

    void buttonsDoNotEndIt() {
        TfFTDIdialog d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        for (auto* b : d.findChildren<QPushButton*>())
            QTest::mouseClick(b, Qt::LeftButton);
        QVERIFY(d.isVisible());
        // A dialog that has not been finished already has the result Rejected, so this catches a
        // click that accepted; isVisible above is what shows that no click closed it.
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    // Shown by the channel with the current baud rate; the close box gives false
    // and no settings-changed.
    void closeBoxAcceptsNothing() {
        IPtr<TFTDIDevice> dev = MakeIntf<TFTDIDevice>(TBytes("baudrate=9600"));
        TSettingsSpy spy;
        dev->AsChannel()->SettingsChangedHandlers()->Add(BindMethod<&TSettingsSpy::On>(&spy));
        QString shown;
        // The callback has to be in place before ShowSettingsDialog opens the dialog. It copies
        // the label while the dialog is still open; if it did not run, shown would stay empty and
        // the compare with 9600 would fail.
        vkrtest::WhenModalShown<TfFTDIdialog>([&](TfFTDIdialog* d) {
            shown = d->Label1()->text();
            d->close();
        });
        QVERIFY(!dev->ShowSettingsDialog());
        QCOMPARE(shown, QString("9600"));
        QCOMPARE(spy.count, 0);
    }
};

QTEST_MAIN(TstFtdiDialog)
#include "tst_ftdidialog.moc"

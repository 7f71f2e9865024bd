/*
 * Drives the TCP settings dialog through its widgets and checks what Execute returns and what it
 * leaves in the caller's host and port. Execute does not return until the dialog is closed, so
 * those tests first hand WhenModalShown a callback that works the dialog and ends by closing it,
 * and compare results afterwards. The other tests construct the dialog directly to look at its
 * captions, its layout and the local port it has taken.
 */
#include "settings_ui/uf_TCPSetup.h"
#include "support/tModal.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace vkr;

namespace {

// One step: "host=TEXT" types into the host edit (replacing it), "port=TEXT" puts TEXT into the
// port entry, "ok", "apply", "cancel", "close" (the window's close button).
void Step(TfTCPIPDialog* d, const QString& step) {
    if (step.startsWith("host=")) {
        // Key clicks insert at the cursor, so without clearing, the new text would be added to the
        // host already there.
        d->txtHost->clear();
        QTest::keyClicks(d->txtHost, step.mid(5));
    } else if (step.startsWith("port=")) {
        // Setting the inner line edit's text is not held back by a validator, so an empty entry or
        // "12a" can be put in as well.
        d->sePort->findChild<QLineEdit*>()->setText(step.mid(5));
    } else if (step == "ok") {
        QTest::mouseClick(d->cmdOK, Qt::LeftButton);
    } else if (step == "apply") {
        QTest::mouseClick(d->cmdAply, Qt::LeftButton);
    } else if (step == "cancel") {
        QTest::mouseClick(d->cmdCancel, Qt::LeftButton);
    } else if (step == "close") {
        d->close();
    }
}

} // namespace

class TstTcpSetup : public QObject {
    Q_OBJECT
private slots:
    void execute_data() {
        QTest::addColumn<QStringList>("steps");
        // True once anything has been taken, by OK or by an earlier Apply, even if the dialog is
        // then cancelled.
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("cancel leaves values")
            << QStringList{"host=other", "port=99", "cancel"} << false << "10.0.0.7" << 10001;
        QTest::newRow("close button acts as cancel")
            << QStringList{"host=other", "close"} << false << "10.0.0.7" << 10001;
        QTest::newRow("ok takes values")
            << QStringList{"host=conv.local", "port=4001", "ok"} << true << "conv.local" << 4001;
        QTest::newRow("ok unchanged") << QStringList{"ok"} << true << "10.0.0.7" << 10001;
        // Apply takes "first" with the port still 10001; "second" and 5 are typed later and
        // dropped by Cancel, yet the result stays true.
        QTest::newRow("apply then cancel keeps the applied values")
            << QStringList{"host=first", "apply", "host=second", "port=5", "cancel"} << true << "first"
            << 10001;
        QTest::newRow("apply then close keeps the applied values")
            << QStringList{"port=23", "apply", "port=24", "close"} << true << "10.0.0.7" << 23;
        QTest::newRow("last apply counts")
            << QStringList{"host=a", "apply", "host=b", "apply", "cancel"} << true << "b" << 10001;
        QTest::newRow("empty port entry is 0") << QStringList{"port=", "ok"} << true << "10.0.0.7" << 0;
        QTest::newRow("port entry that is no integer is 0")
            << QStringList{"port=12a", "ok"} << true << "10.0.0.7" << 0;
        // 65535 is the largest value the uint16_t passed to Execute can hold.
        QTest::newRow("highest port") << QStringList{"port=65535", "ok"} << true << "10.0.0.7" << 65535;
        QTest::newRow("blank host is taken as it stands")
            << QStringList{"host= ", "ok"} << true << " " << 10001;
    }
    void execute() {
        QFETCH(QStringList, steps);
        QFETCH(bool, result);
        QFETCH(QString, host);
        QFETCH(int, port);
        // Rows that leave a field alone, or cancel without applying, expect these starting values
        // back.
        QString h = "10.0.0.7";
        uint16_t p = 10001;
        // Has to be set up before Execute, which blocks. Each row's last step is ok, cancel or
        // close, since otherwise the dialog would stay open and Execute would not return.
        vkrtest::WhenModalShown<TfTCPIPDialog>([steps](TfTCPIPDialog* d) {
            for (const QString& s : steps)
                Step(d, s);
        });
        QCOMPARE(TfTCPIPDialog::Execute("Nastavení TCP", h, p), result);
        QCOMPARE(h, host);
        QCOMPARE(int(p), port);
    }

    void applyEnabledByEditsOnly() {
        QString h = "host";
        uint16_t p = 1;
        QList<bool> states;
        vkrtest::WhenModalShown<TfTCPIPDialog>([&](TfTCPIPDialog* d) {
            states << d->cmdAply->isEnabled(); // values set by Execute do not count as edits
            QTest::keyClicks(d->txtHost, "x");
            states << d->cmdAply->isEnabled();
            QTest::mouseClick(d->cmdAply, Qt::LeftButton);
            // Records two states: Apply is disabled again, and the dialog is still open after it.
            states << d->cmdAply->isEnabled() << d->isVisible();
            // Steps the port from 1 to 2, which the second Apply takes.
            QTest::keyClick(d->sePort, Qt::Key_Up);
            states << d->cmdAply->isEnabled();
            QTest::mouseClick(d->cmdAply, Qt::LeftButton);
            states << d->cmdAply->isEnabled();
            // Setting the value from code counts as an edit here, so Apply is enabled once more;
            // Cancel then drops it.
            d->seListenPort->setValue(7);
            states << d->cmdAply->isEnabled();
            QTest::mouseClick(d->cmdCancel, Qt::LeftButton);
        });
        // True although the dialog ends with Cancel, because the two applies before it took
        // "hostx" and 2.
        QVERIFY(TfTCPIPDialog::Execute("c", h, p));
        QCOMPARE(states, (QList<bool>{false, true, false, true, true, false, true}));
        QCOMPARE(h, QString("hostx"));
        QCOMPARE(int(p), 2);
    }

    void captionsAndPages() {
        QString h = "h";
        uint16_t p = 10001;
        QStringList seen;
        bool localTabVisible = true, chVisible = true;
        vkrtest::WhenModalShown<TfTCPIPDialog>([&](TfTCPIPDialog* d) {
            // Values are only collected here and compared after Execute returns: a failing
            // QCOMPARE inside the callback would leave just the lambda, skipping reject and
            // keeping the dialog open.
            seen << d->windowTitle() << d->pcPage->tabText(0) << d->pcPage->tabText(1) << d->gbHost->title()
                 << d->gbPort->title() << d->gbLocPort->title() << d->chLocalPort->text() << d->cmdOK->text()
                 << d->cmdCancel->text() << d->cmdAply->text();
            localTabVisible = d->pcPage->isTabVisible(1);
            chVisible = d->chLocalPort->isVisible();
            seen << QString::number(d->pcPage->currentIndex()) << d->txtHost->text() << d->sePort->text();
            d->reject();
        });
        QVERIFY(!TfTCPIPDialog::Execute("Nastavení TCP", h, p));
        QCOMPARE(seen, (QStringList{"Nastavení TCP", "Remote", "Local", "Host IP", "Port", "Local port",
                                    "Automatic local port", "OK", "Cancel", "Apply", "0", "h", "10001"}));
        QVERIFY(!localTabVisible);
        QVERIFY(!chVisible);
    }

    void captionsComeFromTheVariablesEachTime() {
        const QString saved = rsTcpApply;
        rsTcpApply = "Použít";
        TfTCPIPDialog d;
        QCOMPARE(d.cmdAply->text(), QString("Použít"));
        // Put back before the second dialog is built, so that its "Apply" shows the caption is
        // read anew for each dialog.
        rsTcpApply = saved;
        TfTCPIPDialog again;
        QCOMPARE(again.cmdAply->text(), QString("Apply"));
    }

    void automaticLocalPortDisablesItsEntry() {
        TfTCPIPDialog d;
        // Execute keeps this check box hidden, so the test builds the dialog itself, shows the box
        // and brings its page to the front before clicking.
        d.chLocalPort->setVisible(true);
        d.pcPage->setCurrentWidget(d.tsServer);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.seListenPort->setValue(1234);
        QTest::mouseClick(d.chLocalPort, Qt::LeftButton);
        QVERIFY(!d.seListenPort->isEnabled());
        QTest::mouseClick(d.cmdAply, Qt::LeftButton);
        // With the box ticked, Apply takes 0 as the local port, not the 1234 entered before.
        QCOMPARE(int(d.TakenLocalPort()), 0);
        QTest::mouseClick(d.chLocalPort, Qt::LeftButton);
        QVERIFY(d.seListenPort->isEnabled());
        d.seListenPort->setValue(1235);
        QTest::mouseClick(d.cmdAply, Qt::LeftButton);
        QCOMPARE(int(d.TakenLocalPort()), 1235);
    }

    void formIsAFixedDialog() {
        TfTCPIPDialog d;
        QCOMPARE(d.objectName(), QString("fTCPIPDialog"));
        QCOMPARE(d.size(), QSize(343, 206));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(d.minimumSize(), d.maximumSize());
        QCOMPARE(d.windowTitle(), QString("Configuration"));
        QCOMPARE(d.cmdOK->geometry(), QRect(101, 6, 75, 25));
        // The panel spans the full width of 343 and ends at the lower edge: 170 + 36 = 206.
        QCOMPARE(d.pBottom->geometry(), QRect(0, 170, 343, 36));
    }
};

// Widgets need a QApplication, which this macro creates; the guiless variant would not do.
QTEST_MAIN(TstTcpSetup)
#include "tst_tcpsetup.moc"

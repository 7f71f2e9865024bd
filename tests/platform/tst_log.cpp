// A swallowed exception leaves a trace in its category once debug output is switched on.
#include "platform/uExceptions.h"
#include "platform/uLog.h"

#include <QtTest>

using namespace vkr;

class TstLog : public QObject {
    Q_OBJECT
private slots:
    void caughtExceptionsAreLogged_data() {
        QTest::addColumn<bool>("withMessage");
        QTest::addColumn<QString>("expected");
        QTest::newRow("message") << true << "closing the channel: port gone";
        QTest::newRow("no message") << false << "closing the channel: an exception without a message";
    }
    void caughtExceptionsAreLogged() {
        QFETCH(bool, withMessage);
        QFETCH(QString, expected);
        // The category has to be enabled first, or the debug message is dropped and the
        // expectation below is never met.
        QLoggingCategory::setFilterRules(QStringLiteral("vkr.serial.debug=true"));
        // Registered before the throw because it applies to messages still to come; the test fails
        // if this exact text does not appear.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(expected));
        try {
            if (withMessage) throw EInvalidOperation("port gone");
            // An int carries no message, which leads to the fallback wording in the second row.
            throw 42;
        } catch (...) {
            LogCaught(lcSerial(), "closing the channel");
        }
    }

    void silentByDefault() {
        // Filter rules hold for the whole process, so the rule set by the previous test has to be
        // cleared.
        QLoggingCategory::setFilterRules(QString());
        try {
            throw EInvalidOperation("port gone");
        } catch (...) {
            LogCaught(lcScan(), "probe");
        }
        QVERIFY(!lcScan().isDebugEnabled());
    }
};

QTEST_GUILESS_MAIN(TstLog)
#include "tst_log.moc"

// The baud-rate sweep without a channel: the rate list, the order of passes and where the
// sweep stops, its progress line and its JSON.

#include "app/uChannelKinds.h"
#include "tools/vkrscan/uBaudSweep.h"

#include <QJsonDocument>
#include <QtTest>

using namespace vkr::cli;

using TRates = QList<uint32_t>;
// QTest::addColumn and QFETCH carry the list through a QVariant, so its type must be known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(TRates)

class TstBaudSweep : public QObject {
    Q_OBJECT
private slots:
    // The line-rate check asks the registered kinds.
    void initTestCase() { vkr::RegisterChannelKinds(); }
    // Undoes initTestCase once the last test has run; providers() depends on the registration in
    // between.
    void cleanupTestCase() { vkr::UnregisterChannelKinds(); }

    // An empty "error" marks a row that must parse; a row with an error text expects an empty rate
    // list as well.
    void rates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TRates>("rates");
        QTest::addColumn<QString>("error");
        // The order is part of the result: 9600 up to 115200, then 4800 down to 1200. A sweep can
        // stop at the first rate that answers, so reordering this list changes which rates are
        // tried at all.
        const TRates autoRates{9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200};
        QTest::newRow("auto") << "auto" << autoRates << "";
        QTest::newRow("AUTO") << "AUTO" << autoRates << "";
        // The blank after the comma is dropped, and the rates stay in the order given instead of
        // being sorted.
        QTest::newRow("list in its order") << "57600,9600, 1200" << TRates{57600, 9600, 1200} << "";
        QTest::newRow("one rate") << "250000" << TRates{250000} << "";
        QTest::newRow("highest") << "12000000" << TRates{12000000} << "";
        // The message quotes the single item that failed, not the whole option text, so each row
        // below passes just that item to arg().
        const QString bad =
            "--bauds: '%1' is not a baud rate (1-12000000; a list separated by commas, or auto)";
        QTest::newRow("zero") << "9600,0" << TRates{} << bad.arg("0");
        QTest::newRow("too high") << "12000001" << TRates{} << bad.arg("12000001");
        // An empty item between commas is an error and is not skipped; the quotes in the message
        // then hold nothing.
        QTest::newRow("empty item") << "9600,,19200" << TRates{} << bad.arg("");
        QTest::newRow("trailing comma") << "9600," << TRates{} << bad.arg("");
        QTest::newRow("empty") << "" << TRates{} << bad.arg("");
        QTest::newRow("negative") << "-9600" << TRates{} << bad.arg("-9600");
        QTest::newRow("signed") << "+9600" << TRates{} << bad.arg("+9600");
        QTest::newRow("not a number") << "9600bd" << TRates{} << bad.arg("9600bd");
        // "auto" counts as a keyword only when it is the whole text; as an item of a list it is
        // read as a number and fails.
        QTest::newRow("auto inside a list") << "auto,9600" << TRates{} << bad.arg("auto");
        // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, a valid rate, so the range
        // must be checked before the value is narrowed.
        QTest::newRow("above 32 bits") << "4294967297" << TRates{} << bad.arg("4294967297");
        QTest::newRow("twice") << "9600,19200,9600" << TRates{} << "--bauds: 9600 is given twice";
    }
    void rates() {
        QFETCH(QString, text);
        QFETCH(TRates, rates);
        QFETCH(QString, error);
        // Starts with a rate in it, so the error rows also prove that a failed parse empties the
        // list instead of leaving old rates behind.
        TRates got{1};
        QString why;
        QCOMPARE(ParseBaudRates(text, got, why), error.isEmpty());
        QCOMPARE(got, rates);
        QCOMPARE(why, error);
    }

    void providers_data() {
        QTest::addColumn<QByteArray>("provider");
        QTest::addColumn<bool>("lineRate");
        QTest::newRow("serial") << QByteArray("SERIAL_PORT") << true;
        // Provider names match without regard to case.
        QTest::newRow("ftdi, small letters") << QByteArray("ftd_usb") << true;
        QTest::newRow("rfc 2217") << QByteArray("RFC2217_CLIENT") << true;
        QTest::newRow("raw tcp") << QByteArray("TCP_CLIENT") << false;
        QTest::newRow("none") << QByteArray("") << false;
    }
    void providers() {
        QFETCH(QByteArray, provider);
        QFETCH(bool, lineRate);
        // The answer comes from the channel kinds registered in initTestCase, so this test cannot
        // run without that step.
        QCOMPARE(ProviderHasLineRate(provider), lineRate);
    }

    // Each pass: found, completed. "ran": the passes the sweep asked for ("q" a quick look),
    // then where it ended. Without all bauds a quick look at each rate comes first and the
    // first rate that answers one is scanned fully; with no answer anywhere, full passes
    // follow as without the looks.
    void sequence_data() {
        // Entry i of "found" and "completed" is the outcome handed to pass i, so both lists need
        // one entry for each pass in "ran".
        QTest::addColumn<bool>("allBauds");
        QTest::addColumn<QList<int>>("found");
        QTest::addColumn<QList<bool>>("completed");
        QTest::addColumn<QStringList>("ran");
        QTest::addColumn<QString>("first");
        // Traced for the first row: the looks at 9600 and 19200 find 0, the look at 38400 finds 1,
        // so 38400 is scanned fully and 57600 is never tried.
        QTest::addColumn<bool>("sweepCompleted");
        // rates 9600, 19200, 38400, 57600
        QTest::newRow("quick looks up to the first rate that answers, then one full pass")
            << false << QList<int>{0, 0, 1, 6} << QList<bool>{true, true, true, true}
            << QStringList{"9600q", "19200q", "38400q", "38400"} << "38400" << true;
        QTest::newRow("answer at the first rate") << false << QList<int>{1, 3} << QList<bool>{true, true}
                                                  << QStringList{"9600q", "9600"} << "9600" << true;
        QTest::newRow("no quick look answers: full passes up to the first that answers")
            << false << QList<int>{0, 0, 0, 0, 0, 0, 2} << QList<bool>(7, true)
            << QStringList{"9600q", "19200q", "38400q", "57600q", "9600", "19200", "38400"} << "38400"
            << true;
        // Four looks and four full passes make eight. The sweep still counts as completed: that
        // tells whether it was interrupted, not whether something answered.
        QTest::newRow("nothing anywhere: every rate looked at and scanned")
            << false << QList<int>(8, 0) << QList<bool>(8, true)
            << QStringList{"9600q", "19200q", "38400q", "57600q", "9600", "19200", "38400", "57600"} << "null"
            << true;
        // The look at 9600 finds 1 but its full pass finds 0. The full passes then begin again at
        // the first rate, so 9600 is scanned a second time before 19200 answers with 4.
        QTest::newRow("the full pass finds nothing after all: full passes from the start")
            << false << QList<int>{1, 0, 0, 4} << QList<bool>(4, true)
            << QStringList{"9600q", "9600", "9600", "19200"} << "19200" << true;
        // 57600 also answers, with 2, but the answer at 19200 came earlier and is kept.
        QTest::newRow("all bauds runs every rate fully, first answer counts")
            << true << QList<int>{0, 3, 0, 2} << QList<bool>{true, true, true, true}
            << QStringList{"9600", "19200", "38400", "57600"} << "19200" << true;
        QTest::newRow("interrupted pass ends the sweep")
            << true << QList<int>{0, 0} << QList<bool>{true, false} << QStringList{"9600", "19200"} << "null"
            << false;
        // The interrupted look reports 2 finds, yet no answering rate is set.
        QTest::newRow("interrupted look ends the sweep")
            << false << QList<int>{0, 2} << QList<bool>{true, false} << QStringList{"9600q", "19200q"}
            << "null" << false;
        QTest::newRow("interrupted after a find keeps the find")
            << false << QList<int>{2, 2} << QList<bool>{true, false} << QStringList{"9600q", "9600"} << "9600"
            << false;
    }
    void sequence() {
        QFETCH(bool, allBauds);
        QFETCH(QList<int>, found);
        QFETCH(QList<bool>, completed);
        QFETCH(QStringList, ran);
        QFETCH(QString, first);
        QFETCH(bool, sweepCompleted);
        TBaudSweep sweep({9600, 19200, 38400, 57600}, allBauds);
        // Without all bauds the plan starts as four looks plus one full pass, 5 in total; with all
        // bauds it is one full pass for each rate.
        QCOMPARE(sweep.PlannedPasses(), allBauds ? 4 : 5);
        QStringList asked;
        for (int i = 0; !sweep.Finished(); ++i) {
            // Stops the test when the sweep asks for more passes than the row describes, before
            // found[i] would read past the end.
            QVERIFY(i < found.size());
            QCOMPARE(sweep.PassIndex(), i);
            // The plan has to grow when no look answers: it starts at 5, but the longest rows run
            // 8 passes, and the index must stay below it.
            QVERIFY(sweep.PlannedPasses() > i);
            // Rate() and Quick() describe the pass about to run, so they are read before
            // PassEnded() moves the sweep on.
            asked << QString::number(sweep.Rate()) + (sweep.Quick() ? "q" : "");
            sweep.PassEnded(found[i], completed[i]);
        }
        QCOMPARE(asked, ran);
        QCOMPARE(sweep.Passes().size(), ran.size());
        QCOMPARE(sweep.FirstAnswering() ? QString::number(*sweep.FirstAnswering()) : QStringLiteral("null"),
                 first);
        QCOMPARE(sweep.Completed(), sweepCompleted);
        // A finished sweep has no current pass: its rate reads 0 and it is not quick.
        QCOMPARE(sweep.Rate(), 0u);
        QVERIFY(!sweep.Quick());
        sweep.PassEnded(5, true); // after the end: nothing changes
        QCOMPARE(sweep.Passes().size(), ran.size());
    }

    // Without quick looks (the window's sweep): full passes up to the first that answers.
    void withoutQuickLooks() {
        // The third argument switches the quick looks off, so the plan is one full pass for each
        // rate, here 3.
        TBaudSweep sweep({9600, 19200, 38400}, false, false);
        QCOMPARE(sweep.PlannedPasses(), 3);
        QVERIFY(!sweep.Quick());
        sweep.PassEnded(0, true);
        QCOMPARE(sweep.Rate(), 19200u);
        QVERIFY(!sweep.Quick());
        sweep.PassEnded(4, true);
        QVERIFY(sweep.Finished());
        QCOMPARE(*sweep.FirstAnswering(), 19200u);
    }

    void emptySweepIsFinished() {
        TBaudSweep sweep({}, false);
        QVERIFY(sweep.Finished());
        // Both members are written even without a pass, so a reader finds an empty list and null
        // instead of absent keys.
        QCOMPARE(SweepJsonMembers(sweep.Passes()), QByteArray("\"baudrates\": [], \"baudrate\": null"));
    }

    // The step is the probe now running, so step - 1 probes of this pass are done. For step 43 of
    // pass 0, 42 probes took 4200 ms, or 100 ms each; 400 - 42 = 358 are left, 35.8 s, shown cut
    // to 0:35.
    void progress_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("pass");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<QString>("line");
        // 100 probes a pass, 4 passes planned; each probe took 100 ms so far.
        QTest::newRow("first probe of the sweep: no estimate yet")
            << 1 << 0 << qint64(0) << "19200 Bd: 0 %  S  elapsed 0:00";
        QTest::newRow("within the first pass: remaining counts all passes")
            << 43 << 0 << qint64(4200) << "19200 Bd: 42 %  S  elapsed 0:04  remaining 0:35";
        // The percentage starts over with each pass while the times cover the whole sweep: 100
        // probes done in 10 s, 300 left, so 0:30.
        QTest::newRow("second pass starts at 0 %")
            << 1 << 1 << qint64(10000) << "19200 Bd: 0 %  S  elapsed 0:10  remaining 0:30";
        QTest::newRow("last probe of the last pass")
            << 100 << 3 << qint64(39900) << "19200 Bd: 99 %  S  elapsed 0:39  remaining 0:00";
    }
    void progress() {
        QFETCH(int, step);
        QFETCH(int, pass);
        QFETCH(qint64, elapsed);
        QFETCH(QString, line);
        QCOMPARE(SweepProgressLine(19200, QStringLiteral("S"), step, 100, pass, 4, elapsed), line);
    }

    void report() {
        QCOMPARE(RateHeading(38400), QStringLiteral("at 38400 Bd:"));
        // Three passes follow for two rates: a look at 9600 without an answer, a look at 38400
        // that finds 1, and the full pass there that finds 12.
        TBaudSweep sweep({9600, 38400}, false);
        sweep.PassEnded(0, true);
        sweep.PassEnded(1, true);
        sweep.PassEnded(12, true);
        const QByteArray members = SweepJsonMembers(sweep.Passes());
        // "quick" is written for looks alone; a full pass leaves the key out. The closing
        // "baudrate" is the first rate that answered.
        QCOMPARE(
            members,
            QByteArray(
                "\"baudrates\": [{\"baudrate\": 9600, \"found\": 0, \"completed\": true, \"quick\": true}, "
                "{\"baudrate\": 38400, \"found\": 1, \"completed\": true, \"quick\": true}, "
                "{\"baudrate\": 38400, \"found\": 12, \"completed\": true}], \"baudrate\": 38400"));
        // The members come without the outer braces, so these are added to check that the text is
        // valid JSON inside an object.
        QJsonParseError pe;
        QJsonDocument::fromJson("{" + members + "}", &pe);
        QCOMPARE(pe.error, QJsonParseError::NoError);
    }
};

// The tests run without an application object. The .moc include below is needed because a class
// with Q_OBJECT is defined in this .cpp.
QTEST_APPLESS_MAIN(TstBaudSweep)
#include "tst_baud_sweep.moc"

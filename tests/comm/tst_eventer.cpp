/*
 * Checks how a notification list behaves when handlers change it, raise, or hold it up while
 * another thread wants it. A table-driven test builds a list from a string of letters, fires it
 * once and compares the names that three recorders append to one shared log. The recorders act
 * from inside their own callback, so their changes reach the list in the middle of a firing. A
 * further test covers handler equality, and the last one parks a firing on one thread to show that
 * an Add from another has to wait.
 */
#include "comm/uEventer.h"
#include "comm/uci_ICommunicationInterface.h"

#include <QtTest>
#include <stdexcept>
#include <thread>

using namespace vkr;

namespace {

// Records calls; can be told to add or remove handlers or raise while fired.
struct TRecorder {
    TRecorder(QStringList* l, QString n, TeventerCiNotify* li = nullptr)
        : log(l), name(std::move(n)), list(li) {}
    QStringList* log;
    QString name;
    TeventerCiNotify* list = nullptr;
    enum Action { None, RemoveSelf, AddOther, Raise } action = None;
    TCiNotifyEvent other;

    void OnNotify(ICommunicationInterface*) {
        // Logged before the action, so a handler that raises still shows up among the expected
        // calls.
        log->append(name);
        switch (action) {
        case RemoveSelf:
            list->Remove(BindMethod<&TRecorder::OnNotify>(this));
            break;
        case AddOther:
            list->Add(other);
            // One-shot: a second firing would otherwise add the same handler again.
            action = None;
            break;
        case Raise:
            throw std::runtime_error("handler failed");
        case None:
            break;
        }
    }
    // Holds this object's address, so the recorder must outlive its place in the list. Each call
    // builds a new but equal handler, which is what lets Remove find it.
    TCiNotifyEvent h() { return BindMethod<&TRecorder::OnNotify>(this); }
};

} // namespace

class TstEventer : public QObject {
    Q_OBJECT
private slots:
    void firingRules_data() {
        // Handlers "a", "b", "c" are added in this order (script: letter=add, letter*2=add twice),
        // "a" does the action; the log is what one firing calls.
        QTest::addColumn<QString>("adds");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("removeBefore");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty list") << "" << int(TRecorder::None) << "" << QStringList{};
        QTest::newRow("in order") << "abc" << int(TRecorder::None) << "" << QStringList{"a", "b", "c"};
        QTest::newRow("added twice called twice")
            << "aab" << int(TRecorder::None) << "" << QStringList{"a", "a", "b"};
        QTest::newRow("remove takes first only")
            << "aab" << int(TRecorder::None) << "a" << QStringList{"a", "b"};
        QTest::newRow("remove missing changes nothing")
            << "ab" << int(TRecorder::None) << "c" << QStringList{"a", "b"};
        // Removing "a" at index 0 moves "b" into its place while the firing goes on to index 1,
        // which is now "c".
        QTest::newRow("self removal skips next")
            << "abc" << int(TRecorder::RemoveSelf) << "" << QStringList{"a", "c"};
        // The end of the list is not fixed when firing starts: "c", appended during the call to
        // "a", is reached in the same pass.
        QTest::newRow("added while firing is called")
            << "ab" << int(TRecorder::AddOther) << "" << QStringList{"a", "b", "c"};
        QTest::newRow("raising handler does not stop others")
            << "abc" << int(TRecorder::Raise) << "" << QStringList{"a", "b", "c"};
    }
    void firingRules() {
        QFETCH(QString, adds);
        QFETCH(int, action);
        QFETCH(QString, removeBefore);
        QFETCH(QStringList, expected);
        QStringList log;
        TeventerCiNotify list;
        TRecorder a{&log, "a", &list}, b{&log, "b", &list}, c{&log, "c", &list};
        a.action = TRecorder::Action(action);
        a.other = c.h();
        auto pick = [&](QChar ch) -> TRecorder& { return ch == 'a' ? a : ch == 'b' ? b : c; };
        for (QChar ch : adds)
            list.Add(pick(ch).h());
        if (!removeBefore.isEmpty()) list.Remove(pick(removeBefore[0]).h());
        list.Fire(nullptr); // must not throw
        QCOMPARE(log, expected);
    }
    void equalityComparesRoutineAndContext() {
        QStringList log;
        TRecorder a{&log, "a"}, b{&log, "b"};
        QVERIFY(a.h() == a.h());
        QVERIFY(!(a.h() == b.h()));
        TCiNotifyEvent sameCodeOtherData = a.h();
        // Keeps the routine and swaps only the context, so the next check fails if equality looks
        // at the routine alone.
        sameCodeOtherData.data = &b;
        QVERIFY(!(sameCodeOtherData == a.h()));
        QVERIFY(!TCiNotifyEvent{});
    }
    void otherThreadWaitsWhileFiring() {
        TeventerCiNotify list;
        TEvent inHandler(true), release(true);
        struct Blocker {
            TEvent *in, *rel;
            void On(ICommunicationInterface*) {
                in->SetEvent();
                rel->WaitFor(10000);
            }
        } blk{&inHandler, &release};
        list.Add(BindMethod<&Blocker::On>(&blk));
        std::thread firer([&] { list.Fire(nullptr); });
        QVERIFY(inHandler.WaitFor(10000));
        std::atomic<bool> added{false};
        QStringList log;
        TRecorder other{&log, "x"};
        std::thread adder([&] {
            list.Add(other.h());
            added = true;
        });
        // Gives the adder time to reach Add while the handler is still parked; release is set only
        // after the check.
        QTest::qWait(50);
        QVERIFY(!added); // held off by the firing
        release.SetEvent();
        firer.join();
        adder.join();
        QVERIFY(added);
        QCOMPARE(list.Count(), 2);
    }
};

// QTest::qWait processes events, so this main supplies a QCoreApplication.
QTEST_GUILESS_MAIN(TstEventer)
#include "tst_eventer.moc"

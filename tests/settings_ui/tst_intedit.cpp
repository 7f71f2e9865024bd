/*
 * Drives the integer edit through key, mouse and clipboard events and through its setters, then
 * checks the text, the number and the focus. Tests of keys or setters alone use a bare TIntEdit,
 * while those that depend on focus, geometry or popups put it into a FocusForm, whose second
 * widget receives the focus. The text is what Value() reads, so typed or set text may lie outside
 * the bounds until the edit is left, Enter is pressed or a setter limits it. With AutoCorrect on,
 * such an entry is corrected silently; with it off, a message appears and the text stays.
 */
#include "settings_ui/uIntEdit.h"
#include "support/tUiSupport.h"

#include <QClipboard>
#include <QMenu>
#include <QtTest>

using namespace vkr;
using vkrtest::FocusForm;
using vkrtest::MessageBoxAnswerer;

namespace {

// Replaces the whole text by typing, as a user does.
void Retype(TIntEdit& e, const QString& keys) {
    e.selectAll();
    // Backspace clears the selection on its own, so empty keys leave an empty edit; the rows with
    // nothing typed rely on this.
    QTest::keyClick(&e, Qt::Key_Backspace);
    QTest::keyClicks(&e, keys);
}

} // namespace

// Qt Test runs a function once per row of the _data function of the same name. Every run builds
// its own edit, so bounds, text and switches start from the values checked in construction().
class TstIntEdit : public QObject {
    Q_OBJECT
private slots:
    void construction() {
        TIntEdit e;
        QCOMPARE(e.text(), QString("0"));
        QCOMPARE(e.MinValue(), 0);
        QCOMPARE(e.MaxValue(), 100);
        QCOMPARE(e.Increment(), 1);
        QCOMPARE(int(e.PageMult()), 10);
        QCOMPARE(e.ShowName(), QString("Hodnota"));
        QVERIFY(e.AutoCorrect());
        QVERIFY(e.EditorEnabled());
        QVERIFY(e.Colored());
        QVERIFY(!e.FailureBeep());
        QVERIFY(e.UpDownEnable());
        // The arrows have a range of their own, apart from the edit's 0 to 100. Switching them off
        // and on again replaces it, as arrowsFollowEnablingAndSwitch shows.
        QCOMPARE(e.UpDown()->Min(), -32000);
        QCOMPARE(e.UpDown()->Max(), 32000);
        QVERIFY(e.UpDown()->Wrap());
    }

    // Correction on leaving the edit with AutoCorrect on.
    void leavingCorrects_data() {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("above max") << 0 << 65536 << "70000"
                                   << "65536";
        QTest::newRow("below min") << 0 << 65536 << "-5"
                                   << "0";
        QTest::newRow("empty") << 0 << 65536 << ""
                               << "0";
        // Empty text ends at the lower bound, which is 0 only where the range starts there.
        QTest::newRow("empty, min above 0") << 10 << 20 << ""
                                            << "10";
        QTest::newRow("inside") << 0 << 65536 << "123"
                                << "123";
        // The key filter lets a minus through after a digit; if it dropped it, the text would be
        // 53. Correction then keeps the digits before the minus.
        QTest::newRow("leading digits") << 0 << 65536 << "5-3"
                                        << "5";
        QTest::newRow("minus only") << 0 << 65536 << "-"
                                    << "0";
        // The number does not fit an int. It counts as too large and goes to the maximum, unlike a
        // lone minus, which gives 0.
        QTest::newRow("beyond 32 bits") << 0 << 65536 << "99999999999"
                                        << "65536";
        QTest::newRow("equal bounds") << 5 << 5 << "7"
                                      << "5";
    }
    void leavingCorrects() {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        auto* e = new TIntEdit;
        // The upper bound goes first because SetMinValue is held to the current maximum: with the
        // initial 100 still in force, a minimum above it would be cut to 100.
        e->SetMaxValue(max);
        e->SetMinValue(min);
        FocusForm f(e);
        QVERIFY(f.Show());
        e->setFocus();
        QTRY_VERIFY(e->hasFocus());
        MessageBoxAnswerer boxes;
        Retype(*e, typed);
        // Tab moves the focus away, and leaving the edit is what sets off the correction.
        QTest::keyClick(e, Qt::Key_Tab);
        QTRY_VERIFY(f.other->hasFocus());
        QCOMPARE(e->text(), shown);
        QCOMPARE(e->Value(), shown.toInt());
        // AutoCorrect replaces the value without telling the user.
        QVERIFY(boxes.texts.isEmpty());
    }

    void enterValidates() {
        auto* e = new TIntEdit;
        e->SetMaxValue(65536);
        FocusForm f(e);
        QVERIFY(f.Show());
        e->setFocus();
        Retype(*e, "99999");
        // Return corrects just as leaving does, but the focus stays in the edit.
        QTest::keyClick(e, Qt::Key_Return);
        QCOMPARE(e->text(), QString("65536"));
        QVERIFY(e->hasFocus());
    }

    void enterWithAutoCorrectOff() {
        auto* e = new TIntEdit;
        e->SetMaxValue(65536);
        e->SetAutoCorrect(false);
        FocusForm f(e);
        QVERIFY(f.Show());
        e->setFocus();
        QTRY_VERIFY(e->hasFocus());
        MessageBoxAnswerer boxes;
        Retype(*e, "65537");
        QTest::keyClick(e, Qt::Key_Enter);
        // After Enter the message is already recorded when keyClick returns, so it is compared at
        // once; after Tab, in rangeMessage, it has to be waited for.
        QCOMPARE(boxes.texts, QStringList{"Hodnota musí být v rozmezí od 0 do 65536!"});
        QCOMPARE(e->text(), QString("65537"));
        // Asks the form for its focus widget instead of calling hasFocus(), which also needs an
        // active window, and the message box has taken the activation.
        QCOMPARE(f.form.focusWidget(), e);
    }

    // AutoCorrect off: an entry outside the range shows the message and keeps the focus.
    void rangeMessage_data() {
        QTest::addColumn<QString>("showName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message"); // empty: none expected
        QTest::newRow("above") << "Hodnota"
                               << "70000"
                               << "Hodnota musí být v rozmezí od 0 do 65536!";
        QTest::newRow("below, own name") << "Port"
                                         << "-1"
                                         << "Port musí být v rozmezí od 0 do 65536!";
        // With AutoCorrect off, empty text counts as out of range although 0 is allowed, so it is
        // not read as 0.
        QTest::newRow("empty") << "Hodnota"
                               << ""
                               << "Hodnota musí být v rozmezí od 0 do 65536!";
        QTest::newRow("inside") << "Hodnota"
                                << "8080"
                                << "";
    }
    void rangeMessage() {
        QFETCH(QString, showName);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        auto* e = new TIntEdit;
        e->SetMaxValue(65536);
        e->SetAutoCorrect(false);
        e->SetShowName(showName);
        FocusForm f(e);
        QVERIFY(f.Show());
        e->setFocus();
        QTRY_VERIFY(e->hasFocus());
        MessageBoxAnswerer boxes;
        Retype(*e, typed);
        QTest::keyClick(e, Qt::Key_Tab);
        // A valid entry lets the focus go, shows nothing and keeps its text as typed.
        if (message.isEmpty()) {
            QTRY_VERIFY(f.other->hasFocus());
            QVERIFY(boxes.texts.isEmpty());
            QCOMPARE(e->text(), typed);
            return;
        }
        QTRY_COMPARE(boxes.texts.size(), 1);
        QCOMPARE(boxes.texts.first(), message);
        // The box must be gone before the focus is checked, since it holds the activation while it
        // is open.
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QTRY_VERIFY(f.form.focusWidget() == e);
        // The offscreen platform does not hand the activation back when the box closes.
        QVERIFY(f.Show());
        QTRY_VERIFY(e->hasFocus());
        QTest::qWait(50); // a second message would show up here
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(e->hasFocus());
        QCOMPARE(e->text(), typed);
        // The refused entry comes back fully selected, so the next key typed replaces it.
        QCOMPARE(e->selectedText(), typed);
    }

    void stepping_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<int>("increment");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("expected");
        // A step is the increment, times 10 with Ctrl or a page key, times 100 with both. From
        // 500, Page Down with increment 3 takes off 30 and gives 470; Ctrl+Page Up with increment
        // 2 adds 200 and gives 700.
        const int ctrl = int(Qt::ControlModifier);
        QTest::newRow("up") << int(Qt::Key_Up) << 0 << 1 << 500 << 501;
        QTest::newRow("down") << int(Qt::Key_Down) << 0 << 1 << 500 << 499;
        QTest::newRow("ctrl up") << int(Qt::Key_Up) << ctrl << 1 << 500 << 510;
        QTest::newRow("page up") << int(Qt::Key_PageUp) << 0 << 1 << 500 << 510;
        QTest::newRow("page down, increment 3") << int(Qt::Key_PageDown) << 0 << 3 << 500 << 470;
        QTest::newRow("ctrl page up") << int(Qt::Key_PageUp) << ctrl << 1 << 500 << 600;
        QTest::newRow("ctrl page up, increment 2") << int(Qt::Key_PageUp) << ctrl << 2 << 500 << 700;
        QTest::newRow("ctrl page down stops at min") << int(Qt::Key_PageDown) << ctrl << 1 << 50 << 0;
        QTest::newRow("up stops at max") << int(Qt::Key_Up) << 0 << 1 << 1000 << 1000;
        // 2000000000 times 100 is far beyond 32 bits; the step must still end at the maximum of
        // 1000 and not wrap round to some other number.
        QTest::newRow("huge increment saturates") << int(Qt::Key_PageUp) << ctrl << 2000000000 << 0 << 1000;
    }
    void stepping() {
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(int, increment);
        QFETCH(int, start);
        QFETCH(int, expected);
        TIntEdit e;
        // Has to come before SetValue, which would otherwise cut a start of 500 down to the
        // initial maximum of 100.
        e.SetMaxValue(1000);
        e.SetIncrement(increment);
        e.SetValue(start);
        // The key event goes straight to the widget, so neither a window nor the focus is needed.
        QTest::keyClick(&e, Qt::Key(key), Qt::KeyboardModifiers(mods));
        QCOMPARE(e.Value(), expected);
        QCOMPARE(e.text(), QString::number(expected));
    }

    void stepFromUnreadableTextUsesStoredNumber() {
        TIntEdit e;
        e.SetValue(7);
        e.selectAll();
        // Empties the text but leaves the stored 7, and the step continues from there to 8.
        // Counting from 0 would give 1.
        QTest::keyClick(&e, Qt::Key_Backspace);
        QCOMPARE(e.text(), QString());
        QTest::keyClick(&e, Qt::Key_Up);
        QCOMPARE(e.text(), QString("8"));
    }

    void arrowClicks_data() {
        QTest::addColumn<bool>("upper");
        QTest::addColumn<int>("mods");
        QTest::addColumn<int>("expected");
        QTest::newRow("up") << true << 0 << 51;
        QTest::newRow("down") << false << 0 << 49;
        QTest::newRow("ctrl up") << true << int(Qt::ControlModifier) << 60;
    }
    void arrowClicks() {
        QFETCH(bool, upper);
        QFETCH(int, mods);
        QFETCH(int, expected);
        auto* e = new TIntEdit;
        e->SetValue(50);
        FocusForm f(e);
        QVERIFY(f.Show());
        // The focus starts elsewhere, so that finding it in the edit at the end proves the click
        // moved it.
        f.other->setFocus();
        QTRY_VERIFY(f.other->hasFocus());
        TUpDown* ud = e->UpDown();
        QVERIFY(ud->isVisible());
        // Two pixels below the top hits the upper arrow, and just above the bottom edge the lower
        // one.
        const QPoint at(ud->width() / 2, upper ? 2 : ud->height() - 3);
        QTest::mouseClick(ud, Qt::LeftButton, Qt::KeyboardModifiers(mods), at);
        QCOMPARE(e->Value(), expected);
        QTRY_VERIFY(e->hasFocus()); // the click takes the focus into the edit
    }

    void arrowsFollowEnablingAndSwitch() {
        auto* e = new TIntEdit;
        e->SetValue(50);
        FocusForm f(e);
        QVERIFY(f.Show());
        TUpDown* ud = e->UpDown();
        const QPoint up(ud->width() / 2, 2);

        // Disabling the edit disables the arrows with it, and a click on them then leaves the
        // value alone.
        e->setEnabled(false);
        QVERIFY(!ud->isEnabled());
        QTest::mouseClick(ud, Qt::LeftButton, {}, up);
        QCOMPARE(e->Value(), 50);
        e->setEnabled(true);
        QVERIFY(ud->isEnabled());

        // Switching the arrows off shrinks their range to 0 to 0 while the widget stays in place.
        // Switching them on gives -100 to 100, not the -32000 to 32000 they had after
        // construction.
        e->SetUpDownEnable(false);
        QCOMPARE(ud->Min(), 0);
        QCOMPARE(ud->Max(), 0);
        QTest::mouseClick(ud, Qt::LeftButton, {}, up);
        QCOMPARE(e->Value(), 50);
        e->SetUpDownEnable(true);
        QCOMPARE(ud->Min(), -100);
        QCOMPARE(ud->Max(), 100);
        QTest::mouseClick(ud, Qt::LeftButton, {}, up);
        QCOMPARE(e->Value(), 51);
    }

    // The arrows sit inside the edit's right edge and the text stops short of them.
    void arrowsInsideEdit() {
        auto* e = new TIntEdit;
        FocusForm f(e);
        e->setFixedSize(89, 21);
        QVERIFY(f.Show());
        const QRect r = e->UpDown()->geometry();
        QVERIFY(e->rect().contains(r));
        // One pixel stays free on each side. For an edit of 89 by 21 the arrows are 19 high and
        // end at x = 87, since QRect::right() is the last column inside the rectangle.
        QCOMPARE(r.height(), e->height() - 2);
        QCOMPARE(r.right(), e->width() - 2);
        QVERIFY(e->textMargins().right() >= r.width());
        e->setFixedSize(120, 25);
        // A later resize moves the arrows along: 120 - 2 = 118 and 25 - 2 = 23.
        QTRY_COMPARE(e->UpDown()->geometry().right(), 118);
        QCOMPARE(e->UpDown()->height(), 23);
    }

    void keyFilter_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letters") << "a1b2"
                                 << "12";
        QTest::newRow("plus") << "+5"
                              << "5";
        QTest::newRow("minus") << "-5"
                               << "-5";
        QTest::newRow("point, comma, blank") << "1.2,3 4"
                                             << "1234";
        // Backspace must get past the filter: 12 becomes 1, and the 3 then makes it 13.
        QTest::newRow("backspace") << "12\b3"
                                   << "13";
    }
    void keyFilter() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        TIntEdit e;
        // A new edit holds "0", which would otherwise stand among the typed characters.
        e.clear();
        for (QChar c : typed) {
            if (c == u'\b')
                QTest::keyClick(&e, Qt::Key_Backspace);
            else
                QTest::keyClicks(&e, QString(c));
        }
        QCOMPARE(e.text(), shown);
    }

    void controlKeys() {
        TIntEdit e;
        // setText does not limit the number, so 123 stays although the maximum is 100.
        e.setText("123");
        e.selectAll();
        QTest::keyClick(&e, Qt::Key_X, Qt::ControlModifier); // swallowed: no cut
        QCOMPARE(e.text(), QString("123"));
        // Copying still works although Ctrl+X is swallowed.
        QTest::keyClick(&e, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("123"));
        e.setCursorPosition(3);
        // With the cursor behind the last character this removes nothing. After Home the same key
        // removes the 1, which leaves 23.
        QTest::keyClick(&e, Qt::Key_Delete); // not a character: no filter
        QTest::keyClick(&e, Qt::Key_Home);
        QTest::keyClick(&e, Qt::Key_Delete);
        QCOMPARE(e.text(), QString("23"));
    }

    void paste_data() {
        QTest::addColumn<bool>("editorEnabled");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("shown");
        // The key filter does not apply to pasted text, so the x stays in.
        QTest::newRow("allowed") << true << false << "42x";
        QTest::newRow("editor disabled") << false << false << "";
        QTest::newRow("read-only") << true << true << "";
    }
    void paste() {
        QFETCH(bool, editorEnabled);
        QFETCH(bool, readOnly);
        QFETCH(QString, shown);
        TIntEdit e;
        // With the initial "0" removed, an empty result means that nothing was pasted.
        e.clear();
        e.SetEditorEnabled(editorEnabled);
        e.setReadOnly(readOnly);
        QGuiApplication::clipboard()->setText("42x");
        QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(e.text(), shown);
        e.clear();
        // Ctrl+V, Shift+Insert and PasteFromClipboard() must all obey the same two switches, so
        // each is tried on an empty edit.
        QTest::keyClick(&e, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(e.text(), shown);
        e.clear();
        e.PasteFromClipboard();
        QCOMPARE(e.text(), shown);
    }

    void cutNeedsEditor() {
        TIntEdit e;
        e.setText("77");
        e.SetEditorEnabled(false);
        e.selectAll();
        e.CutToClipboard();
        // Shift+Delete is the other key for cutting; with the editor disabled it must leave the
        // selected text alone, just like the method.
        QTest::keyClick(&e, Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(e.text(), QString("77"));
        e.SetEditorEnabled(true);
        e.selectAll();
        e.CutToClipboard();
        QCOMPARE(e.text(), QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("77"));
    }

    void contextMenuFollowsEditor_data() {
        QTest::addColumn<bool>("editorEnabled");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void contextMenuFollowsEditor() {
        QFETCH(bool, editorEnabled);
        auto* e = new TIntEdit;
        FocusForm f(e);
        QVERIFY(f.Show());
        e->setText("12");
        e->selectAll();
        QGuiApplication::clipboard()->setText("3");
        e->SetEditorEnabled(editorEnabled);
        // The event is built by hand and sent to the edit; the menu it opens is then looked up as
        // the active popup.
        QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(5, 5), e->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(e, &ev);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr);
        // Counts the matching actions, so that the test cannot pass because the object names were
        // not found and nothing was compared.
        int seen = 0;
        for (QAction* a : menu->actions())
            if (a->objectName() == "edit-cut" || a->objectName() == "edit-paste") {
                ++seen;
                QCOMPARE(a->isEnabled(), editorEnabled);
            }
        QCOMPARE(seen, 2);
        // trigger() does nothing on a disabled action. With the editor on, the 3 from the
        // clipboard replaces the selected 12; with it off, the 12 stays.
        for (QAction* a : menu->actions())
            if (a->objectName() == "edit-paste") a->trigger();
        QCOMPARE(e->text(), editorEnabled ? QString("3") : QString("12"));
        menu->close();
    }

    void valueAssignment_data() {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("assigned");
        QTest::addColumn<int>("stored");
        QTest::newRow("inside") << 0 << 100 << 42 << 42;
        QTest::newRow("above") << 0 << 100 << 101 << 100;
        QTest::newRow("below") << 0 << 100 << -1 << 0;
        QTest::newRow("equal bounds, above") << 5 << 5 << 9 << 5;
        QTest::newRow("equal bounds, below") << 5 << 5 << -9 << 5;
        // Zero gets no special treatment: with both bounds at 5 it becomes 5.
        QTest::newRow("equal bounds, zero") << 5 << 5 << 0 << 5;
        // The widest possible range, whose width does not fit an int, must still keep the smallest
        // value unchanged.
        QTest::newRow("extremes") << INT32_MIN << INT32_MAX << INT32_MIN << INT32_MIN;
    }
    void valueAssignment() {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, assigned);
        QFETCH(int, stored);
        TIntEdit e;
        e.SetMaxValue(max);
        e.SetMinValue(min);
        e.SetValue(assigned);
        QCOMPARE(e.Value(), stored);
    }

    void boundsKeepOrder() {
        TIntEdit e;
        e.SetValue(50);
        // A bound that would cross the other one stops at it: 200 becomes 100, and the value 50
        // rises to 100 with it.
        e.SetMinValue(200); // not above MaxValue 100
        QCOMPARE(e.MinValue(), 100);
        QCOMPARE(e.Value(), 100); // the number is limited anew
        e.SetMaxValue(10);        // not below MinValue
        QCOMPARE(e.MaxValue(), 100);
        // The minimum has to come down first. While it stands at 100, SetMaxValue(60) would leave
        // the maximum at 100.
        e.SetMinValue(0);
        e.SetMaxValue(60);
        QCOMPARE(e.Value(), 60);
    }

    void incrementTakesPositiveOnly() {
        TIntEdit e;
        // Zero and negative steps are ignored, so the previous increment of 1 stays in force.
        e.SetIncrement(0);
        QCOMPARE(e.Increment(), 1);
        e.SetIncrement(-4);
        QCOMPARE(e.Increment(), 1);
        e.SetIncrement(4);
        QCOMPARE(e.Increment(), 4);
    }

    void valueReadsTheText() {
        TIntEdit e;
        e.SetValue(30);
        // setText bypasses the key filter, so letters can get in; text without a number reads as
        // 0.
        e.setText("abc");
        QCOMPARE(e.Value(), 0);
        e.setText("250"); // beyond MaxValue: the text is what is read
        QCOMPARE(e.Value(), 250);
    }

    void colours_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("negative") << -3 << QColor(0x80, 0, 0);
        QTest::newRow("zero") << 0 << QColor(Qt::black);
        QTest::newRow("positive") << 3 << QColor(0, 0, 0x80);
    }
    void colours() {
        QFETCH(int, value);
        QFETCH(QColor, colour);
        TIntEdit e;
        // Without a negative minimum, -3 would be raised to 0 and come out black.
        e.SetMinValue(-10);
        // Starts from a positive number, so that the row for 0 tests a real change of colour and
        // not just the initial state.
        e.SetValue(5);
        e.SetValue(value);
        QCOMPARE(e.TextColor(), colour);
    }

    void colouredOff() {
        TIntEdit e;
        e.SetMinValue(-10);
        e.SetValue(-3);
        // Switching the colours off turns the text black at once, and a later SetValue must not
        // bring the colour back.
        e.SetColored(false);
        QCOMPARE(e.TextColor(), QColor(Qt::black));
        QCOMPARE(e.text(), QString("-3"));
        e.SetValue(-4);
        QCOMPARE(e.TextColor(), QColor(Qt::black));
    }

    void changeNotification() {
        TIntEdit e;
        int fired = 0;
        QObject* sender = nullptr;
        e.OnChangeText = [&](QObject* s) {
            ++fired;
            sender = s;
        };
        QTest::keyClicks(&e, "12");
        // One call for each typed character, not one for the finished entry.
        QCOMPARE(fired, 2);
        QCOMPARE(sender, &e);
    }
};

QTEST_MAIN(TstIntEdit)
#include "tst_intedit.moc"

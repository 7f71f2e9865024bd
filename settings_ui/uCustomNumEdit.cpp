/*
 * Provides the base of a numeric edit and the arrow pair drawn inside it. Arrow clicks and the Up,
 * Down and Page keys meet in StepValue, which a derived class implements, while Enter and loss of
 * focus lead to ValidateText. Key presses are filtered by character, but pasted or dropped text is
 * not, so validation has to cope with any content. Clipboard, middle-button and drop input share
 * the ClipboardEditAllowed rule. FInputMods holds the modifiers of the event only while its step
 * runs.
 */
#include "settings_ui/uCustomNumEdit.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace vkr {

namespace {
// A half held for 950 ms clicks at 0, 400, 500 and so on up to 900 ms: seven clicks.
constexpr int kRepeatDelayMs = 400;
constexpr int kRepeatIntervalMs = 100;
} // namespace

// ---------------------------------------------------------------------------------------------
// TUpDown

TUpDown::TUpDown(QWidget* parent) : QWidget(parent) {
    // Without focus of its own, the pair can be clicked while the edit keeps the focus, so a click
    // does not set off validation on leaving.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    resize(sizeHint());
    connect(&FRepeat, &QTimer::timeout, this, [this] {
        // The first tick arrives after the long delay; from here on the short interval applies.
        FRepeat.setInterval(kRepeatIntervalMs);
        if (FPressed >= 0) Click(FPressed == 0 ? TUDBtnType::btNext : TUDBtnType::btPrev, FPressMods);
    });
}

// The position is pulled into the new range at once: 500 becomes 100 when the range is set to
// -100..100.
void TUpDown::SetRange(int min, int max) {
    FMin = min;
    FMax = max;
    FPosition = qBound(qMin(min, max), FPosition, qMax(min, max));
}

// Computes in 64 bits, so a step near the int limits cannot overflow. With range -100..100, a step
// up from 100 gives 101, which becomes -100 with wrap and 100 without. OnClick fires even when the
// position stays at a bound, and comes last because the handler may delete this object.
void TUpDown::Click(TUDBtnType button, Qt::KeyboardModifiers mods) {
    if (!isEnabled() || FMin == FMax) return;
    const qint64 step = button == TUDBtnType::btNext ? FIncrement : -qint64(FIncrement);
    qint64 pos = qint64(FPosition) + step;
    if (pos > FMax) pos = FWrap ? FMin : FMax;
    if (pos < FMin) pos = FWrap ? FMax : FMin;
    FPosition = int(pos);
    if (OnClick) OnClick(this, button, mods);
}

void TUpDown::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    FPressed = e->position().y() < height() / 2.0 ? 0 : 1;
    FPressMods = e->modifiers();
    update();
    // Started before the click, so that a handler which disables the arrows also stops the repeat;
    // started afterwards, it would run on.
    FRepeat.start(kRepeatDelayMs);
    // The click's handler may destroy the arrows, so members are off limits after it unless this
    // pointer still holds.
    QPointer<TUpDown> self(this);
    Click(FPressed == 0 ? TUDBtnType::btNext : TUDBtnType::btPrev, FPressMods);
    if (self) e->accept();
}

void TUpDown::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    FPressed = -1;
    FRepeat.stop();
    update();
}

// Disabling during a hold ends it here, because the button release may not reach a disabled
// widget.
void TUpDown::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange && !isEnabled()) {
        FPressed = -1;
        FRepeat.stop();
    }
    QWidget::changeEvent(e);
}

void TUpDown::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int half = height() / 2;
    // An odd pixel goes to the lower half: height 19 splits into 9 and 10.
    const QRect parts[2] = {QRect(0, 0, width(), half), QRect(0, half, width(), height() - half)};
    for (int i = 0; i < 2; ++i) {
        QStyleOptionButton bo;
        bo.initFrom(this);
        bo.rect = parts[i];
        bo.state |= FPressed == i ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &bo, &p, this);
        QStyleOption ao;
        ao.initFrom(this);
        ao.rect = parts[i].adjusted(3, 2, -3, -2);
        style()->drawPrimitive(i == 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &ao, &p,
                               this);
    }
}

// ---------------------------------------------------------------------------------------------
// TMyCustomNumEdit

TMyCustomNumEdit::TMyCustomNumEdit(QWidget* parent) : QLineEdit(parent) {
    FUpDown = new TUpDown(this);
    FUpDown->setObjectName(QStringLiteral("UpDown"));
    // The arrows are free-standing (not bound to the edit's text): the edit does the stepping.
    FUpDown->SetRange(-32000, 32000);
    FUpDown->SetWrap(true);
    FUpDown->SetArrowKeys(true);
    FUpDown->SetIncrement(1);
    FUpDown->OnClick = [this](TUpDown*, TUDBtnType b, Qt::KeyboardModifiers m) { UpDownClick(b, m); };
    FShowName = QStringLiteral("Hodnota");
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (OnChangeText) OnChangeText(this);
    });
    PlaceArrows();
}

TMyCustomNumEdit::~TMyCustomNumEdit() {
    // The arrows go with the edit; their handler must not reach a half-destroyed edit.
    if (FUpDown) FUpDown->OnClick = nullptr;
    FUpDown = nullptr;
}

// Range 0..0 makes Click return early, which switches the arrows off without hiding them. The
// stepping keys call StepValue directly and keep working.
void TMyCustomNumEdit::SetUpDownEnable(bool v) {
    FUpDownEnable = v;
    if (v)
        FUpDown->SetRange(-100, 100);
    else
        FUpDown->SetRange(0, 0);
}

// Switching colour off repaints in black at once; switching it on takes effect at the next
// ShowValue.
void TMyCustomNumEdit::SetColored(bool v) {
    if (FColored == v) return;
    FColored = v;
    if (!v) {
        SetTextColor(Qt::black);
        ShowValue();
    }
}

void TMyCustomNumEdit::SetTextColor(const QColor& c) {
    // Disabled text keeps the platform's grey.
    QPalette pal = palette();
    pal.setColor(QPalette::Active, QPalette::Text, c);
    pal.setColor(QPalette::Inactive, QPalette::Text, c);
    setPalette(pal);
}

QColor TMyCustomNumEdit::TextColor() const {
    return palette().color(QPalette::Active, QPalette::Text);
}

void TMyCustomNumEdit::ShowValue() {
    setText(QString());
}

// A derived class returns false to have focusOutEvent bring the focus back.
bool TMyCustomNumEdit::ValidateText() {
    return true;
}

// The event's own modifiers are joined with the live keyboard state, since Ctrl may be up again by
// the time the event is handled. Auto-repeat passes the modifiers of the initial press, so a hold
// begun with Ctrl keeps its larger step.
bool TMyCustomNumEdit::CtrlHeld() const {
    return ((FInputMods | QGuiApplication::keyboardModifiers()) & Qt::ControlModifier) != 0;
}

void TMyCustomNumEdit::CutToClipboard() {
    if (ClipboardEditAllowed()) cut();
}

void TMyCustomNumEdit::PasteFromClipboard() {
    if (ClipboardEditAllowed()) paste();
}

void TMyCustomNumEdit::UpDownClick(TUDBtnType button, Qt::KeyboardModifiers mods) {
    FInputMods = mods;
    StepValue(button, false);
    FInputMods = Qt::NoModifier;
    // During a real press the left button is still down, so focusInEvent does not select the text
    // here.
    if ((focusPolicy() & Qt::TabFocus) && isEnabled() && isVisible()) setFocus(Qt::MouseFocusReason);
}

void TMyCustomNumEdit::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    const Qt::KeyboardModifiers mods = e->modifiers();

    // Stepping keys; the edit then treats them as usual.
    FInputMods = mods;
    switch (key) {
    case Qt::Key_PageUp:
        StepValue(TUDBtnType::btNext, true);
        break;
    case Qt::Key_PageDown:
        StepValue(TUDBtnType::btPrev, true);
        break;
    case Qt::Key_Up:
        StepValue(TUDBtnType::btNext, false);
        break;
    case Qt::Key_Down:
        StepValue(TUDBtnType::btPrev, false);
        break;
    default:
        break;
    }
    FInputMods = Qt::NoModifier;

    // Enter is consumed, so it validates without also triggering a dialog's default button.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        e->accept();
        ValidateText();
        return;
    }
    // Catches shortcuts such as Shift+Insert as well, which the letter filter below does not look
    // at.
    if ((e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut)) && !ClipboardEditAllowed()) {
        e->accept();
        return;
    }
    // Character keys: digits, minus, Backspace, Ctrl+C and Ctrl+V only.
    const bool ctrl = (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
    if (ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) {
        if (key != Qt::Key_C && key != Qt::Key_V) {
            e->accept();
            return;
        }
    } else if (key != Qt::Key_Backspace) {
        // Keys without printable text, such as Home, Tab or Delete, pass through. Of the printable
        // ones "7" and "-" pass, while "." and "a" are swallowed.
        const QString t = e->text();
        if (!t.isEmpty() && t.at(0).isPrint()) {
            const bool allowed =
                t.size() == 1 && !ctrl && ((t.at(0) >= u'0' && t.at(0) <= u'9') || t.at(0) == u'-');
            if (!allowed) {
                e->accept();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(e);
}

void TMyCustomNumEdit::focusInEvent(QFocusEvent* e) {
    QLineEdit::focusInEvent(e);
    // A click should leave the cursor where the user pointed, so only focus gained without the
    // left button selects everything.
    if (FAutoSelect && !(QGuiApplication::mouseButtons() & Qt::LeftButton)) selectAll();
}

void TMyCustomNumEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    // Only a move of the focus to another control counts as leaving; the window losing
    // activation (a message box, a popup, another program) does not.
    const Qt::FocusReason r = e->reason();
    if (r == Qt::ActiveWindowFocusReason || r == Qt::PopupFocusReason || FValidating) return;
    // ValidateText may open a message box, whose own focus changes come back to this handler; the
    // flag stops a second validation inside the first.
    FValidating = true;
    const bool ok = ValidateText();
    FValidating = false;
    if (!ok) RefocusLater();
}

void TMyCustomNumEdit::RefocusLater() {
    // Taking the focus back inside the focus change itself would fight the change in progress.
    QPointer<TMyCustomNumEdit> self(this);
    QTimer::singleShot(0, this, [self] {
        // The edit may have been disabled or hidden by the time the event loop gets here.
        if (self && self->isEnabled() && self->isVisible()) {
            self->setFocus(Qt::OtherFocusReason);
            self->selectAll();
        }
    });
}

void TMyCustomNumEdit::PlaceArrows() {
    if (!FUpDown) return;
    const int aw = FUpDown->width();
    // Asks about visibility relative to the edit, so the placement also works before the window is
    // shown. With width 100 and arrows 15 wide, either look gives left 84 and top 1, and the text
    // margin of 17 keeps digits from running under the arrows.
    if (FUpDown->isVisibleTo(this)) {
        // The given places are in client coordinates, which the 3-D border insets by 2 pixels.
        int top = FCtl3D ? -1 : 1;
        int left = width() - aw - (FCtl3D ? 3 : 1);
        if (FCtl3D) {
            top += 2;
            left += 2;
        }
        FUpDown->setGeometry(left, top, aw, qMax(0, height() - 2));
        setTextMargins(0, 0, aw + 2, 0);
    } else {
        setTextMargins(0, 0, 0, 0);
    }
}

void TMyCustomNumEdit::resizeEvent(QResizeEvent* e) {
    QLineEdit::resizeEvent(e);
    PlaceArrows();
}

void TMyCustomNumEdit::showEvent(QShowEvent* e) {
    QLineEdit::showEvent(e);
    PlaceArrows();
}

void TMyCustomNumEdit::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange && FUpDown) FUpDown->setEnabled(isEnabled());
    QLineEdit::changeEvent(e);
}

void TMyCustomNumEdit::contextMenuEvent(QContextMenuEvent* e) {
    // Own menu, so that cut and paste go through the EditorEnabled rule.
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool writable = !isReadOnly();
    const bool sel = hasSelectedText();
    auto add = [menu](const char* name, const QString& text, bool enabled, auto slot) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setEnabled(enabled);
        // The edit is the connection's context, so an action cannot call into an edit that is
        // gone.
        QObject::connect(a, &QAction::triggered, menu->parentWidget(), slot);
    };
    add("edit-undo", tr("&Undo"), writable && isUndoAvailable(), [this] { undo(); });
    menu->addSeparator();
    // Cut and copy are off in the password echo modes, where they would reveal hidden text.
    add("edit-cut", tr("Cu&t"), ClipboardEditAllowed() && sel && echoMode() == Normal,
        [this] { CutToClipboard(); });
    add("edit-copy", tr("&Copy"), sel && echoMode() == Normal, [this] { copy(); });
    add("edit-paste", tr("&Paste"), ClipboardEditAllowed(), [this] { PasteFromClipboard(); });
    add("edit-delete", tr("Delete"), writable && sel, [this] { del(); });
    menu->addSeparator();
    add("select-all", tr("Select All"), !text().isEmpty(), [this] { selectAll(); });
    menu->popup(e->globalPos());
}

void TMyCustomNumEdit::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::MiddleButton && !ClipboardEditAllowed()) {
        e->accept();
        return;
    }
    QLineEdit::mousePressEvent(e);
}

void TMyCustomNumEdit::mouseReleaseEvent(QMouseEvent* e) {
    // The middle button pastes the selection on X11.
    if (e->button() == Qt::MiddleButton && !ClipboardEditAllowed()) {
        e->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(e);
}

// Dropping is one more way to change the text, so it obeys the clipboard rule, here and again at
// the drop, as the setting may change in between.
void TMyCustomNumEdit::dragEnterEvent(QDragEnterEvent* e) {
    if (!ClipboardEditAllowed()) {
        e->ignore();
        return;
    }
    QLineEdit::dragEnterEvent(e);
}

void TMyCustomNumEdit::dropEvent(QDropEvent* e) {
    if (!ClipboardEditAllowed()) {
        e->ignore();
        return;
    }
    QLineEdit::dropEvent(e);
}

} // namespace vkr

/*
 * Keeps a bounded integer behind freely editable text. While the user types, the text and FValue
 * may differ; stepping and validation parse the text and settle both through Assign, which clamps
 * and rewrites the text.
 */
#include "settings_ui/uIntEdit.h"

#include "platform/uConvert.h"

#include <QApplication>
#include <QMessageBox>
#include <algorithm>

namespace vkr {

namespace {

bool TextToInt(const QString& text, int32_t& v) {
    return TryStrToInt(TextToBytes(text), v);
}

// The number formed by the leading decimal digits, 0 when there are none (saturating).
qint64 LeadingDigits(const QString& text) {
    qint64 v = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') break;
        // The cap of 2^40 keeps the next multiplication within 64 bits, yet exceeds any int32
        // bound, so Assign still clamps to the maximum.
        v = qMin<qint64>(v * 10 + (c.unicode() - u'0'), qint64(1) << 40);
    }
    return v;
}

} // namespace

TIntEdit::TIntEdit(QWidget* parent) : TMyCustomNumEdit(parent) {
    ShowValue();
}

void TIntEdit::Assign(qint64 v) {
    FValue = int32_t(std::clamp<qint64>(v, FMinValue, FMaxValue));
    ShowValue();
}

void TIntEdit::SetValue(int32_t v) {
    Assign(v);
}

// Reads the text as typed, so it can lie outside the bounds until validation: 500 with a maximum
// of 100.
int32_t TIntEdit::Value() const {
    int32_t v = 0;
    return TextToInt(text(), v) ? v : 0;
}

// A minimum above the maximum is cut to it, so moving from 0..100 to 200..300 requires setting the
// maximum first.
void TIntEdit::SetMinValue(int32_t v) {
    FMinValue = qMin(v, FMaxValue);
    Assign(FValue);
}

void TIntEdit::SetMaxValue(int32_t v) {
    FMaxValue = qMax(v, FMinValue);
    Assign(FValue);
}

void TIntEdit::SetIncrement(int32_t v) {
    if (v > 0) FIncrement = v;
}

void TIntEdit::ShowValue() {
    if (Colored()) {
        if (FValue < 0)
            SetTextColor(QColor(0x80, 0, 0)); // maroon
        else if (FValue == 0)
            SetTextColor(Qt::black);
        else
            SetTextColor(QColor(0, 0, 0x80)); // navy
    }
    setText(QString::number(FValue));
}

void TIntEdit::StepValue(TUDBtnType button, bool page) {
    int32_t cur = 0;
    if (!TextToInt(text(), cur)) cur = FValue;
    // Typed text is clamped before the step: 500 with maximum 100 steps down to 99.
    Assign(cur);
    qint64 factor = CtrlHeld() ? 10 : 1;
    // By default Ctrl with a Page key moves 1 x 10 x 10 = 100.
    if (page) factor *= FPageMult;
    // Widened so that a large step saturates at the bound instead of wrapping around.
    const qint64 step = qint64(FIncrement) * factor;
    Assign(button == TUDBtnType::btNext ? qint64(FValue) + step : qint64(FValue) - step);
}

QString TIntEdit::RangeMessage() const {
    return QString::asprintf("%s musí být v rozmezí od %d do %d!", ShowName().toUtf8().constData(), FMinValue,
                             FMaxValue);
}

bool TIntEdit::ValidateText() {
    int32_t n = 0;
    const bool isInt = TextToInt(text(), n);
    const bool fails = !isInt || (FMinValue != FMaxValue && (n < FMinValue || n > FMaxValue));
    if (!fails) {
        Assign(n);
        return true;
    }
    if (FailureBeep()) QApplication::beep();
    if (AutoCorrect()) {
        // With bounds 0..100, "250" becomes 100 and "12-3" becomes 12.
        Assign(isInt ? qint64(n) : LeadingDigits(text()));
        return true;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), RangeMessage(), QMessageBox::Ok,
                    window());
    box.exec();
    // Enter ignores the result, so the focus is restored here too.
    setFocus(Qt::OtherFocusReason);
    selectAll();
    return false;
}

} // namespace vkr

#pragma once
// Integer edit: a number limited to MinValue..MaxValue, stepped by Increment (Ctrl: x10,
// Page keys: x PageMult), checked on Enter and on leaving the edit.

#include "settings_ui/uCustomNumEdit.h"

#include <cstdint>

namespace vkr {

class TIntEdit : public TMyCustomNumEdit {
    Q_OBJECT
public:
    explicit TIntEdit(QWidget* parent = nullptr);

    int32_t MinValue() const { return FMinValue; }
    void SetMinValue(int32_t v);
    int32_t MaxValue() const { return FMaxValue; }
    void SetMaxValue(int32_t v);
    // Read: the text as an integer, 0 when it is none. Write: limited to the bounds and shown.
    int32_t Value() const;
    void SetValue(int32_t v);
    int32_t Increment() const { return FIncrement; }
    void SetIncrement(int32_t v); // only values above 0 are taken
    uint16_t PageMult() const { return FPageMult; }
    void SetPageMult(uint16_t v) { FPageMult = v; }

    void StepValue(TUDBtnType button, bool page) override;
    void ShowValue() override;
    bool ValidateText() override;

    // The range message for the current bounds and ShowName.
    QString RangeMessage() const;

private:
    void Assign(qint64 v);

    int32_t FValue = 0;
    int32_t FMaxValue = 100;
    int32_t FMinValue = 0;
    int32_t FIncrement = 1;
    uint16_t FPageMult = 10;
};

} // namespace vkr

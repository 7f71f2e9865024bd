#pragma once
// A single-line edit for whole numbers with a pair of arrows inside its right edge,
// key filtering, stepping and a validation hook. TIntEdit (uIntEdit.h) is the integer kind.

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace vkr {

enum class TUDBtnType { btNext, btPrev }; // up, down

// The arrow pair: an up half and a down half. A press on a half (and the auto-repeat while it
// is held) fires OnClick with its direction. Position moves within Min..Max, wrapping when Wrap
// is on; with Min equal to Max the arrows do nothing.
class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget* parent);

    int Min() const { return FMin; }
    int Max() const { return FMax; }
    void SetRange(int min, int max);
    int Position() const { return FPosition; }
    bool Wrap() const { return FWrap; }
    void SetWrap(bool v) { FWrap = v; }
    bool ArrowKeys() const { return FArrowKeys; }
    void SetArrowKeys(bool v) { FArrowKeys = v; }
    int Increment() const { return FIncrement; }
    void SetIncrement(int v) { FIncrement = v; }

    // Same as a press on the up or down half; mods are the keyboard modifiers at the time.
    void Click(TUDBtnType button, Qt::KeyboardModifiers mods = Qt::NoModifier);

    std::function<void(TUpDown* sender, TUDBtnType button, Qt::KeyboardModifiers mods)> OnClick;

    QSize sizeHint() const override { return {15, 19}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    int FMin = 0, FMax = 100, FPosition = 0, FIncrement = 1;
    bool FWrap = false, FArrowKeys = true;
    int FPressed = -1; // 0 up, 1 down
    Qt::KeyboardModifiers FPressMods;
    QTimer FRepeat;
};

class TMyCustomNumEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TMyCustomNumEdit(QWidget* parent = nullptr);
    ~TMyCustomNumEdit() override;

    bool UpDownEnable() const { return FUpDownEnable; }
    void SetUpDownEnable(bool v);
    QString ShowName() const { return FShowName; }
    void SetShowName(const QString& v) { FShowName = v; }
    bool AutoCorrect() const { return FAutoCorrect; }
    void SetAutoCorrect(bool v) { FAutoCorrect = v; }
    bool FailureBeep() const { return FFailureBeep; }
    void SetFailureBeep(bool v) { FFailureBeep = v; }
    bool EditorEnabled() const { return FEditorEnabled; }
    void SetEditorEnabled(bool v) { FEditorEnabled = v; }
    bool Colored() const { return FColored; }
    void SetColored(bool v);
    bool AutoSelect() const { return FAutoSelect; }
    void SetAutoSelect(bool v) { FAutoSelect = v; }
    // The 3-D look only decides where the arrows sit at the next resize.
    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool v) { FCtl3D = v; }

    TUpDown* UpDown() const { return FUpDown; }

    // Fired on every change of the text.
    std::function<void(QObject* sender)> OnChangeText;

    virtual void StepValue(TUDBtnType button, bool page) = 0;
    virtual void ShowValue();
    virtual bool ValidateText();

    // Clipboard operations, honoured only when EditorEnabled is on and the edit is writable.
    void CutToClipboard();
    void PasteFromClipboard();
    bool ClipboardEditAllowed() const { return FEditorEnabled && !isReadOnly(); }

    void SetTextColor(const QColor& c);
    QColor TextColor() const;

protected:
    // Ctrl held at the time of the key press or arrow click being handled (or now).
    bool CtrlHeld() const;

    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void UpDownClick(TUDBtnType button, Qt::KeyboardModifiers mods);
    void PlaceArrows();
    void RefocusLater();

    QPointer<TUpDown> FUpDown;
    bool FUpDownEnable = true;
    QString FShowName;
    bool FAutoCorrect = true;
    bool FFailureBeep = false;
    bool FEditorEnabled = true;
    bool FColored = true;
    bool FAutoSelect = true;
    bool FCtl3D = true;
    bool FValidating = false;
    Qt::KeyboardModifiers FInputMods;
};

} // namespace vkr

#pragma once
// The settings frame contract: a frame bound to one element of the settings description
// that can store its state into an element; and the utilities the settings frames share.

#include "platform/uConvert.h"

#include <QDomElement>
#include <QFrame>
#include <QGroupBox>

namespace vkr {

// A panel with an outer bevel (raised by default), as the frames' rows and columns are built.
// A panel's own visibility flag, whether or not its parents are shown.
inline bool OwnFlag(const QWidget* w) {
    return w->isVisibleTo(w->parentWidget());
}

class TPanel : public QFrame {
    Q_OBJECT
public:
    enum TBevelCut { bvNone, bvLowered, bvRaised };
    explicit TPanel(QWidget* parent = nullptr);
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut b);

private:
    TBevelCut FBevelOuter = bvRaised;
};

// A group box whose caption sits on its top edge line, so that its whole height below the
// caption's middle is room for controls.
class TGroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit TGroupBox(const QString& caption, QWidget* parent = nullptr) : QGroupBox(caption, parent) {}

protected:
    void paintEvent(QPaintEvent*) override;
};

class TfrWxCfg : public QFrame {
    Q_OBJECT
public:
    // An unbound frame of the empty form.
    explicit TfrWxCfg(QWidget* owner = nullptr);
    // The same, bound to node first.
    TfrWxCfg(QWidget* owner, const QDomElement& node);

    virtual void SetNode(const QDomElement& node) { FNode = node; }
    virtual void GetNode(QDomElement& node) const { node = FNode; }
    // Stores the frame's state into node; nothing here.
    virtual void StoreTo(QDomElement node);
    // StoreTo with the frame's own element.
    void Store() { StoreTo(FNode); }

protected:
    struct TDeferForm {};
    // For frames with controls of their own: binds node and sizes the form; the derived
    // constructor builds the controls and then calls FormCreated().
    TfrWxCfg(QWidget* owner, const QDomElement& node, QSize formSize, TDeferForm);
    // The steps after the form's controls exist: flat panels, height of all children.
    void FormCreated();

    QDomElement FNode;
};

// Every direct child that is a panel loses its outer bevel; with recursive, inside such panels too.
void FlattenPanels(QWidget* control, bool recursive);
// Sum of the heights of the direct child controls.
int ChildrenHeight(const QWidget* control);
// The same over the direct child controls that are not hidden.
int VisibleChildrenHeight(const QWidget* control);
// Enables or disables control and every control inside it, to any depth.
void SetEnabledDeep(QWidget* control, bool enabled);
// Plain case-sensitive search for name anywhere in text; when found, value := the text from
// the second character after the name (the one right after it, normally "=", is skipped
// whatever it is) up to the first ";" or the end. Not found (or an empty name): value unchanged.
void ExtractKeyValue(const TBytes& text, const TBytes& name, TBytes& value);

} // namespace vkr

/*
 * Provides the base of the settings frames and the widget helpers they share. A derived frame goes
 * through the deferred constructor, adds its controls and then calls FormCreated, which flattens
 * the panels and fits the height to the children. The helpers walk direct children through
 * ChildControls and recurse where depth is needed.
 */
#include "settings_ui/uWxCfgFrame.h"

#include <QPainter>
#include <qdrawutil.h>

namespace vkr {

namespace {

QList<QWidget*> ChildControls(const QWidget* control) {
    QList<QWidget*> r;
    if (!control) return r;
    // Child widgets that are windows, such as dialogs, are skipped: they take no room inside
    // control.
    for (QWidget* w : control->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isWindow()) r << w;
    return r;
}

} // namespace

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
    SetBevelOuter(bvRaised);
}

void TPanel::SetBevelOuter(TBevelCut b) {
    FBevelOuter = b;
    switch (b) {
    case bvNone:
        setFrameStyle(QFrame::NoFrame);
        break;
    case bvLowered:
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        break;
    case bvRaised:
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        break;
    }
}

void TGroupBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // With a font height of 16 the frame's top edge lies at y = 8, while the caption box spans 0
    // to 16 and so straddles it.
    const QFontMetrics fm(font());
    // An etched line; the styles' own group box frame keeps the caption above it.
    qDrawShadeRect(&p, rect().adjusted(0, fm.height() / 2, 0, 0), palette(), true, 1, 0);
    if (title().isEmpty()) return;
    const QRect caption(8, 0, fm.horizontalAdvance(title()) + 4, fm.height());
    // Painting the background first breaks the edge line behind the caption text.
    p.fillRect(caption, palette().brush(QPalette::Window));
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(caption, Qt::AlignCenter | Qt::TextShowMnemonic, title());
}

TfrWxCfg::TfrWxCfg(QWidget* owner) : TfrWxCfg(owner, QDomElement()) {}

TfrWxCfg::TfrWxCfg(QWidget* owner, const QDomElement& node)
    : TfrWxCfg(owner, node, QSize(320, 240), TDeferForm{}) {
    FormCreated();
}

TfrWxCfg::TfrWxCfg(QWidget* owner, const QDomElement& node, QSize formSize, TDeferForm) : QFrame(owner) {
    // During construction this virtual call reaches TfrWxCfg::SetNode, not an override in a
    // derived frame.
    SetNode(node);
    setFrameStyle(QFrame::NoFrame);
    resize(formSize);
}

void TfrWxCfg::FormCreated() {
    FlattenPanels(this, true);
    resize(width(), ChildrenHeight(this));
}

void TfrWxCfg::StoreTo(QDomElement) {}

void FlattenPanels(QWidget* control, bool recursive) {
    for (QWidget* w : ChildControls(control)) {
        if (auto* p = qobject_cast<TPanel*>(w)) {
            p->SetBevelOuter(TPanel::bvNone);
            // Recursion goes through panels only, so a panel inside a group box keeps its bevel.
            if (recursive) FlattenPanels(p, true);
        }
    }
}

int ChildrenHeight(const QWidget* control) {
    int h = 0;
    for (const QWidget* w : ChildControls(control))
        h += w->height();
    return h;
}

int VisibleChildrenHeight(const QWidget* control) {
    int h = 0;
    for (const QWidget* w : ChildControls(control))
        if (w->isVisibleTo(control)) h += w->height();
    return h;
}

void SetEnabledDeep(QWidget* control, bool enabled) {
    if (!control) return;
    control->setEnabled(enabled);
    // Each child gets its own flag, so one that was disabled explicitly is enabled again too.
    for (QWidget* w : ChildControls(control))
        SetEnabledDeep(w, enabled);
}

void ExtractKeyValue(const TBytes& text, const TBytes& name, TBytes& value) {
    if (name.isEmpty()) return;
    const qsizetype p = text.indexOf(name);
    if (p < 0) return;
    // For "provider=TCP;port=5" and the name "port", p is 13 and from is 18, which leaves "5".
    const qsizetype from = p + name.size() + 1;
    value = from < text.size() ? text.mid(from) : TBytes();
    const qsizetype sc = value.indexOf(';');
    if (sc >= 0) value.truncate(sc);
}

} // namespace vkr

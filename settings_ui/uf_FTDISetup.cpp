/*
 * Lays out a small fixed-style dialog with a baud rate label above a strip of three buttons. The
 * label's text comes from SetBaudRateText, and the strip shifts its buttons itself whenever its
 * width changes.
 */
#include "settings_ui/uf_FTDISetup.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace vkr {

namespace {
// Keeps its buttons at a fixed distance from its right edge, as top-right anchors do.
class TButtonPanel : public QWidget {
public:
    using QWidget::QWidget;
    // Moves every child by the change in width: going from 315 to 400 takes a button from x = 224
    // to 309, so its right margin stays 16.
    void resizeEvent(QResizeEvent* e) override {
        const int dx = e->size().width() - e->oldSize().width();
        // The first resize event carries an invalid old width of -1; counting it would push the
        // buttons away from their initial places.
        if (e->oldSize().width() >= 0 && dx != 0)
            for (QObject* o : children())
                if (auto* w = qobject_cast<QWidget*>(o)) w->move(w->x() + dx, w->y());
        QWidget::resizeEvent(e);
    }
};
} // namespace

TfFTDIdialog::TfFTDIdialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fFTDIdialog"));
    setWindowTitle(QStringLiteral("fFTDIdialog"));
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);
    resize(315, 258);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("Panel1"));
    auto* group = new QGroupBox(QStringLiteral("GroupBox1"), client);
    group->setObjectName(QStringLiteral("GroupBox1"));
    group->setGeometry(8, 8, 289, 169);
    label1_ = new QLabel(QStringLiteral("Baud rate:"), group);
    label1_->setObjectName(QStringLiteral("Label1"));
    label1_->move(16, 32);
    label1_->adjustSize();
    // The stretch of 1 gives extra height to this area, while the button strip keeps its 36
    // pixels.
    layout->addWidget(client, 1);

    auto* bottom = new TButtonPanel(this);
    bottom->setObjectName(QStringLiteral("Panel2"));
    bottom->setFixedHeight(36);
    auto makeButton = [bottom](const char* name, int left) {
        auto* b = new QPushButton(bottom);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(left, 6, 75, 25);
        // Keeps Enter from pressing one of these buttons.
        b->setAutoDefault(false);
        return b;
    };
    button1_ = makeButton("Button1", 224);
    button2_ = makeButton("Button2", 144);
    button3_ = makeButton("Button3", 64);
    layout->addWidget(bottom);

    // Centred on the owner form when shown.
    if (owner) move(owner->window()->geometry().center() - rect().center());
}

void TfFTDIdialog::SetBaudRateText(const QString& text) {
    label1_->setText(text);
    // The label is in no layout, so it must be resized by hand or a longer text would be cut off.
    label1_->adjustSize();
}

} // namespace vkr

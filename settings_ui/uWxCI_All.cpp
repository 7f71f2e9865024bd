/*
 * Builds a connection chooser by walking the children of the "Connection" element and creating a
 * settings frame for each kind it knows. A list item carries its frame as item data, which is how
 * FrameOf and cbConnectionChange get from a choice to its controls. The frames are bound to the
 * same "CS" element, and the provider in its connection string decides the first choice, ahead of
 * the description's default and the first item. Setting the list index in code does not emit
 * activated, so BuildChoices calls cbConnectionChange itself afterwards.
 */
#include "settings_ui/uWxCI_All.h"

#include "comm/uXmlUtils.h"
#include "settings_ui/uChannelDialogs.h"
#include "settings_ui/uChannelKindUi.h"

#include <QMessageBox>

namespace vkr {

TfrWxCfgAll::TfrWxCfgAll(QWidget* owner, const QDomElement& csNode, const QDomElement& connectionNode)
    : TfrWxCfg(owner, csNode, QSize(362, 115), TDeferForm{}) {
    // Wherever the chooser is, the channels it offers show their dialogs.
    InstallChannelDialogs();
    setObjectName(QStringLiteral("frWxCfgAll"));
    gbConnection = new TGroupBox(QStringLiteral("Connection"), this);
    gbConnection->setObjectName(QStringLiteral("gbConnection"));
    gbConnection->setGeometry(4, 8, 353, 97);
    // Over the right part of the group box's top edge.
    pConnection = new TPanel(this);
    pConnection->setObjectName(QStringLiteral("pConnection"));
    pConnection->setGeometry(164, 2, 185, 33);
    pConnection->setAutoFillBackground(true);
    cbConnection = new QComboBox(pConnection);
    cbConnection->setObjectName(QStringLiteral("cbConnection"));
    cbConnection->setEditable(false);
    cbConnection->setGeometry(0, 0, 185, 21);
    // The design-time items; the description's kinds replace them.
    for (const TChannelKindUi* ui : ChannelKindUis())
        cbConnection->addItem(QLatin1String(ui->kind->caption));
    connect(cbConnection, &QComboBox::activated, this, [this] { cbConnectionChange(); });
    // Left of the kind list on the same edge, clear of the box's caption.
    bSettings = new QPushButton(QStringLiteral("Settings\u2026"), this);
    bSettings->setObjectName(QStringLiteral("bSettings"));
    bSettings->setGeometry(88, 2, 72, 21);
    bSettings->setToolTip(QStringLiteral("Line settings of the chosen connection"));
    connect(bSettings, &QPushButton::clicked, this, [this] { bSettingsClick(); });

    FormCreated();
    // BuildChoices leaves the list empty when this node is null, so it has to be set first.
    FConnectionNode = connectionNode;
    BuildChoices();
}

// The design-time items have no item data, and an index outside the list gives an invalid
// QVariant; both end as a null frame here.
TfrWxCfg_CI* TfrWxCfgAll::FrameOf(int i) const {
    return qobject_cast<TfrWxCfg_CI*>(cbConnection->itemData(i).value<QObject*>());
}

void TfrWxCfgAll::BuildChoices() {
    pConnection->resize(pConnection->width(), 22);
    {
        const QSignalBlocker block(cbConnection);
        cbConnection->clear();
    }
    if (FConnectionNode.isNull()) return;

    const QDomElement& conn = FConnectionNode;
    for (QDomElement e = conn.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString name = e.tagName();
        const TChannelKindUi* ui = ChannelKindUiOfElement(name);
        // An element that names no known kind is skipped, so it gets neither a frame nor an item.
        if (!ui) continue;
        TfrWxCfg_CI* f = ui->createFrame(nullptr, FNode, conn.firstChildElement(name));
        f->move(4, 18);
        f->setParent(gbConnection);
        // An explicitly hidden child stays hidden when its parent is shown, so the frames do not
        // appear together with the group box.
        f->hide();
        {
            const QSignalBlocker block(cbConnection);
            cbConnection->addItem(QLatin1String(ui->kind->caption),
                                  QVariant::fromValue(static_cast<QObject*>(f)));
        }
    }
    {
        // Items are added without a choice; the choice is made below.
        const QSignalBlocker block(cbConnection);
        cbConnection->setCurrentIndex(-1);
    }

    bool enabled = true, visible = true;
    QString wanted;
    ReadOptionFlags(conn, enabled, visible, wanted);
    pConnection->setVisible(visible);
    SetEnabledDeep(pConnection, enabled);
    bSettings->setVisible(visible);
    bSettings->setEnabled(enabled);

    if (!FNode.isNull()) {
        // A "CS" element without the attribute counts as an empty connection string.
        TBytes provider;
        TConnectionStringReader(TextToBytes(FNode.attribute(QStringLiteral("connectionstring"))))
            .Value("provider", provider);
        // A provider that belongs to a known kind overrides the default read above; an unknown or
        // missing one leaves that default in place.
        if (const TChannelKindUi* ui = ChannelKindUiOfProvider(provider))
            wanted = QLatin1String(ui->kind->xmlKind);
    }

    {
        const QSignalBlocker block(cbConnection);
        for (int i = 0; i < cbConnection->count(); ++i)
            if (TfrWxCfg_CI* f = FrameOf(i); f && f->Kind() == wanted) cbConnection->setCurrentIndex(i);
    }
    cbConnectionChange();
    // Without a match the index is still -1 and no frame is on show, so the first item is taken,
    // provided there is one.
    if (cbConnection->count() > 0 && cbConnection->currentIndex() < 0) {
        {
            const QSignalBlocker block(cbConnection);
            cbConnection->setCurrentIndex(0);
        }
        cbConnectionChange();
    }
}

// Hides the old frame before looking at the index, so index -1 leaves no frame on show and
// FCurrent null.
void TfrWxCfgAll::cbConnectionChange() {
    if (FCurrent) FCurrent->hide();
    FCurrent = nullptr;
    const int i = cbConnection->currentIndex();
    if (i < 0) return;
    if (auto* f = qobject_cast<TfrWxCfg*>(cbConnection->itemData(i).value<QObject*>())) {
        FCurrent = f;
        f->show();
        f->raise();
    }
}

void TfrWxCfgAll::bSettingsClick() {
    auto* frame = qobject_cast<TfrWxCfg_CI*>(FCurrent.data());
    const TChannelKindUi* ui = frame ? ChannelKindUiOfElement(frame->Kind()) : nullptr;
    if (!ui) return;
    TBytes cs = frame->GetConnectionString();
    QString failure;
    // cs goes in as the frame's current string and comes back edited. On false the frame stays
    // untouched, and an empty failure text ends the click without a message.
    if (EditKindSettings(*ui, cs, failure)) {
        frame->SetConnectionString(cs);
        frame->Store();
    } else if (!failure.isEmpty()) {
        QMessageBox::warning(window(), QString(), failure);
    }
}

void TfrWxCfgAll::StoreTo(QDomElement node) {
    if (FCurrent) FCurrent->StoreTo(node);
}

} // namespace vkr

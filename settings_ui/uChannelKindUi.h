#pragma once
// The window side of a channel kind: its settings frame, its settings dialog and its options in
// the settings description, beside the kind's descriptor (provider name, chooser caption, XML
// element). The chooser, the description and the dialogs iterate this list; a new kind joins it
// in uChannelKindUi.cpp.

#include "comm/uci_ProviderFactory.h"

#include <QDomElement>
#include <QList>
#include <QString>
#include <vector>

class QWidget;

namespace vkr {

class TfrWxCfg_CI;

struct TChannelKindUi {
    const TChannelClass* kind;
    // The kind's element in the description's "Connection", as it stands there (indented by
    // four spaces, each line ending in a line feed).
    const char* descriptionXml;
    // The settings frame: csNode the "CS" element, kindNode the kind's options.
    TfrWxCfg_CI* (*createFrame)(QWidget* owner, const QDomElement& csNode, const QDomElement& kindNode);
    // Installs the channel's settings dialog (its hook in the transport), or takes it away.
    void (*installDialog)(bool installed);
};

// createFrame for a frame class F.
template <class F>
TfrWxCfg_CI* CreateKindFrame(QWidget* owner, const QDomElement& csNode, const QDomElement& kindNode) {
    return new F(owner, csNode, kindNode);
}

// In the order of the description's "Connection" element (the chooser's order).
const std::vector<const TChannelKindUi*>& ChannelKindUis();
// The kind registered under provider (ASCII case ignored), or none.
const TChannelKindUi* ChannelKindUiOfProvider(const TBytes& provider);
// The kind whose element is named xmlKind (exact), or none.
const TChannelKindUi* ChannelKindUiOfElement(const QString& xmlKind);

// Opens the kind's settings dialog on a channel made from connectionString through the kind's
// descriptor (never opened) and writes the entries the user changed there into
// connectionString, each in the place of the entry of its name or appended, and takes out
// those the channel no longer writes (a setting back at its default); every other entry stays
// as written. False when not confirmed; failure then says why no dialog could be shown
// (the string makes no channel of the kind, or the kind has no dialog here), empty when the
// user cancelled.
bool EditKindSettings(const TChannelKindUi& ui, TBytes& connectionString, QString& failure);
// The entries of changed (name=value) put into text as EditKindSettings does.
TBytes WithEntries(const TBytes& text, const QList<TBytes>& changed);
// text without the entries named one of names (ASCII case and blanks ignored).
TBytes WithoutEntries(const TBytes& text, const QList<TBytes>& names);

// Whether a dialog may be shown here: on the window thread of a widget application.
bool OnWindowThread();

} // namespace vkr

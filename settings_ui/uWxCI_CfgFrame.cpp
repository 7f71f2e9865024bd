/*
 * Carries a connection string from the bound element into a channel frame's controls and back.
 * Derived frames supply the parsing and building; entries they do not write themselves are
 * appended again by WithOtherEntries().
 */
#include "settings_ui/uWxCI_CfgFrame.h"

#include "comm/uConnectionString.h"
#include "comm/uXmlUtils.h"

namespace vkr {

// An entry without "=" has an empty name and so is normally kept. With own "provider=X;port=5",
// ownNames {"port"} and kept entries "port=4" and "parity=N", the result is
// "provider=X;port=5;parity=N".
TBytes TfrWxCfg_CI::WithOtherEntries(TBytes own, const QList<TBytes>& ownNames) const {
    for (const TBytes& text : FOtherEntries) {
        const qsizetype eq = text.indexOf('=');
        const TBytes name = eq < 0 ? TBytes() : TConnectionStringReader::WithoutBlanks(text.left(eq));
        bool mine = false;
        for (const TBytes& n : ownNames)
            mine = mine || TConnectionStringReader::SameName(name, n);
        if (!mine) own += ';' + text;
    }
    return own;
}

TfrWxCfg_CI::TfrWxCfg_CI(QWidget* owner, const QDomElement& csNode, QSize formSize)
    : TfrWxCfg(owner, csNode, formSize, TDeferForm{}) {}

void TfrWxCfg_CI::StoreTo(QDomElement node) {
    TfrWxCfg::StoreTo(node);
    if (!node.isNull())
        node.setAttribute(QStringLiteral("connectionstring"), BytesToText(GetConnectionString()));
}

// Call it from the derived constructor's body once the controls exist, since the virtual calls use
// them. Configure() goes first so that values from the string override the defaults.
void TfrWxCfg_CI::CompleteCreate(const QDomElement& kindNode, const QString& kind) {
    Configure(kindNode);
    resize(width(), VisibleChildrenHeight(this));
    SetConnectionString(
        TextToBytes(ReadAttribute(FNode, QStringLiteral("connectionstring"), QString()).toString()));
    FinalStep();
    FKind = kind;
}

} // namespace vkr

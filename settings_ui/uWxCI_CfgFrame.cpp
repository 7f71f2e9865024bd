#include "settings_ui/uWxCI_CfgFrame.h"

#include "comm/uConnectionString.h"
#include "comm/uXmlUtils.h"

namespace vkr {

namespace {

TBytes WithoutBlanks(TBytes text) {
    text.replace(' ', TBytes());
    return text;
}

bool SameName(const TBytes& a, const TBytes& b) {
    return !a.isEmpty() && AsciiUpper(a) == AsciiUpper(b);
}

} // namespace

TFrameConnectionString::TFrameConnectionString(const TBytes& text) {
    for (const TBytes& e : SplitConnectionEntries(text)) {
        const qsizetype eq = e.indexOf('=');
        entries_.append(eq < 0 ? TEntry{TBytes(), TBytes(), e}
                               : TEntry{WithoutBlanks(e.left(eq)), WithoutBlanks(e.mid(eq + 1)), e});
    }
}

bool TFrameConnectionString::Value(const TBytes& name, TBytes& value) const {
    for (const TEntry& e : entries_)
        if (SameName(e.name, name)) {
            value = e.value;
            return true;
        }
    return false;
}

bool TFrameConnectionString::Has(const TBytes& name) const {
    TBytes ignored;
    return Value(name, ignored);
}

bool TFrameConnectionString::NamesProvider(const TBytes& provider) const {
    TBytes v;
    return Value("provider", v) && AsciiUpper(v) == AsciiUpper(provider);
}

QList<TBytes> TFrameConnectionString::OtherEntries() const {
    QList<TBytes> out;
    for (const TEntry& e : entries_)
        if (!SameName(e.name, "provider")) out.append(e.text);
    return out;
}

TBytes TfrWxCfg_CI::WithOtherEntries(TBytes own, const QList<TBytes>& ownNames) const {
    for (const TBytes& text : FOtherEntries) {
        const qsizetype eq = text.indexOf('=');
        const TBytes name = eq < 0 ? TBytes() : WithoutBlanks(text.left(eq));
        bool mine = false;
        for (const TBytes& n : ownNames)
            mine = mine || SameName(name, n);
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

void TfrWxCfg_CI::CompleteCreate(const QDomElement& kindNode, const QString& kind) {
    Configure(kindNode);
    resize(width(), VisibleChildrenHeight(this));
    SetConnectionString(
        TextToBytes(ReadAttribute(FNode, QStringLiteral("connectionstring"), QString()).toString()));
    FinalStep();
    FKind = kind;
}

} // namespace vkr

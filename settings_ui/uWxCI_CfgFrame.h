#pragma once
// A settings frame whose state is a connection string, stored into the "connectionstring"
// attribute of an element. The channel frames derive from it.

#include "comm/uConnectionString.h"
#include "settings_ui/uWxCfgFrame.h"

#include <QList>

namespace vkr {

class TfrWxCfg_CI : public TfrWxCfg {
    Q_OBJECT
public:
    // The kind's element in the description ("COM", ...); set as the last step of construction.
    const QString& Kind() const { return FKind; }

    void StoreTo(QDomElement node) override;

    // Puts the values of a connection string into the controls.
    virtual void SetConnectionString(const TBytes& text) = 0;
    // Builds a connection string from the controls.
    virtual TBytes GetConnectionString() = 0;

protected:
    // Binds the frame to csNode; the derived constructor builds its controls, then calls
    // FormCreated() and CompleteCreate().
    TfrWxCfg_CI(QWidget* owner, const QDomElement& csNode, QSize formSize);

    // Configures the rows from the kind element, fits the height to the shown rows, takes
    // the connection string of the bound element, runs FinalStep(), and sets the kind.
    void CompleteCreate(const QDomElement& kindNode, const QString& kind);
    virtual void Configure(const QDomElement& kindNode) = 0;
    virtual void FinalStep() {}

    // Keeps the entries of a string the frame has read, so that what it has no control for
    // (or hides) goes back into the string it writes.
    void KeepOtherEntries(const TConnectionStringReader& cs) { FOtherEntries = cs.OtherEntries(); }
    // own, then the kept entries whose names are none of ownNames, in their original order.
    TBytes WithOtherEntries(TBytes own, const QList<TBytes>& ownNames) const;

    QString FKind;
    QList<TBytes> FOtherEntries;
};

} // namespace vkr

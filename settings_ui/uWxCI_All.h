#pragma once
// The connection chooser: a group box "Connection" with a list of the connection kinds the
// settings description offers and, inside the box, the settings frame of the chosen kind.
// The first choice follows the provider of the current connection string. "Settings..." on
// the box's top edge opens the chosen kind's dialog on the frame's connection string.

#include "settings_ui/uWxCI_CfgFrame.h"

#include <QComboBox>
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>

namespace vkr {

class TfrWxCfgAll : public TfrWxCfg {
    Q_OBJECT
public:
    // csNode: the "CS" element the frames read and store; connectionNode: "Connection".
    TfrWxCfgAll(QWidget* owner, const QDomElement& csNode, const QDomElement& connectionNode);

    // The frame on show stores into node; with none on show nothing happens.
    void StoreTo(QDomElement node) override;
    // Shows the frame of the chosen item.
    void cbConnectionChange();

    // The chosen kind's dialog on the frame's connection string; what the user confirms goes
    // into the frame and its element. A string that makes no channel is reported in a box.
    void bSettingsClick();

    // The frame on show, or none.
    TfrWxCfg* Current() const { return FCurrent; }
    // The channel frame of item i, or none.
    TfrWxCfg_CI* FrameOf(int i) const;

    TGroupBox* gbConnection;
    TPanel* pConnection;
    QComboBox* cbConnection;
    QPushButton* bSettings;

private:
    void BuildChoices();

    QDomElement FConnectionNode;
    QPointer<TfrWxCfg> FCurrent;
};

} // namespace vkr

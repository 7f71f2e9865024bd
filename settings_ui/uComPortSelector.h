#pragma once
// The COM port selector: a drop-down list of the machine's existing COM ports 1..255, each
// shown as "COM %d" with its device path as tooltip. Where the list comes from can be
// replaced (tests list the ports they created themselves).

#include "platform/uComPort.h"

#include <QComboBox>
#include <QList>
#include <functional>

namespace vkr {

using TComPortEntry = TComPortInfo; // number and device path
using TComPortLister = std::function<QList<TComPortEntry>()>;

// The ports of the machine, as the serial-port component lists them (nothing is opened).
QList<TComPortEntry> SystemComPorts();
// Replaces the source of the list for selectors filled from now on; an empty lister restores
// SystemComPorts. Returns the previous lister.
TComPortLister SetComPortLister(TComPortLister lister);
// The list from the current source, ports outside 1..255 left out.
QList<TComPortEntry> CurrentComPorts();

class TComPortComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComPortComboBox(QWidget* parent = nullptr);

    // Fills the list anew; the selection stays on the same port when it is still listed.
    void RefreshPorts();
    // The number of the selected port; 0 when the list is empty.
    int ComNumber() const;
    // Selects that port, or the first listed port when that one is not listed.
    void SetComNumber(int number);
    // Selects that port (1..255) even when it has no device now: it is then listed as
    // "COM n (not present)" in its numeric place. Other numbers change nothing.
    void SelectComNumber(int number);

    // The list is read anew each time it opens, so a port plugged in meanwhile appears.
    void showPopup() override;
};

} // namespace vkr

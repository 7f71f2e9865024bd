#pragma once
// The COM port selector: a drop-down list of the machine's existing COM ports 1..255, each
// shown as "COM %d" with its device path as tooltip; the open list shows each with its device
// and what it is ("COM 33 — /dev/ttyUSB0 — FTDI FT232R USB UART A10K1ABC"). A port named by
// its device path instead of a number is an item of its own. Where the list comes from can be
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
    // An item's line in the open list (the closed box shows its text).
    static constexpr int kLabelRole = Qt::UserRole + 1;
    // The device path of an item that names a device instead of a number.
    static constexpr int kDeviceRole = Qt::UserRole + 2;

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

    // Selects the item of a device named by its path (added after the numbered ports when not
    // there yet): the port is then that path, whatever COM number maps to it.
    void SelectDevice(const QString& path);
    // The path of the selected device item; empty when a numbered port (or nothing) is selected.
    QString DevicePath() const;

    // The list is read anew each time it opens, so a port plugged in meanwhile appears.
    void showPopup() override;
};

} // namespace vkr

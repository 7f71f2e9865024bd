#pragma once
// What a serial device is, for the port lists of vkrscan and the window: the USB device's
// manufacturer, product and serial number from sysfs, else its /dev/serial/by-id name, else
// "serial port". <sysfs> and <devdir> are those of the kernel-side FTDI listing
// ($VKRSCANER_SYSFS, $VKRSCANER_DEVDIR), read at every call; nothing is opened.

#include <QString>

namespace vkr {

// "FTDI FT232R USB UART A10K1ABC"; "USB 0403:6001" for a USB device without those texts.
QString ComPortDescription(const QString& device);

// "COM 33 — /dev/ttyUSB0 — FTDI FT232R USB UART A10K1ABC": a port list's line for COM number.
QString ComPortLabel(int number, const QString& device);

} // namespace vkr

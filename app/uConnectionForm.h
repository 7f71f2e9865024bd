#pragma once
// Connections as users write them beside connection strings: a device path, URLs such as the
// socket:// and rfc2217:// that serial tools know, and ftdi://SERIAL. Each stands for one
// connection string, which is what the channels read and what the window shows for it. The
// forms are the registered kinds' own (TChannelClass's deviceKey and urlScheme).

#include "comm/uci_ProviderFactory.h"
#include "platform/uConvert.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace vkr {

// The line rate of a form that carries one, when none is given.
constexpr uint32_t kFormDefaultBaud = 9600;

// One way of writing a connection of a kind.
struct TConnectionFormOfKind {
    const TChannelClass* kind;
    bool device;     // a device path; else the kind's URL
    QString pattern; // as the help names it: "DEVICE", "socket://HOST:PORT"
};

// The forms of ChannelKinds(), like with like: device paths, HOST:PORT URLs, then one-value
// URLs, each in the kinds' order.
const std::vector<TConnectionFormOfKind>& ConnectionForms();

// The form text is written in; null for a connection string (anything that is no form).
const TConnectionFormOfKind* ConnectionFormOf(const QString& text);

// The connection string text stands for, with baud as the line rate (0: none given); with the
// kinds registered now:
//   /dev/ttyUSB0         provider=SERIAL_PORT;device=/dev/ttyUSB0;baudrate=9600
//   socket://HOST:PORT   provider=TCP_CLIENT;host=HOST;port=PORT (the converter sets its rate)
//   rfc2217://HOST:PORT  provider=RFC2217_CLIENT;host=HOST;port=PORT;baudrate=9600
//   ftdi://SERIAL        provider=FTD_USB;serial_number=SERIAL;baudrate=9600
// A connection string stays as written, except that a given baud replaces its "baudrate".
// False with the reason for a URL without its host, port or value.
bool ConnectionStringOfForm(const QString& text, uint32_t baud, TBytes& connectionString, QString& error);

// The connection a .CSX file's first line stands for: a device path or URL (blanks around it
// ignored) its connection string at the forms' default rate, anything else the line as
// written. False with the reason for a URL without its host, port or serial number.
bool ConnectionOfCsxLine(const TBytes& line, TBytes& connectionString, QString& error);
// The connection a .CSX file stands for (ReadCsxFirstLine, then ConnectionOfCsxLine); false
// with the window's message naming the file when it is missing, unreadable or its URL is not whole.
bool ReadCsxConnection(const QString& fileName, TBytes& connectionString, QString& message);

// The connection string with every "baudrate" entry replaced by one of baud, at its end.
TBytes WithBaudRate(const TBytes& connectionString, uint32_t baud);

} // namespace vkr

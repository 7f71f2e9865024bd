#pragma once
// The program's logging categories, one per part of the tree. Off below warnings by default;
// QT_LOGGING_RULES="vkr.*.debug=true" shows everything, e.g. what a swallowed exception said.

#include <QLoggingCategory>

namespace vkr {

Q_DECLARE_LOGGING_CATEGORY(lcComm)   // "vkr.comm": channel base, handler lists, factory, trace
Q_DECLARE_LOGGING_CATEGORY(lcSerial) // "vkr.serial": serial lines, COM ports, FTDI
Q_DECLARE_LOGGING_CATEGORY(lcTcp)    // "vkr.tcp": sockets, TCP and RFC 2217 clients
Q_DECLARE_LOGGING_CATEGORY(lcScan)   // "vkr.scan": the scanner, probes, vkrscan
Q_DECLARE_LOGGING_CATEGORY(lcUi)     // "vkr.ui": window, frames, dialogs

// Logs at debug level, under category (e.g. lcScan()), what failed and the message of the exception
// being handled (call only inside a catch block).
void LogCaught(const QLoggingCategory& category, const char* what);

} // namespace vkr

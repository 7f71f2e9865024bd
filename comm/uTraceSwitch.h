#pragma once
// The traffic-trace switch "DST" and the hook it installs. Each traced piece goes
// as one datagram (the direction byte, then the data) to the local Unix datagram
// socket $XDG_RUNTIME_DIR/TfMainTornexTerm, where a receiver such as vkrtrace may
// listen. Sending never waits: without XDG_RUNTIME_DIR, without a receiver, with a
// stale socket file or a full receive queue the piece is dropped silently.

#include "comm/uci_ICommunicationInterface.h"

#include <QString>
#include <QStringList>

namespace vkr {

// File name of the trace socket inside the runtime folder.
inline constexpr char kTraceSocketName[] = "TfMainTornexTerm";

// Largest number of data bytes in one datagram; longer pieces go as several
// datagrams, each with the direction byte, so a big read is not refused as a whole.
inline constexpr int kTraceMaxChunk = 65536;

// $XDG_RUNTIME_DIR/TfMainTornexTerm, or empty when the variable is unset, empty or
// not an absolute path, or the result does not fit a Unix socket address.
TBytes TraceSocketPath();

// True when arg is the switch: surrounding white space and control characters
// removed, then one leading "/" or else one leading "-", the rest "DST" in any ASCII case.
bool IsTraceSwitch(const QString& arg);

// Examines every argument, argument 0 included; when one is the switch, installs
// the hook of SendTraceCopyData with SetTraceHook and returns true. Otherwise the
// hook is left as it is.
bool ApplyTraceSwitch(const QStringList& args);
bool ApplyTraceSwitch(int argc, const char* const* argv);

// Sends one traced piece; empty data sends nothing. Safe from any thread.
void SendTraceCopyData(ICommunicationInterface* channel, const TBytes& data, uint8_t direction);

// SendTraceCopyData as a trace hook.
TTraceHook TraceCopyDataHook();

} // namespace vkr

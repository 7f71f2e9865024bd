#pragma once
// The traffic-trace switch "DST" and the hook it installs. Each traced piece goes
// as one datagram (the direction byte, then the data) to a local Unix datagram
// socket (TraceSocketPath), where a receiver such as vkrtrace may listen. Sending
// never waits: without a receiver, with a stale socket file, a socket of another
// user or a full receive queue the piece is dropped silently.

#include "comm/uci_ICommunicationInterface.h"

#include <QString>
#include <QStringList>

namespace vkr {

// File name of the trace socket inside the runtime folder.
inline constexpr char kTraceSocketName[] = "TfMainTornexTerm";

// Largest number of data bytes in one datagram; longer pieces go as several
// datagrams, each with the direction byte, so a big read is not refused as a whole.
inline constexpr int kTraceMaxChunk = 65536;

// The trace socket, the same for the scanners and vkrtrace: $VKRSCANER_TRACE_SOCKET when
// set and not empty; else $XDG_RUNTIME_DIR/TfMainTornexTerm when that is an absolute path;
// else TfMainTornexTerm in TraceFallbackFolder(). Empty, with the reason in error, when the
// path does not fit a Unix socket address.
TBytes TraceSocketPath(QString* error = nullptr);
// /tmp/vkrscaner-<uid>: the folder of the last choice, private to the user.
TBytes TraceFallbackFolder();
// For a socket path inside TraceFallbackFolder(): CheckPrivateFolder on that folder. Any
// other path: true.
bool CheckTraceSocketFolder(const TBytes& socketPath, bool create, QString* error);
// Whether folder is a folder (not a link) of mode 0700 owned by this user; with create, one
// is made when it is missing. error: why not.
bool CheckPrivateFolder(const TBytes& folder, bool create, QString* error);

// True when arg is the switch: surrounding white space and control characters
// removed, then one leading "/" or else one leading "-", the rest "DST" in any ASCII case.
bool IsTraceSwitch(const QString& arg);

// Examines every argument, argument 0 included; when one is the switch, installs
// the hook of SendTraceCopyData with SetTraceHook and returns true. Otherwise the
// hook is left as it is.
bool ApplyTraceSwitch(const QStringList& args);
bool ApplyTraceSwitch(int argc, const char* const* argv);

// Sends one traced piece; empty data sends nothing. Safe from any thread. The piece goes
// only to a socket owned by this user (looked at before the sending socket connects).
void SendTraceCopyData(ICommunicationInterface* channel, const TBytes& data, uint8_t direction);

// SendTraceCopyData as a trace hook.
TTraceHook TraceCopyDataHook();

} // namespace vkr

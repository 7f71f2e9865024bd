#pragma once
// Installs the channels' dialogs and the message box for their messages: what the
// transports show the user, for programs with a window (the window, settings-preview).

namespace vkr {

// Idempotent; call on the window thread once a QApplication exists.
void InstallChannelDialogs();
// Takes them away again (tests).
void RemoveChannelDialogs();

} // namespace vkr

#pragma once
// What the window remembers between runs: the connection string, the protocol check boxes and
// the scan options, in "vkrscaner/vkrscaner.conf" of the user's configuration folder
// ($XDG_CONFIG_HOME, ~/.config by default). Written each time a scan starts.

#include "app/uVkrScanerThread.h"

#include <QString>

namespace vkr {

// The largest timeout and wait the window offers, and the most retries.
constexpr int kScanOptionMaxMs = 60000;
constexpr int kScanOptionMaxRetries = 20;

struct TRememberedSettings {
    QString connection; // the connection string as the chooser stored it
    bool scanTornex = true;
    bool scanVkr = true;
    TScanOptions options;
};

// The file, as the configuration folder is now.
QString RememberedSettingsFile();
// False (settings left as they are) when nothing was remembered yet; values out of range or
// unreadable keep their defaults.
bool LoadRememberedSettings(TRememberedSettings& settings);
void SaveRememberedSettings(const TRememberedSettings& settings);

} // namespace vkr

#pragma once
// The quick scan the window and vkrscan tests both run: deadlines short enough for four
// passes in seconds, long enough for a loaded machine; one place, so that the window's saved
// list and vkrscan's output describe the same scan.

#include "protocols/uSweep.h"

#include <QStringList>

namespace vkrtest {

// As the window's scan options.
inline vkr::TScanOptions QuickScanOptions() {
    vkr::TScanOptions so;
    so.tornexTimeoutMs = 40;
    so.vkrWaitMs = 60;
    so.firstTornex = 0;
    so.lastTornex = 31;
    so.vkrChars = "ABz";
    return so;
}

// As vkrscan's options.
inline const QStringList kQuickScan = [] {
    const vkr::TScanOptions o = QuickScanOptions();
    return QStringList{"--timeout",   QString::number(o.tornexTimeoutMs),
                       "--vkr-wait",  QString::number(o.vkrWaitMs),
                       "--range",     QStringLiteral("%1-%2").arg(o.firstTornex).arg(o.lastTornex),
                       "--vkr-chars", QString::fromLatin1(o.vkrChars)};
}();

} // namespace vkrtest

/*
 * Translates the scanner's message numbers into progress steps and wording. A TORNEX number is
 * kScanTornexBase plus the address, and a VKR number is a place in VkrAddressChars counted from 1,
 * so the kind has to be tested before the number is decoded. On the bar the TORNEX probes come
 * first and the VKR probes follow.
 */
#include "app/uScanVocabulary.h"

#include <algorithm>

namespace vkr {

namespace {
int TornexProbes(const TScanSweeps& s) {
    // Both ends count, so 1 to 5 makes 5 probes; a reversed range makes 0, not a negative count.
    return s.tornex ? std::max(s.lastTornex - s.firstTornex + 1, 0) : 0;
}
} // namespace

int ScanProgressTotal(const TScanSweeps& s) {
    return TornexProbes(s) + (s.vkr ? int(s.vkrChars.size()) : 0);
}

// Steps count from 1. With TORNEX addresses 1 to 5 and three VKR characters, address 3 is step 3
// and the second character is step 5 + 1 + 1 = 7 of 8. With TORNEX switched off, that character is
// step 2. A character outside the sweep gives 0.
int ScanProgressStep(intptr_t lparam, const TScanSweeps& s) {
    if (IsTornexProgress(lparam)) return int(lparam - kScanTornexBase) - s.firstTornex + 1;
    if (IsVkrProgress(lparam)) {
        const int at = int(s.vkrChars.indexOf(VkrAddressChars[lparam - 1]));
        return at < 0 ? 0 : TornexProbes(s) + at + 1;
    }
    return 0;
}

QString ScanStatusText(intptr_t lparam) {
    if (IsTornexProgress(lparam)) {
        QString t = QStringLiteral("searching tornex module at address: 0x{0}");
        return t.replace(QLatin1String("{0}"), QString::asprintf("%02X", int(lparam - kScanTornexBase)));
    }
    if (IsVkrProgress(lparam)) {
        QString t = QStringLiteral("searching VKR module at address: \"{0}\"");
        return t.replace(QLatin1String("{0}"), QString(QLatin1Char(VkrAddressChars[lparam - 1])));
    }
    // Empty means that the number names no address; the window then keeps the status text it has.
    return {};
}

QString ScanSummaryText(int count) {
    if (count == 0) return QStringLiteral("No modules founded.");
    if (count == 1) return QStringLiteral("One module found.");
    return QString::asprintf("Found %d modules.", count);
}

QString ScanAddressText(intptr_t where) {
    if (IsTornexProgress(where)) return QString::asprintf("0x%02X", int(where - kScanTornexBase));
    if (IsVkrProgress(where)) return QStringLiteral("\"%1\"").arg(QLatin1Char(VkrAddressChars[where - 1]));
    return QString();
}

QString ScanInterruptionText(const TScanInterruption& i) {
    QString what;
    if (i.kind == siConnectionLost)
        what = QStringLiteral("connection lost");
    else if (i.kind == siLineNotQuiet)
        what = QStringLiteral("the line does not go quiet");
    else
        return QString();
    // A place that is no address in either sweep is reported as the modem test.
    const QString at = ScanAddressText(i.where);
    return at.isEmpty() ? what + QStringLiteral(" during the modem test")
                        : what + QStringLiteral(" at address: ") + at;
}

QString ScanInterruptionMessage(const TScanInterruption& i, int found) {
    QString what = ScanInterruptionText(i);
    // The same text serves the status bar in lower case. The test for empty guards the access to
    // the first character.
    if (!what.isEmpty()) what[0] = what[0].toUpper();
    QString before;
    if (found == 0)
        before = QStringLiteral("No module was found before it.");
    else if (found == 1)
        before = QStringLiteral("One module was found before it.");
    else
        before = QString::asprintf("%d modules were found before it.", found);
    return what + QStringLiteral(".\n") + before;
}

QString ScanFoundBeforeText(int found) {
    if (found == 0) return QStringLiteral("no module found before it");
    if (found == 1) return QStringLiteral("one module found before it");
    return QStringLiteral("%1 modules found before it").arg(found);
}

} // namespace vkr

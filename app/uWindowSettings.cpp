/*
 * Keeps the connection and scan options between runs in an INI file. Loading overlays the caller's
 * structure: a stored value replaces the one already there only if it parses and lies in range, so
 * the caller's defaults survive a damaged or partly filled file. Saving writes every key that
 * loading reads, under the same names.
 */
#include "app/uWindowSettings.h"

#include "tools/vkrscan/uScanReport.h"

#include <QSettings>
#include <QStandardPaths>

namespace vkr {

namespace {
// Loading and saving share these names; changing one makes the value stored under the old name go
// unread.
const QString kConnection = QStringLiteral("connection/string");
const QString kScanTornex = QStringLiteral("scan/tornex");
const QString kScanVkr = QStringLiteral("scan/vkr");
const QString kFirstTornex = QStringLiteral("options/first_tornex");
const QString kLastTornex = QStringLiteral("options/last_tornex");
const QString kTornexTimeout = QStringLiteral("options/tornex_timeout_ms");
const QString kAutoTiming = QStringLiteral("options/auto_timing");
const QString kRetries = QStringLiteral("options/retries");
const QString kVkrWait = QStringLiteral("options/vkr_wait_ms");
const QString kVkrChars = QStringLiteral("options/vkr_chars");

// The key's whole number when it is one in lo..hi; otherwise value stays.
void readInt(const QSettings& s, const QString& key, int lo, int hi, int& value) {
    bool ok = false;
    // A missing key gives an empty text, which is no number, so ok is false and value stays.
    const int v = s.value(key).toString().toInt(&ok);
    if (ok && v >= lo && v <= hi) value = v;
}
void readBool(const QSettings& s, const QString& key, bool& value) {
    // Only these exact lower-case words count; "1" or "True" changes nothing.
    const QString v = s.value(key).toString();
    if (v == QLatin1String("true")) value = true;
    if (v == QLatin1String("false")) value = false;
}
} // namespace

QString RememberedSettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vkrscaner/vkrscaner.conf");
}

bool LoadRememberedSettings(TRememberedSettings& r) {
    QSettings s(RememberedSettingsFile(), QSettings::IniFormat);
    // The connection key tells whether anything was saved. Without it r is left untouched; an
    // empty connection that was saved still counts.
    if (!s.contains(kConnection)) return false;
    r.connection = s.value(kConnection).toString();
    readBool(s, kScanTornex, r.scanTornex);
    readBool(s, kScanVkr, r.scanVkr);
    TScanOptions& o = r.options;
    // The two ends are accepted as a pair. A stored 20 and 10 pass the range check one by one but
    // make a reversed range, so both defaults stay.
    int first = o.firstTornex, last = o.lastTornex;
    readInt(s, kFirstTornex, 0, kTornexLastAddress, first);
    readInt(s, kLastTornex, 0, kTornexLastAddress, last);
    if (first <= last) {
        o.firstTornex = first;
        o.lastTornex = last;
    }
    readInt(s, kTornexTimeout, 1, kScanOptionMaxMs, o.tornexTimeoutMs);
    readInt(s, kRetries, 0, kScanOptionMaxRetries, o.retries);
    readBool(s, kAutoTiming, o.autoTiming);
    // readInt needs an int to refer to, so the unsigned wait goes through a copy; a stored value
    // is at least 1, so converting it back is exact.
    int wait = int(o.vkrWaitMs);
    readInt(s, kVkrWait, 1, kScanOptionMaxMs, wait);
    o.vkrWaitMs = uint32_t(wait);
    // Parsed into a local array, so text that is rejected leaves the default characters; the error
    // text is not used.
    QByteArray chars;
    QString error;
    if (s.contains(kVkrChars) && cli::ParseVkrChars(s.value(kVkrChars).toString(), chars, error))
        o.vkrChars = chars;
    return true;
}

void SaveRememberedSettings(const TRememberedSettings& r) {
    QSettings s(RememberedSettingsFile(), QSettings::IniFormat);
    s.setValue(kConnection, r.connection);
    s.setValue(kScanTornex, r.scanTornex);
    s.setValue(kScanVkr, r.scanVkr);
    s.setValue(kFirstTornex, r.options.firstTornex);
    s.setValue(kLastTornex, r.options.lastTornex);
    s.setValue(kTornexTimeout, r.options.tornexTimeoutMs);
    s.setValue(kRetries, r.options.retries);
    s.setValue(kAutoTiming, r.options.autoTiming);
    s.setValue(kVkrWait, int(r.options.vkrWaitMs));
    // Latin-1 maps each byte to one character, so no byte is lost in the conversion to text.
    s.setValue(kVkrChars, QString::fromLatin1(r.options.vkrChars));
    // Writes the file now instead of leaving it to the event loop or the destructor.
    s.sync();
}

} // namespace vkr

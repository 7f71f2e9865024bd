/*
 * Lays out the probes of a scan as a list of walks, counts them for the progress display, and
 * words the scan's states and results. The total and the current step both come from Walks(), so
 * they agree only if its order matches the scan's. Progress values are decoded by SweepOfProgress,
 * and a null kind means the value belongs to no probe.
 */
#include "app/uScanVocabulary.h"

#include <QList>
#include <vector>

namespace vkr {

namespace {

// The probes of the sweeps in the order a scan makes them: each sweep kind with the band
// indices it walks.
struct TWalk {
    const TSweepKind* kind;
    QList<int> indices;
};

std::vector<TWalk> Walks(const TScanSweeps& s) {
    std::vector<TWalk> w;
    if (s.tornex) {
        TWalk t{&TornexSweepKind(), {}};
        for (int a = s.firstTornex; a <= s.lastTornex; ++a)
            t.indices.append(a);
        w.push_back(t);
    }
    if (s.vkr) {
        TWalk v{&VkrSweepKind(), {}};
        for (const char c : s.vkrChars)
            v.indices.append(VkrProgressOf(uint8_t(c)) - 1);
        w.push_back(v);
    }
    for (const QString& name : s.more)
        if (const TSweepKind* k = FindSweepKind(name)) {
            TWalk o{k, {}};
            for (int i = 0; i < k->bandSize; ++i)
                o.indices.append(i);
            w.push_back(o);
        }
    return w;
}

} // namespace

int ScanProgressTotal(const TScanSweeps& s) {
    int n = 0;
    for (const TWalk& w : Walks(s))
        n += int(w.indices.size());
    return n;
}

int ScanProgressStep(intptr_t lparam, const TScanSweeps& s) {
    int index = 0;
    const TSweepKind* kind = SweepOfProgress(lparam, &index);
    if (!kind) return 0;
    int before = 0;
    // Walks ahead of the matching one count in full. With TORNEX addresses 5 to 9, progress 1007
    // is found at position 2 and gives step 3; the first VKR character then gives 0 + 5 + 0 + 1 =
    // 6.
    for (const TWalk& w : Walks(s)) {
        if (w.kind == kind) {
            const int at = int(w.indices.indexOf(index));
            return at < 0 ? 0 : before + at + 1;
        }
        before += int(w.indices.size());
    }
    return 0;
}

QString ScanStatusText(intptr_t lparam) {
    int index = 0;
    const TSweepKind* kind = SweepOfProgress(lparam, &index);
    if (!kind) return {};
    // Passing both texts in one arg call keeps a percent sign in the address from being read as a
    // place marker.
    return QStringLiteral("searching %1 module at address: %2")
        .arg(kind->moduleWord, kind->addressText(index));
}

QString ScanSummaryText(int count) {
    if (count == 0) return QStringLiteral("No modules founded.");
    if (count == 1) return QStringLiteral("One module found.");
    return QString::asprintf("Found %d modules.", count);
}

QString ScanAddressText(intptr_t where) {
    int index = 0;
    const TSweepKind* kind = SweepOfProgress(where, &index);
    return kind ? kind->addressText(index) : QString();
}

QString ScanInterruptionText(const TScanInterruption& i) {
    QString what;
    if (i.kind == siConnectionLost)
        what = QStringLiteral("connection lost");
    else if (i.kind == siLineNotQuiet)
        what = QStringLiteral("the line does not go quiet");
    else
        return QString();
    // An empty address text stands for the modem test, which has no address.
    const QString at = ScanAddressText(i.where);
    return at.isEmpty() ? what + QStringLiteral(" during the modem test")
                        : what + QStringLiteral(" at address: ") + at;
}

QString ScanInterruptionMessage(const TScanInterruption& i, int found) {
    QString what = ScanInterruptionText(i);
    // Indexing an empty string is not allowed, hence the check.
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

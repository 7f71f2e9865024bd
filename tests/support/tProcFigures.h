#pragma once
// Figures from /proc: this process's resident memory, its peak, open descriptors and threads;
// another process's status lines.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>

// AddressSanitizer keeps freed memory in quarantine, so resident-memory bounds mean
// nothing there; LeakSanitizer checks that build for leaks instead.
#if defined(__SANITIZE_ADDRESS__)
#define VKR_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VKR_ASAN_BUILD 1
#endif
#endif
#ifdef VKR_ASAN_BUILD
inline constexpr bool kResidentBoundsHold = false;
#else
inline constexpr bool kResidentBoundsHold = true;
#endif

namespace vkrtest {

// A "Name:   value kB" line of /proc/<pid>/status (this process's when pid is 0), in KiB;
// -1 when missing.
inline int64_t ProcStatusKiB(const char* name, qint64 pid = 0) {
    QFile f(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
inline int64_t ResidentKiB() {
    return ProcStatusKiB("VmRSS");
}
inline int64_t PeakResidentKiB() {
    return ProcStatusKiB("VmHWM");
}
inline int OpenFdCount() {
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}
inline int ThreadCount() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::Dirs).size());
}

// Starts a new peak window for this process: VmHWM drops to the present resident size.
inline void ResetPeakResident() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

} // namespace vkrtest

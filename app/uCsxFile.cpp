#include "app/uCsxFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vkr {

QString FindCsxParameter(const QStringList& args) {
    for (int i = 1; i < args.size(); ++i)
        if (args[i].toUpper().contains(QLatin1String(".CSX"))) return args[i];
    return {};
}

TBytes FirstLineOf(const TBytes& text) {
    const qsizetype from = text.startsWith(kUtf8Bom) ? 3 : 0;
    for (qsizetype i = from; i < text.size(); ++i)
        if (text[i] == '\r' || text[i] == '\n') return text.mid(from, i - from);
    return text.mid(from);
}

TCsxRead ReadCsxFirstLine(const QString& fileName, TBytes& line, QString& error) {
    if (!QFileInfo::exists(fileName)) return TCsxRead::NotFound;
    // Non-blocking, so that a FIFO without a writer cannot hold the start-up; the type is
    // judged on the opened descriptor, not on an earlier look at the name.
    const int fd =
        ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = qt_error_string(errno);
        return TCsxRead::Unreadable;
    }
    struct stat st {};
    TCsxRead result = TCsxRead::Unreadable;
    if (::fstat(fd, &st) != 0) {
        error = qt_error_string(errno);
    } else if (S_ISDIR(st.st_mode)) {
        error = QStringLiteral("it is a folder");
    } else if (!S_ISREG(st.st_mode)) {
        error = QStringLiteral("it is not a regular file");
    } else {
        // Read in blocks up to the first line end: a huge file is not taken into memory
        // beyond its first line, nor a first line beyond the bound.
        TBytes acc;
        bool bomLookedAt = false;
        for (;;) {
            char block[16 * 1024];
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = qt_error_string(errno);
                break;
            }
            qsizetype from = acc.size();
            acc.append(block, n);
            // Editors on Windows start UTF-8 files with a byte-order mark; it is no part of the line.
            if (!bomLookedAt && (acc.size() >= 3 || n == 0)) {
                bomLookedAt = true;
                if (acc.startsWith(kUtf8Bom)) {
                    acc.remove(0, 3);
                    from = 0;
                }
            }
            qsizetype end = -1;
            for (qsizetype i = from; i < acc.size() && end < 0; ++i)
                if (acc[i] == '\r' || acc[i] == '\n') end = i;
            if (end >= 0) acc.truncate(end);
            if (acc.size() > kCsxMaxLineBytes) {
                error = QStringLiteral("its first line is longer than %1 bytes").arg(kCsxMaxLineBytes);
                break;
            }
            if (end >= 0 || n == 0) {
                line = acc;
                result = TCsxRead::Ok;
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

} // namespace vkr

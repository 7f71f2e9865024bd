#include "app/uCsxFile.h"

#include <QFile>
#include <QFileInfo>

namespace vkr {

QString FindCsxParameter(const QStringList& args) {
    for (int i = 1; i < args.size(); ++i)
        if (args[i].toUpper().contains(QLatin1String(".CSX"))) return args[i];
    return {};
}

TBytes FirstLineOf(const TBytes& text) {
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == '\r' || text[i] == '\n') return text.left(i);
    return text;
}

TCsxRead ReadCsxFirstLine(const QString& fileName, TBytes& line, QString& error) {
    QFileInfo info(fileName);
    if (!info.exists()) return TCsxRead::NotFound;
    QFile f(fileName);
    if (info.isDir() || !f.open(QIODevice::ReadOnly)) {
        error = info.isDir() ? QStringLiteral("it is a folder") : f.errorString();
        return TCsxRead::Unreadable;
    }
    // Read in blocks up to the first line end: a huge file or one without any
    // line end is not taken into memory beyond its first line.
    TBytes acc;
    for (;;) {
        const TBytes block = f.read(64 * 1024);
        if (block.isEmpty()) {
            if (f.error() != QFileDevice::NoError) {
                error = f.errorString();
                return TCsxRead::Unreadable;
            }
            break;
        }
        acc += block;
        const TBytes first = FirstLineOf(acc);
        if (first.size() < acc.size()) {
            line = first;
            return TCsxRead::Ok;
        }
    }
    line = acc;
    return TCsxRead::Ok;
}

} // namespace vkr

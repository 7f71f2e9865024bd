/*
 * Turns a tty path into readable text by trying sources in order: the sysfs attributes of the USB
 * device above it, then its by-id link, then a fixed phrase. The label builder wraps that result
 * with the port number. No state is kept between calls, so each one looks at the file system
 * afresh.
 */
#include "serial/uPortDescription.h"

#include "serial/uFtdiKernel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace vkr {

namespace {

// A missing, unreadable or blank attribute gives an empty string, which callers treat as absent;
// trimming drops the newline sysfs appends.
QString AttributeText(const QString& dir, const char* name) {
    QFile f(dir + QLatin1Char('/') + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.read(4096).trimmed()) : QString();
}

// The USB device above the tty named tty in sysfs, described; empty when it is none.
QString UsbDescription(const QString& sysfs, const QString& tty) {
    QString dir = QFileInfo(sysfs + QStringLiteral("/class/tty/") + tty + QStringLiteral("/device"))
                      .canonicalFilePath();
    const QString root = QFileInfo(sysfs).canonicalFilePath();
    // The slash keeps the climb strictly below the sysfs root, and eight levels bound it. For
    // ttyUSB0 it may pass ttyUSB0 and 1-1:1.0 before 1-1, which has the ids.
    for (int up = 0; !dir.isEmpty() && dir.startsWith(root + QLatin1Char('/')) && up < 8; ++up) {
        const QString vendor = AttributeText(dir, "idVendor"), product = AttributeText(dir, "idProduct");
        if (!vendor.isEmpty() && !product.isEmpty()) {
            QStringList words{AttributeText(dir, "manufacturer"), AttributeText(dir, "product"),
                              AttributeText(dir, "serial")};
            words.removeAll(QString());
            return words.isEmpty() ? QStringLiteral("USB %1:%2").arg(vendor, product)
                                   : words.join(QLatin1Char(' '));
        }
        dir = QFileInfo(dir).path();
    }
    return {};
}

} // namespace

QString ComPortDescription(const QString& device) {
    const QString real = QFileInfo(device).canonicalFilePath();
    // The name as given first: a mapped link (<devdir>/ttyUSB0 to a test's terminal) is that tty.
    const QString sysfs = FtdiSysfsRoot();
    // A path that does not resolve leaves the second name empty, so it is skipped.
    for (const QString& name : {QFileInfo(device).fileName(), QFileInfo(real).fileName()})
        if (!name.isEmpty())
            if (QString text = UsbDescription(sysfs, name); !text.isEmpty()) return text;
    const QDir byId(FtdiDevDir() + QStringLiteral("/serial/by-id"));
    // System is needed because these links lead to device nodes, not regular files; by name order,
    // the first match wins.
    for (const QFileInfo& link :
         byId.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        if (!real.isEmpty() && link.canonicalFilePath() == real) return link.fileName();
    return QStringLiteral("serial port");
}

QString ComPortLabel(int number, const QString& device) {
    // Device and description go in with one arg call, so a "%1" inside either stays literal.
    return QStringLiteral("COM %1 \u2014 %2 \u2014 %3").arg(number).arg(device, ComPortDescription(device));
}

} // namespace vkr

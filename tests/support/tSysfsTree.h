#pragma once
// A sysfs tree and a device folder built by a test, laid out as the kernel does it:
// class/tty/<tty> a relative link into devices/, the tty's "device" link pointing at the
// usb-serial port (ttyUSB) or at the USB interface (ttyACM), attributes as small files.
// Apply() points VKRSCANER_SYSFS and VKRSCANER_DEVDIR at it.
//
//     TSysfsTree t;
//     t.AddUsbDevice("1-1", {{"idVendor", "0403"}, {"serial", "A10K1ABC"}, ...});
//     t.AddUsbSerialTty("1-1", 0, "ttyUSB0");
//     t.LinkNode("ttyUSB0", pty.path);

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace vkrtest {

class TSysfsTree {
public:
    using TAttributes = QList<QPair<QByteArray, QByteArray>>;

    TSysfsTree() {
        QDir(dir_.path()).mkpath(QStringLiteral("sys/class/tty"));
        QDir(dir_.path()).mkpath(QStringLiteral("dev"));
    }
    bool Ok() const { return dir_.isValid(); }
    QString Sysfs() const { return dir_.path() + QStringLiteral("/sys"); }
    QString DevDir() const { return dir_.path() + QStringLiteral("/dev"); }
    // Points VKRSCANER_SYSFS and VKRSCANER_DEVDIR at the tree until it goes (their values
    // before come back then, also when a check failed on the way).
    void Apply() {
        for (const char* var : {"VKRSCANER_SYSFS", "VKRSCANER_DEVDIR"})
            if (!saved_.contains(var))
                saved_.insert(var,
                              qEnvironmentVariableIsSet(var) ? std::optional(qgetenv(var)) : std::nullopt);
        qputenv("VKRSCANER_SYSFS", QFile::encodeName(Sysfs()));
        qputenv("VKRSCANER_DEVDIR", QFile::encodeName(DevDir()));
    }
    ~TSysfsTree() {
        for (auto it = saved_.cbegin(); it != saved_.cend(); ++it)
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
    }
    TSysfsTree(const TSysfsTree&) = delete;
    TSysfsTree& operator=(const TSysfsTree&) = delete;

    // devices/pci0000:00/0000:00:14.0/usb1/<port> with its attributes (written with a newline).
    void AddUsbDevice(const QString& port, const TAttributes& attributes) {
        const QString d = UsbDir(port);
        QDir().mkpath(d);
        for (const auto& [name, value] : attributes)
            WriteFile(d + QLatin1Char('/') + QString::fromLatin1(name), value + '\n');
    }
    // An FT232R adapter ("FTDI", "FT232R USB UART", serial A10K1ABC) at port with its tty.
    void AddFt232r(const QString& port, const QString& tty) {
        AddUsbDevice(port, {{"idVendor", "0403"},
                            {"idProduct", "6001"},
                            {"manufacturer", "FTDI"},
                            {"product", "FT232R USB UART"},
                            {"serial", "A10K1ABC"}});
        AddUsbSerialTty(port, 0, tty);
    }
    // The kernel's path of a USB device, relative to the sysfs root.
    static QString UsbPath(const QString& port) {
        return QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/") + port;
    }
    QString UsbDir(const QString& port) const { return Sysfs() + QLatin1Char('/') + UsbPath(port); }

    // A usb-serial tty (ftdi_sio, pl2303): <interface>/<tty>/tty/<tty>, "device" -> ../../../<tty>.
    void AddUsbSerialTty(const QString& port, int iface, const QString& tty) {
        const QString rel =
            interfacePath(port, iface) + QLatin1Char('/') + tty + QStringLiteral("/tty/") + tty;
        QDir().mkpath(Sysfs() + QLatin1Char('/') + rel);
        Link(QStringLiteral("../../../") + tty, Sysfs() + QLatin1Char('/') + rel + QStringLiteral("/device"));
        Link(QStringLiteral("../../") + rel, classEntry(tty));
    }
    // A cdc_acm tty: <interface>/tty/<tty>, "device" -> ../../../<interface>.
    void AddAcmTty(const QString& port, int iface, const QString& tty) {
        const QString ifaceRel = interfacePath(port, iface);
        const QString rel = ifaceRel + QStringLiteral("/tty/") + tty;
        QDir().mkpath(Sysfs() + QLatin1Char('/') + rel);
        Link(QStringLiteral("../../../") + ifaceRel.section(QLatin1Char('/'), -1),
             Sysfs() + QLatin1Char('/') + rel + QStringLiteral("/device"));
        Link(QStringLiteral("../../") + rel, classEntry(tty));
    }
    // A UART on the platform bus (ttyS0): devices/platform/serial8250/tty/<tty>.
    void AddPlatformTty(const QString& tty) {
        const QString rel = QStringLiteral("devices/platform/serial8250/tty/") + tty;
        QDir().mkpath(Sysfs() + QLatin1Char('/') + rel);
        Link(QStringLiteral("../../../serial8250"),
             Sysfs() + QLatin1Char('/') + rel + QStringLiteral("/device"));
        Link(QStringLiteral("../../") + rel, classEntry(tty));
    }
    // A virtual tty without a device (tty0, ptmx).
    void AddVirtualTty(const QString& tty) {
        const QString rel = QStringLiteral("devices/virtual/tty/") + tty;
        QDir().mkpath(Sysfs() + QLatin1Char('/') + rel);
        Link(QStringLiteral("../../") + rel, classEntry(tty));
    }
    // class/tty/<tty> pointing nowhere (a device that went away while listing).
    void AddDanglingTty(const QString& tty) {
        Link(QStringLiteral("../../devices/gone/") + tty, classEntry(tty));
    }

    // <devdir>/<tty> -> target (a pseudo-terminal's slave).
    void LinkNode(const QString& tty, const QByteArray& target) {
        Link(QString::fromLocal8Bit(target), DevDir() + QLatin1Char('/') + tty);
    }
    void RemoveNode(const QString& tty) { QFile::remove(DevDir() + QLatin1Char('/') + tty); }

    static bool WriteFile(const QString& path, const QByteArray& data) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
    }
    // A symbolic link holding target exactly as given (relative links stay relative).
    static bool Link(const QString& target, const QString& link) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> saved_; // the variables Apply set, as they were
    // The interface's folder with its number, relative to the sysfs root.
    QString interfacePath(const QString& port, int iface) const {
        const QString rel =
            UsbPath(port) + QLatin1Char('/') + port + QStringLiteral(":1.") + QString::number(iface);
        QDir().mkpath(Sysfs() + QLatin1Char('/') + rel);
        WriteFile(Sysfs() + QLatin1Char('/') + rel + QStringLiteral("/bInterfaceNumber"),
                  QByteArray::number(iface, 16).rightJustified(2, '0') + '\n');
        return rel;
    }
    QString classEntry(const QString& tty) const { return Sysfs() + QStringLiteral("/class/tty/") + tty; }

    QTemporaryDir dir_;
};

} // namespace vkrtest

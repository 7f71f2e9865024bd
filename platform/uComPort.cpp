/*
 * Drives one serial device as a Qt object. Open() starts a reader thread that polls the
 * descriptor, moves bytes into rx_ and samples the modem lines. Its news goes through post() into
 * pending_, and an eventfd wakes the object's own thread, where deliver() turns it into signals; a
 * port built with a hook is told directly on the reader thread instead. Where locks nest they are
 * taken in the order ocMu_ (open and close), wmu_ (writing), mu_ (descriptor, settings, rx_). Each
 * opening has its own generation number, so events left over from an earlier one are recognised
 * and dropped.
 */
#include "platform/uComPort.h"

#include "platform/uComPortTermios2.h"
#include "platform/uLog.h"
#include "platform/uSync.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace vkr {

#ifndef TIOCGICOUNT
#define TIOCGICOUNT 0x545D
#endif

// The kernel's struct serial_icounter_struct.
struct KIcount {
    // The ioctl fills the whole structure, so field order, sizes and the reserved tail must stay
    // as they are: a shorter structure would be written past its end.
    int cts, dsr, rng, dcd, rx, tx;
    int frame, overrun, parity, brk, buf_overrun;
    int reserved[9];
};

namespace {

// Devices open in this process. TIOCEXCL keeps other programs out, but not a
// privileged one, and not a second port object of this program.
std::mutex g_openMu;
// Holds device numbers (st_rdev), not paths, so a symbolic link and the node it points to count as
// the same device. Guarded by g_openMu.
std::set<uint64_t> g_openDevices;

// Returns an empty string when the process has ended meanwhile; busyText() then names it by its
// number alone.
QString processCommand(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(f.readAll().trimmed());
}

// Processes holding a whole-file lock on the node (dev, ino), from /proc/locks, which
// every user may read: "1: FLOCK  ADVISORY  WRITE 1234 00:19:3 0 EOF".
void addLockHolders(const struct stat& st, std::vector<pid_t>& out) {
    // For the sample line the words used are w[1] "FLOCK", w[4] the pid 1234 and w[5] "00:19:3".
    // Major and minor are hexadecimal (19 is minor 25), while the inode is decimal, hence the
    // different bases below.
    QFile f(QStringLiteral("/proc/locks"));
    if (!f.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.size() < 6 || w[1] != "FLOCK") continue; // "->" marks a waiter, not a holder
        const QList<QByteArray> id = w[5].split(':');
        if (id.size() != 3) continue;
        bool ok1, ok2, ok3, ok4;
        const unsigned maj = id[0].toUInt(&ok1, 16), min = id[1].toUInt(&ok2, 16);
        const qulonglong ino = id[2].toULongLong(&ok3);
        const long pid = w[4].toLong(&ok4);
        if (!ok1 || !ok2 || !ok3 || !ok4 || pid <= 0) continue;
        if (maj == major(st.st_dev) && min == minor(st.st_dev) && ino == qulonglong(st.st_ino))
            out.push_back(pid_t(pid));
    }
}

// Other processes with the character device rdev open, as far as /proc lets this user
// look into their descriptors.
void addOpeners(dev_t rdev, std::vector<pid_t>& out) {
    // Each process is added once at most, since the scan of its descriptors stops at the first
    // match. A process whose fd directory cannot be opened is passed over, so an empty result does
    // not prove that nobody has the device open.
    DIR* proc = opendir("/proc");
    if (!proc) return;
    const pid_t self = getpid();
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Names that are not a plain number are skipped: "self" parses as 0, and trailing
        // characters leave *end non-zero.
        if (pid <= 0 || *end || pid == self) continue;
        const QByteArray fdDir = "/proc/" + QByteArray(e->d_name) + "/fd";
        DIR* fds = opendir(fdDir.constData());
        if (!fds) continue;
        while (dirent* f = readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            struct stat st {};
            // stat() follows the /proc link to the opened file itself, so the device matches
            // whatever path the other process used to open it.
            if (stat((fdDir + '/' + f->d_name).constData(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == rdev) {
                out.push_back(pid_t(pid));
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
}

// One line for the programs known to take serial ports on their own.
QString holderHint(const QString& command) {
    if (command == QLatin1String("ModemManager"))
        return QStringLiteral("ModemManager probes serial ports: stop it (systemctl stop ModemManager) or "
                              "exclude the device with the udev property ID_MM_DEVICE_IGNORE=1");
    if (command == QLatin1String("brltty"))
        return QStringLiteral("brltty takes USB-serial adapters for braille displays: remove it "
                              "(apt remove brltty) unless a braille display is used");
    return {};
}

// "COM5 (/dev/ttyUSB0) is busy: held by process 812 (ModemManager). <hint>"
QString busyText(const QString& where, const std::vector<pid_t>& holders) {
    // Up to three different holders are named and a fourth becomes "others". With no holder found
    // the text ends after "is busy". The test for a repeated entry comes before the count, so a
    // duplicate does not bring up "others".
    QString text = where + QStringLiteral(" is busy");
    QStringList named, hints;
    for (pid_t pid : holders) {
        const QString cmd = processCommand(pid);
        const QString one = cmd.isEmpty() ? QStringLiteral("process %1").arg(pid)
                                          : QStringLiteral("process %1 (%2)").arg(pid).arg(cmd);
        if (named.contains(one)) continue;
        if (named.size() == 3) {
            named << QStringLiteral("others");
            break;
        }
        named << one;
        const QString hint = holderHint(cmd);
        if (!hint.isEmpty() && !hints.contains(hint)) hints << hint;
    }
    if (!named.isEmpty()) text += QStringLiteral(": held by ") + named.join(QStringLiteral(", "));
    for (const QString& h : hints)
        text += QStringLiteral(". ") + h;
    return text;
}

// getgrgid_r() returns 0 with found left null when the group has no entry, so both are tested. A
// failed lookup counts as "not dialout" and only costs the extra advice in the error text.
bool groupIsDialout(gid_t gid) {
    group g{}, *found = nullptr;
    char buf[4096];
    return getgrgid_r(gid, &g, buf, sizeof buf, &found) == 0 && found &&
           std::strcmp(found->gr_name, "dialout") == 0;
}

// The kinds of event that travel from the reader through post() to deliver(). The Ev suffix keeps
// the line events apart from kCts, kDsr, kRing and kCd, which index the per-line arrays.
enum What { kData, kLost, kCtsEv, kDsrEv, kRingEv, kCdEv };

constexpr int kLinePollMs = 20; // modem-status lines are sampled this often
constexpr int kFullPollMs = 10; // receive queue full: look again after
// Lower bound of the receive queue, whatever smaller size has been set; see rxCap().
constexpr int32_t kMinRxCap = 4096;
// Line events beyond this many undelivered ones are dropped: an owner thread that
// runs no event loop must not make the queue grow for ever. Data events coalesce.
constexpr size_t kMaxPending = 1024;

// Modem-line ioctls on devices that have none (pseudo-terminals) fail like this.
bool notSupported(int err) {
    return err == ENOTTY || err == EINVAL;
}

const char* parityName(uint8_t p) {
    // Indexed by the same parity codes that the switch in applyLine() uses, so the two must change
    // together.
    static const char* const names[] = {"no", "odd", "even", "mark", "space"};
    return p < 5 ? names[p] : "?";
}

tcflag_t dataBitsFlag(uint8_t bits) {
    switch (bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    // Takes 8 as well as anything unexpected. applyLine() runs CheckLineFormat() first, so only 8
    // gets here from there.
    default:
        return CS8;
    }
}

QString comName(uint16_t n) {
    return n ? QStringLiteral("COM%1").arg(n) : QStringLiteral("COM unknown");
}

// The values a setter takes regardless of the device.
void checkValues(const TComLineSettings& s) {
    // Only single values are judged here. Whether stop bits and data bits fit together is left to
    // CheckLineFormat() in applyLine(), so a closed port can be set up field by field through
    // combinations that would be refused on an open one.
    if (s.stopBits > 2 || s.parity > 4) throw ERangeError();
    if (s.baudRate == 0) throw EComPortError(QStringLiteral("Baud rate 0 is not valid"));
    if (s.dataBits < 5 || s.dataBits > 8) throw EComPortError(DataBitsRefusal(s.dataBits));
}

} // namespace

QString DataBitsRefusal(int dataBits) {
    return QStringLiteral("%1 data bits are not supported: a serial line here has 5 to 8 data bits")
        .arg(dataBits);
}

// Returns an empty string for a usable format, otherwise the reason for the refusal. Stop-bits
// codes are 0 for one, 1 for 1.5 and 2 for two. A UART has a single flag for "more than one",
// which means 1.5 with 5 data bits and 2 with the others, so code 1 needs 5 data bits and code 2
// must not have them.
QString CheckLineFormat(const TComLineSettings& s) {
    if (s.baudRate == 0) return QStringLiteral("Baud rate 0 is not valid");
    if (s.dataBits < 5 || s.dataBits > 8) return DataBitsRefusal(s.dataBits);
    if (s.stopBits > 2) return QStringLiteral("Stop-bits code %1 is not valid").arg(s.stopBits);
    if (s.parity > 4) return QStringLiteral("Parity code %1 is not valid").arg(s.parity);
    if (s.stopBits == 1 && s.dataBits != 5)
        return QStringLiteral("1.5 stop bits are possible only with 5 data bits");
    if (s.stopBits == 2 && s.dataBits == 5)
        return QStringLiteral("2 stop bits are not possible with 5 data bits");
    return {};
}

QString ComPortOpenFailure(const QString& where, const QString& path, int err) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    const bool known = ::stat(native.constData(), &st) == 0;
    // EBUSY comes from open() on a tty in exclusive mode, EWOULDBLOCK from the refused flock() in
    // openLocked(). Both mean that somebody else has the port.
    if (err == EBUSY || err == EWOULDBLOCK) {
        std::vector<pid_t> holders;
        if (known) {
            addLockHolders(st, holders);
            // The lock table is asked first as it is a single file. The walk through every process
            // follows only when no lock holder turned up, for instance when the other program
            // opened the port without locking it.
            if (holders.empty() && S_ISCHR(st.st_mode)) addOpeners(st.st_rdev, holders);
        }
        return busyText(where, holders);
    }
    QString text =
        QStringLiteral("Could not open %1: %2").arg(where, QString::fromLocal8Bit(std::strerror(err)));
    if (err == EACCES && known && groupIsDialout(st.st_gid))
        text += QStringLiteral("; add the user to the group 'dialout' and log in again");
    return text;
}

// An environment variable such as VKRSCANER_COM5 overrides the fixed mapping. Without it 5 gives
// /dev/ttyS4, 33 gives /dev/ttyUSB0 and 65 gives /dev/ttyACM0. An empty result means that the
// number has no device.
QString ComPortDevice(int n) {
    if (n <= 0 || n > kMaxComNumber) return {};
    const QByteArray env = qgetenv(QByteArray("VKRSCANER_COM") + QByteArray::number(n));
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    if (n <= 32) return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    if (n <= 64) return QStringLiteral("/dev/ttyUSB%1").arg(n - 33);
    if (n <= 96) return QStringLiteral("/dev/ttyACM%1").arg(n - 65);
    return {};
}

QList<TComPortInfo> ListComPorts() {
    QList<TComPortInfo> out;
    for (int n = 1; n <= kMaxComNumber; ++n) {
        const QString dev = ComPortDevice(n);
        if (dev.isEmpty() || !QFileInfo::exists(dev)) continue;
        if (dev.startsWith(QLatin1String("/dev/ttyS"))) {
            // The legacy 8250 nodes exist whether or not a UART is there; sysfs tells (type 0: none).
            QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(dev.mid(5)));
            // mid(5) above cuts off "/dev/", so /dev/ttyS0 is looked up as ttyS0. A node without a
            // readable type file is left out of the list too.
            if (!type.open(QIODevice::ReadOnly) || type.readAll().trimmed() == "0") continue;
        }
        out.append({n, dev});
    }
    return out;
}

// Per-wake view of the modem-status lines in the reader thread.
struct TComPort::LineWatch {
    bool useIcount = false;
    KIcount counts{};
    int bits = 0;
};

TComPort::TComPort(QObject* parent) : QObject(parent) {
    // Non-blocking matters: makeNotifier() calls deliverPending() even when nothing was posted,
    // and a blocking read of a zero counter would hang the thread there.
    notifyFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (notifyFd_ < 0) throw EComPortError(QStringLiteral("Could not create a serial port"), errno);
    // A thread without an event loop (a plain std::thread) cannot watch the
    // descriptor: the notifier is then made where the object lives once events run.
    if (QAbstractEventDispatcher::instance())
        makeNotifier();
    else
        QCoreApplication::postEvent(this, new QEvent(kMakeNotifierEvent));
}

// No eventfd is made, so post() calls the hook on the reader thread and deliver() does not run.
// The hook must not call Close(), which joins that very thread, and after Lost the owner has to
// close the port itself.
TComPort::TComPort(TComPortReaderHook hook) : hook_(std::move(hook)) {}

void TComPort::makeNotifier() {
    // The constructor may have posted the event or called this directly; either way there must be
    // one notifier only, or each wake-up would be handled twice.
    if (notifier_) return;
    // A child, so it follows the port object into another thread.
    notifier_ = new QSocketNotifier(notifyFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TComPort::deliverPending);
    deliverPending(); // what came meanwhile
}

bool TComPort::event(QEvent* e) {
    if (e->type() == kMakeNotifierEvent) {
        makeNotifier();
        return true;
    }
    return QObject::event(e);
}

TComPort::~TComPort() {
    // Close() emits PortClosed, which must not reach handlers while the object is being destroyed.
    blockSignals(true);
    Close();
    // The order counts: Close() has joined the reader, the last user of notifyFd_ for writing, and
    // the notifier has to go before the descriptor it watches is closed.
    delete notifier_;
    if (notifyFd_ >= 0) ::close(notifyFd_);
}

// A fixed device path wins over the COM number. The path has its own mutex because this is called
// with mu_ held, for example from SetLineSettings(), and mu_ cannot be taken twice by one thread.
QString TComPort::PortName() const {
    {
        std::lock_guard<std::mutex> g(pathMu_);
        if (!devicePath_.isEmpty()) return devicePath_;
    }
    return comName(number_.load());
}

void TComPort::SetDevicePath(const QString& path) {
    std::lock_guard<std::recursive_mutex> oc(ocMu_);
    if (open_.load()) throw EComPortError(QStringLiteral("%1 is open").arg(PortName()));
    // Taken only after the check above, since PortName() locks pathMu_ itself.
    std::lock_guard<std::mutex> g(pathMu_);
    devicePath_ = path;
}

QString TComPort::DevicePath() const {
    std::lock_guard<std::mutex> g(pathMu_);
    return devicePath_;
}

// On an active port this closes and reopens. If Open() throws, the port stays closed and the new
// number is kept. Setting the current number again does nothing, not even on a closed port.
void TComPort::SetComNumber(uint16_t number) {
    std::unique_lock<std::recursive_mutex> oc(ocMu_);
    if (number == number_.load()) return;
    if (!Active()) {
        number_ = number;
        return;
    }
    // Close() and Open() emit signals, and handlers must not run while this thread holds ocMu_.
    oc.unlock();
    Close();
    number_ = number;
    Open();
}

TComLineSettings TComPort::LineSettings() const {
    std::lock_guard<std::mutex> g(mu_);
    return settings_;
}

// On a closed or lost port the values are only stored, and the next Open() applies them. On an
// open one the device must accept them first, so after a refusal settings_ still describes the old
// format.
void TComPort::SetLineSettings(const TComLineSettings& s) {
    checkValues(s);
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ >= 0 && !lost_.load()) {
        const TComLineSettings old = settings_;
        try {
            applyLine(fd_, s, PortName());
        } catch (...) {
            // applyLine() may fail after tcsetattr() has already changed part of the line, so the
            // old format is written again. A second failure is only logged, so that the caller
            // gets the original refusal.
            try {
                applyLine(fd_, old, PortName());
            } catch (...) {
                LogCaught(lcSerial(), "restoring the line settings after a refused change");
            }
            throw;
        }
    }
    settings_ = s;
}

void TComPort::SetBaudRate(uint32_t baud) {
    TComLineSettings s = LineSettings();
    s.baudRate = baud;
    SetLineSettings(s);
}

// On an open port each step must be a valid format by itself. Going from 8 data bits and 1 stop
// bit to 5 and 1.5 needs the data bits first and SetStopBits(1) second; the other way round
// CheckLineFormat() refuses 1.5 with 8. The way back is the reverse.
void TComPort::SetDataBits(uint8_t bits) {
    TComLineSettings s = LineSettings();
    s.dataBits = bits;
    SetLineSettings(s);
}

void TComPort::SetStopBits(uint8_t code) {
    TComLineSettings s = LineSettings();
    s.stopBits = code;
    SetLineSettings(s);
}

void TComPort::SetParity(uint8_t code) {
    TComLineSettings s = LineSettings();
    s.parity = code;
    SetLineSettings(s);
}

void TComPort::SetFlowControl(TFlowControl flow) {
    TComLineSettings s = LineSettings();
    s.flowControl = flow;
    SetLineSettings(s);
}

bool TComPort::DTR() const {
    std::lock_guard<std::mutex> g(mu_);
    return dtr_;
}

bool TComPort::RTS() const {
    std::lock_guard<std::mutex> g(mu_);
    return rts_;
}

// The wanted state is stored even when the port is closed; openLocked() drives it at the next
// opening.
void TComPort::SetDTR(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    dtr_ = on;
    if (fd_ >= 0 && !lost_.load()) driveOutputs(fd_);
}

void TComPort::SetRTS(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    rts_ = on;
    if (fd_ >= 0 && !lost_.load()) driveOutputs(fd_);
}

// Drives DTR and RTS as stored; RTS belongs to the driver under RTS/CTS flow control.
void TComPort::driveOutputs(int fd) {
    // The caller holds mu_, which guards dtr_, rts_ and settings_.
    if (!modemSupported_.load()) return;
    int set = 0, clear = 0;
    (dtr_ ? set : clear) |= TIOCM_DTR;
    if (settings_.flowControl != TFlowControl::RtsCts) (rts_ ? set : clear) |= TIOCM_RTS;
    // TIOCMBIS and TIOCMBIC touch only the lines named in the mask. With DTR on and RTS off, set
    // holds DTR and clear holds RTS. Under RTS/CTS flow control RTS is in neither mask, so the
    // driver's own handling of it is not disturbed.
    for (auto [req, bits] : {std::pair{TIOCMBIS, set}, std::pair{TIOCMBIC, clear}}) {
        if (!bits || ioctl(fd, req, &bits) == 0) continue;
        const int err = errno;
        if (notSupported(err)) {
            // Remembered for the rest of this opening: later calls return at once and the reader
            // stops sampling the lines.
            modemSupported_ = false;
            return;
        }
        if (err == EIO) return; // the device went away; the reader reports it
        throw EComPortError(QStringLiteral("Could not set the modem lines of %1").arg(PortName()), err);
    }
}

// False also stands for a closed or lost port and for a device without modem lines, so a caller
// cannot tell those from a line that is off.
bool TComPort::modemBit(ModemBit b) const {
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ < 0 || lost_.load() || !modemSupported_.load()) return false;
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    // Indexed by ModemBit; the order must follow its enumerators.
    static const int masks[] = {TIOCM_CTS, TIOCM_DSR, TIOCM_RNG, TIOCM_CAR};
    return (bits & masks[b]) != 0;
}

int32_t TComPort::InBufSize() const {
    std::lock_guard<std::mutex> g(mu_);
    return inBufSize_;
}

int32_t TComPort::OutBufSize() const {
    std::lock_guard<std::mutex> g(mu_);
    return outBufSize_;
}

void TComPort::SetInBufSize(int32_t size) {
    std::lock_guard<std::mutex> g(mu_);
    // Refused until the port is closed, a lost device included, so the bound of rx_ stays constant
    // during an opening.
    if (fd_ >= 0) throw EComPortError(QStringLiteral("The port must be closed to change its buffer size"));
    inBufSize_ = size;
}

void TComPort::SetOutBufSize(int32_t size) {
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ >= 0) throw EComPortError(QStringLiteral("The port must be closed to change its buffer size"));
    outBufSize_ = size;
}

int32_t TComPort::rxCap() const {
    // A set size of 1024 still gives 4096, and 65536 gives 65536. Zero and negative sizes end up
    // at the minimum as well.
    return inBufSize_ > kMinRxCap ? inBufSize_ : kMinRxCap;
}

QString TComPort::LastError() const {
    // ocMu_ is held during a whole attempt to open, so a call from another thread waits for its
    // outcome. A successful Open() clears the text.
    std::lock_guard<std::recursive_mutex> g(ocMu_);
    return lastError_;
}

// Raw line with the stored format, then the speed through termios2; the driver's
// answer is read back so that a format it does not take is reported. name: how the
// errors name the port (the device too while it is being opened).
void TComPort::applyLine(int fd, const TComLineSettings& s, const QString& name) const {
    const QString bad = CheckLineFormat(s);
    if (!bad.isEmpty()) throw EComPortError(name + QStringLiteral(": ") + bad);

    termios t{};
    if (tcgetattr(fd, &t) != 0)
        throw EComPortError(QStringLiteral("Could not read the line of %1").arg(name), errno);
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    // CLOCAL makes the driver ignore the carrier line, CREAD enables the receiver, and HUPCL drops
    // the modem lines when the last user closes the device.
    t.c_cflag |= CLOCAL | CREAD | HUPCL | dataBitsFlag(s.dataBits);
    if (s.stopBits != 0) t.c_cflag |= CSTOPB; // with 5 data bits the UART sends 1.5
    // CMSPAR turns parity into a fixed bit, and PARODD then selects its value: with it mark,
    // without it space.
    switch (s.parity) {
    case 1:
        t.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        t.c_cflag |= PARENB;
        break;
    case 3:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case 4:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    // cfmakeraw() clears IXON but not IXOFF and IXANY, so a device left in software flow control
    // by another program would otherwise keep part of it.
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (s.flowControl == TFlowControl::RtsCts) t.c_cflag |= CRTSCTS;
    if (s.flowControl == TFlowControl::XonXoff) t.c_iflag |= IXON | IXOFF;
    // VMIN 1 makes an empty non-blocking read fail with EAGAIN, so 0 means the device went away.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // A stand-by speed that tcsetattr() can express. The real rate follows in SetTermiosSpeed(),
    // which therefore has to come after tcsetattr().
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        throw EComPortError(QStringLiteral("Could not set the line format of %1").arg(name), errno);
    if (int err = detail::SetTermiosSpeed(fd, s.baudRate))
        throw EComPortError(QStringLiteral("Baud rate %1 is not supported by %2").arg(s.baudRate).arg(name),
                            err);

    // tcsetattr() reports success when it could make any of the changes, so only reading the line
    // back shows what the driver really took.
    termios r{};
    if (tcgetattr(fd, &r) != 0)
        throw EComPortError(QStringLiteral("Could not read the line of %1").arg(name), errno);
    if ((r.c_cflag & CSIZE) != dataBitsFlag(s.dataBits))
        throw EComPortError(QStringLiteral("%1 does not support %2 data bits").arg(name).arg(s.dataBits));
    // Without parity the PARODD and CMSPAR bits have no effect, so only PARENB has to match then.
    const tcflag_t parMask = (t.c_cflag & PARENB) ? (PARENB | PARODD | CMSPAR) : PARENB;
    if ((r.c_cflag & parMask) != (t.c_cflag & parMask))
        throw EComPortError(QStringLiteral("%1 does not support %2 parity").arg(name, parityName(s.parity)));
    if ((r.c_cflag & CSTOPB) != (t.c_cflag & CSTOPB))
        throw EComPortError(QStringLiteral("%1 does not support this number of stop bits").arg(name));
    if ((r.c_cflag & CRTSCTS) != (t.c_cflag & CRTSCTS) ||
        (r.c_iflag & (IXON | IXOFF)) != (t.c_iflag & (IXON | IXOFF)))
        throw EComPortError(QStringLiteral("%1 does not support this flow control").arg(name));
    uint32_t actual = 0;
    if (int err = detail::GetTermiosSpeed(fd, actual))
        throw EComPortError(QStringLiteral("Could not read the baud rate of %1").arg(name), err);
    // A UART divides its clock: allow the usual 2 % before calling it another rate.
    const double diff = std::abs(double(actual) - double(s.baudRate));
    // For 115200 the margin is 2304 + 1 = 2305, so an actual rate from 112895 to 117505 passes.
    // The added 1 leaves room for rounding at very low rates.
    if (diff > double(s.baudRate) * 0.02 + 1.0)
        throw EComPortError(QStringLiteral("Baud rate %1 is not supported by %2 (it would run at %3)")
                                .arg(s.baudRate)
                                .arg(name)
                                .arg(actual));
}

void TComPort::Open() {
    bool cleaned = false;
    try {
        std::lock_guard<std::recursive_mutex> oc(ocMu_);
        // Opening an active port again is no error and emits nothing.
        if (Active()) return;
        // fd_ is written with both ocMu_ and mu_ held, so reading it under ocMu_ alone is enough
        // here.
        if (fd_ >= 0) { // the device went away since the last opening
            closeLocked();
            cleaned = true;
        }
        try {
            openLocked();
        } catch (const Exception& e) {
            lastError_ = e.Message();
            throw;
        }
        lastError_.clear();
    } catch (...) {
        // The old opening has ended even though the new one failed, so listeners still have to
        // hear of it.
        if (cleaned) emit PortClosed();
        throw;
    }
    // Signals go out after the lock: a handler may take locks of its own that
    // another thread holds while it waits to close this port.
    if (cleaned) emit PortClosed();
    emit PortOpened();
}

void TComPort::openLocked() {
    const uint16_t n = number_.load();
    const QString name = comName(n);
    QString fixed;
    {
        std::lock_guard<std::mutex> g(pathMu_);
        fixed = devicePath_;
    }
    if (n == 0 && fixed.isEmpty()) throw EComPortError(QStringLiteral("No COM port number is selected"));
    const QString path = fixed.isEmpty() ? ComPortDevice(n) : fixed;
    if (path.isEmpty()) throw EComPortError(QStringLiteral("%1 is not mapped to a device").arg(name));
    const QString where = fixed.isEmpty() ? QStringLiteral("%1 (%2)").arg(name, path) : path;

    // O_NONBLOCK keeps open() from waiting for a carrier and makes read() and write() return
    // EAGAIN, on which drainLocked() and Write() rely. O_NOCTTY keeps the device from becoming the
    // controlling terminal. O_CLOEXEC matters for the lock too: a started program that inherited
    // the descriptor would share it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw EComPortError(ComPortOpenFailure(where, path, err));
    }
    int efd = -1;
    uint64_t rdev = 0;
    // Set once this call has put the device into g_openDevices. The cleanup may erase the entry
    // only then; otherwise a refused second opening would remove the entry of the port object that
    // holds the device.
    bool registered = false;
    try {
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            const int err = errno;
            throw EComPortError(QStringLiteral("Could not open %1").arg(where), err);
        }
        termios probe{};
        // A character device such as /dev/null is not enough: only a terminal answers this call.
        if (tcgetattr(fd, &probe) != 0) {
            const int err = errno;
            throw EComPortError(QStringLiteral("%1 is not a serial port").arg(where), err);
        }
        if (!S_ISCHR(st.st_mode)) throw EComPortError(QStringLiteral("%1 is not a serial port").arg(where));
        rdev = st.st_rdev;
        {
            std::lock_guard<std::mutex> g(g_openMu);
            if (!g_openDevices.insert(rdev).second)
                throw EComPortError(busyText(where, {getpid()})); // another port object of this program
            registered = true;
        }
        // TIOCEXCL does not keep out root; the lock keeps out every opener that takes it too,
        // another copy of this program included. It goes with the descriptor.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            throw EComPortError(ComPortOpenFailure(where, path, EWOULDBLOCK));
        if (ioctl(fd, TIOCEXCL) != 0)
            throw EComPortError(QStringLiteral("Could not open %1 exclusively").arg(where), errno);

        // Held until the end of the block, so the reader's first lock of mu_ waits until the
        // descriptors and flags of this opening are all set.
        std::lock_guard<std::mutex> g(mu_);
        int bits = 0;
        // Decides for this opening whether the modem lines are driven and sampled, so it must come
        // before driveOutputs() and the start of the reader.
        modemSupported_ = ioctl(fd, TIOCMGET, &bits) == 0;
        applyLine(fd, settings_, where);
        driveOutputs(fd);
        // Done after the format is set, which discards bytes received under the previous one.
        tcflush(fd, TCIOFLUSH);
        efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (efd < 0) throw EComPortError(QStringLiteral("Could not open %1").arg(where), errno);
        fd_ = fd;
        efd_ = efd;
        rdev_ = rdev;
        rx_.clear();
        dataPosted_ = false;
        lost_ = false;
        open_ = true;
        // The reader stamps its events with this number, and deliver() compares it with the
        // current one.
        const uint64_t gen = ++gen_;
        reader_ = std::thread(&TComPort::readerLoop, this, fd, efd, gen);
    } catch (...) {
        if (efd >= 0) ::close(efd);
        ::close(fd);
        open_ = false;
        modemSupported_ = false;
        if (registered) {
            std::lock_guard<std::mutex> g(g_openMu);
            g_openDevices.erase(rdev);
        }
        throw;
    }
}

// Returns true only if a working port was closed. For a device that had gone away PortClosed is
// emitted but the result is false; with nothing to close there is no signal either.
bool TComPort::Close() {
    bool had = false, wasActive = false;
    {
        std::lock_guard<std::recursive_mutex> oc(ocMu_);
        {
            std::lock_guard<std::mutex> g(mu_);
            had = fd_ >= 0;
        }
        if (!had) return false;
        wasActive = Active();
        closeLocked();
    }
    emit PortClosed();
    return wasActive;
}

// Wake the reader and any writer, join the reader, then release the descriptors:
// close() would not wake a thread blocked on the descriptor.
void TComPort::closeLocked() {
    // Cleared first, so that deliver() drops events still queued.
    open_ = false;
    int efd;
    {
        std::lock_guard<std::mutex> g(mu_);
        efd = efd_;
    }
    const uint64_t one = 1;
    // Nobody reads this eventfd, so it stays readable after one write and wakes the reader as well
    // as a stalled writer, in whatever order they poll.
    if (efd >= 0) (void)!::write(efd, &one, sizeof one);
    // mu_ must not be held here: the reader takes it in each round and could not finish.
    if (reader_.joinable()) reader_.join();
    // Waits for a Write() in progress, which uses the descriptor without mu_. Closing earlier
    // could let the system give the same number to another file while the writer still uses it.
    std::lock_guard<std::mutex> w(wmu_);
    std::lock_guard<std::mutex> g(mu_);
    // The exclusive flag belongs to the tty, not to this descriptor: other holders keep it otherwise.
    ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
    ::close(fd_);
    if (efd_ >= 0) ::close(efd_);
    fd_ = efd_ = -1;
    rx_.clear();
    modemSupported_ = false;
    {
        // Erased after the descriptor is closed, so another port object of this program is refused
        // until the device is really free.
        std::lock_guard<std::mutex> r(g_openMu);
        g_openDevices.erase(rdev_);
    }
}

// Moves what the driver holds into the receive queue, up to its bound. eof: the
// device went away (a read of 0 with VMIN 1, or EIO).
int64_t TComPort::drainLocked(int fd, bool& eof) {
    // The caller holds mu_. With a full queue nothing is read and eof stays as it was, so the loss
    // of a device may show only after somebody has read.
    int64_t got = 0;
    const int32_t cap = rxCap();
    while (rx_.size() < cap) {
        const qsizetype room = std::min<qsizetype>(65536, cap - rx_.size());
        const qsizetype old = rx_.size();
        // The queue grows by the room on offer and is cut back to what arrived. With a bound of
        // 4096 and 4000 bytes queued, room is 96; a read of 40 leaves 4040, and the next round
        // offers 56.
        rx_.resize(old + room);
        const ssize_t n = ::read(fd, rx_.data() + old, size_t(room));
        rx_.resize(old + (n > 0 ? n : 0));
        if (n > 0) {
            got += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Reached by a read of 0 and by every error other than EINTR and EAGAIN.
        eof = true;
        break;
    }
    return got;
}

int32_t TComPort::InputCount() {
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ < 0) return 0;
    // Counts the bytes already queued plus those still in the driver. After a loss only the queued
    // ones count, and they stay readable until the port is closed.
    int64_t n = rx_.size();
    int waiting = 0;
    if (!lost_.load() && ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) n += waiting;
    return n > INT32_MAX ? INT32_MAX : int32_t(n);
}

QByteArray TComPort::ReadAll() {
    // Returns one full queue at most, as drainLocked() stops at rxCap(); more may still wait in
    // the driver.
    return Read(INT32_MAX);
}

QByteArray TComPort::Read(int32_t maxBytes) {
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ < 0) return {};
    bool eof = false;
    // Asks the driver only when the queue cannot satisfy the request. Bytes left behind are not
    // announced again: DataReceived follows new arrivals, so a handler should read until nothing
    // is left.
    if (!lost_.load() && rx_.size() < maxBytes) drainLocked(fd_, eof);
    if (eof) lost_ = true;
    QByteArray out;
    if (rx_.size() <= maxBytes) {
        out.swap(rx_);
    } else {
        out = rx_.left(maxBytes);
        rx_.remove(0, maxBytes);
    }
    return out;
}

void TComPort::PurgeInput() {
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ < 0) return;
    // Both stores are emptied under mu_, so the reader cannot move bytes from the driver into the
    // queue in between.
    tcflush(fd_, TCIFLUSH);
    rx_.clear();
}

void TComPort::PurgeOutput() {
    // Does not take wmu_, so it also works while a Write() is stalled. It discards what the driver
    // holds; bytes which that Write() has not handed over yet still follow.
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ >= 0) tcflush(fd_, TCOFLUSH);
}

void TComPort::Write(const QByteArray& data) {
    // Held for the whole call, so the data of two writers does not mix. mu_ is taken only briefly,
    // which leaves reading and the getters usable while this waits.
    std::lock_guard<std::mutex> w(wmu_);
    int fd, efd;
    {
        std::lock_guard<std::mutex> g(mu_);
        fd = fd_;
        efd = efd_;
    }
    const QString name = PortName();
    if (fd < 0 || !Active()) throw EComPortError(QStringLiteral("Write error: %1 is not open").arg(name));
    const char* p = data.constData();
    const qsizetype size = data.size();
    qsizetype off = 0;
    // Start of the stall timer. It restarts whenever bytes are accepted, so a long transfer on a
    // slow line may take longer than kWriteStallMs in total.
    uint32_t lastProgress = GetTickCount();
    while (off < size) {
        const ssize_t n = ::write(fd, p + off, size_t(size - off));
        if (n > 0) {
            off += n;
            lastProgress = GetTickCount();
            continue;
        }
        // A write of 0 bytes is treated like a full driver buffer: wait and try again.
        const int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            if (err == EIO) lost_ = true;
            throw EComPortError(QStringLiteral("Write error on %1").arg(name), err);
        }
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to
        // 0x00000010 it gives 32. Once the time is used up poll() is skipped and r is 0, which
        // leads to the timeout below.
        const int32_t left = kWriteStallMs - int32_t(GetTickCount() - lastProgress);
        pollfd fds[2] = {{fd, POLLOUT, 0}, {efd, POLLIN, 0}};
        const int r = left > 0 ? ::poll(fds, 2, left) : 0;
        if (r < 0 && errno == EINTR) continue;
        // Tested before the timeout, so a port closed during the wait is reported as closed.
        if (fds[1].revents)
            throw EComPortError(QStringLiteral("Write error: %1 was closed (%2 of %3 bytes sent)")
                                    .arg(name)
                                    .arg(off)
                                    .arg(size));
        if (r == 0)
            throw EComPortError(
                QStringLiteral("Write timeout on %1 (%2 of %3 bytes sent)").arg(name).arg(off).arg(size));
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            lost_ = true;
            throw EComPortError(QStringLiteral("Write error on %1").arg(name), EIO);
        }
    }
}

void TComPort::readerLoop(int fd, int efd, uint64_t gen) {
    LineWatch w;
    // Takes the state at opening as the base line, so lines that are already on are not reported
    // as changes.
    if (modemSupported_.load()) {
        ioctl(fd, TIOCMGET, &w.bits);
        w.useIcount = ioctl(fd, TIOCGICOUNT, &w.counts) == 0;
    }
    for (;;) {
        bool full;
        {
            std::lock_guard<std::mutex> g(mu_);
            full = rx_.size() >= rxCap();
        }
        const bool modem = modemSupported_.load();
        // With a full queue the device is polled for no events, as unread data would make poll()
        // return at once each time. Hang-up and errors are reported even then.
        pollfd fds[2] = {{efd, POLLIN, 0}, {fd, short(full ? 0 : POLLIN), 0}};
        // With modem lines the wait ends after 20 ms for the next sample; without them a full
        // queue is looked at again after 10 ms. Otherwise the thread sleeps until data, a hang-up
        // or closeLocked() wakes it.
        const int r = ::poll(fds, 2, modem ? kLinePollMs : full ? kFullPollMs : -1);
        if (r < 0 && errno != EINTR) {
            lost_ = true;
            post(gen, kLost, false);
            return;
        }
        if (fds[0].revents) return; // Close
        const bool hup = fds[1].revents & (POLLHUP | POLLERR | POLLNVAL);
        bool eof = false;
        int64_t got = 0;
        // Read before the hang-up is handled, so that the last bytes are queued and announced
        // ahead of the loss.
        if (fds[1].revents) {
            std::lock_guard<std::mutex> g(mu_);
            got = drainLocked(fd, eof);
        }
        // Called without mu_, so the hook may call Read() itself.
        if (got > 0 && hook_) hook_(TComPortActivity::Data);
        // One data event at a time is enough: the flag stays set until deliver() takes the event,
        // and bytes arriving meanwhile join the same queue.
        if (got > 0 && !dataPosted_.exchange(true)) post(gen, kData, false);
        if (hup || eof) {
            lost_ = true;
            post(gen, kLost, false);
            return;
        }
        if (modem) checkLines(fd, gen, w);
    }
}

// A line counts as changed when its interrupt counter moved (short pulses such as
// RING are caught that way) or, where the driver keeps no counters, its bit flipped.
void TComPort::checkLines(int fd, uint64_t gen, LineWatch& w) {
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0) {
        // Any other failure is left alone here; if the device is gone, the poll in readerLoop()
        // notices it.
        if (notSupported(errno)) modemSupported_ = false;
        return;
    }
    bool changed[4] = {};
    if (w.useIcount) {
        KIcount c{};
        if (ioctl(fd, TIOCGICOUNT, &c) == 0) {
            changed[kCts] = c.cts != w.counts.cts;
            changed[kDsr] = c.dsr != w.counts.dsr;
            changed[kRing] = c.rng != w.counts.rng;
            changed[kCd] = c.dcd != w.counts.dcd;
            w.counts = c;
        } else {
            // From here on only the bit comparison below is left for this reader.
            w.useIcount = false;
        }
    }
    // Exclusive or leaves the lines that differ: CTS and DSR before, DSR now, gives CTS.
    const int diff = bits ^ w.bits;
    changed[kCts] |= (diff & TIOCM_CTS) != 0;
    changed[kDsr] |= (diff & TIOCM_DSR) != 0;
    changed[kRing] |= (diff & TIOCM_RNG) != 0;
    changed[kCd] |= (diff & TIOCM_CAR) != 0;
    w.bits = bits;
    // The state sent is the one at this sample. A RING pulse that came and went between two
    // samples moves the counter but not the bit, so RingDetected(false) is emitted. Several flips
    // within one interval make a single event.
    if (changed[kCts]) post(gen, kCtsEv, bits & TIOCM_CTS);
    if (changed[kDsr]) post(gen, kDsrEv, bits & TIOCM_DSR);
    if (changed[kRing]) post(gen, kRingEv, bits & TIOCM_RNG);
    if (changed[kCd]) post(gen, kCdEv, bits & TIOCM_CAR);
}

void TComPort::post(uint64_t gen, int what, bool state) {
    if (notifyFd_ < 0) { // no queued events: the hook has the news (data was told in the loop)
        if (hook_ && what != kData)
            hook_(what == kLost ? TComPortActivity::Lost : TComPortActivity::LineChange);
        return;
    }
    {
        std::lock_guard<std::mutex> g(qmu_);
        // Loss and data are exempt from the limit. A dropped data event would leave dataPosted_
        // set, and no further one would be posted; a dropped loss would leave the port open.
        if (pending_.size() >= kMaxPending && what != kLost && what != kData) return;
        pending_.push_back({gen, what, state});
    }
    // Written after the event is queued, so the woken thread finds it there.
    const uint64_t one = 1;
    (void)!::write(notifyFd_, &one, sizeof one);
}

void TComPort::deliverPending() {
    // The counter is reset before the queue is taken. An event added after the swap raises it
    // again and causes another wake-up; in the reverse order that wake-up could be lost.
    uint64_t count = 0;
    (void)!::read(notifyFd_, &count, sizeof count);
    std::vector<TPending> batch;
    {
        std::lock_guard<std::mutex> g(qmu_);
        // Taking the whole batch frees qmu_ before any handler runs, so the reader can go on
        // posting.
        batch.swap(pending_);
    }
    for (const TPending& p : batch)
        deliver(p.gen, p.what, p.state);
}

// Runs in the port object's thread. Events of an earlier opening are dropped.
void TComPort::deliver(uint64_t gen, int what, bool state) {
    // Cleared before the signal, so bytes that arrive while the handler runs post a new event.
    if (what == kData) dataPosted_ = false;
    // Tested for each event, so when a handler or a loss closes the port, the rest of the batch is
    // dropped.
    if (gen != gen_.load() || !open_.load()) return;
    switch (what) {
    case kData:
        emit DataReceived();
        break;
    case kLost:
        // The reader returns right after posting the loss, so the join in closeLocked() is short.
        // Listeners learn of the loss through PortClosed.
        Close();
        break;
    case kCtsEv:
        emit CtsChanged(state);
        break;
    case kDsrEv:
        emit DsrChanged(state);
        break;
    case kRingEv:
        emit RingDetected(state);
        break;
    case kCdEv:
        emit RlsdChanged(state);
        break;
    default:
        break;
    }
}

} // namespace vkr

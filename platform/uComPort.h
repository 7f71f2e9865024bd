#pragma once
// The serial-port component: one COM port over POSIX termios.
//
// COM numbers resolve to devices when the port is opened (ComPortDevice). Line
// settings are stored while the port is closed and applied to the open port at
// once; a format the driver does not take is an error, never a quietly different
// line. Data is read by one reader thread per open port, which also watches the
// modem-status lines; its data and line-change signals are queued to the thread
// the port object belongs to. PortOpened/PortClosed are emitted in the thread that
// opens or closes. Every other operation may be called from any thread.

#include "platform/uExceptions.h"

#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class QSocketNotifier;

namespace vkr {

// A port that cannot be opened, configured, read or written.
class EComPortError : public EOSError {
public:
    using EOSError::EOSError;
};

enum class TFlowControl : uint8_t { None = 0, RtsCts = 1, XonXoff = 2 };

// Stop-bits codes: 0 one, 1 one and a half, 2 two.
// Parity codes: 0 none, 1 odd, 2 even, 3 mark, 4 space.
struct TComLineSettings {
    uint32_t baudRate = 9600;
    uint8_t dataBits = 8;
    uint8_t stopBits = 0;
    uint8_t parity = 0;
    TFlowControl flowControl = TFlowControl::None;
    bool operator==(const TComLineSettings&) const = default;
};

// Why Linux cannot put this format on a line; empty when it can. Checked when the
// format is applied to a device: 1.5 stop bits exist only with 5 data bits, and
// 5 data bits with two stop bits would send 1.5.
QString CheckLineFormat(const TComLineSettings& s);
// Why a line cannot have dataBits (outside 5..8), worded for every serial channel.
QString DataBitsRefusal(int dataBits);

constexpr int kMaxComNumber = 255;

// The device for COM n: $VKRSCANER_COM<n> when set and not empty; else
// COM1-32 = /dev/ttyS0-31, COM33-64 = /dev/ttyUSB0-31, COM65-96 = /dev/ttyACM0-31.
// Empty for 0, above kMaxComNumber, or an unmapped number.
QString ComPortDevice(int comNumber);

// The reason of a failed open of path (COM n shown as where, e.g. "COM5 (/dev/ttyUSB0)")
// with the system's error err: the system's text, the group to join when the node
// belongs to 'dialout' and access was denied; for a busy port (EBUSY, or the lock held)
// the processes that hold it where /proc shows them, with a hint for known port takers.
QString ComPortOpenFailure(const QString& where, const QString& path, int err);

struct TComPortInfo {
    int number = 0;
    QString device;
};
// The COM numbers whose device exists, in ascending order. Nothing is opened:
// a fixed /dev/ttyS node counts only when the kernel knows a UART behind it.
QList<TComPortInfo> ListComPorts();

// What the reader thread of a port without queued events reports.
enum class TComPortActivity { Data, LineChange, Lost };
using TComPortReaderHook = std::function<void(TComPortActivity)>;

class TComPort : public QObject {
    Q_OBJECT
public:
    explicit TComPort(QObject* parent = nullptr);
    // A port that queues no events to any thread: its reader thread calls hook (on the
    // reader thread) when data arrives, a modem line changes or the device goes away, and
    // DataReceived and the line signals are never emitted. Such a port may be used and
    // destroyed on any thread; hook must not call back into the port.
    explicit TComPort(TComPortReaderHook hook);
    // Closes an open port without emitting PortClosed. Destroy the object in its own thread.
    ~TComPort() override;

    uint16_t ComNumber() const { return number_.load(); }
    // On an open port a different number closes it, switches and opens again
    // (raising what Open raises); on a closed port it only stores the number.
    void SetComNumber(uint16_t number);
    // "COM3"; "COM unknown" for 0; the device path when one is set.
    QString PortName() const;
    // Opens this device instead of the COM number's (empty: back to the number). Only
    // while closed.
    void SetDevicePath(const QString& path);
    QString DevicePath() const;

    TComLineSettings LineSettings() const;
    // All settings at once. Data bits outside 5..8, a stop-bits code above 2,
    // a parity code above 4 and baud rate 0 raise here, open or not. On an open
    // port a format the driver refuses raises and the previous format stays.
    void SetLineSettings(const TComLineSettings& s);
    uint32_t BaudRate() const { return LineSettings().baudRate; }
    void SetBaudRate(uint32_t baud);
    uint8_t DataBits() const { return LineSettings().dataBits; }
    void SetDataBits(uint8_t bits);
    uint8_t StopBits() const { return LineSettings().stopBits; }
    void SetStopBits(uint8_t code);
    uint8_t Parity() const { return LineSettings().parity; }
    void SetParity(uint8_t code);
    TFlowControl FlowControl() const { return LineSettings().flowControl; }
    void SetFlowControl(TFlowControl flow);

    // Modem-control outputs as last set; driven at once when open. Devices
    // without modem lines (pseudo-terminals) keep the value and drive nothing.
    bool DTR() const;
    void SetDTR(bool on);
    bool RTS() const;
    void SetRTS(bool on);

    // Modem-status inputs; false when closed or not supported.
    bool CTS() const { return modemBit(kCts); }
    bool DSR() const { return modemBit(kDsr); }
    bool RING() const { return modemBit(kRing); }
    bool RLSD() const { return modemBit(kCd); }
    // False while closed and on devices without modem lines.
    bool ModemLinesSupported() const { return modemSupported_.load(); }

    // InBufSize bounds the receive queue (at least 4096 bytes are always taken);
    // OutBufSize is kept for the caller. Both may change only while closed.
    int32_t InBufSize() const;
    void SetInBufSize(int32_t size);
    int32_t OutBufSize() const;
    void SetOutBufSize(int32_t size);

    // Raises EComPortError with the reason (also kept in LastError); an open port stays open.
    void Open();
    // True when the port was open. A port whose device went away is cleaned up
    // here too (PortClosed follows once per opening) but answers false.
    bool Close();
    // Open and the device still there.
    bool Active() const { return open_.load() && !lost_.load(); }
    // The reason of the last failed Open; empty after a good one.
    QString LastError() const;

    // Bytes waiting: the receive queue plus what the driver holds.
    int32_t InputCount();
    // Takes every waiting byte; empty when closed.
    QByteArray ReadAll();
    // Takes at most maxBytes of them; the rest keeps waiting in the queue.
    QByteArray Read(int32_t maxBytes);
    // The whole buffer goes out; waits for the port while it moves. Raises when the
    // port is closed, goes away, or takes no byte for kWriteStallMs.
    void Write(const QByteArray& data);
    void PurgeInput();
    void PurgeOutput();

    static constexpr int kWriteStallMs = 3000;

protected:
    bool event(QEvent* e) override;

signals:
    void PortOpened();
    void PortClosed();
    void DataReceived();
    void CtsChanged(bool state);
    void DsrChanged(bool state);
    void RingDetected(bool state);
    void RlsdChanged(bool state);

private:
    enum ModemBit { kCts, kDsr, kRing, kCd };
    struct LineWatch;

    bool modemBit(ModemBit b) const;
    void openLocked();
    void closeLocked();
    void applyLine(int fd, const TComLineSettings& s, const QString& name) const;
    void driveOutputs(int fd);
    int64_t drainLocked(int fd, bool& eof);
    int32_t rxCap() const;
    void readerLoop(int fd, int efd, uint64_t gen);
    void checkLines(int fd, uint64_t gen, LineWatch& w);
    void post(uint64_t gen, int what, bool state);
    void deliverPending();
    void makeNotifier();
    static constexpr QEvent::Type kMakeNotifierEvent = QEvent::Type(QEvent::User + 0x5E1);
    void deliver(uint64_t gen, int what, bool state);

    mutable std::recursive_mutex ocMu_; // open, close, number change
    std::mutex wmu_;                    // one writer at a time; Close waits for it
    mutable std::mutex mu_;             // descriptors, settings, receive queue

    std::atomic<uint16_t> number_{0};
    mutable std::mutex pathMu_; // a leaf: PortName is asked under the other locks
    QString devicePath_;
    const TComPortReaderHook hook_;
    TComLineSettings settings_;
    bool dtr_ = true;
    bool rts_ = true;
    int32_t inBufSize_ = 4096;
    int32_t outBufSize_ = 2048;
    QString lastError_;

    int fd_ = -1;
    int efd_ = -1;
    uint64_t rdev_ = 0;
    QByteArray rx_;
    std::thread reader_;
    std::atomic<bool> open_{false};
    std::atomic<bool> lost_{false};
    std::atomic<bool> modemSupported_{false};
    std::atomic<bool> dataPosted_{false};
    std::atomic<uint64_t> gen_{0};

    // Reader thread -> owner thread: events wait in a queue of our own, an eventfd
    // watched by a socket notifier in the owner's thread says there are some.
    struct TPending {
        uint64_t gen;
        int what;
        bool state;
    };
    std::mutex qmu_;
    std::vector<TPending> pending_;
    int notifyFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace vkr

#pragma once
// The FTDI USB channel: talks to the bus through an FTDI USB-serial adapter chosen
// by its serial number, by way of the D2XX binding (serial/uFtd2xx.h). Registered
// with the provider factory as "FTD_USB":
//     provider=FTD_USB;serial_number=FT1A2B3C;baudrate=9600;...
//
// Every open channel has a reader thread (TFTDIDevicecore) that waits on the D2XX
// event notification and turns arriving data into data-received notifications;
// those handlers run on the reader thread while it holds the channel lock.
//
// Every D2XX failure goes through ReportFtdiError: status 4 (I/O error, e.g. the
// adapter was unplugged) closes the channel, other statuses are ignored and the
// operation gives its empty result.

#include "comm/uci_ProviderFactory.h"
#include "serial/uFtd2xx.h"
#include "serial/uci_ISerialPortInterface.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vkr {

struct IFTDISerialPortInterface : ISerialPortInterface {
    static const TGUID& IID(); // {CBFAE6C0-8E72-4D7F-8C51-C36038E6F5F5}

    virtual void GetSerialNumber(TBytes& text) = 0;
    virtual void GetDescription(TBytes& text) = 0;
    virtual int32_t GetDeviceIndex() = 0;
    virtual void GetDeviceText(TBytes& text) = 0;
    virtual FtHandle GetHandle() = 0;
    // Data-received notification carrying the channel (called by the reader).
    virtual void NotifyDataReceived() = 0;
    virtual bool ResetDevice() = 0;
    virtual bool EraseEEPROM() = 0;
};

using IFTDISerialPortInterfacePtr = IPtr<IFTDISerialPortInterface>;

class TFTDIDevice;

// The reader thread of an open FTDI channel. It holds a counted reference to its
// channel and takes the channel lock only with TryLock, so it never blocks a caller.
class TFTDIDevicecore {
public:
    // Arms the D2XX event notification for the channel's handle, then starts the thread.
    explicit TFTDIDevicecore(TFTDIDevice* channel);
    ~TFTDIDevicecore();
    TFTDIDevicecore(const TFTDIDevicecore&) = delete;
    TFTDIDevicecore& operator=(const TFTDIDevicecore&) = delete;

    // Asks the thread to end and wakes it.
    void Terminate();
    // Waits until the thread has ended.
    void WaitFor();
    // Wakes the thread as the library does when characters arrive.
    void SignalData();
    bool IsCurrentThread() const { return std::this_thread::get_id() == id_; }
    // Called on the reader thread itself: the object deletes itself when the thread ends.
    void FreeOnTerminate();
    // The library may still hold the event (its handle could not be closed and the
    // notification not be disarmed): the event is then kept for the rest of the run.
    void KeepEventAlive() { keepEvent_ = true; }
    TFtEventHandle* Event() { return event_; }
    // Reader threads that have not yet finished, in the whole process.
    static int LiveCount();

private:
    enum class TWait { Stop, Data, Timeout };
    void Execute();
    TWait Wait(int ms);

    IFTDISerialPortInterfacePtr channel_;
    TFTDIDevice* device_; // the same object; valid as long as channel_ holds it
    TFtEventHandle* event_;
    bool stop_ = false; // guarded by the event's mutex
    std::atomic<bool> terminated_{false};
    bool freeOnTerminate_ = false; // touched only on the reader thread
    bool keepEvent_ = false;
    std::mutex startMutex_;
    std::thread thread_;
    std::thread::id id_;
};

class TFTDIDevice : public TSerialPortCoreInterface, public IFTDISerialPortInterface {
public:
    explicit TFTDIDevice(const TBytes& connectionString = TBytes());
    TFTDIDevice(const QDomElement& node, IInterface* parent);
    ~TFTDIDevice() override;
    // Public, so NewObject/MakeIntf can complete the construction.
    using TCommunicationInterface::AfterConstruction;

    // Channel operations.
    bool GetActive() override { return handle_.load() != nullptr; }
    bool Open() override;
    bool Close(bool force) override;
    int32_t Write(const TBytes& data) override;
    void Read(TBytes& data) override;
    void ReadAtMost(TBytes& data, int32_t maxBytes) override;
    int32_t InputCount() override;
    void PurgeInput() override;
    void PurgeOutput() override;
    void GetConnectionString(TBytes& text) override;
    void SetConnectionString(const TBytes& text) override;
    void GetChannelName(TBytes& text) override { GetSerialNumber(text); }
    void GetChannelDescription(TBytes& text) override { GetDescription(text); }
    bool SetLinkFlag(bool value) override;
    bool ShowSettingsDialog() override;
    // Only where a user-interface library installed the dialog (SetFtdiDialogHook).
    bool HasSettingsDialog() override;

    // Line operations.
    uint32_t GetBaudRate() override { return baud_.load(); }
    void SetBaudRate(uint32_t baud) override;
    uint8_t GetDataBits() override { return dataBits_.load(); }
    void SetDataBits(uint8_t bits) override;
    uint8_t GetStopBits() override { return stopBits_.load(); }
    void SetStopBits(uint8_t code) override;
    uint8_t GetParity() override { return parity_.load(); }
    void SetParity(uint8_t code) override;
    bool GetDTR() override { return dtr_.load(); }
    void SetDTR(bool on) override;
    bool GetRTS() override { return rts_.load(); }
    void SetRTS(bool on) override;
    bool GetCTS() override { return false; }
    bool GetDSR() override { return false; }
    int32_t GetOutBufSize() override { return 0; }
    void SetOutBufSize(int32_t) override {}
    int32_t GetInBufSize() override { return 0; }
    void SetInBufSize(int32_t) override {}

    // IFTDISerialPortInterface.
    void GetSerialNumber(TBytes& text) override;
    void GetDescription(TBytes& text) override { text = description_; }
    int32_t GetDeviceIndex() override { return deviceIndex_; }
    void GetDeviceText(TBytes& text) override { text = deviceText_; }
    FtHandle GetHandle() override { return handle_.load(); }
    void NotifyDataReceived() override { FireDataReceived(); }
    bool ResetDevice() override { return FT_ResetDevice(handle_.load()) == kFtOk; }
    bool EraseEEPROM() override { return FT_EraseEE(handle_.load()) == kFtOk; }

    // The one error routine: status 4 closes the channel. label names the failed call.
    void ReportFtdiError(const char* label, FtStatus status);
    // How many Reads have returned data (the reader tells new data from data left unread).
    uint64_t ReadsDone() const { return reads_.load(); }

protected:
    void* GetInterface(const TGUID& iid) override;

private:
    // Open: stores value; closed: stores value and the others with the current handle, and
    // puts the old one back when the adapter refuses.
    void applyDataCharacteristics(std::atomic<uint8_t>& field, uint8_t value);
    // At Open, after the baud rate: the line settings set since the channel was made (while
    // closed they are only kept). Empty, or why the adapter refused one.
    QString applyNamedLineSettings(FtHandle h);

    std::atomic<FtHandle> handle_{nullptr};
    TBytes serialNumber_;
    mutable std::mutex textMutex_;      // serialNumber_: set by SetConnectionString, read by any thread
    QByteArray closedBy_;               // the call whose I/O error closed the channel (under textMutex_)
    TFTDIDevicecore* reader_ = nullptr; // under the channel lock
    std::atomic<uint32_t> baud_{115200};
    std::atomic<uint8_t> dataBits_{8};
    std::atomic<uint8_t> stopBits_{0};
    std::atomic<uint8_t> parity_{0};
    std::atomic<bool> dtr_{false};
    std::atomic<bool> rts_{false};
    // Which of the line settings were given (by the connection string or a setter); only
    // those are sent at Open, the others stay as the adapter has them.
    static constexpr uint8_t kNamedDataCharacteristics = 1, kNamedDtr = 2, kNamedRts = 4;
    std::atomic<uint8_t> namedLine_{0};
    std::atomic<uint64_t> reads_{0};
    const TBytes description_;
    const int32_t deviceIndex_ = -1;
    const TBytes deviceText_;
};

// The kind's descriptor: "FTD_USB", the chooser's "FTD USB", element "USB".
extern const TChannelClass kFtdiKind;

// Where the channel's messages to the user go (the event notification could not be
// armed). Default: ShowUserMessage (the window's message box where its user-interface
// library is installed, else the log).
using TFtdiMessageHook = std::function<void(const QString& text)>;
void SetFtdiMessageHook(TFtdiMessageHook hook);

// The channel's settings dialog, installed by the user-interface library: shows the adapter's
// line (its serial number as the name) and hands what the user confirms to apply, which
// raises with the reason when the channel refuses it; true when the user confirmed.
using TFtdiDialogHook = std::function<bool(const QString& adapterName, const TSerialLine& current,
                                           const std::function<void(const TSerialLine&)>& apply)>;
void SetFtdiDialogHook(TFtdiDialogHook hook);

} // namespace vkr

#include "serial/uci_ISerialPortInterface.h"

#include "comm/uChannelUi.h"
#include "comm/uConnectionString.h"
#include "comm/uci_ProviderFactory.h"
#include "platform/uComPort.h"
#include "platform/uExceptions.h"
#include "platform/uLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

namespace vkr {

void* TSerialPortCoreInterface::GetInterface(const TGUID& iid) {
    // The cast selects the ISerialPortInterface part of the object. Because the result is a void
    // pointer, the caller must cast it back to exactly that type.
    if (iid == ISerialPortInterface::IID()) return static_cast<ISerialPortInterface*>(this);
    return TCommunicationInterface::GetInterface(iid);
}

void TSerialPortCoreInterface::SetBaudRate(uint32_t baud) {
    SetCharTime(CharTimeOf(baud));
}

void TSerialPortCoreInterface::GetConnectionString(TBytes& text) {
    TBytes s;
    TCommunicationInterface::GetConnectionString(s);
    // An empty base text must not leave a separator in front of the first serial key.
    if (!s.isEmpty()) s += ';';
    // The values fill TSerialLine by position, so their order must match its fields.
    text = s + SerialKeysText({GetBaudRate(), GetDataBits(), GetStopBits(), GetParity(), GetDTR(), GetRTS()});
}

void TSerialPortCoreInterface::SetConnectionString(const TBytes& text) {
    const TConnectionEntries keys(text);
    ApplySerialKeys(*this, keys);
    TBytes v;
    // A missing key counts as not active. A false value does not close a channel that is already
    // open.
    const bool active = keys.Value("active", v) && IsActiveValue(v);
    FireSettingsChanged();
    // Comes last so that the port opens with the new settings. The result is dropped;
    // TSerialPortInterface keeps the reason of a failure in LastOpenError.
    if (active) Open();
}

} // namespace vkr

// ---------------------------------------------------------------------------
// COM-port channel

namespace vkr {

namespace {
constexpr int32_t kChannelBufSize = 10000000;
} // namespace

// A number outside 0 to 4 gives an empty text instead of raising.
TBytes SerialLineName(int32_t line) {
    static const char* const names[] = {"RTS", "CTS", "DTR", "DSR", "RING"};
    return line >= 0 && line < 5 ? TBytes(names[line]) : TBytes();
}

// What the port's signal handlers reach. The destructor cuts it under the lock,
// so a notification running in the main thread finishes before the channel goes.
struct TSerialPortInterface::TLink {
    // Recursive because a listener called under this lock may close the port, and PortClosed then
    // enters call again in the same thread.
    std::recursive_mutex mu;
    TSerialPortInterface* channel = nullptr;
    template <class F> void call(F&& f) {
        std::lock_guard<std::recursive_mutex> g(mu);
        if (channel) f(*channel);
    }
};

TSerialPortInterface::TSerialPortInterface(const TBytes& connectionString)
    : TSerialPortCoreInterface("TSerialPortInterface", connectionString) {
    init();
}

TSerialPortInterface::TSerialPortInterface(const QDomElement& node, IInterface* parent)
    : TSerialPortCoreInterface("TSerialPortInterface", node, parent) {
    init();
}

void TSerialPortInterface::init() {
    port_ = std::make_unique<TComPort>();
    link_ = std::make_shared<TLink>();
    // Data and line events belong to the main thread, wherever the channel is made.
    if (QCoreApplication* app = QCoreApplication::instance()) port_->moveToThread(app->thread());
    // Goes straight to the port, so no notification fires and CharTime is not set; Open brings
    // CharTime into step.
    port_->SetBaudRate(9600);
    link_->channel = this;
    // The handlers hold the link and not the channel, so a late signal finds a live mutex and a
    // null pointer.
    const std::shared_ptr<TLink> l = link_;
    TComPort* p = port_.get();
    // These connections have no context object, so Qt runs each handler directly in the thread
    // that emits the signal.
    QObject::connect(p, &TComPort::PortOpened, [l] { l->call([](auto& c) { c.FireOpened(); }); });
    QObject::connect(p, &TComPort::PortClosed, [l] { l->call([](auto& c) { c.FireClosed(); }); });
    QObject::connect(p, &TComPort::DataReceived,
                     [l] { l->call([](auto& c) { c.FireDataReceived(c.AsChannel()); }); });
    QObject::connect(p, &TComPort::CtsChanged,
                     [l](bool s) { l->call([s](auto& c) { c.FireLineStateChanged(kLineCTS, s); }); });
    QObject::connect(p, &TComPort::DsrChanged,
                     [l](bool s) { l->call([s](auto& c) { c.FireLineStateChanged(kLineDSR, s); }); });
    QObject::connect(p, &TComPort::RingDetected,
                     [l](bool s) { l->call([s](auto& c) { c.FireLineStateChanged(kLineRING, s); }); });
    QObject::connect(p, &TComPort::RlsdChanged, [l](bool s) {
        l->call([s](auto& c) { c.FireLineStateChanged(kLineCarrierDetect, s); });
    });
    port_->SetOutBufSize(kChannelBufSize);
    port_->SetInBufSize(kChannelBufSize);
}

TSerialPortInterface::~TSerialPortInterface() {
    if (port_->Active()) port_->Close(); // FireClosed while the channel is whole
    {
        std::lock_guard<std::recursive_mutex> g(link_->mu);
        link_->channel = nullptr;
    }
    // With the pointer cleared and the signals disconnected, the Close below notifies nobody.
    QObject::disconnect(port_.get(), nullptr, nullptr, nullptr);
    port_->Close(); // a port whose device went away still holds its descriptor
    // The port object lives in the main thread; from another thread it is handed
    // back there to be freed, since an event of its own may be running there now.
    if (QThread::currentThread() != port_->thread()) port_.release()->deleteLater();
}

bool TSerialPortInterface::GetActive() {
    return port_->Active();
}

bool TSerialPortInterface::Open() {
    TChannelLock lock(AsChannel());
    SetLastOpenError({});
    try {
        // Sets the port's own rate again so that CharTime matches it before data flows. Being
        // inside the try, a refused rate ends as LastOpenError too.
        SetBaudRate(GetBaudRate());
        port_->Open();
    } catch (const Exception& e) {
        SetLastOpenError(e.Message());
    } catch (...) {
        LogCaught(lcSerial(), "opening the port");
        SetLastOpenError(QStringLiteral("%1 could not be opened").arg(port_->PortName()));
    }
    // The port is asked again because it may have closed before this point without an exception.
    const bool open = port_->Active();
    if (!open && LastOpenError().isEmpty())
        SetLastOpenError(QStringLiteral("%1 closed while it was opened").arg(port_->PortName()));
    return open;
}

// The force argument is ignored: a forced and a normal close do the same.
bool TSerialPortInterface::Close(bool) {
    TChannelLock lock(AsChannel());
    if (!port_->Active()) {
        port_->Close(); // releases a port whose device went away
        return false;
    }
    port_->Close();
    return !port_->Active();
}

int32_t TSerialPortInterface::Write(const TBytes& data) {
    TChannelLock lock(AsChannel());
    // Traced before sending, so data the port refuses still shows in the trace. The full size is
    // returned because a failed write raises instead of reporting a shorter count.
    Trace(kTraceSent, data);
    if (!data.isEmpty()) port_->Write(data);
    return static_cast<int32_t>(data.size());
}

void TSerialPortInterface::Read(TBytes& data) {
    ReadAtMost(data, kReadChunkMax);
}

void TSerialPortInterface::ReadAtMost(TBytes& data, int32_t maxBytes) {
    TChannelLock lock(AsChannel());
    // Replaces what data held. Tracing under the same lock keeps the trace in the order of the
    // reads.
    data = port_->Read(maxBytes);
    Trace(kTraceReceived, data);
}

int32_t TSerialPortInterface::InputCount() {
    return port_->InputCount();
}

void TSerialPortInterface::PurgeInput() {
    TChannelLock lock(AsChannel());
    port_->PurgeInput();
}

void TSerialPortInterface::PurgeOutput() {
    TChannelLock lock(AsChannel());
    port_->PurgeOutput();
}

void TSerialPortInterface::GetConnectionString(TBytes& text) {
    TSerialPortCoreInterface::GetConnectionString(text);
    const QString device = port_->DevicePath();
    if (device.isEmpty())
        text += ";comport=" + TBytes::number(port_->ComNumber());
    else
        text += ";device=" + QFile::encodeName(device);
    // Only when set: a string without it is a line without flow control.
    if (const TFlowControl f = port_->FlowControl(); f != TFlowControl::None)
        text += f == TFlowControl::RtsCts ? ";flowcontrol=RtsCts" : ";flowcontrol=XonXoff";
}

void TSerialPortInterface::switchPort(const QString& path, uint16_t number) {
    if (path == port_->DevicePath() && number == port_->ComNumber()) return;
    if (!port_->Active()) {
        port_->Close(); // releases a port whose device went away
        port_->SetDevicePath(path);
        port_->SetComNumber(number);
        return;
    }
    // Closed and opened again on the other port once, like Close and Open, under the channel
    // lock; a port that cannot be opened leaves the channel closed, as a failed Open does.
    TChannelLock lock(AsChannel());
    SetLastOpenError({});
    try {
        port_->Close();
        port_->SetDevicePath(path);
        port_->SetComNumber(number);
        port_->Open();
    } catch (const Exception& e) {
        SetLastOpenError(e.Message());
    } catch (...) {
        LogCaught(lcSerial(), "changing the port of an open channel");
    }
}

void TSerialPortInterface::SetConnectionString(const TBytes& text) {
    TBytes v;
    if (ReadConnectionValue(text, "device", v)) {
        // A device path stands for itself, whatever COM number the channel has.
        switchPort(QFile::decodeName(v), port_->ComNumber());
    } else if (ReadConnectionValue(text, "comport", v)) {
        const int32_t n = StrToInt(v);
        if (n < 0 || n > 65535) throw ERangeError();
        switchPort(QString(), static_cast<uint16_t>(n));
    } else if (AsciiUpper(text).startsWith("COM")) {
        int32_t n = 0;
        if (TryStrToInt(text.mid(3), n) && n >= 0 && n <= 65535)
            switchPort(QString(), static_cast<uint16_t>(n));
    }
    const uint16_t n = port_->ComNumber();
    const QString device = port_->DevicePath();
    {
        std::lock_guard<std::mutex> g(nameMu_);
        name_ = !device.isEmpty() ? QFile::encodeName(device)
                : n               ? "COM" + TBytes::number(n)
                                  : TBytes("COM unknown");
    }
    if (ReadConnectionValue(text, "flowcontrol", v)) {
        // A name not known leaves the flow control as it is, as the serial keys' names do.
        const TBytes u = AsciiUpper(v);
        if (u == "NONE")
            port_->SetFlowControl(TFlowControl::None);
        else if (u == "RTSCTS" || u == "HARDWARE")
            port_->SetFlowControl(TFlowControl::RtsCts);
        else if (u == "XONXOFF")
            port_->SetFlowControl(TFlowControl::XonXoff);
    }
    // Before the serial keys: their "active" opens the port.
    TSerialPortCoreInterface::SetConnectionString(text);
    FireSettingsChanged();
}

void TSerialPortInterface::GetChannelName(TBytes& text) {
    std::lock_guard<std::mutex> g(nameMu_);
    text = name_;
}

bool TSerialPortInterface::SetLinkFlag(bool value) {
    const bool r = TSerialPortCoreInterface::SetLinkFlag(value);
    // Dropping the link also closes the port; the result stays that of the base call.
    if (!value) Close(true);
    return r;
}

void TSerialPortInterface::applyDialogSettings(const TComLineSettings& s) {
    const double before = GetCharTime();
    // Calls the core version, which refuses rate 0 and sets CharTime without touching the port.
    // The port then takes all settings in one call, and ShowSettingsDialog sends the notification.
    TSerialPortCoreInterface::SetBaudRate(s.baudRate);
    try {
        port_->SetLineSettings(s);
    } catch (...) {
        SetCharTime(before);
        throw;
    }
}

namespace {
THook<bool(TComPort&, const std::function<void(const TComLineSettings&)>&)> gComPortDialog;
} // namespace

void SetComPortDialogHook(TComPortDialogHook hook) {
    gComPortDialog.Set(std::move(hook));
}

bool TSerialPortInterface::HasSettingsDialog() {
    return gComPortDialog.IsSet();
}

bool TSerialPortInterface::ShowSettingsDialog() {
    // A local copy, so the hook tested is the hook called even if another is installed meanwhile.
    const auto dialog = gComPortDialog.Get();
    if (!dialog) return false;
    // The callback captures this channel, so the dialog must not keep it after returning.
    const bool ok = dialog(*port_, [this](const TComLineSettings& s) { applyDialogSettings(s); });
    if (ok) FireSettingsChanged();
    return ok;
}

uint32_t TSerialPortInterface::GetBaudRate() {
    return port_->BaudRate();
}

void TSerialPortInterface::SetBaudRate(uint32_t baud) {
    const double before = GetCharTime();
    // Runs before the port is touched, so rate 0 raises with both CharTime and the port unchanged.
    TSerialPortCoreInterface::SetBaudRate(baud);
    try {
        port_->SetBaudRate(baud);
    } catch (...) {
        SetCharTime(before); // the line kept its rate
        throw;
    }
    FireSettingsChanged();
}

uint8_t TSerialPortInterface::GetDataBits() {
    return port_->DataBits();
}

void TSerialPortInterface::SetDataBits(uint8_t bits) {
    // If the port refuses the value, the exception skips the notification; stop bits and parity
    // work alike.
    port_->SetDataBits(bits);
    FireSettingsChanged();
}

uint8_t TSerialPortInterface::GetStopBits() {
    return port_->StopBits();
}

void TSerialPortInterface::SetStopBits(uint8_t code) {
    port_->SetStopBits(code);
    FireSettingsChanged();
}

uint8_t TSerialPortInterface::GetParity() {
    return port_->Parity();
}

void TSerialPortInterface::SetParity(uint8_t code) {
    port_->SetParity(code);
    FireSettingsChanged();
}

bool TSerialPortInterface::GetDTR() {
    return port_->DTR();
}
bool TSerialPortInterface::GetRTS() {
    return port_->RTS();
}
bool TSerialPortInterface::GetCTS() {
    return port_->CTS();
}
bool TSerialPortInterface::GetDSR() {
    return port_->DSR();
}

void TSerialPortInterface::SetDTR(bool on) {
    // Keeps the line change from falling in the middle of another thread's Write or Read. No
    // settings-changed is fired.
    TChannelLock lock(AsChannel());
    port_->SetDTR(on);
}

void TSerialPortInterface::SetRTS(bool on) {
    TChannelLock lock(AsChannel());
    port_->SetRTS(on);
}

int32_t TSerialPortInterface::GetOutBufSize() {
    return port_->OutBufSize();
}
void TSerialPortInterface::SetOutBufSize(int32_t size) {
    port_->SetOutBufSize(size);
}
int32_t TSerialPortInterface::GetInBufSize() {
    return port_->InBufSize();
}
void TSerialPortInterface::SetInBufSize(int32_t size) {
    port_->SetInBufSize(size);
}

uint16_t TSerialPortInterface::GetComNumber() {
    return port_->ComNumber();
}

IPtr<ICommunicationInterface> CreateSerialPortChannel(const TBytes& connectionString) {
    auto* o = new TSerialPortInterface(connectionString);
    try {
        // A bad value in the string raises here, after the constructor has finished, so the object
        // must be released by hand.
        static_cast<TMyInterfacedObject*>(o)->AfterConstruction(); // applies the string
    } catch (...) {
        static_cast<TMyInterfacedObject*>(o)->_Release(); // the construction-time reference
        throw;
    }
    // The object has two ICommunicationInterface bases, so a direct conversion would be ambiguous.
    return IPtr<ICommunicationInterface>(o->AsChannel());
}

} // namespace vkr

namespace vkr {
const TChannelClass kSerialPortKind{
    .className = "TSerialPortInterface",
    .create = &CreateSerialPortChannel,
    .providerName = TSerialPortInterface::kProviderName,
    .caption = "Serial Com",
    .xmlKind = "COM",
    .hasLineRate = true,
    .deviceKey = "device",
    .deviceHelp = "a serial device: /dev/ttyUSB0, /dev/serial/by-id/..., a pseudo-terminal"};
} // namespace vkr

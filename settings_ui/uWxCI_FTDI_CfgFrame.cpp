/*
 * Lets the user pick an FTDI adapter and turns the choice into a connection string with serial
 * number and baud rate. RefreshDevices fills the device list through the active listing, which is
 * either an installed replacement or the D2XX binding; choosing an entry reads that device's
 * serial number into eSerial. The device itself is not written to the string, only its serial
 * number is. CompleteCreate configures the rows, reads the bound string and finally lists the
 * devices through FinalStep, so the controls must exist before it runs.
 */
#include "settings_ui/uWxCI_FTDI_CfgFrame.h"

#include "serial/uci_FTDIdirect.h"
#include "settings_ui/uChannelKindUi.h"
#include "settings_ui/uf_FTDISetup.h"

#include "platform/uLog.h"
#include "serial/uFtd2xx.h"
#include "settings_ui/uCfgRows.h"

#include <QApplication>
#include <QVector>
#include <algorithm>

namespace vkr {

namespace {

constexpr int32_t kDescriptionBuffer = 128;
constexpr int32_t kSerialNumberBuffer = 256;

// Holds the replacement listing; its functions are empty until SetFtdiDeviceListing puts some in.
TFtdiDeviceListing& Listing() {
    static TFtdiDeviceListing listing;
    return listing;
}

const TFtdiDeviceListing& ActiveListing() {
    static const TFtdiDeviceListing system = SystemFtdiDeviceListing();
    const TFtdiDeviceListing& l = Listing();
    // deviceCount alone decides: a replacement without it is passed over as a whole, even if its
    // text functions are set.
    return l.deviceCount ? l : system;
}

// The text a listing call put into buffer: at most length bytes, up to a terminating zero.
QString BufferText(const QVector<char>& buffer, int32_t length) {
    // The length comes from the library call, so it is held within the buffer: -1 reads nothing,
    // and 300 on a 128-byte buffer reads 128 bytes.
    const qsizetype n = std::clamp<qsizetype>(length, 0, buffer.size());
    const QByteArray bytes(buffer.constData(), n);
    const qsizetype z = bytes.indexOf('\0');
    return BytesToText(z >= 0 ? bytes.left(z) : bytes);
}

// Device text of index through call; false on any failure.
bool ReadDeviceText(const std::function<int32_t(int32_t, char*, int32_t&)>& call, int32_t index,
                    int32_t capacity, QString& text) {
    // Calling an empty std::function throws, so a listing without this function counts as a plain
    // failure.
    if (!call) return false;
    QVector<char> buffer(capacity, '\0');
    // Passes the capacity in and takes the text length out, so it must be set anew for each call.
    int32_t length = capacity;
    if (call(index, buffer.data(), length) != 0) return false;
    text = BufferText(buffer, length);
    return true;
}

} // namespace

TFtdiDeviceListing SystemFtdiDeviceListing() {
    TFtdiDeviceListing l;
    l.deviceCount = &FtdiDeviceCount;
    l.getDescription = &FtdiGetDescription;
    l.getSerialNumber = &FtdiGetSerialNumber;
    return l;
}

TFtdiDeviceListing SetFtdiDeviceListing(TFtdiDeviceListing listing) {
    // Copied before the slot is overwritten, so a caller can hand it back later to restore the
    // earlier state.
    TFtdiDeviceListing prev = Listing();
    Listing() = std::move(listing);
    return prev;
}

TfrCfgCsFTDI::TfrCfgCsFTDI(QWidget* owner, const QDomElement& csNode, const QDomElement& kindNode)
    : TfrWxCfg_CI(owner, csNode, QSize(345, 187)) {
    setObjectName(QStringLiteral("frCfgCsFTDI"));
    pFTDUSBDev = MakeRow(this, QStringLiteral("pFTDUSBDev"), QStringLiteral("FTD USB Device:"));
    cbFTDUSBDev = PlaceInput(new QComboBox(pFTDUSBDev), InputRect(185, 21));
    cbFTDUSBDev->setEditable(false);

    pAll = new TPanel(this);
    pAll->setObjectName(QStringLiteral("pAll"));
    pAll->setGeometry(0, 24, 345, 2 * kRowHeight);
    pSerialandBr = new TPanel(pAll);
    pSerialandBr->setObjectName(QStringLiteral("pSerialandBr"));
    pSerialandBr->setGeometry(0, 0, 281, 2 * kRowHeight);
    bRefresh = new QPushButton(QStringLiteral("Refresh"), pAll);
    bRefresh->setObjectName(QStringLiteral("bRefresh"));
    bRefresh->setGeometry(284, 2, 57, 21);

    pSerial = MakeRow(pSerialandBr, QStringLiteral("pSerial"), QStringLiteral("Serial:"));
    eSerial = PlaceInput(new QLineEdit(pSerial), InputRect(121, 21));
    pBr = MakeRow(pSerialandBr, QStringLiteral("pBr"), QStringLiteral("Baudrate:"));
    cbBr = PlaceInput(MakeBaudRateList(pBr), InputRect(89, 21));

    StackRows(this, {pFTDUSBDev, pAll});
    StackRows(pSerialandBr, {pSerial, pBr});

    connect(bRefresh, &QPushButton::clicked, this, [this] { bRefreshClick(); });
    connect(cbFTDUSBDev, &QComboBox::activated, this, [this] { cbFTDUSBDevChange(); });

    FormCreated();
    // Runs from this constructor and not the base one, because only here do the virtual calls to
    // Configure, SetConnectionString and FinalStep reach this class.
    CompleteCreate(kindNode, QLatin1String(kFtdiKind.xmlKind));
}

void TfrCfgCsFTDI::Configure(const QDomElement& kindNode) {
    ConfigureRows(
        kindNode, {pFTDUSBDev, pSerial, pBr},
        {
            {QStringLiteral("Device"), pFTDUSBDev, QString(), nullptr},
            {QStringLiteral("Serial"), pSerial, QString(), [this](const QString& d) { eSerial->setText(d); }},
            {QStringLiteral("Baudrate"), pBr, QString::fromLatin1(kBaudRateFallback),
             [this](const QString& d) { SelectOrFallback(cbBr, d, QString::fromLatin1(kBaudRateFallback)); }},
        });
    LayOut();
}

// Works from the inside out: the button and pSerialandBr get their visibility first, because
// pAll's is derived from theirs.
void TfrCfgCsFTDI::LayOut() {
    bRefresh->setEnabled(pFTDUSBDev->isEnabled());
    bRefresh->setVisible(OwnFlag(pFTDUSBDev));
    const bool serial = OwnFlag(pSerial), br = OwnFlag(pBr);
    pSerialandBr->setVisible(serial || br);
    pAll->setVisible(OwnFlag(pSerialandBr) || OwnFlag(bRefresh));
    // Two rows high only when both rows show; with one or none it stays one row high, which leaves
    // room for the Refresh button.
    const int h = serial && br ? 2 * kRowHeight : kRowHeight;
    pSerialandBr->setGeometry(0, 0, 281, h);
    pAll->setFixedHeight(qMax(h, kRowHeight));
}

TBytes TfrCfgCsFTDI::GetConnectionString() {
    TBytes s = TBytes("provider=") + kFtdiKind.providerName;
    QList<TBytes> own;
    if (RowShown(pSerial, this)) {
        // A shown row claims its name even when the edit is empty, so a serial number the user
        // cleared does not return from the kept entries. A hidden row claims nothing, and its
        // entry passes through unchanged.
        own << "serial_number";
        if (!eSerial->text().isEmpty()) s += ";serial_number=" + TextToBytes(eSerial->text());
    }
    if (RowShown(pBr, this)) {
        own << "baudrate";
        if (!cbBr->currentText().isEmpty()) s += ";baudrate=" + TextToBytes(cbBr->currentText());
    }
    return WithOtherEntries(s, own);
}

void TfrCfgCsFTDI::SetConnectionString(const TBytes& text) {
    const TConnectionStringReader cs(text);
    // A string of another provider leaves the controls and the kept entries as they are.
    if (!cs.NamesProvider(kFtdiKind.providerName)) return;
    KeepOtherEntries(cs);
    TBytes v;
    if (cs.Value("serial_number", v) && !v.isEmpty()) eSerial->setText(BytesToText(v));
    if (cs.Value("baudrate", v)) SelectOrAddBaudRate(cbBr, v);
}

void TfrCfgCsFTDI::RefreshDevices() {
    cbFTDUSBDev->clear();
    try {
        const TFtdiDeviceListing& l = ActiveListing();
        // A count of -1 means failure and simply skips the loop, leaving the list empty.
        const int32_t count = l.deviceCount ? l.deviceCount() : -1;
        for (int32_t i = 0; i < count; ++i) {
            QString text;
            // The first device whose description cannot be read ends the listing; those already
            // added stay.
            if (!ReadDeviceText(l.getDescription, i, kDescriptionBuffer, text)) break;
            // The device index is stored with the item because skipped devices shift the
            // positions: with descriptions "A", "" and "C", item 1 is "C" and carries index 2.
            if (!text.isEmpty()) cbFTDUSBDev->addItem(text, i);
        }
    } catch (...) {
        // A failing library leaves the list as far as it got.
        LogCaught(lcUi(), "listing the FTDI adapters");
    }
    // QComboBox selects the first item added to an empty list by itself; this undoes it, so no
    // device looks chosen while eSerial holds another serial number.
    cbFTDUSBDev->setCurrentIndex(-1);
}

void TfrCfgCsFTDI::bRefreshClick() {
    RefreshDevices();
}

void TfrCfgCsFTDI::cbFTDUSBDevChange() {
    const int i = cbFTDUSBDev->currentIndex();
    if (i < 0) return;
    try {
        QString serial;
        // Asks by the stored device index, not by the list position. A failed read clears the
        // edit, so the previous device's serial number does not stay beside the new choice.
        if (ReadDeviceText(ActiveListing().getSerialNumber, cbFTDUSBDev->itemData(i).toInt(),
                           kSerialNumberBuffer, serial))
            eSerial->setText(serial);
        else
            eSerial->clear();
    } catch (...) {
        // Exceptions must not leave a slot called by Qt's event loop, so they end here with a log
        // entry.
        LogCaught(lcUi(), "reading the FTDI adapter's serial number");
        eSerial->clear();
    }
}

namespace {
void installFtdiDialog(bool installed) {
    if (!installed) return SetFtdiDialogHook({});
    SetFtdiDialogHook([](const QString& name, const TSerialLine& current,
                         const std::function<void(const TSerialLine&)>& apply) {
        // Widgets belong to the GUI thread, so a request from another thread is turned down with
        // false and no dialog opens.
        if (!OnWindowThread()) return false;
        return ShowFTDISetup(name, current, apply);
    });
}
} // namespace

// The XML text is this kind's part of the built-in description. Its tag is what the chooser looks
// the kind up by, just as it does with the frame's Kind(), so the tag and kFtdiKind.xmlKind have
// to agree.
const TChannelKindUi kFtdiUi{&kFtdiKind,
                             "    <USB>\n"
                             "      <Serial enable=\"false\"/>\n"
                             "      <Baudrate default=\"9600\"/>\n"
                             "      <Device visible=\"true\"/>\n"
                             "    </USB>\n",
                             &CreateKindFrame<TfrCfgCsFTDI>, &installFtdiDialog};

} // namespace vkr

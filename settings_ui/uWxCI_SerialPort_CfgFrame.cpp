/*
 * Turns a serial connection string into rows of controls and back. The constructor builds the
 * controls first, since the setters in Configure work on them. SetConnectionString keeps the
 * parsed entries before filling the controls; GetConnectionString writes the shown rows and hands
 * WithOtherEntries the list of keys those rows answer for. The UI record at the end ties the frame
 * to its default options and dialog hook.
 */
#include "settings_ui/uWxCI_SerialPort_CfgFrame.h"

#include "serial/uci_ISerialPortInterface.h"
#include "settings_ui/uChannelKindUi.h"
#include "settings_ui/uf_ComPortSetup.h"

#include <QFile>

namespace vkr {

TfrCfgCsSerialPort::TfrCfgCsSerialPort(QWidget* owner, const QDomElement& csNode, const QDomElement& kindNode)
    : TfrCfgLine_CI(owner, csNode, QSize(345, 181)) {
    setObjectName(QStringLiteral("frCfgCsSerialPort"));
    pPort = MakeRow(this, QStringLiteral("pPort"), QStringLiteral("COM port:"));
    cbAFCP = PlaceInput(new TComPortComboBox(pPort), InputRect(185, 22));

    // Baud rate and data bits share this panel; both rows must exist before StackColumns receives
    // them.
    pBdandDb = MakeColumns(32, QStringLiteral("pBdandDb"));
    MakeBaudRateRow(pBdandDb);
    pDb = MakeRow(pBdandDb, QStringLiteral("pDb"), QStringLiteral("Databits:"));
    cbDb = PlaceInput(MakeDataBitsList(pDb), InputRect(89, 21));
    MakeSignalRows();
    StackColumns(pPort, pBdandDb, pBr, pDb);

    // Needs the finished rows, because it flattens the panels and takes the height from the
    // children.
    FormCreated();
    CompleteCreate(kindNode, QLatin1String(kSerialPortKind.xmlKind));
}

void TfrCfgCsSerialPort::Configure(const QDomElement& kindNode) {
    // The port setter ignores the text it gets and selects number 1; the other two hand their text
    // on with the same fallback as in their table entry.
    ConfigureRows(
        kindNode, {pPort, pBr, pDb, pDTR, pRTS},
        WithSignalOptions({
            {QStringLiteral("Comport"), pPort, QString(),
             [this](const QString&) { cbAFCP->SetComNumber(1); }},
            {QStringLiteral("Baudrate"), pBr, QString::fromLatin1(kBaudRateFallback),
             [this](const QString& d) { SelectOrFallback(cbBr, d, QString::fromLatin1(kBaudRateFallback)); }},
            {QStringLiteral("Databits"), pDb, QString::fromLatin1(kDataBitsFallback),
             [this](const QString& d) { SelectOrFallback(cbDb, d, QString::fromLatin1(kDataBitsFallback)); }},
        }));
    // Comes after ConfigureRows, so the columns are laid out from rows already set up.
    LayOutColumns(pBdandDb, pBr, pDb);
}

// Port 3 at 9600 with 8 data bits gives "provider=SERIAL_PORT;comport=3;baudrate=9600;databits=8",
// followed by the signal entries.
TBytes TfrCfgCsSerialPort::GetConnectionString() {
    TBytes s = TBytes("provider=") + kSerialPortKind.providerName;
    QList<TBytes> own;
    if (RowShown(pPort, this)) {
        // Both keys are claimed though at most one is written, so that switching from a device
        // path to a number does not leave the two side by side.
        own << "comport"
            << "device";
        // A port named by its device path goes back as that path.
        if (const QString device = cbAFCP->DevicePath(); !device.isEmpty())
            s += ";device=" + QFile::encodeName(device);
        else if (cbAFCP->ComNumber() != 0)
            s += ";comport=" + TBytes::number(cbAFCP->ComNumber());
    }
    // A hidden row claims no key, whereas a shown row with empty text claims its key but writes no
    // entry.
    if (RowShown(pBr, this)) {
        own << "baudrate";
        if (!cbBr->currentText().isEmpty()) s += ";baudrate=" + TextToBytes(cbBr->currentText());
    }
    if (RowShown(pDb, this)) {
        own << "databits";
        if (!cbDb->currentText().isEmpty()) s += ";databits=" + TextToBytes(cbDb->currentText());
    }
    // Must precede WithOtherEntries, which needs the complete list of claimed keys.
    AddSignalEntries(s, own);
    return WithOtherEntries(s, own);
}

void TfrCfgCsSerialPort::SetConnectionString(const TBytes& text) {
    const TConnectionStringReader cs(text);
    // A string for another provider leaves both the controls and the kept entries as they were.
    if (!cs.NamesProvider(kSerialPortKind.providerName)) return;
    KeepOtherEntries(cs);
    TBytes v;
    int32_t n = 0;
    // A device path stands for itself, as the channel takes it; a port without a device now
    // stays chosen: it is the port the string names.
    if (cs.Value("device", v) && !v.isEmpty())
        cbAFCP->SelectDevice(QFile::decodeName(v));
    else if (cs.Value("comport", v) && TryStrToInt(v, n))
        cbAFCP->SelectComNumber(n);
    // A key missing from the string leaves its control unchanged.
    if (cs.Value("baudrate", v)) SelectOrAddBaudRate(cbBr, v);
    if (cs.Value("databits", v)) SelectIfListed(cbDb, BytesToText(v));
    ReadSignalEntries(cs);
}

namespace {
void installComPortDialog(bool installed) {
    // An empty function takes the hook out again.
    if (!installed) return SetComPortDialogHook({});
    SetComPortDialogHook([](TComPort& port, const std::function<void(const TComLineSettings&)>& apply) {
        return ShowComPortSetup(port, apply);
    });
}
} // namespace

// The child element names must match those in Configure's table, or a row loses its options.
const TChannelKindUi kSerialPortUi{&kSerialPortKind,
                                   "    <COM>\n"
                                   "      <Comport visible=\"true\" enabled=\"true\" default=\"1\"/>\n"
                                   "      <Baudrate default=\"9600\"/>\n"
                                   "      <Databits default=\"8\"/>\n"
                                   "      <DTR visible=\"true\" enable=\"true\" default=\"true\"/>\n"
                                   "      <RTS visible=\"true\" enable=\"true\" default=\"true\"/>\n"
                                   "    </COM>\n",
                                   &CreateKindFrame<TfrCfgCsSerialPort>, &installComPortDialog};

} // namespace vkr

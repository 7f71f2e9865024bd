/*
 * Edits the settings of an RFC 2217 converter and converts them to and from a connection string.
 * Host and port are handled here, while the baud rate list and the DTR and RTS ticks come from the
 * line frame base. Values arrive in layers: the constructor's starting values, then the defaults
 * of the kind element through Configure, then the entries of the bound string through
 * SetConnectionString. GetConnectionString goes the other way and appends the kept entries that
 * have no control here.
 */
#include "settings_ui/uWxCI_Rfc2217_CfgFrame.h"

#include "settings_ui/uChannelKindUi.h"
#include "settings_ui/uf_Rfc2217Setup.h"
#include "tcp/uci_IRfc2217ClientInterface.h"

#include "settings_ui/uWxCI_TcpClient_CfgFrame.h"

namespace vkr {

TfrCfgSpRfc2217Client::TfrCfgSpRfc2217Client(QWidget* owner, const QDomElement& csNode,
                                             const QDomElement& kindNode)
    : TfrCfgLine_CI(owner, csNode, QSize(345, 72)) {
    setObjectName(QStringLiteral("frCfgSpRfc2217Client"));
    pIP = MakeRow(this, QStringLiteral("pIP"), QStringLiteral("Host IP:"));
    eIP = PlaceInput(new QLineEdit(pIP), InputRect(185, 21));
    eIP->setText(QString::fromLatin1(kDefaultConverterHost));

    pPortAndBr = MakeColumns(kRowHeight, QStringLiteral("pPortAndBr"));
    pPort = MakeRow(pPortAndBr, QStringLiteral("pPort"), QStringLiteral("Port:"));
    iePort = PlaceInput(new TIntEdit(pPort), InputRect(89, 21));
    // The bounds come before the value: TIntEdit starts with a maximum of 100, which would cut the
    // default port 2217 down to 100.
    iePort->SetMaxValue(65535);
    iePort->SetMinValue(0);
    iePort->SetShowName(QStringLiteral("Hodnota"));
    iePort->SetColored(false);
    iePort->SetTextColor(Qt::black);
    iePort->SetValue(kDefaultRfc2217Port);
    MakeBaudRateRow(pPortAndBr);
    MakeSignalRows();
    StackColumns(pIP, pPortAndBr, pPort, pBr);

    FormCreated();
    // Needs the finished controls, as it calls Configure and then reads the bound connection
    // string into them.
    CompleteCreate(kindNode, QLatin1String(kRfc2217ClientKind.xmlKind));
}

void TfrCfgSpRfc2217Client::Configure(const QDomElement& kindNode) {
    ConfigureRows(
        kindNode, {pIP, pPort, pBr, pDTR, pRTS},
        WithSignalOptions({
            {QStringLiteral("IP"), pIP, QString(), [this](const QString& d) { eIP->setText(d); }},
            {QStringLiteral("Port"), pPort, QString::number(kDefaultRfc2217Port),
             [this](const QString& d) {
                 int32_t n = 0;
                 // Text that is no integer gives the default port, while a number out of range is
                 // limited by the edit: "abc" becomes 2217 and "70000" becomes 65535.
                 iePort->SetValue(TryStrToInt(TextToBytes(d), n) ? n : kDefaultRfc2217Port);
             }},
            {QStringLiteral("Baudrate"), pBr, QString::fromLatin1(kBaudRateFallback),
             [this](const QString& d) { SelectOrFallback(cbBr, d, QString::fromLatin1(kBaudRateFallback)); }},
        }));
    LayOutColumns(pPortAndBr, pPort, pBr);
}

TBytes TfrCfgSpRfc2217Client::GetConnectionString() {
    TBytes s = TBytes("provider=") + kRfc2217ClientKind.providerName;
    QList<TBytes> own;
    if (RowShown(pIP, this) && !eIP->text().isEmpty()) {
        s += ";host=" + TextToBytes(eIP->text());
        own << "host";
    }
    if (RowShown(pPort, this)) {
        // Value() is 0 when the edit holds no integer, so a shown port row still writes an entry,
        // in that case port=0.
        s += ";port=" + TBytes::number(iePort->Value());
        own << "port";
    }
    if (RowShown(pBr, this) && !cbBr->currentText().isEmpty()) {
        s += ";baudrate=" + TextToBytes(cbBr->currentText());
        own << "baudrate";
    }
    AddSignalEntries(s, own);
    // Data bits, parity, stop bits and whatever else the string had go back as they came.
    return WithOtherEntries(s, own);
}

void TfrCfgSpRfc2217Client::SetConnectionString(const TBytes& text) {
    const TConnectionStringReader cs(text);
    // Checked before anything is stored, so a string of another provider changes neither the
    // controls nor the kept entries.
    if (!cs.NamesProvider(kRfc2217ClientKind.providerName)) return;
    KeepOtherEntries(cs);
    TBytes v;
    if (cs.Value("host", v)) eIP->setText(BytesToText(v));
    int32_t n = 0;
    // A missing or unreadable port keeps the number already in the edit.
    if (cs.Value("port", v) && TryStrToInt(v, n)) iePort->SetValue(n);
    if (cs.Value("baudrate", v)) SelectOrAddBaudRate(cbBr, v);
    ReadSignalEntries(cs);
}

namespace {
void installRfc2217Dialog(bool installed) {
    // An empty hook takes the dialog out again.
    if (!installed) return SetRfc2217DialogHook({});
    SetRfc2217DialogHook([](const TRfc2217Settings& current, const TRfc2217Apply& apply) {
        if (!OnWindowThread()) return false;
        return ShowRfc2217Setup(current, apply);
    });
}
} // namespace

// The port default in this text repeats kDefaultRfc2217Port, which serves when the text gives no
// usable number, so a change has to be made in both places.
const TChannelKindUi kRfc2217ClientUi{&kRfc2217ClientKind,
                                      "    <RFC2217>\n"
                                      "      <IP enable=\"true\" default=\"127.0.0.1\"/>\n"
                                      "      <Port visible=\"true\" default=\"2217\"/>\n"
                                      "      <Baudrate default=\"9600\"/>\n"
                                      "      <DTR visible=\"true\" enable=\"true\" default=\"true\"/>\n"
                                      "      <RTS visible=\"true\" enable=\"true\" default=\"true\"/>\n"
                                      "    </RFC2217>\n",
                                      &CreateKindFrame<TfrCfgSpRfc2217Client>, &installRfc2217Dialog};

} // namespace vkr

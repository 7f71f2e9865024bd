/*
 * Edits the host and port of a TCP client connection string. The constructor shows built-in
 * defaults, Configure describes how option texts reach the two edits, and SetConnectionString
 * overrides them from a string of the matching provider. GetConnectionString reads the shown rows
 * back and adds the entries kept from the last string accepted. The record at the end supplies the
 * default options and the dialog hook.
 */
#include "settings_ui/uWxCI_TcpClient_CfgFrame.h"

#include "settings_ui/uChannelKindUi.h"
#include "settings_ui/uf_TCPSetup.h"
#include "tcp/uci_ITCPClientInterface.h"

#include "settings_ui/uCfgRows.h"

namespace vkr {

const char kDefaultConverterHost[] = "127.0.0.1";

TfrCfgSpTcpClient::TfrCfgSpTcpClient(QWidget* owner, const QDomElement& csNode, const QDomElement& kindNode)
    : TfrWxCfg_CI(owner, csNode, QSize(345, 120)) {
    setObjectName(QStringLiteral("frCfgSpTcpClient"));
    pIP = MakeRow(this, QStringLiteral("pIP"), QStringLiteral("Host IP:"));
    eIP = PlaceInput(new QLineEdit(pIP), InputRect(185, 21));
    eIP->setText(QString::fromLatin1(kDefaultConverterHost));
    pPort = MakeRow(this, QStringLiteral("pPort"), QStringLiteral("Port:"));
    iePort = PlaceInput(new TIntEdit(pPort), InputRect(89, 21));
    // The limits go in before the value, so the default port is set under the final range.
    iePort->SetMaxValue(kMaxConverterPort);
    iePort->SetMinValue(0);
    iePort->SetShowName(QStringLiteral("Hodnota"));
    iePort->SetColored(false);
    iePort->SetTextColor(Qt::black);
    iePort->SetValue(kDefaultConverterPort);
    StackRows(this, {pIP, pPort});

    FormCreated();
    CompleteCreate(kindNode, QLatin1String(kTcpClientKind.xmlKind));
}

void TfrCfgSpTcpClient::Configure(const QDomElement& kindNode) {
    ConfigureRows(kindNode, {pIP, pPort},
                  {
                      {QStringLiteral("IP"), pIP, QString(), [this](const QString& d) { eIP->setText(d); }},
                      {QStringLiteral("Port"), pPort, QString::number(kDefaultConverterPort),
                       [this](const QString& d) {
                           int32_t n = 0;
                           // Text that is not a number falls back: "502" gives 502, "abc" gives
                           // 10001.
                           iePort->SetValue(TryStrToInt(TextToBytes(d), n) ? n : kDefaultConverterPort);
                       }},
                  });
}

TBytes TfrCfgSpTcpClient::GetConnectionString() {
    TBytes s = TBytes("provider=") + kTcpClientKind.providerName;
    QList<TBytes> own;
    if (RowShown(pIP, this)) {
        // Claimed before the test for empty text, so clearing the field drops the host instead of
        // bringing back a kept one.
        own << "host";
        if (!eIP->text().isEmpty()) s += ";host=" + TextToBytes(eIP->text());
    }
    if (RowShown(pPort, this)) {
        own << "port";
        // Unlike the host, a shown port is written whatever its value, so 0 gives ";port=0".
        s += ";port=" + TBytes::number(iePort->Value());
    }
    return WithOtherEntries(s, own);
}

void TfrCfgSpTcpClient::SetConnectionString(const TBytes& text) {
    const TConnectionStringReader cs(text);
    if (!cs.NamesProvider(kTcpClientKind.providerName)) return;
    // Done only once the provider matches, so entries of another kind are not kept here.
    KeepOtherEntries(cs);
    TBytes v;
    if (cs.Value("host", v)) eIP->setText(BytesToText(v));
    int32_t n = 0;
    // A port that is not a number leaves the edit as it was, where Configure would go back to the
    // default.
    if (cs.Value("port", v) && TryStrToInt(v, n)) iePort->SetValue(n);
}

namespace {
void installTcpDialog(bool installed) {
    if (!installed) return SetTcpDialogHook({});
    // The dialog edits host and port in place through the references; the result tells the caller
    // whether they were taken.
    SetTcpDialogHook([](const QString& caption, QString& host, uint16_t& port) {
        return TfTCPIPDialog::Execute(caption, host, port);
    });
}
} // namespace

// The defaults here repeat kDefaultConverterHost and kDefaultConverterPort as text, so change them
// together.
const TChannelKindUi kTcpClientUi{&kTcpClientKind,
                                  "    <TCP>\n"
                                  "      <IP enable=\"true\" default=\"127.0.0.1\"/>\n"
                                  "      <Port visible=\"true\" default=\"10001\"/>\n"
                                  "    </TCP>\n",
                                  &CreateKindFrame<TfrCfgSpTcpClient>, &installTcpDialog};

} // namespace vkr

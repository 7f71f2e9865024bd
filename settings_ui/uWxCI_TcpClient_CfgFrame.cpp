#include "settings_ui/uWxCI_TcpClient_CfgFrame.h"

#include "settings_ui/uCfgRows.h"

namespace vkr {

const char kDefaultConverterHost[] = "127.0.0.1";

namespace {

// The text after key up to the next ";" or the end; false when key is not in text.
bool ValueAfter(const TBytes& text, const char* key, TBytes& value) {
    const qsizetype p = text.indexOf(key);
    if (p < 0) return false;
    value = text.mid(p + qstrlen(key));
    const qsizetype sc = value.indexOf(';');
    if (sc >= 0) value.truncate(sc);
    return true;
}

} // namespace

TfrCfgSpTcpClient::TfrCfgSpTcpClient(QWidget* owner, const QDomElement& csNode, const QDomElement& kindNode)
    : TfrWxCfg_CI(owner, csNode, QSize(345, 120)) {
    setObjectName(QStringLiteral("frCfgSpTcpClient"));
    pIP = MakeRow(this, QStringLiteral("pIP"), QStringLiteral("Host IP:"));
    eIP = PlaceInput(new QLineEdit(pIP), InputRect(185, 21));
    eIP->setText(QString::fromLatin1(kDefaultConverterHost));
    pPort = MakeRow(this, QStringLiteral("pPort"), QStringLiteral("Port:"));
    iePort = PlaceInput(new TIntEdit(pPort), InputRect(89, 21));
    iePort->SetMaxValue(65536);
    iePort->SetMinValue(0);
    iePort->SetShowName(QStringLiteral("Hodnota"));
    iePort->SetColored(false);
    iePort->SetTextColor(Qt::black);
    iePort->SetValue(kDefaultConverterPort);
    StackRows(this, {pIP, pPort});

    FormCreated();
    CompleteCreate(kindNode, QStringLiteral("TCP"));
}

void TfrCfgSpTcpClient::Configure(const QDomElement& kindNode) {
    ConfigureRows(kindNode, {pIP, pPort},
                  {
                      {QStringLiteral("IP"), pIP, QString(), [this](const QString& d) { eIP->setText(d); }},
                      {QStringLiteral("Port"), pPort, QString::number(kDefaultConverterPort),
                       [this](const QString& d) {
                           int32_t n = 0;
                           iePort->SetValue(TryStrToInt(TextToBytes(d), n) ? n : kDefaultConverterPort);
                       }},
                  });
}

TBytes TfrCfgSpTcpClient::GetConnectionString() {
    TBytes s = "provider=TCP_CLIENT";
    if (RowShown(pIP, this) && !eIP->text().isEmpty()) s += ";host=" + TextToBytes(eIP->text());
    if (RowShown(pPort, this)) s += ";port=" + TBytes::number(iePort->Value());
    return s;
}

void TfrCfgSpTcpClient::SetConnectionString(const TBytes& text) {
    if (!text.contains("provider=TCP_CLIENT")) return;
    TBytes v;
    if (ValueAfter(text, "host=", v)) eIP->setText(BytesToText(v));
    int32_t n = 0;
    if (ValueAfter(text, "port=", v) && TryStrToInt(v, n)) iePort->SetValue(n);
}

} // namespace vkr

#include "settings_ui/uWxCI_Rfc2217_CfgFrame.h"

#include "comm/uXmlUtils.h"
#include "settings_ui/uCfgRows.h"
#include "settings_ui/uWxCI_TcpClient_CfgFrame.h"

namespace vkr {

namespace {

QCheckBox* RfcMakeTickBox(TPanel* row) {
    auto* cb = new QCheckBox(row);
    cb->setLayoutDirection(Qt::RightToLeft); // text on the left
    cb->setGeometry(16, 6, 17, 17);
    cb->setChecked(true);
    return cb;
}

bool RfcIsFalseText(const QString& text) {
    bool b = true;
    return TryBooleanText(text, b) && !b;
}

bool RfcIsTrueText(const TBytes& text) {
    bool b = false;
    return TryBooleanText(BytesToText(text), b) && b;
}

bool RfcOwnFlag(const QWidget* w) {
    return w->isVisibleTo(w->parentWidget());
}

} // namespace

TfrCfgSpRfc2217Client::TfrCfgSpRfc2217Client(QWidget* owner, const QDomElement& csNode,
                                             const QDomElement& kindNode)
    : TfrWxCfg_CI(owner, csNode, QSize(345, 72)) {
    setObjectName(QStringLiteral("frCfgSpRfc2217Client"));
    pIP = MakeRow(this, QStringLiteral("pIP"), QStringLiteral("Host IP:"));
    eIP = PlaceInput(new QLineEdit(pIP), InputRect(185, 21));
    eIP->setText(QString::fromLatin1(kDefaultConverterHost));

    pAll = new TPanel(this);
    pAll->setObjectName(QStringLiteral("pAll"));
    pAll->setGeometry(0, kRowHeight, 345, 2 * kRowHeight);
    pPortAndBr = new TPanel(pAll);
    pPortAndBr->setObjectName(QStringLiteral("pPortAndBr"));
    pPortAndBr->setGeometry(0, 0, 257, 2 * kRowHeight);
    pDTRandTRS = new TPanel(pAll);
    pDTRandTRS->setObjectName(QStringLiteral("pDTRandTRS"));
    pDTRandTRS->setGeometry(256, 0, 89, 2 * kRowHeight);

    pPort = MakeRow(pPortAndBr, QStringLiteral("pPort"), QStringLiteral("Port:"));
    iePort = PlaceInput(new TIntEdit(pPort), InputRect(89, 21));
    iePort->SetMaxValue(65535);
    iePort->SetMinValue(0);
    iePort->SetShowName(QStringLiteral("Hodnota"));
    iePort->SetColored(false);
    iePort->SetTextColor(Qt::black);
    iePort->SetValue(kDefaultRfc2217Port);
    pBr = MakeRow(pPortAndBr, QStringLiteral("pBr"), QStringLiteral("Baudrate:"));
    cbBr = PlaceInput(MakeBaudRateList(pBr), InputRect(89, 21));
    pDTR = MakeRow(pDTRandTRS, QStringLiteral("pDTR"), QStringLiteral("DTR"), QPoint(39, 8));
    cbDTR = RfcMakeTickBox(pDTR);
    pRTS = MakeRow(pDTRandTRS, QStringLiteral("pRTS"), QStringLiteral("RTS"), QPoint(40, 8));
    cbRTS = RfcMakeTickBox(pRTS);

    StackRows(this, {pIP, pAll});
    StackRows(pPortAndBr, {pPort, pBr});
    StackRows(pDTRandTRS, {pDTR, pRTS});

    FormCreated();
    CompleteCreate(kindNode, QStringLiteral("RFC2217"));
}

void TfrCfgSpRfc2217Client::Configure(const QDomElement& kindNode) {
    ConfigureRows(
        kindNode, {pIP, pPort, pBr, pDTR, pRTS},
        {
            {QStringLiteral("IP"), pIP, QString(), [this](const QString& d) { eIP->setText(d); }},
            {QStringLiteral("Port"), pPort, QString::number(kDefaultRfc2217Port),
             [this](const QString& d) {
                 int32_t n = 0;
                 iePort->SetValue(TryStrToInt(TextToBytes(d), n) ? n : kDefaultRfc2217Port);
             }},
            {QStringLiteral("Baudrate"), pBr, QString::fromLatin1(kBaudRateFallback),
             [this](const QString& d) { SelectOrFallback(cbBr, d, QString::fromLatin1(kBaudRateFallback)); }},
            {QStringLiteral("DTR"), pDTR, QStringLiteral("true"),
             [this](const QString& d) { cbDTR->setChecked(!RfcIsFalseText(d)); }},
            {QStringLiteral("RTS"), pRTS, QStringLiteral("true"),
             [this](const QString& d) { cbRTS->setChecked(!RfcIsFalseText(d)); }},
        });
    LayOut();
}

void TfrCfgSpRfc2217Client::LayOut() {
    const bool dtr = RfcOwnFlag(pDTR), rts = RfcOwnFlag(pRTS), port = RfcOwnFlag(pPort), br = RfcOwnFlag(pBr);
    pDTRandTRS->setVisible(dtr || rts);
    pPortAndBr->setVisible(port || br);
    pAll->setVisible(RfcOwnFlag(pPortAndBr) || RfcOwnFlag(pDTRandTRS));
    const int hLeft = port && br ? 2 * kRowHeight : kRowHeight;
    const int hRight = dtr && rts ? 2 * kRowHeight : kRowHeight;
    pPortAndBr->setGeometry(0, 0, 257, hLeft);
    pDTRandTRS->setGeometry(256, 0, 89, hRight);
    pAll->setFixedHeight(qMax(hLeft, hRight));
}

TBytes TfrCfgSpRfc2217Client::GetConnectionString() {
    TBytes s = "provider=RFC2217_CLIENT";
    QList<TBytes> own;
    if (RowShown(pIP, this) && !eIP->text().isEmpty()) {
        s += ";host=" + TextToBytes(eIP->text());
        own << "host";
    }
    if (RowShown(pPort, this)) {
        s += ";port=" + TBytes::number(iePort->Value());
        own << "port";
    }
    if (RowShown(pBr, this) && !cbBr->currentText().isEmpty()) {
        s += ";baudrate=" + TextToBytes(cbBr->currentText());
        own << "baudrate";
    }
    if (RowShown(pDTR, this)) {
        s += cbDTR->isChecked() ? ";dtr=True" : ";dtr=False";
        own << "dtr";
    }
    if (RowShown(pRTS, this)) {
        s += cbRTS->isChecked() ? ";rts=True" : ";rts=False";
        own << "rts";
    }
    // Data bits, parity, stop bits and whatever else the string had go back as they came.
    return WithOtherEntries(s, own);
}

void TfrCfgSpRfc2217Client::SetConnectionString(const TBytes& text) {
    const TConnectionStringReader cs(text);
    if (!cs.NamesProvider("RFC2217_CLIENT")) return;
    KeepOtherEntries(cs);
    TBytes v;
    if (cs.Value("host", v)) eIP->setText(BytesToText(v));
    int32_t n = 0;
    if (cs.Value("port", v) && TryStrToInt(v, n)) iePort->SetValue(n);
    if (cs.Value("baudrate", v)) SelectOrAddBaudRate(cbBr, v);
    if (cs.Value("dtr", v)) cbDTR->setChecked(RfcIsTrueText(v));
    if (cs.Value("rts", v)) cbRTS->setChecked(RfcIsTrueText(v));
}

} // namespace vkr

#include "settings_ui/uWxCI_SerialPort_CfgFrame.h"

#include "comm/uXmlUtils.h"
#include "settings_ui/uCfgRows.h"

namespace vkr {

namespace {

QCheckBox* MakeTickBox(TPanel* row) {
    auto* cb = new QCheckBox(row);
    cb->setLayoutDirection(Qt::RightToLeft); // text on the left
    cb->setGeometry(16, 6, 17, 17);
    cb->setChecked(true);
    return cb;
}

bool IsFalseText(const QString& text) {
    bool b = true;
    return TryBooleanText(text, b) && !b;
}

bool IsTrueText(const TBytes& text) {
    bool b = false;
    return TryBooleanText(BytesToText(text), b) && b;
}

} // namespace

TfrCfgCsSerialPort::TfrCfgCsSerialPort(QWidget* owner, const QDomElement& csNode, const QDomElement& kindNode)
    : TfrWxCfg_CI(owner, csNode, QSize(345, 181)) {
    setObjectName(QStringLiteral("frCfgCsSerialPort"));
    pPort = MakeRow(this, QStringLiteral("pPort"), QStringLiteral("COM port:"));
    cbAFCP = PlaceInput(new TComPortComboBox(pPort), InputRect(185, 22));

    pAll = new TPanel(this);
    pAll->setObjectName(QStringLiteral("pAll"));
    pAll->setGeometry(0, 32, 345, 2 * kRowHeight);
    pBdandDb = new TPanel(pAll);
    pBdandDb->setObjectName(QStringLiteral("pBdandDb"));
    pBdandDb->setGeometry(0, 0, 257, 2 * kRowHeight);
    pDTRandTRS = new TPanel(pAll);
    pDTRandTRS->setObjectName(QStringLiteral("pDTRandTRS"));
    pDTRandTRS->setGeometry(256, 0, 89, 2 * kRowHeight);

    pBr = MakeRow(pBdandDb, QStringLiteral("pBr"), QStringLiteral("Baudrate:"));
    cbBr = PlaceInput(MakeBaudRateList(pBr), InputRect(89, 21));
    pDb = MakeRow(pBdandDb, QStringLiteral("pDb"), QStringLiteral("Databits:"));
    cbDb = PlaceInput(MakeDataBitsList(pDb), InputRect(89, 21));
    pDTR = MakeRow(pDTRandTRS, QStringLiteral("pDTR"), QStringLiteral("DTR"), QPoint(39, 8));
    cbDTR = MakeTickBox(pDTR);
    pRTS = MakeRow(pDTRandTRS, QStringLiteral("pRTS"), QStringLiteral("RTS"), QPoint(40, 8));
    cbRTS = MakeTickBox(pRTS);

    StackRows(this, {pPort, pAll});
    StackRows(pBdandDb, {pBr, pDb});
    StackRows(pDTRandTRS, {pDTR, pRTS});

    FormCreated();
    CompleteCreate(kindNode, QStringLiteral("COM"));
}

void TfrCfgCsSerialPort::Configure(const QDomElement& kindNode) {
    ConfigureRows(
        kindNode, {pPort, pBr, pDb, pDTR, pRTS},
        {
            {QStringLiteral("Comport"), pPort, QString(),
             [this](const QString&) { cbAFCP->SetComNumber(1); }},
            {QStringLiteral("Baudrate"), pBr, QString::fromLatin1(kBaudRateFallback),
             [this](const QString& d) { SelectOrFallback(cbBr, d, QString::fromLatin1(kBaudRateFallback)); }},
            {QStringLiteral("Databits"), pDb, QString::fromLatin1(kDataBitsFallback),
             [this](const QString& d) { SelectOrFallback(cbDb, d, QString::fromLatin1(kDataBitsFallback)); }},
            {QStringLiteral("DTR"), pDTR, QStringLiteral("true"),
             [this](const QString& d) { cbDTR->setChecked(!IsFalseText(d)); }},
            {QStringLiteral("RTS"), pRTS, QStringLiteral("true"),
             [this](const QString& d) { cbRTS->setChecked(!IsFalseText(d)); }},
        });
    LayOut();
}

void TfrCfgCsSerialPort::LayOut() {
    const bool dtr = OwnFlag(pDTR), rts = OwnFlag(pRTS), br = OwnFlag(pBr), db = OwnFlag(pDb);
    pDTRandTRS->setVisible(dtr || rts);
    pBdandDb->setVisible(br || db);
    pAll->setVisible(OwnFlag(pBdandDb) || OwnFlag(pDTRandTRS));
    const int hLeft = br && db ? 2 * kRowHeight : kRowHeight;
    const int hRight = dtr && rts ? 2 * kRowHeight : kRowHeight;
    pBdandDb->setGeometry(0, 0, 257, hLeft);
    pDTRandTRS->setGeometry(256, 0, 89, hRight);
    pAll->setFixedHeight(qMax(hLeft, hRight));
}

TBytes TfrCfgCsSerialPort::GetConnectionString() {
    TBytes s = "provider=SERIAL_PORT";
    QList<TBytes> own;
    if (RowShown(pPort, this)) {
        own << "comport";
        if (cbAFCP->ComNumber() != 0) s += ";comport=" + TBytes::number(cbAFCP->ComNumber());
    }
    if (RowShown(pBr, this)) {
        own << "baudrate";
        if (!cbBr->currentText().isEmpty()) s += ";baudrate=" + TextToBytes(cbBr->currentText());
    }
    if (RowShown(pDb, this)) {
        own << "databits";
        if (!cbDb->currentText().isEmpty()) s += ";databits=" + TextToBytes(cbDb->currentText());
    }
    if (RowShown(pDTR, this)) {
        own << "dtr";
        s += cbDTR->isChecked() ? ";dtr=True" : ";dtr=False";
    }
    if (RowShown(pRTS, this)) {
        own << "rts";
        s += cbRTS->isChecked() ? ";rts=True" : ";rts=False";
    }
    return WithOtherEntries(s, own);
}

void TfrCfgCsSerialPort::SetConnectionString(const TBytes& text) {
    const TConnectionStringReader cs(text);
    if (!cs.NamesProvider("SERIAL_PORT")) return;
    KeepOtherEntries(cs);
    TBytes v;
    int32_t n = 0;
    // A port without a device now stays chosen: it is the port the string names.
    if (cs.Value("comport", v) && TryStrToInt(v, n)) cbAFCP->SelectComNumber(n);
    if (cs.Value("baudrate", v)) SelectOrAddBaudRate(cbBr, v);
    if (cs.Value("databits", v)) SelectIfListed(cbDb, BytesToText(v));
    // A string without "dtr" or "rts" leaves the tick as it is.
    if (cs.Value("dtr", v)) cbDTR->setChecked(IsTrueText(v));
    if (cs.Value("rts", v)) cbRTS->setChecked(IsTrueText(v));
}

} // namespace vkr

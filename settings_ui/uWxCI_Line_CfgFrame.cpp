/*
 * Builds and runs the controls shared by the serial-line frames: two columns under a top row, the
 * baud rate list, and the DTR and RTS ticks. The Make steps create the panels that later steps
 * use, so MakeColumns() has to run before MakeSignalRows(), and both before StackColumns().
 * Afterwards the derived frame's Configure() uses WithSignalOptions() and LayOutColumns(), while
 * its string methods call AddSignalEntries() and ReadSignalEntries().
 */
#include "settings_ui/uWxCI_Line_CfgFrame.h"

#include "comm/uXmlUtils.h"

namespace vkr {

namespace {

QCheckBox* MakeTickBox(TPanel* row) {
    auto* cb = new QCheckBox(row);
    cb->setLayoutDirection(Qt::RightToLeft); // text on the left
    cb->setGeometry(16, 6, 17, 17);
    cb->setChecked(true);
    return cb;
}

// True only for text that reads as a false boolean. Unreadable or empty-handed defaults therefore
// leave the box ticked.
bool IsFalseText(const QString& text) {
    bool b = true;
    return TryBooleanText(text, b) && !b;
}

// The opposite bias to IsFalseText(): text in a connection string that is not a boolean, such as
// "dtr=abc", unticks the box.
bool IsTrueText(const TBytes& text) {
    bool b = false;
    return TryBooleanText(BytesToText(text), b) && b;
}

} // namespace

TPanel* TfrCfgLine_CI::MakeColumns(int y, const QString& leftName) {
    pAll = new TPanel(this);
    pAll->setObjectName(QStringLiteral("pAll"));
    pAll->setGeometry(0, y, 345, 2 * kRowHeight);
    auto* left = new TPanel(pAll);
    left->setObjectName(leftName);
    left->setGeometry(0, 0, 257, 2 * kRowHeight);
    pDTRandTRS = new TPanel(pAll);
    pDTRandTRS->setObjectName(QStringLiteral("pDTRandTRS"));
    pDTRandTRS->setGeometry(256, 0, 89, 2 * kRowHeight);
    return left;
}

void TfrCfgLine_CI::MakeBaudRateRow(TPanel* leftColumn) {
    pBr = MakeRow(leftColumn, QStringLiteral("pBr"), QStringLiteral("Baudrate:"));
    cbBr = PlaceInput(MakeBaudRateList(pBr), InputRect(89, 21));
}

void TfrCfgLine_CI::MakeSignalRows() {
    pDTR = MakeRow(pDTRandTRS, QStringLiteral("pDTR"), QStringLiteral("DTR"), QPoint(39, 8));
    cbDTR = MakeTickBox(pDTR);
    pRTS = MakeRow(pDTRandTRS, QStringLiteral("pRTS"), QStringLiteral("RTS"), QPoint(40, 8));
    cbRTS = MakeTickBox(pRTS);
}

void TfrCfgLine_CI::StackColumns(QWidget* topRow, TPanel* leftColumn, QWidget* first, QWidget* second) {
    StackRows(this, {topRow, pAll});
    StackRows(leftColumn, {first, second});
    StackRows(pDTRandTRS, {pDTR, pRTS});
}

std::vector<TRowOption> TfrCfgLine_CI::WithSignalOptions(std::vector<TRowOption> options) {
    // The setters capture this and use cbDTR and cbRTS when they are called, so MakeSignalRows()
    // must have run by then.
    options.push_back({QStringLiteral("DTR"), pDTR, QStringLiteral("true"),
                       [this](const QString& d) { cbDTR->setChecked(!IsFalseText(d)); }});
    options.push_back({QStringLiteral("RTS"), pRTS, QStringLiteral("true"),
                       [this](const QString& d) { cbRTS->setChecked(!IsFalseText(d)); }});
    return options;
}

void TfrCfgLine_CI::LayOutColumns(TPanel* leftColumn, const QWidget* first, const QWidget* second) {
    const bool dtr = OwnFlag(pDTR), rts = OwnFlag(pRTS), one = OwnFlag(first), two = OwnFlag(second);
    pDTRandTRS->setVisible(dtr || rts);
    leftColumn->setVisible(one || two);
    // Reads the column flags set in the two lines above, so it has to come after them; pAll
    // disappears only when both columns are hidden.
    pAll->setVisible(OwnFlag(leftColumn) || OwnFlag(pDTRandTRS));
    // Each column is two rows high only when both its rows are shown. With both left rows but only
    // DTR on the right, hLeft is two rows, hRight one, and pAll takes the larger.
    const int hLeft = one && two ? 2 * kRowHeight : kRowHeight;
    const int hRight = dtr && rts ? 2 * kRowHeight : kRowHeight;
    leftColumn->setGeometry(0, 0, 257, hLeft);
    pDTRandTRS->setGeometry(256, 0, 89, hRight);
    pAll->setFixedHeight(qMax(hLeft, hRight));
}

// An unticked box is written as an explicit False, not left out. A hidden row adds neither text
// nor name, so an entry kept from the string that was read can pass through.
void TfrCfgLine_CI::AddSignalEntries(TBytes& s, QList<TBytes>& own) const {
    if (RowShown(pDTR, this)) {
        own << "dtr";
        s += cbDTR->isChecked() ? ";dtr=True" : ";dtr=False";
    }
    if (RowShown(pRTS, this)) {
        own << "rts";
        s += cbRTS->isChecked() ? ";rts=True" : ";rts=False";
    }
}

void TfrCfgLine_CI::ReadSignalEntries(const TConnectionStringReader& cs) {
    TBytes v;
    if (cs.Value("dtr", v)) cbDTR->setChecked(IsTrueText(v));
    if (cs.Value("rts", v)) cbRTS->setChecked(IsTrueText(v));
}

} // namespace vkr

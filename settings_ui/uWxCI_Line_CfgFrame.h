#pragma once
// What the frames of the channels that drive a serial line (COM port, RFC 2217) share: under
// their top row, pAll holds a left column of two rows, one of them the baud rate, and the
// column of the DTR and RTS ticks, which read and write the "dtr" and "rts" entries.

#include "settings_ui/uCfgRows.h"
#include "settings_ui/uWxCI_CfgFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <vector>

namespace vkr {

class TfrCfgLine_CI : public TfrWxCfg_CI {
    Q_OBJECT
public:
    TPanel* pAll;
    TPanel* pBr;
    QComboBox* cbBr;
    TPanel* pDTRandTRS;
    TPanel* pDTR;
    QCheckBox* cbDTR;
    TPanel* pRTS;
    QCheckBox* cbRTS;

protected:
    using TfrWxCfg_CI::TfrWxCfg_CI;

    // The steps of the derived constructor, in this order (it is the tab order): its top row,
    // MakeColumns, its left column's two rows (MakeBaudRateRow for the baud rate),
    // MakeSignalRows, StackColumns.
    // pAll at y, its left column named leftName (returned) and the DTR/RTS column.
    TPanel* MakeColumns(int y, const QString& leftName);
    void MakeBaudRateRow(TPanel* leftColumn);
    void MakeSignalRows();
    void StackColumns(QWidget* topRow, TPanel* leftColumn, QWidget* first, QWidget* second);

    // options with those of the DTR and RTS rows ("DTR", "RTS": ticked unless the default is false).
    std::vector<TRowOption> WithSignalOptions(std::vector<TRowOption> options);
    // Fits the columns and pAll to their shown rows.
    void LayOutColumns(TPanel* leftColumn, const QWidget* first, const QWidget* second);

    // The "dtr" and "rts" entries of the shown rows.
    void AddSignalEntries(TBytes& s, QList<TBytes>& own) const;
    // A string without "dtr" or "rts" leaves the tick as it is.
    void ReadSignalEntries(const TConnectionStringReader& cs);
};

} // namespace vkr

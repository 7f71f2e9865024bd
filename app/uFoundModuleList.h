#pragma once
// The list of modules the current scan has found: one entry per find, in the order the finds
// arrive, as a flat Qt item model that the window's list control shows. Cell texts are made
// on demand from each entry's record.
//
// Columns: 0 running number from 0, 1 "device", 2 "protocol", 3 "ADR ASCII", 4 "ADR HEX",
// 5 empty, or after a scan checked against its plan the row's mark ("missing", "extra",
// "changed (expected: ...)"). Rows of planned modules the scan did not find follow the finds.
// Window thread only.

#include "comm/uci_ICommunicationInterface.h"
#include "protocols/uDeviceType.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>

namespace vkr {

// What the plan check says of a row.
enum class TPlanMark : uint8_t { None, Missing, Extra, Changed };

// One entry. It shares ownership of the channel the module was found on; removing the entry
// releases that share.
struct TItemRec {
    ICommunicationInterfacePtr Channel;
    uint8_t DeviceType = dtUnknown;
    uint8_t Address = 0;   // TORNEX address, VKR address character code, 0 for the modem
    int Check = 0;         // the reply check's code (0 ok)
    uint32_t Baudrate = 0; // a baud-rate sweep's rate of the pass that found it, else 0
    TPlanMark Mark = TPlanMark::None;
    QString PlanText{}; // missing: the plan's device text; changed: the text the plan expected
};

constexpr int kFoundListColumnCount = 6;
constexpr std::array<int, kFoundListColumnCount> kFoundListColumnWidths{30, 206, 54, 70, 70, 100};
// Header texts ("" for the first and last column) and the hint of the protocol column.
QString FoundListHeaderText(int column);
QString FoundListProtocolHint();

// Cell texts. The device code is taken as a signed 8-bit value: 0-11 have a text, anything
// else none; the protocol is "VKR" for 2, 3, 5, 6, "TORNEX" for 7-127, empty otherwise.
QString DeviceTypeText(uint8_t deviceType);
QString ProtocolText(uint8_t deviceType);
QString AddressAsciiText(uint8_t address); // the one character with that code
QString AddressHexText(uint8_t address);   // "0x" + at least two upper-case hex digits
// The text of one cell for the entry at position row; column -1 (no columns defined) gives
// "no columns!", an unknown column nothing. "ADR ASCII" is empty for a control character
// (below 0x20, and 0x7F).
// A missing row shows no running number and the plan's device text.
QString ItemCellText(const TItemRec& item, int row, int column);
// "missing", "extra", "changed (expected: TEXT)", empty for an unmarked row.
QString PlanMarkText(const TItemRec& item);
// data() of this role gives a row's TPlanMark as an int.
constexpr int kPlanMarkRole = Qt::UserRole + 1;

class TFoundModuleList : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TFoundModuleList(QObject* parent = nullptr);

    // Removes all entries, missing rows too (the running numbers start again at 0).
    void Clear();
    // Appends a find after the other finds; no sorting, no merging. It carries the rate of
    // SetFindRate.
    void Add(uint8_t deviceType, uint8_t address, const ICommunicationInterfacePtr& channel, int check = 0);
    // The finds: rows 0..Count()-1.
    int Count() const { return int(items_.size()); }
    const TItemRec& Item(int row) const { return items_.at(row); }
    // The baud rate finds added from now on carry (0: no sweep).
    void SetFindRate(uint32_t baudrate) { findRate_ = baudrate; }

    // The plan check's marks: a find marked extra or changed, and a row of its own for a
    // planned module that was not found (after the finds). ClearMarks drops both.
    void SetMark(int row, TPlanMark mark, const QString& planText = QString());
    void AddMissing(uint8_t deviceType, uint8_t address, const QString& planText);
    int MissingCount() const { return int(missing_.size()); }
    void ClearMarks();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const TItemRec& Row(int row) const {
        return row < items_.size() ? items_.at(row) : missing_.at(row - items_.size());
    }
    QList<TItemRec> items_;
    QList<TItemRec> missing_;
    uint32_t findRate_ = 0;
};

} // namespace vkr

/*
 * Keeps the finds and turns them into text only when the view asks. Add appends a record, and data
 * passes that record and its row to ItemCellText, which picks the text for the column. Changes to
 * items_ stand between the model's begin and end calls, which the view relies on to keep its own
 * row count right. The text functions depend on their arguments alone, so they can be used without
 * a model.
 */
#include "app/uFoundModuleList.h"

namespace vkr {

QString FoundListHeaderText(int column) {
    switch (column) {
    case 1:
        return QStringLiteral("device");
    case 2:
        return QStringLiteral("protocol");
    case 3:
        return QStringLiteral("ADR ASCII");
    case 4:
        return QStringLiteral("ADR HEX");
    default:
        return QString();
    }
}

QString FoundListProtocolHint() {
    return QStringLiteral("komunikační protokol");
}

// An unknown code gives an empty text, not an error: 12 has none, and 200, read as -56, has none
// either.
QString DeviceTypeText(uint8_t deviceType) {
    switch (static_cast<int8_t>(deviceType)) {
    case 0:
        return QStringLiteral("unknown device type");
    case 1:
        return QStringLiteral("MODEM !!! (device answer at \"AT\")");
    case 2:
        return QStringLiteral("VKR - temperature sensor");
    case 3:
        return QStringLiteral("NDW - humidity sensor");
    case 4:
        return QStringLiteral("PZB - analog measure module (4-20mA)");
    case 5:
        return QStringLiteral("LXF - I/O module");
    case 6:
        return QStringLiteral("display");
    case 7:
        return QStringLiteral("tornex device");
    case 8:
        return QStringLiteral("tornex VKR - temperature sensor");
    case 9:
        return QStringLiteral("tornex NDW - humidity sensor");
    case 10:
        return QStringLiteral("tornex Brexo - I/O module board");
    case 11:
        return QStringLiteral("tornex KORF - custom regulation module");
    default:
        return QString();
    }
}

// The VKR codes are named one by one and the TORNEX codes are taken as a range. The signed cast
// keeps codes from 128 up out of that range: 200 becomes -56, which lies below dtTornexDevice.
QString ProtocolText(uint8_t deviceType) {
    switch (deviceType) {
    case dtVkrTemperature:
    case dtVkrHumidity:
    case dtVkrIo:
    case dtVkrDisplay:
        return QStringLiteral("VKR");
    default:
        break;
    }
    if (static_cast<int8_t>(deviceType) >= dtTornexDevice) return QStringLiteral("TORNEX");
    return QString();
}

// The byte is used directly as a Unicode number, independent of the system's character set: 0x41
// gives "A" and 0xE9 gives "é".
QString AddressAsciiText(uint8_t address) {
    return QString(QChar(char16_t(address)));
}

QString AddressHexText(uint8_t address) {
    // Only the digits are put in upper case, so the "x" stays small: 10 becomes "0a", then "0A",
    // and the cell shows "0x0A".
    return QStringLiteral("0x") + QStringLiteral("%1").arg(address, 2, 16, QLatin1Char('0')).toUpper();
}

QString ItemCellText(const TItemRec& item, int row, int column) {
    switch (column) {
    case -1:
        return QStringLiteral("no columns!");
    case 0:
        // The number is the entry's position and is not stored in the record.
        return QString::number(row);
    case 1:
        return DeviceTypeText(item.DeviceType);
    case 2:
        return ProtocolText(item.DeviceType);
    case 3:
        // A control character would show as a box and, copied, cut the pasted text.
        return item.Address < 0x20 || item.Address == 0x7F ? QString() : AddressAsciiText(item.Address);
    case 4:
        return AddressHexText(item.Address);
    default:
        return QString();
    }
}

TFoundModuleList::TFoundModuleList(QObject* parent) : QAbstractTableModel(parent) {}

void TFoundModuleList::Clear() {
    if (items_.isEmpty()) return;
    beginResetModel();
    // Released after the view has let go of the rows.
    QList<TItemRec> gone;
    // The swap empties the list inside the reset, but the records live until the function returns.
    // Giving up the last share of a channel can destroy it, and by then the model is consistent
    // again.
    gone.swap(items_);
    endResetModel();
}

void TFoundModuleList::Add(uint8_t deviceType, uint8_t address, const ICommunicationInterfacePtr& channel) {
    // The old size is the new entry's row: with three entries the fourth goes to row 3.
    const int row = int(items_.size());
    beginInsertRows(QModelIndex(), row, row);
    items_.append(TItemRec{channel, deviceType, address});
    endInsertRows();
}

int TFoundModuleList::rowCount(const QModelIndex& parent) const {
    // A tree view also asks for the children of a cell; a flat table has to answer 0, or rows
    // would seem to be nested.
    return parent.isValid() ? 0 : int(items_.size());
}

int TFoundModuleList::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kFoundListColumnCount;
}

QVariant TFoundModuleList::data(const QModelIndex& index, int role) const {
    // checkIndex also refuses an index of another model or beyond the last row, so at() gets a row
    // that exists.
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    return ItemCellText(items_.at(index.row()), index.row(), index.column());
}

QVariant TFoundModuleList::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kFoundListColumnCount) return {};
    if (role == Qt::DisplayRole) return FoundListHeaderText(section);
    if (role == Qt::ToolTipRole && section == 2) return FoundListProtocolHint();
    return {};
}

} // namespace vkr

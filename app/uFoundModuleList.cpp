/*
 * Turns device codes, addresses and plan marks into cell texts, and keeps the records behind them
 * as a Qt table model. The rows live in two lists shown as one: the finds first, then the planned
 * modules that were not found, so a row number at or above the find count points into the second
 * list. Every change of rows runs between the model's begin and end calls, which keeps attached
 * views in step. When a view asks for a cell, data() looks up the record and the free functions
 * build the text afresh.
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
    // The signed reading keeps codes from 0x80 up out of the TORNEX range: 0x80 becomes -128 and
    // fails the comparison, while unsigned it would pass as 128.
    if (static_cast<int8_t>(deviceType) >= dtTornexDevice) return QStringLiteral("TORNEX");
    return QString();
}

QString AddressAsciiText(uint8_t address) {
    return QString(QChar(char16_t(address)));
}

QString AddressHexText(uint8_t address) {
    // Only the digits go through toUpper, so the prefix keeps its small x: address 10 gives
    // "0x0A".
    return QStringLiteral("0x") + QStringLiteral("%1").arg(address, 2, 16, QLatin1Char('0')).toUpper();
}

QString ItemCellText(const TItemRec& item, int row, int column) {
    const bool missing = item.Mark == TPlanMark::Missing;
    switch (column) {
    case -1:
        return QStringLiteral("no columns!");
    case 0:
        return missing ? QString() : QString::number(row);
    case 1:
        return missing ? item.PlanText : DeviceTypeText(item.DeviceType);
    case 2:
        return ProtocolText(item.DeviceType);
    case 3:
        // A control character would show as a box and, copied, cut the pasted text.
        return item.Address < 0x20 || item.Address == 0x7F ? QString() : AddressAsciiText(item.Address);
    case 4:
        return AddressHexText(item.Address);
    case 5:
        return PlanMarkText(item);
    default:
        return QString();
    }
}

QString PlanMarkText(const TItemRec& item) {
    switch (item.Mark) {
    case TPlanMark::None:
        break;
    case TPlanMark::Missing:
        return QStringLiteral("missing");
    case TPlanMark::Extra:
        return QStringLiteral("extra");
    case TPlanMark::Changed:
        return QStringLiteral("changed (expected: %1)").arg(item.PlanText);
    }
    return QString();
}

TFoundModuleList::TFoundModuleList(QObject* parent) : QAbstractTableModel(parent) {}

// findRate_ is left alone, so finds added after clearing still carry the last rate set.
void TFoundModuleList::Clear() {
    // A reset makes views drop their selection, so a model that is already empty skips it.
    if (items_.isEmpty() && missing_.isEmpty()) return;
    beginResetModel();
    // Released after the view has let go of the rows.
    QList<TItemRec> gone;
    gone.swap(items_);
    missing_.clear();
    endResetModel();
}

void TFoundModuleList::Add(uint8_t deviceType, uint8_t address, const ICommunicationInterfacePtr& channel,
                           int check) {
    // The new row's place is the find count, not rowCount(): with 3 finds and 2 missing rows it
    // becomes row 3, and the missing rows move down to 4 and 5.
    const int row = int(items_.size());
    beginInsertRows(QModelIndex(), row, row);
    TItemRec rec{channel, deviceType, address};
    rec.Check = check;
    rec.Baudrate = findRate_;
    items_.append(rec);
    endInsertRows();
}

void TFoundModuleList::SetMark(int row, TPlanMark mark, const QString& planText) {
    // Missing rows lie past the end of items_, so this check also keeps them from being marked
    // again.
    if (row < 0 || row >= items_.size()) return;
    items_[row].Mark = mark;
    items_[row].PlanText = planText;
    // The whole row is announced because data() gives the mark and its tooltip for each cell, not
    // just for column 5.
    emit dataChanged(index(row, 0), index(row, kFoundListColumnCount - 1));
}

void TFoundModuleList::AddMissing(uint8_t deviceType, uint8_t address, const QString& planText) {
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    TItemRec rec;
    rec.DeviceType = deviceType;
    rec.Address = address;
    rec.Mark = TPlanMark::Missing;
    rec.PlanText = planText;
    missing_.append(rec);
    endInsertRows();
}

void TFoundModuleList::ClearMarks() {
    // Without missing rows the range would end before it starts, which beginRemoveRows does not
    // allow. With 3 finds and 2 missing rows it is 3 to 4.
    if (!missing_.isEmpty()) {
        beginRemoveRows(QModelIndex(), int(items_.size()), rowCount() - 1);
        missing_.clear();
        endRemoveRows();
    }
    // Only marked rows are touched, so views repaint no more than needed; SetMark's default
    // argument empties PlanText along with the mark.
    for (int r = 0; r < items_.size(); ++r)
        if (items_[r].Mark != TPlanMark::None) SetMark(r, TPlanMark::None);
}

int TFoundModuleList::rowCount(const QModelIndex& parent) const {
    // A valid parent means a view is asking for children of a cell; a flat table has none.
    return parent.isValid() ? 0 : int(items_.size() + missing_.size());
}

int TFoundModuleList::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kFoundListColumnCount;
}

QVariant TFoundModuleList::data(const QModelIndex& index, int role) const {
    // Row() does not check its argument against the end of the missing rows, so a stale or foreign
    // index has to be turned away first.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const TItemRec& item = Row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return ItemCellText(item, index.row(), index.column());
    case kPlanMarkRole:
        return int(item.Mark);
    case Qt::ToolTipRole:
        if (item.Mark != TPlanMark::None) return PlanMarkText(item);
        return {};
    default:
        return {};
    }
}

QVariant TFoundModuleList::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kFoundListColumnCount) return {};
    if (role == Qt::DisplayRole) return FoundListHeaderText(section);
    if (role == Qt::ToolTipRole && section == 2) return FoundListProtocolHint();
    return {};
}

} // namespace vkr

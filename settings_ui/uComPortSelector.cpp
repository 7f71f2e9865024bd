/*
 * Fills a combo box with the numbered ports from a replaceable source and keeps the user's choice
 * across refills. A numbered item carries its number as item data; a device item carries 0 there
 * and its path under a role of its own, so the two getters together tell what is selected. Opening
 * the list refills it first, and a chosen port that is no longer listed is put back as an item.
 */
#include "settings_ui/uComPortSelector.h"

#include "serial/uPortDescription.h"

#include <QAbstractItemView>
#include <QStyledItemDelegate>

namespace vkr {

namespace {

TComPortLister& Lister() {
    static TComPortLister lister;
    return lister;
}

// The open list's rows show an item's label where it has one.
class TLabelDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base call fills the text from the item, so the label has to replace it afterwards. The
    // row's size hint uses the same option and so fits the label.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString label = index.data(TComPortComboBox::kLabelRole).toString();
        if (!label.isEmpty()) option->text = label;
    }
};

} // namespace

QList<TComPortEntry> SystemComPorts() {
    return ListComPorts();
}

// A selector that is already filled takes up the new source at its next refresh, for example when
// its list opens.
TComPortLister SetComPortLister(TComPortLister lister) {
    TComPortLister prev = Lister();
    Lister() = std::move(lister);
    return prev;
}

QList<TComPortEntry> CurrentComPorts() {
    const QList<TComPortEntry> all = Lister() ? Lister()() : SystemComPorts();
    QList<TComPortEntry> out;
    for (const TComPortEntry& e : all)
        if (e.number >= 1 && e.number <= kMaxComNumber) out << e;
    return out;
}

TComPortComboBox::TComPortComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    // The view does not take ownership of a delegate; making the view its parent gets it deleted
    // with the view.
    view()->setItemDelegate(new TLabelDelegate(view()));
    connect(this, &QComboBox::currentIndexChanged, this,
            [this](int i) { setToolTip(i >= 0 ? itemData(i, Qt::ToolTipRole).toString() : QString()); });
    RefreshPorts();
}

void TComPortComboBox::RefreshPorts() {
    // The selection must be read before clear() wipes it. For a device item keep is 0, so the path
    // is tested first below.
    const int keep = ComNumber();
    const QString keepDevice = DevicePath();
    // Listeners see none of the index changes of the refill. The tooltip handler is silenced too,
    // which is why the tooltip is set by hand at the end.
    const QSignalBlocker block(this);
    clear();
    for (const TComPortEntry& e : CurrentComPorts()) {
        addItem(QString::asprintf("COM %d", e.number), e.number);
        setItemData(count() - 1, e.device, Qt::ToolTipRole);
        setItemData(count() - 1, ComPortLabel(e.number, e.device), kLabelRole);
    }
    // A chosen port that went away stays chosen; with none chosen the first listed is taken.
    if (!keepDevice.isEmpty())
        SelectDevice(keepDevice);
    else if (keep != 0)
        SelectComNumber(keep);
    else
        SetComNumber(keep);
    setToolTip(currentIndex() >= 0 ? itemData(currentIndex(), Qt::ToolTipRole).toString() : QString());
}

void TComPortComboBox::SelectComNumber(int number) {
    if (number < 1 || number > kMaxComNumber) return;
    int i = findData(number);
    if (i < 0) {
        // Stops at the first larger number or the first device item. With ports 1 and 4 listed,
        // number 3 goes in at index 1, and the device items stay last.
        i = 0;
        while (i < count() && itemData(i, kDeviceRole).isNull() && itemData(i).toInt() < number)
            ++i;
        insertItem(i, QString::asprintf("COM %d (not present)", number), number);
        setItemData(i, ComPortDevice(number), Qt::ToolTipRole);
    }
    setCurrentIndex(i);
    // An item put into an empty list was current before its tooltip was there.
    setToolTip(itemData(i, Qt::ToolTipRole).toString());
}

void TComPortComboBox::SelectDevice(const QString& path) {
    if (path.isEmpty()) return;
    int i = findData(path, kDeviceRole);
    if (i < 0) {
        // The 0 keeps a search for a port number from 1 up from matching this item.
        addItem(path, 0);
        i = count() - 1;
        setItemData(i, path, kDeviceRole);
        setItemData(i, path, Qt::ToolTipRole);
        setItemData(i, QStringLiteral("%1 \u2014 %2").arg(path, ComPortDescription(path)), kLabelRole);
    }
    setCurrentIndex(i);
    setToolTip(path);
}

QString TComPortComboBox::DevicePath() const {
    return currentIndex() >= 0 ? currentData(kDeviceRole).toString() : QString();
}

void TComPortComboBox::showPopup() {
    // Refilled before measuring, so the width fits the labels about to be shown.
    RefreshPorts();
    // Wide enough for the labels, which the closed box has no room for.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 8);
    QComboBox::showPopup();
}

// Also 0 while a device item is selected; DevicePath() tells that case from an empty list.
int TComPortComboBox::ComNumber() const {
    return currentIndex() >= 0 ? currentData().toInt() : 0;
}

void TComPortComboBox::SetComNumber(int number) {
    if (count() == 0) return;
    const int i = findData(number);
    setCurrentIndex(i >= 0 ? i : 0);
}

} // namespace vkr

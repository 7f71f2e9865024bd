/*
 * Builds labelled option rows for a settings form, sets their state from XML, and fills the
 * baud-rate and data-bits lists. Rows start hidden in MakeRow and are shown by ConfigureRows,
 * which can also hand a default to a row's apply function. The selection helpers work on listed
 * texts, and SelectOrAddBaudRate can add a missing rate.
 */
#include "settings_ui/uCfgRows.h"

#include "comm/uXmlUtils.h"

#include <QVBoxLayout>
#include <cstdint>

namespace vkr {

const char kBaudRateFallback[] = "9600";
const char kDataBitsFallback[] = "8";

void StackRows(QWidget* container, std::initializer_list<QWidget*> rows) {
    auto* lay = new QVBoxLayout(container);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->setSizeConstraint(QLayout::SetNoConstraint);
    for (QWidget* r : rows)
        lay->addWidget(r);
    // Takes the spare height, so visible rows stay packed at the top.
    lay->addStretch(1);
}

TPanel* MakeRow(QWidget* container, const QString& name, const QString& labelText, QPoint labelAt) {
    auto* row = new TPanel(container);
    row->setObjectName(name);
    row->setFixedHeight(kRowHeight);
    row->resize(container->width(), kRowHeight);
    auto* label = new QLabel(labelText, row);
    label->setObjectName(name + QStringLiteral("Label"));
    label->move(labelAt);
    label->adjustSize();
    row->hide();
    return row;
}

QLabel* RowLabel(const QWidget* row) {
    // An empty name matches any label; the one from MakeRow comes first because it was created
    // first.
    return row->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

void ConfigureRows(const QDomElement& kindNode, const std::vector<QWidget*>& rows,
                   const std::vector<TRowOption>& options) {
    // Without options every row is shown and enabled, and no defaults are applied.
    if (kindNode.isNull() || kindNode.firstChildElement().isNull()) {
        for (QWidget* r : rows) {
            SetEnabledDeep(r, true);
            r->setVisible(true);
        }
        return;
    }
    // A row that no element names keeps its state, so one fresh from MakeRow stays hidden.
    for (QDomElement e = kindNode.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        for (const TRowOption& o : options) {
            if (e.tagName() != o.name) continue;
            bool enabled = true, visible = true;
            QString def = o.presetDefault;
            ReadOptionFlags(e, enabled, visible, def);
            SetEnabledDeep(o.row, enabled);
            o.row->setVisible(visible);
            // Runs for hidden and disabled rows too.
            if (o.apply) o.apply(def);
        }
    }
}

QComboBox* MakeBaudRateList(QWidget* parent) {
    auto* cb = new QComboBox(parent);
    cb->setEditable(false);
    // Keep ascending: SelectOrAddBaudRate relies on it to find the insertion point.
    cb->addItems({"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000",
                  "57600", "115200", "128000", "256000"});
    // Index 6 is "9600".
    cb->setCurrentIndex(6);
    return cb;
}

QComboBox* MakeDataBitsList(QWidget* parent) {
    auto* cb = new QComboBox(parent);
    cb->setEditable(false);
    cb->addItems({"4", "5", "6", "7", "8"});
    cb->setCurrentIndex(4);
    return cb;
}

bool SelectIfListed(QComboBox* list, const QString& text) {
    const int i = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i < 0) return false;
    list->setCurrentIndex(i);
    return true;
}

bool SelectOrAddBaudRate(QComboBox* list, const TBytes& value) {
    // Ten digits are enough for INT32_MAX, 2147483647.
    if (value.isEmpty() || value.size() > 10) return false;
    for (const char c : value)
        if (c < '0' || c > '9') return false;
    const qint64 rate = value.toLongLong();
    if (rate < 1 || rate > INT32_MAX) return false;
    // Drops leading zeros, so "09600" finds "9600".
    const QString text = QString::number(rate);
    if (SelectIfListed(list, text)) return true;
    int at = 0;
    // In the initial list 250000 stops at index 14, before 256000.
    while (at < list->count() && list->itemText(at).toLongLong() < rate)
        ++at;
    list->insertItem(at, text);
    list->setCurrentIndex(at);
    return true;
}

void SelectOrFallback(QComboBox* list, const QString& text, const QString& fallback) {
    // If neither text is listed, the selection stays.
    if (!SelectIfListed(list, text)) SelectIfListed(list, fallback);
}

} // namespace vkr

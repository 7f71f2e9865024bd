#pragma once
// Building blocks of the channel frames: rows of 24 pixels (label at 4,6, input at 156,2),
// containers that stack their shown rows from the top, configuration of rows from a kind
// element of the settings description, and the baud-rate and data-bits lists.

#include "settings_ui/uWxCfgFrame.h"

#include <QComboBox>
#include <QDomElement>
#include <QLabel>
#include <functional>
#include <vector>

namespace vkr {

constexpr int kRowHeight = 24;

// Stacks the container's rows from the top in the order given; hidden rows take no room.
void StackRows(QWidget* container, std::initializer_list<QWidget*> rows);

// A row panel in its container: hidden, 24 high, with its label at (4, 6).
TPanel* MakeRow(QWidget* container, const QString& name, const QString& labelText,
                QPoint labelAt = QPoint(4, 6));
// Places an input (created in its row) at the given place and size.
template <class W> W* PlaceInput(W* input, QRect geometry) {
    input->setGeometry(geometry);
    return input;
}
inline QRect InputRect(int w, int h) {
    return QRect(156, 2, w, h);
}

// The label of a row (null when it has none).
QLabel* RowLabel(const QWidget* row);

struct TRowOption {
    QString name;          // option element name, compared exactly
    QWidget* row;          // the row it shows, enables and fills
    QString presetDefault; // the frame's own default text
    std::function<void(const QString& defaultText)> apply;
};

// Configures rows from the kind element: without one, or without option elements in it, every
// row is shown and enabled and keeps its value; otherwise each known option element (in
// document order) sets its row's enabled state and visibility from its flags and applies its
// default, and the rows of options not listed stay hidden.
void ConfigureRows(const QDomElement& kindNode, const std::vector<QWidget*>& rows,
                   const std::vector<TRowOption>& options);

// Baud rates "110" .. "256000"; "9600" selected and the fallback. Data bits "4" .. "8"; "8".
QComboBox* MakeBaudRateList(QWidget* parent);
QComboBox* MakeDataBitsList(QWidget* parent);
extern const char kBaudRateFallback[]; // "9600"
extern const char kDataBitsFallback[]; // "8"
// Selects the entry equal to text; none equal: the fallback entry.
void SelectOrFallback(QComboBox* list, const QString& text, const QString& fallback);
// Selects the entry equal to text; none equal: nothing changes. Returns whether one was found.
bool SelectIfListed(QComboBox* list, const QString& text);
// A baud rate from a connection string: a whole number 1..2147483647 (what the channels take)
// is selected, and added to the list in its numeric place when the list lacks it. Anything
// else changes nothing. Returns whether a rate was selected.
bool SelectOrAddBaudRate(QComboBox* list, const TBytes& value);

// Whether row shows within frame (its own flag and those of its containers up to frame).
inline bool RowShown(const QWidget* row, const QWidget* frame) {
    return row->isVisibleTo(frame);
}

} // namespace vkr

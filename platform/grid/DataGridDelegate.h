#pragma once

#include <QStyledItemDelegate>

namespace platform {

// Paints a cell's text in the colour its model gives (the record-number colour) in every
// state of the cell: the style would otherwise paint selected text in the highlighted-text
// colour and lose it.
class DataGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

} // namespace platform

#pragma once

#include <QStyledItemDelegate>

namespace Snipwise {

// Draws one segment row of the cut editor: a check box and a bar in the category's colour (the
// bar at half strength while the segment is off), the category, the time range, the length and
// the votes. A click on the check box, or Space on the row, toggles the segment.
class SegmentRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the check box of a row drawn in `rowRect` lies.
    static QRect checkBoxRect(const QRect& rowRect);
};

} // namespace Snipwise

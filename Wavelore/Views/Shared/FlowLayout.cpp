/*
 * Implements a wrapping row layout in which arrange() does both the measuring and the placing. Qt
 * asks heightForWidth() how tall a given width makes the layout, then setGeometry() runs the same
 * pass for real, so the two agree on where lines break. Empty items, such as hidden widgets, take
 * neither room nor spacing.
 */
#include "Wavelore/Views/Shared/FlowLayout.h"

#include <QWidget>

namespace Wavelore {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), m_horizontalSpacing(horizontalSpacing), m_verticalSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // A layout owns its items, and QLayout leaves deleting them to the subclass. takeAt() gives
    // null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) { m_items.append(item); }

int FlowLayout::count() const { return int(m_items.size()); }

// Gives null for an index out of range, as Qt expects when it walks a layout's items until none is
// left.
QLayoutItem* FlowLayout::itemAt(int index) const { return m_items.value(index); }

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

// The zero height does no harm, since arrange() never reads the height it is given.
int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize FlowLayout::sizeHint() const
{
    // All on one line, as wide as that takes.
    QSize size;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        // Spacing goes only between items: widths 40 and 30 with a spacing of 6 give 40, then 40 +
        // 6 + 30 = 76.
        size.setWidth(size.width() + (size.width() > 0 ? m_horizontalSpacing : 0) + hint.width());
        size.setHeight(qMax(size.height(), hint.height()));
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::minimumSize() const
{
    // Items wrap, and a wide one takes the line's width: only the tallest minimum holds.
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            height = qMax(height, item->minimumSize().height());
        }
    }
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) {
            continue;
        }
        const int width = qMin(item->sizeHint().width(), area.width());
        // With a width of 100 and a spacing of 6, an item of 60 leaves x at 66; one of 50 would
        // end at 116, so it wraps. The first item of a line never wraps, which would only leave an
        // empty line above it.
        if (x > area.x() && x + width > area.x() + area.width()) {
            x = area.x();
            y += lineHeight + m_verticalSpacing;
            lineHeight = 0;
        }
        // An item narrowed to the line may need more height, as a word-wrapping label does, so it
        // is asked for the height at its final width.
        const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        if (apply) {
            item->setGeometry(QRect(x, y, width, height));
        }
        x += width + m_horizontalSpacing;
        lineHeight = qMax(lineHeight, height);
    }
    // y already includes the top margin, so only the bottom one is added. Without margins, two
    // lines of 20 with a spacing of 2 give 22 + 20 = 42.
    return y + lineHeight - rect.y() + contentsMargins().bottom();
}

} // namespace Wavelore

/*
 * Holds the drawing, click handling and small page helpers for browser lists whose rows carry an
 * import mark at their right end. The model supplies the mark under a role given to the delegate,
 * which paints it and reports a click on it with the row number. One rectangle serves both
 * painting and hit testing, so what is seen and what reacts stay together. The page functions
 * build a loading page, name the page a stack shows and find a placeholder's description label.
 */
#include "Wavelore/Views/Browsers/BrowserRows.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace Wavelore::BrowserRows {

QRect markRect(const QRect& row)
{
    // The mark ends a little short of the row's right edge and is centred on its height. Moving it
    // here moves the clickable area too.
    return QRect(row.right() - kTrailingWidth, row.center().y() - 12, kTrailingWidth - 8, 24);
}

void paintMark(QPainter& painter, const QRect& row, ImportMark mark, const QPalette& palette)
{
    // The pen, brush and antialiasing set below are undone at the end, so they do not leak into
    // what is painted next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect trailing = markRect(row);
    switch (mark) {
    case ImportMark::imported: {
        // A filled green circle with a check mark.
        const QRect circle(trailing.center().x() - 9, trailing.center().y() - 9, 18, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x28, 0xa7, 0x45));
        painter.drawEllipse(circle);
        QPen tick(Qt::white, 2);
        tick.setCapStyle(Qt::RoundCap);
        painter.setPen(tick);
        painter.drawPolyline(QPolygonF{QPointF(circle.left() + 5, circle.center().y()),
                                       QPointF(circle.left() + 8, circle.center().y() + 3),
                                       QPointF(circle.right() - 4, circle.top() + 6)});
        break;
    }
    case ImportMark::queued: {
        // A small busy ring: three quarters of a circle.
        const QRect ring(trailing.center().x() - 7, trailing.center().y() - 7, 14, 14);
        painter.setPen(QPen(palette.color(QPalette::PlaceholderText), 2));
        painter.setBrush(Qt::NoBrush);
        // Qt takes angles in sixteenths of a degree, counter-clockwise from three o'clock. The arc
        // starts at the top and runs 270 degrees, leaving the upper right quarter open.
        painter.drawArc(ring, 90 * 16, 270 * 16);
        break;
    }
    case ImportMark::add: {
        QPainterPath button;
        button.addRoundedRect(trailing, 6, 6);
        painter.fillPath(button, palette.color(QPalette::Button));
        painter.setPen(palette.color(QPalette::Mid));
        painter.drawPath(button);
        painter.setPen(palette.color(QPalette::ButtonText));
        painter.drawText(trailing, Qt::AlignCenter, QObject::tr("Add"));
        break;
    }
    }
    painter.restore();
}

void RowDelegate::paintBackground(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // initStyleOption has just filled in the model's text and icon. Clearing them lets the style
    // draw only the background and the selection, with no second copy of the contents under the
    // row's own painting.
    base.text.clear();
    base.icon = QIcon();
    // An option may come without a widget, and then the application's style stands in.
    const QStyle* style = base.widget ? base.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &base, &painter, base.widget);
}

bool isAddClick(const QEvent& event, const QStyleOptionViewItem& option, const QModelIndex& index, int markRole)
{
    // The event type must be tested first, because the cast to a mouse event is valid only for
    // such events. The mark is tested too, so a row already queued or imported does not react.
    return event.type() == QEvent::MouseButtonRelease &&
           markRect(option.rect).contains(static_cast<const QMouseEvent&>(event).position().toPoint()) &&
           index.data(markRole).toInt() == int(ImportMark::add);
}

RowDelegate::RowDelegate(RemoteImageLoader& images, std::function<void(int)> add, int markRole, int rowHeight,
                         QObject* parent)
    : QStyledItemDelegate(parent), m_images(images), m_add(std::move(add)), m_markRole(markRole), m_rowHeight(rowHeight)
{
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Only the row's height: the style option's rect is the whole view's, scroll bar included,
    // so a width taken from it would push the trailing mark out of sight.
    return {kTrailingWidth, m_rowHeight};
}

bool RowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                              const QModelIndex& index)
{
    if (isAddClick(*event, option, index, m_markRole)) {
        m_add(index.row());
        // Returning true tells the view that the event is handled; all other events go on to the
        // base class.
        return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

void RowDelegate::paintRowMark(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Colours come from the option's palette, so the mark follows the view's theme, apart from the
    // fixed green and white.
    paintMark(painter, option.rect, ImportMark(index.data(m_markRole).toInt()), option.palette);
}

// Compares page pointers, not their contents; a page that is none of the three gets the caller's
// own name for it.
QString shownPage(const QStackedWidget& stack, const QWidget* loading, const QWidget* error, const QWidget* list,
                  const QString& otherName)
{
    const QWidget* current = stack.currentWidget();
    if (current == loading) {
        return QStringLiteral("loading");
    }
    if (current == error) {
        return QStringLiteral("error");
    }
    return current == list ? QStringLiteral("list") : otherName;
}

QWidget* makeLoadingPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    auto* spinner = new QProgressBar(page);
    // Equal bounds of 0 put the progress bar in its busy state, which shows activity without an
    // amount.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(160);
    spinner->setTextVisible(false);
    // The stretches above and below share the free height and so keep the bar in the middle.
    layout->addStretch();
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    layout->addStretch();
    return page;
}

// Picks the label by exclusion: neither the one named as the title nor one showing a picture. If
// several remain the last one found wins, and if none does the result is null, which callers must
// expect.
QLabel* placeholderDescription(QWidget& placeholder)
{
    QLabel* description = nullptr;
    for (QLabel* label : placeholder.findChildren<QLabel*>()) {
        if (label->objectName() != QLatin1String("placeholderTitle") && label->pixmap().isNull()) {
            description = label;
        }
    }
    return description;
}

} // namespace Wavelore::BrowserRows

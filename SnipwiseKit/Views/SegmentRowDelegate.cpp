/*
 * Draws a segment row by hand over the style's background and turns clicks and keys into ticks.
 * Painting works inwards from both edges: check box and colour bar from the left, votes and length
 * from the right, then the name and the time range in what remains. The check box position comes
 * from one function that painting and hit testing share. A toggle goes through the model's
 * setData(), which may refuse it; nothing is stored in the delegate.
 */
#include "SnipwiseKit/Views/SegmentRowDelegate.h"

#include "Platform/Symbols.h"
#include "SnipwiseKit/Views/SegmentListModel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace Snipwise {

namespace {
constexpr int kPadding = 10;
constexpr int kSpacing = 15;
constexpr int kCheckSide = 18;
constexpr int kBarWidth = 10;
constexpr int kBarHeight = 40;

// A font sized in pixels reports a point size of -1 and keeps its size; only the weight changes
// then.
QFont scaled(const QFont& base, double factor, QFont::Weight weight)
{
    QFont font = base;
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * factor);
    }
    font.setWeight(weight);
    return font;
}

void drawCheckBox(QPainter* painter, const QRect& rect, const QColor& tint, bool checked, const QPalette& palette)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the thin outline on pixel centres and inside the
    // rectangle; a side of 18 becomes 17.
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (checked) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(tint);
        painter->drawRoundedRect(box, 4, 4);
        QPen mark(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(mark);
        const QPointF topLeft = box.topLeft();
        const double side = box.width();
        QPainterPath path;
        // The tick's corners are fractions of the side: for 17 they lie at about (4.1, 8.8), (7.1,
        // 11.9) and (12.9, 5.4) from the box's top left.
        path.moveTo(topLeft + QPointF(side * 0.24, side * 0.52));
        path.lineTo(topLeft + QPointF(side * 0.42, side * 0.70));
        path.lineTo(topLeft + QPointF(side * 0.76, side * 0.32));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(path);
    } else {
        painter->setPen(QPen(palette.color(QPalette::PlaceholderText), 1.2));
        painter->setBrush(palette.color(QPalette::Base));
        painter->drawRoundedRect(box, 4, 4);
    }
    painter->restore();
}
} // namespace

// Centres the box in the row's height. In a row 60 high starting at 0, center().y() is 29, so the
// box starts at 29 - 9 + 1 = 21 and leaves 21 pixels above and below.
QRect SegmentRowDelegate::checkBoxRect(const QRect& rowRect)
{
    return QRect(rowRect.left() + kPadding, rowRect.center().y() - kCheckSide / 2 + 1, kCheckSide, kCheckSide);
}

QSize SegmentRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QFontMetrics title(scaled(option.font, 1.3, QFont::Bold));
    // The taller of bar and title decides: a title 26 high gives 40 + 20 = 60, one 44 high gives
    // 48 + 20 = 68.
    const int height = std::max(kBarHeight, title.height() + 4) + 2 * kPadding;
    return QSize(460, height);
}

void SegmentRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The background (alternate rows, selection) from the style, the content drawn here.
    opt.text.clear();
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    const QWidget* widget = option.widget;
    // Without a widget in the option the application's style draws the background.
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const bool enabled = index.data(SegmentListModel::EnabledRole).toBool();
    const QColor tint = index.data(SegmentListModel::ColorRole).value<QColor>();
    const QPalette& palette = option.palette;
    const QRect content = option.rect.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // On a selected row the muted texts take the highlight's text colour too, to stay readable on
    // it.
    const QColor secondary = selected ? text : palette.color(QPalette::PlaceholderText);

    const QRect check = checkBoxRect(option.rect);
    drawCheckBox(painter, check, tint, enabled, palette);
    // QRect::right() is the last pixel inside, hence the extra 1. For a row starting at 0 the box
    // covers 10 to 27 and the bar starts at 43.
    int x = check.right() + 1 + kSpacing;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    QColor bar = tint;
    // A segment that is switched off keeps its category colour, at half strength.
    bar.setAlphaF(enabled ? 1.0 : 0.5);
    painter->setBrush(bar);
    const QRectF barRect(x, content.center().y() - kBarHeight / 2.0 + 1, kBarWidth, kBarHeight);
    painter->drawRoundedRect(barRect, kBarWidth / 2.0, kBarWidth / 2.0);
    painter->restore();
    x += kBarWidth + kSpacing;

    // Right side first, so the left texts know how much room they have.
    const QFont headline = scaled(option.font, 1.05, QFont::DemiBold);
    const QFont headlineLight = scaled(option.font, 1.05, QFont::Normal);
    const QFontMetrics headlineMetrics(headline);
    const QFontMetrics lightMetrics(headlineLight);
    const QString votes = index.data(SegmentListModel::VotesTextRole).toString();
    const QString length = index.data(SegmentListModel::LengthTextRole).toString();
    const int iconSide = lightMetrics.height();

    int right = content.right();
    painter->save();
    painter->setFont(headlineLight);
    painter->setPen(secondary);
    const int votesWidth = lightMetrics.horizontalAdvance(votes);
    painter->drawText(QRect(right - votesWidth, content.top(), votesWidth, content.height()), Qt::AlignVCenter, votes);
    // Steps past the number, a gap of 4 and the icon, leaving the icon's left edge. From 449, with
    // a number 16 wide and an icon of 18, that is 411; the spacing then takes it to 396.
    right -= votesWidth + 4 + iconSide;
    const QIcon thumbs = Platform::symbolIcon(QStringLiteral("hand.thumbsup"));
    thumbs.paint(painter, QRect(right, content.center().y() - iconSide / 2 + 1, iconSide, iconSide));
    right -= kSpacing;

    painter->setFont(headline);
    painter->setPen(text);
    const int lengthWidth = headlineMetrics.horizontalAdvance(length);
    painter->drawText(QRect(right - lengthWidth, content.top(), lengthWidth, content.height()), Qt::AlignVCenter,
                      length);
    right -= lengthWidth + kSpacing;

    const QFont title = scaled(option.font, 1.3, QFont::Bold);
    const QFontMetrics titleMetrics(title);
    const QString name = index.data(Qt::DisplayRole).toString();
    painter->setFont(title);
    // In a narrow row the right side can reach past x, so the room is held at zero. The name has
    // first claim on the space and the range gets the rest.
    const QString elided = titleMetrics.elidedText(name, Qt::ElideRight, std::max(0, right - x));
    painter->drawText(QRect(x, content.top(), std::max(0, right - x), content.height()), Qt::AlignVCenter, elided);
    // Advances by the shortened text, the one actually drawn.
    x += titleMetrics.horizontalAdvance(elided) + kSpacing;

    painter->setFont(headlineLight);
    painter->setPen(secondary);
    const QString range = index.data(SegmentListModel::RangeTextRole).toString();
    // The range is dropped altogether when the name has used up the room.
    if (x < right) {
        painter->drawText(QRect(x, content.top(), right - x, content.height()), Qt::AlignVCenter,
                          lightMetrics.elidedText(range, Qt::ElideRight, right - x));
    }
    painter->restore();
}

// Returns true when the event was used up here. A toggle comes from releasing the left button on
// the box, or from Space or Select.
bool SegmentRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index)
{
    if (!(index.flags() & Qt::ItemIsUserCheckable)) {
        return false;
    }
    bool toggle = false;
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Four pixels around the box count as well, so the target is 26 pixels square and not 18.
        toggle = mouse->button() == Qt::LeftButton &&
                 checkBoxRect(option.rect).adjusted(-4, -4, 4, 4).contains(mouse->position().toPoint());
    } else if (event->type() == QEvent::MouseButtonDblClick) {
        // Swallowed so that a quick double click on the box is two toggles, not an edit.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        return checkBoxRect(option.rect).adjusted(-4, -4, 4, 4).contains(mouse->position().toPoint());
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        toggle = key == Qt::Key_Space || key == Qt::Key_Select;
    }
    if (!toggle) {
        return false;
    }
    // Read from the model at each toggle. setData() updates its rows before it returns, so the
    // second of two quick toggles sees the state the first one left.
    const bool checked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    // A refused change returns false, and the event then counts as not handled.
    return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

} // namespace Snipwise

#include "Wavelore/Views/Shared/RowDelegate.h"

#include "Platform/Symbols.h"

#include <QApplication>
#include <QCache>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionProgressBar>

namespace Wavelore {

namespace {

QVariant roleData(const QModelIndex& index, int role) { return role < 0 ? QVariant() : index.data(role); }

// Pictures are read once at row size; a long list scrolls without decoding files again.
QPixmap scaledPicture(const QString& path, const QSize& size)
{
    static QCache<QString, QPixmap> cache(400);
    const QString key = path + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') +
                        QString::number(size.height());
    if (QPixmap* cached = cache.object(key)) {
        return *cached;
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize original = reader.size();
    if (original.isValid()) {
        reader.setScaledSize(original.scaled(size, Qt::KeepAspectRatioByExpanding));
    }
    QPixmap pixmap = QPixmap::fromImage(reader.read());
    if (!pixmap.isNull()) {
        pixmap = pixmap.copy(QRect(QPoint((pixmap.width() - size.width()) / 2, (pixmap.height() - size.height()) / 2),
                                   size));
    }
    cache.insert(key, new QPixmap(pixmap));
    return pixmap;
}

} // namespace

RowDelegate::RowDelegate(Roles roles, int slotWidth, int rowHeight, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_roles(roles)
    , m_slotWidth(slotWidth)
    , m_rowHeight(rowHeight)
{
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width() > 0 ? option.rect.width() : 300, m_rowHeight};
}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.icon = QIcon();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    painter->save();
    if (roleData(index, m_roles.faded).toBool()) {
        painter->setOpacity(0.55);
    }
    const QRect rect = option.rect.adjusted(8, 0, -8, 0);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorRole textRole = selected ? QPalette::HighlightedText : QPalette::Text;
    QColor secondary = option.palette.color(textRole);
    secondary.setAlphaF(0.6);

    // Picture slot.
    QSize pictureSize = roleData(index, m_roles.artworkSize).toSize();
    if (!pictureSize.isValid()) {
        pictureSize = QSize(m_rowHeight - 12, m_rowHeight - 12);
    }
    const QRect slot(rect.left(), rect.top(), m_slotWidth, rect.height());
    const QRect picture(QPoint(slot.center().x() - pictureSize.width() / 2 + 1,
                               slot.center().y() - pictureSize.height() / 2 + 1),
                        pictureSize);
    const QString path = roleData(index, m_roles.artworkPath).toString();
    const QPixmap pixmap = path.isEmpty() ? QPixmap() : scaledPicture(path, pictureSize);
    QPainterPath rounded;
    rounded.addRoundedRect(picture, 4, 4);
    painter->setRenderHint(QPainter::Antialiasing);
    if (!pixmap.isNull()) {
        painter->setClipPath(rounded);
        painter->drawPixmap(picture, pixmap);
        painter->setClipping(false);
    } else {
        QColor fill = option.palette.color(QPalette::Text);
        fill.setAlphaF(0.08);
        painter->fillPath(rounded, fill);
        const QString placeholder = roleData(index, m_roles.placeholder).toString();
        const QIcon icon = Platform::symbolIcon(placeholder);
        if (!icon.isNull()) {
            const int side = qMin(pictureSize.width(), pictureSize.height()) / 2;
            icon.paint(painter, QRect(picture.center() - QPoint(side / 2, side / 2), QSize(side, side)));
        }
    }

    // Trailing symbol.
    int right = rect.right();
    const QIcon symbol = Platform::symbolIcon(roleData(index, m_roles.symbol).toString());
    if (!symbol.isNull()) {
        const QRect symbolRect(right - 16, rect.center().y() - 8, 16, 16);
        symbol.paint(painter, symbolRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
        right -= 24;
    }

    // Title and status line.
    const int left = slot.right() + 12;
    const QFontMetrics titleMetrics(option.font);
    QFont small = option.font;
    small.setPointSizeF(option.font.pointSizeF() * 0.85);
    const QFontMetrics smallMetrics(small);
    const int textHeight = titleMetrics.height() + 3 + smallMetrics.height();
    const int top = rect.center().y() - textHeight / 2;
    const QRect titleRect(left, top, right - left, titleMetrics.height());
    const QString title = index.data(Qt::DisplayRole).toString();
    if (roleData(index, m_roles.redacted).toBool()) {
        QColor bar = option.palette.color(QPalette::Text);
        bar.setAlphaF(0.15);
        painter->setPen(Qt::NoPen);
        painter->setBrush(bar);
        painter->drawRoundedRect(QRect(left, top + 3, qMin(titleMetrics.horizontalAdvance(title), titleRect.width()),
                                       titleMetrics.height() - 6),
                                 3, 3);
    } else {
        painter->setPen(option.palette.color(textRole));
        painter->setFont(option.font);
        painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          titleMetrics.elidedText(title, Qt::ElideRight, titleRect.width()));
    }
    const QRect statusRect(left, titleRect.bottom() + 3, right - left, smallMetrics.height());
    const double progress = m_roles.progress < 0 ? -1 : index.data(m_roles.progress).toDouble();
    if (progress >= 0) {
        QStyleOptionProgressBar bar;
        bar.rect = QRect(statusRect.left(), statusRect.center().y() - 3, qMin(200, statusRect.width()), 6);
        bar.minimum = 0;
        bar.maximum = 1000;
        bar.progress = int(progress * 1000);
        bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
        bar.palette = option.palette;
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, opt.widget);
    } else {
        const QString status = roleData(index, m_roles.status).toString();
        painter->setFont(small);
        painter->setPen(roleData(index, m_roles.failed).toBool() ? QColor(Qt::red) : secondary);
        QRect remaining = statusRect;
        const QString elided = smallMetrics.elidedText(status, Qt::ElideRight, remaining.width());
        painter->drawText(remaining, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
        const QString badge = roleData(index, m_roles.badge).toString();
        if (!badge.isEmpty()) {
            remaining.setLeft(remaining.left() + smallMetrics.horizontalAdvance(elided) + 8);
            painter->setPen(QColor(255, 140, 0));
            painter->drawText(remaining, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, badge);
        }
    }
    painter->restore();
}

} // namespace Wavelore

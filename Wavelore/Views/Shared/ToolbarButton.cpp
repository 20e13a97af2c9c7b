#include "Wavelore/Views/Shared/ToolbarButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionToolButton>

#include <algorithm>

namespace Wavelore {

namespace {

QFont badgeFont(const QFont& base)
{
    QFont font = base;
    font.setBold(true);
    font.setPointSizeF(std::max(7.0, base.pointSizeF() * 0.8));
    return font;
}

constexpr int kBadgeGap = 4;

} // namespace

ToolbarButton::ToolbarButton(QWidget* parent) : QToolButton(parent)
{
    // Exactly as wide as it asks, so the layout never hands it a share of a change elsewhere.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToolbarButton::setTextsToFit(QStringList texts)
{
    m_textsToFit = std::move(texts);
    updateGeometry();
}

void ToolbarButton::setBadgeSlot(bool reserved)
{
    m_badgeSlot = reserved;
    updateGeometry();
}

void ToolbarButton::setBadge(int count)
{
    count = std::max(0, count);
    if (count == m_badge) {
        return;
    }
    m_badge = count;
    update();
}

QString ToolbarButton::badgeText(int count)
{
    if (count <= 0) {
        return {};
    }
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

int ToolbarButton::badgeSlotWidth() const
{
    // Room for a two-digit badge whatever the count is now ("99+" takes the trailing padding
    // too); the button's own trailing padding serves as the gap.
    return m_badgeSlot ? badgeRect(QStringLiteral("99")).width() : 0;
}

QRect ToolbarButton::badgeRect(const QString& text) const
{
    const QFontMetrics metrics(badgeFont(font()));
    const int height = metrics.height() + 2;
    const int width = std::max(height, metrics.horizontalAdvance(text) + height / 2 + 2);
    const int x = this->width() - width - kBadgeGap;
    return {x, (this->height() - height) / 2, width, height};
}

QSize ToolbarButton::hintFor(const QString& label) const
{
    // As QToolButton measures, but anew for each label: its own hint is cached across changes of
    // its style, so it can answer for a state the button has left.
    QStyleOptionToolButton option;
    initStyleOption(&option);
    int width = 0;
    int height = 0;
    if (option.toolButtonStyle != Qt::ToolButtonTextOnly) {
        width = option.iconSize.width();
        height = option.iconSize.height();
    }
    if (option.toolButtonStyle != Qt::ToolButtonIconOnly) {
        const QFontMetrics metrics = fontMetrics();
        QSize textSize = metrics.size(Qt::TextShowMnemonic, label);
        textSize.setWidth(textSize.width() + metrics.horizontalAdvance(QLatin1Char(' ')) * 2);
        if (option.toolButtonStyle == Qt::ToolButtonTextUnderIcon) {
            height += 4 + textSize.height();
            width = std::max(width, textSize.width());
        } else if (option.toolButtonStyle == Qt::ToolButtonTextBesideIcon) {
            width += 4 + textSize.width();
            height = std::max(height, textSize.height());
        } else {
            width = textSize.width();
            height = textSize.height();
        }
    }
    option.rect.setSize(QSize(width, height));
    return style()->sizeFromContents(QStyle::CT_ToolButton, &option, QSize(width, height), this);
}

QSize ToolbarButton::sizeHint() const
{
    QSize hint = hintFor(text());
    for (const QString& candidate : m_textsToFit) {
        hint = hint.expandedTo(hintFor(candidate));
    }
    return {hint.width() + badgeSlotWidth(), hint.height()};
}

QSize ToolbarButton::minimumSizeHint() const { return sizeHint(); }

void ToolbarButton::paintEvent(QPaintEvent* event)
{
    if (!m_badgeSlot || toolButtonStyle() == Qt::ToolButtonTextBesideIcon) {
        // Beside its text the label is drawn from the left, clear of the badge slot.
        QToolButton::paintEvent(event);
    } else {
        // A lone symbol, or a symbol over its text, would be centred across the slot: it is
        // centred on the rest instead.
        QPainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.rect.setWidth(option.rect.width() - badgeSlotWidth());
        style()->drawComplexControl(QStyle::CC_ToolButton, &option, &painter, this);
    }
    m_drawnBadge.clear();
    if (!m_badgeSlot) {
        return;
    }
    QPainter painter(this);
    m_drawnBadge = badgeText(m_badge);
    if (m_drawnBadge.isEmpty()) {
        return;
    }
    const QRect rect = badgeRect(m_drawnBadge);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect), rect.height() / 2.0, rect.height() / 2.0);
    painter.fillPath(pill, isEnabled() ? QColor(0xd9, 0x34, 0x2b) : palette().color(QPalette::Mid));
    painter.setPen(Qt::white);
    painter.setFont(badgeFont(font()));
    painter.drawText(rect, Qt::AlignCenter, m_drawnBadge);
}

} // namespace Wavelore

/*
 * Keeps a tool button's text, tooltip, accessible name and icon in step with its title and symbol.
 * The text is set even while an icon hides it, so applyIcon() can fall back to it by switching the
 * button style alone.
 */
#include "BrindleKit/IconButton.h"

#include "Platform/Symbols.h"

#include <algorithm>

namespace Brindle {

IconButton::IconButton(const QString& title, const QString& systemImage, bool disabled, std::function<void()> action,
                       QWidget* parent)
    : QToolButton(parent)
{
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setEnabled(!disabled);
    setTitle(title);
    setSystemImage(systemImage);
    if (action) {
        connect(this, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
    }
}

void IconButton::setTitle(const QString& title)
{
    m_title = title;
    setText(m_shortTitle.isEmpty() ? title : m_shortTitle);
    setToolTip(title);
    setAccessibleName(title);
}

void IconButton::setShortTitle(const QString& shortTitle)
{
    m_shortTitle = shortTitle;
    // Runs the title through again so the visible text is chosen anew; an empty short title brings
    // the full one back.
    setTitle(m_title);
}

void IconButton::setSystemImage(const QString& systemImage)
{
    // A null icon is looked up again even under the same name.
    if (m_systemImage == systemImage && !icon().isNull()) {
        return;
    }
    m_systemImage = systemImage;
    applyIcon();
}

void IconButton::setLeastWidth(int width)
{
    m_leastWidth = width;
    updateGeometry();
}

QSize IconButton::sizeHint() const
{
    const QSize own = QToolButton::sizeHint();
    // With a least width of 40, a hint of 28 by 24 becomes 40 by 24.
    return {std::max(own.width(), m_leastWidth), own.height()};
}

void IconButton::applyIcon()
{
    const QIcon icon = Platform::symbolIcon(m_systemImage);
    setIcon(icon);
    setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
}

} // namespace Brindle

/*
 * Lays an icon and a text out in a row and renders the icon again only when the symbol's name
 * changes.
 */
#include "BrindleKit/SymbolLabel.h"

#include "Platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>

namespace Brindle {

SymbolLabel::SymbolLabel(QWidget* parent) : QWidget(parent), m_icon(new QLabel(this)), m_text(new QLabel(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(m_icon);
    row->addWidget(m_text);
}

void SymbolLabel::set(const QString& text, const QString& symbol, const QColor& color)
{
    m_text->setText(text);
    if (symbol != m_symbol) {
        m_symbol = symbol;
        const int side = fontMetrics().height();
        m_icon->setPixmap(Platform::symbolIcon(symbol).pixmap(side, side));
    }
    m_color = color;
    // Only the WindowText role is replaced in a copy of the label's own palette, so its other
    // roles stay as they were.
    QPalette tinted = m_text->palette();
    tinted.setColor(QPalette::WindowText, color);
    m_text->setPalette(tinted);
}

QString SymbolLabel::text() const
{
    return m_text->text();
}

} // namespace Brindle

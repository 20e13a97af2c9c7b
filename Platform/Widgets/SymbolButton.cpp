/*
 * Makes push buttons with a symbol icon; the flat row variant starts from the plain one, so both
 * carry the symbol as a property.
 */
#include "Platform/Widgets/SymbolButton.h"

#include "Platform/Symbols.h"

#include <QPushButton>

namespace Platform {

QPushButton* symbolButton(const QString& title, const QString& symbol, QWidget* parent)
{
    auto* button = new QPushButton(symbolIcon(symbol), title, parent);
    button->setProperty(kSymbolProperty, symbol);
    return button;
}

QPushButton* linkRowButton(const QString& title, const QString& symbol, QWidget* parent)
{
    QPushButton* button = symbolButton(title, symbol, parent);
    button->setFlat(true);
    // Overrides the centred text a push button has by default.
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 6px;"));
    return button;
}

} // namespace Platform

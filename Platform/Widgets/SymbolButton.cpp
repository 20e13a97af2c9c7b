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

} // namespace Platform

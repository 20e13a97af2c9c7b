#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace Platform {

// A push button with a title beside a symbol's icon; the symbol is kept under kSymbolProperty
// (Platform/Symbols.h).
QPushButton* symbolButton(const QString& title, const QString& symbol, QWidget* parent = nullptr);

// A row of a settings list that leads somewhere: a flat symbol button, its title on the left.
QPushButton* linkRowButton(const QString& title, const QString& symbol, QWidget* parent = nullptr);

} // namespace Platform

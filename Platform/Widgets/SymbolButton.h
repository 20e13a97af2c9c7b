#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace Platform {

// A push button with a title beside a symbol's icon; the symbol is kept under kSymbolProperty
// (Platform/Symbols.h).
QPushButton* symbolButton(const QString& title, const QString& symbol, QWidget* parent = nullptr);

} // namespace Platform

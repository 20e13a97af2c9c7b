#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QWidget>

class QPushButton;

namespace Tallyloom {

// A borderless button showing its title beside its symbol; the symbol is kept as the property
// "symbol" so that tests can read it.
QPushButton* makeSymbolButton(const QString& title, const QString& symbol, QWidget* parent = nullptr);

// A column header: a headline title and the leading items, a flexible space, the trailing items.
QWidget* makeColumnHeader(const QString& title, const QList<QWidget*>& leading, const QList<QWidget*>& trailing,
                          QWidget* parent);
// A symbol drawn in one colour (the theme's symbolic icons are monochrome); a null pixmap when
// the theme lacks the symbol.
QPixmap tintedSymbol(const QString& symbol, const QColor& color, int size);

// A thin line between a header and its body.
QWidget* makeDivider(QWidget* parent);

} // namespace Tallyloom

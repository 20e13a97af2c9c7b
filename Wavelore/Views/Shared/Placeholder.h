#pragma once

#include <QWidget>

class QFrame;

namespace Wavelore {

// The centred "nothing here" view: a symbol, a bold title and a line of help.
QWidget* makePlaceholder(const QString& symbol, const QString& title, const QString& description,
                         QWidget* parent);

// A sunken horizontal line between blocks of a column.
QFrame* makeDivider(QWidget* parent);

} // namespace Wavelore

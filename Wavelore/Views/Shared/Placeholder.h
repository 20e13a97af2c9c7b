#pragma once

#include <QWidget>

namespace Wavelore {

// The centred "nothing here" view: a symbol, a bold title and a line of help.
QWidget* makePlaceholder(const QString& symbol, const QString& title, const QString& description,
                         QWidget* parent);

} // namespace Wavelore

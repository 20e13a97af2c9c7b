#pragma once

#include "Platform/Symbols.h"
#include "SnipwiseKit/SponsorCategory.h"

#include <QString>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QWidget;

namespace Snipwise::ViewSupport {

using Platform::kSymbolProperty;

// A label showing only a symbol, `side` pixels square.
QLabel* symbolImage(const QString& symbol, int side, QWidget* parent);
// Dims a label's text to the secondary colour.
void makeSecondary(QLabel* label);
// Scales a widget's font (1.0 keeps it).
void scaleFont(QWidget* widget, double factor, bool bold = false);
// A check box for one category: its display name, marked with its colour.
QCheckBox* categoryCheckBox(SponsorCategory category, QWidget* parent);

} // namespace Snipwise::ViewSupport

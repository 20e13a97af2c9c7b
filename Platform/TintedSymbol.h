#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace Platform {

// A monochrome symbol (Platform/Symbols.h) drawn in one colour at `size` (device-independent
// pixels): a status mark in green or red, a badge's symbol in the badge's orange.
QPixmap tintedSymbol(const QString& symbol, const QSize& size, const QColor& color, qreal devicePixelRatio = 1);

} // namespace Platform

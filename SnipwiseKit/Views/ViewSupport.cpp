/*
 * Makes and restyles the small widgets that the views share, so that symbols, dimmed text and
 * category boxes look alike. The functions keep no state; the widgets they create belong to the
 * parent passed in.
 */
#include "SnipwiseKit/Views/ViewSupport.h"

#include "Platform/Symbols.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace Snipwise::ViewSupport {

namespace {
// A filled round swatch: the toolkit's check boxes cannot be tinted, so the colour stands
// beside the box.
QIcon colorSwatch(const QColor& color)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(4, 4, 24, 24));
    return QIcon(pixmap);
}
} // namespace

QLabel* symbolImage(const QString& symbol, int side, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(Platform::symbolIcon(symbol).pixmap(side, side));
    label->setProperty(kSymbolProperty, symbol);
    return label;
}

void makeSecondary(QLabel* label)
{
    // Works on a copy of the palette and changes only the text role. The placeholder role stays as
    // it was, so a second call does not dim further.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

void scaleFont(QWidget* widget, double factor, bool bold)
{
    QFont font = widget->font();
    // pointSizeF is -1 for a font set in pixels, so that case scales the pixel size. The result is
    // cut to a whole number: 13 pixels times 1.25 is 16.25 and becomes 16.
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * factor);
    } else {
        font.setPixelSize(int(font.pixelSize() * factor));
    }
    font.setBold(bold);
    widget->setFont(font);
}

QCheckBox* categoryCheckBox(SponsorCategory category, QWidget* parent)
{
    auto* box = new QCheckBox(SponsorCategories::displayName(category), parent);
    box->setIcon(colorSwatch(SponsorCategories::color(category)));
    // Stores the raw value beside the translated or displayed text, so the box can be identified
    // without reading its label.
    box->setProperty("category", SponsorCategories::rawValue(category));
    return box;
}

} // namespace Snipwise::ViewSupport

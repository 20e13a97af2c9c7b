/*
 * Recolours a widget's text through a changed copy of its own palette.
 */
#include "Wavelore/Views/Shared/SecondaryText.h"

#include <QPalette>
#include <QWidget>

namespace Wavelore {

void setSecondaryStyle(QWidget* widget)
{
    QPalette palette = widget->palette();
    QColor color = palette.color(QPalette::WindowText);
    // The alpha is set, not multiplied, so a second call fades no further.
    color.setAlphaF(0.62);
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace Wavelore

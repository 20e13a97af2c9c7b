#pragma once

class QWidget;

namespace Wavelore {

// Draws the widget's text in the secondary style: the window text, faded but still easy to read
// (a disabled look would suggest the text cannot be used).
void setSecondaryStyle(QWidget* widget);

} // namespace Wavelore

/*
 * Sorts a span's two bounds once, at construction, so the containment test needs no check of their
 * order.
 */
#include "BrindleKit/PlayerRange.h"

#include <algorithm>

namespace Brindle {

// Bounds given as 9 and 4 are stored as 4 and 9.
PlayerRange::PlayerRange(QString title, QColor color, double start, double end, bool enabled)
    : isEnabled(enabled), m_title(std::move(title)), m_color(std::move(color)), m_start(std::min(start, end)),
      m_end(std::max(start, end))
{
}

bool PlayerRange::contains(double time) const
{
    return isEnabled && m_start <= time && time <= m_end;
}

} // namespace Brindle

#pragma once

#include <QColor>
#include <QString>

namespace Brindle {

// A titled, coloured point on the player's timeline; callers build them from chapters.
struct PlayerMarker {
    QString title;
    QColor color;
    double time = 0; // seconds
};

} // namespace Brindle

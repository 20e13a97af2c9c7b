#pragma once

#include <QColor>
#include <QString>

namespace Brindle {

// A titled, coloured span of the timeline (segments such as sponsor parts). The bounds are
// kept in order whichever way round they were given; a disabled range is ignored by every
// query of the player.
class PlayerRange {
public:
    PlayerRange(QString title, QColor color, double start, double end, bool isEnabled = true);

    const QString& title() const { return m_title; }
    const QColor& color() const { return m_color; }
    double start() const { return m_start; }
    double end() const { return m_end; }

    bool isEnabled = true;

    // Enabled and start <= time <= end (both bounds inclusive).
    bool contains(double time) const;

private:
    QString m_title;
    QColor m_color;
    double m_start = 0;
    double m_end = 0;
};

} // namespace Brindle

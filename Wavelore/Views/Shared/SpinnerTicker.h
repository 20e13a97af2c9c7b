#pragma once

#include <QObject>

class QAbstractItemView;
class QPainter;
class QRect;
class QTimer;

namespace Wavelore {

// Keeps the spinners of a list's busy rows turning: while the list is on screen and one of its
// rows answers true for `busyRole`, its viewport is redrawn a few times a second; otherwise no
// timer runs.
class SpinnerTicker : public QObject {
    Q_OBJECT
public:
    SpinnerTicker(QAbstractItemView& view, int busyRole);

    bool isTurning() const;
    // Draws an open ring in `rect` at the turn the clock has reached.
    static void paintSpinner(QPainter& painter, const QRect& rect, const QColor& color);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

    QAbstractItemView& m_view;
    int m_busyRole;
    QTimer* m_timer;
};

} // namespace Wavelore

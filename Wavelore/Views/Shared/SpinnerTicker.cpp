/*
 * Turns busy rows' spinners without storing an angle: a timer only asks the viewport to repaint,
 * and paintSpinner works out the turn from one shared clock. Model changes and the view's show and
 * hide events run update(), which starts or stops that timer.
 */
#include "Wavelore/Views/Shared/SpinnerTicker.h"

#include "Platform/Widgets/QuietWhileMinimised.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QTimer>

namespace Wavelore {

// The view needs its model beforehand: the model's signals are connected only here.
SpinnerTicker::SpinnerTicker(QAbstractItemView& view, int busyRole)
    : QObject(&view), m_view(view), m_busyRole(busyRole), m_timer(new QTimer(this))
{
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, view.viewport(), qOverload<>(&QWidget::update));
    view.installEventFilter(this);
    if (QAbstractItemModel* model = view.model()) {
        connect(model, &QAbstractItemModel::dataChanged, this, &SpinnerTicker::update);
        connect(model, &QAbstractItemModel::rowsInserted, this, &SpinnerTicker::update);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &SpinnerTicker::update);
        connect(model, &QAbstractItemModel::modelReset, this, &SpinnerTicker::update);
        connect(model, &QAbstractItemModel::layoutChanged, this, &SpinnerTicker::update);
    }
    update();
}

bool SpinnerTicker::isTurning() const
{
    return m_timer->isActive();
}

void SpinnerTicker::paintSpinner(QPainter& painter, const QRect& rect, const QColor& color)
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    // One turn a second: 250 ms in gives 250 * 360 / 1000 = 90 degrees.
    const int turn = int(clock.elapsed() % 1000 * 360 / 1000);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Qt's arc angles are sixteenths of a degree, anticlockwise; subtracting the turn makes the
    // ring go clockwise.
    painter.drawArc(rect, (90 - turn) * 16, 270 * 16);
    painter.restore();
}

bool SpinnerTicker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_view && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        update();
    }
    return QObject::eventFilter(watched, event);
}

void SpinnerTicker::update()
{
    bool busy = false;
    const QAbstractItemModel* model = m_view.model();
    // No model, or a view off screen, leaves busy false and so stops the timer.
    for (int row = 0; model && Platform::isOnScreen(m_view) && !busy && row < model->rowCount(); ++row) {
        busy = model->index(row, 0).data(m_busyRole).toBool();
    }
    // Starting a running timer again would restart its interval, so frequent model changes could
    // hold back repaints.
    if (busy && !m_timer->isActive()) {
        m_timer->start();
    } else if (!busy) {
        m_timer->stop();
    }
}

} // namespace Wavelore

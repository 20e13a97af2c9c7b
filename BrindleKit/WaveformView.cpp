/*
 * Paints the waveform timeline and turns presses and drags of the left button into seeks. The
 * connected player signals lead to redraw(), which compares the state now with m_asked, the state
 * an update was last requested for, and requests only the area that differs. paintEvent() builds
 * the whole command list afresh and leaves out bars beyond the exposed part. A press stores
 * m_dragStart and seeks at once, moves seek further, and the release makes the last seek before
 * clearing it.
 */
#include "BrindleKit/WaveformView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace Brindle {

namespace {
// A press and release closer together than this is a click.
constexpr double kClickDistance = 4;

QColor withOpacity(QColor color, double opacity)
{
    // Multiplied rather than replaced, so a colour that is already translucent stays so: alpha 0.5
    // at opacity 0.8 gives 0.4.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// Draws the command where it reaches into `exposed`; bars elsewhere are left out.
void paintCommand(QPainter& painter, const WaveformDrawing::Command& command, const QRectF& exposed)
{
    const QColor color = withOpacity(command.color, command.opacity);
    if (!command.bars.isEmpty()) {
        QList<QRectF> bars;
        for (const QRectF& bar : command.bars) {
            if (bar.right() >= exposed.left() && bar.left() <= exposed.right()) {
                bars.append(bar);
            }
        }
        if (bars.isEmpty()) {
            return;
        }
        // Bars overlap when there are more of them than pixels: they are filled as one outline,
        // which covers each pixel once however many bars reach into it.
        std::optional<QPainterPath> path = WaveformDrawing::outline(bars);
        if (!path) {
            path.emplace();
            // Without an outline the bars go in as separate rectangles. The default odd-even rule
            // would leave holes where two of them overlap.
            path->setFillRule(Qt::WindingFill);
            for (const QRectF& bar : bars) {
                path->addRect(bar);
            }
        }
        painter.fillPath(*path, color);
        return;
    }
    QPen pen(color, command.lineWidth);
    if (command.outline) {
        // Qt's default square cap would lengthen each dash by half a pen width at both ends and
        // eat into the gaps.
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(10);
        if (!command.dashes.isEmpty()) {
            // Qt measures dashes in pen widths.
            QList<qreal> pattern;
            for (const double dash : command.dashes) {
                pattern.append(dash / command.lineWidth);
            }
            pen.setDashPattern(pattern);
            pen.setDashOffset(0);
        }
        painter.strokePath([&] {
            QPainterPath path;
            path.addRect(*command.outline);
            return path;
        }(), pen);
        return;
    }
    if (command.line) {
        painter.setPen(pen);
        painter.drawLine(*command.line);
    }
}
} // namespace

WaveformView::WaveformView(MediaPlayer* player, QList<PlayerMarker> markers, QList<PlayerRange> ranges,
                           QWidget* parent)
    : QWidget(parent), m_player(player), m_markers(std::move(markers)), m_ranges(std::move(ranges))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Without tracking, Qt sends moves only while a button is held, which is all that dragging
    // needs.
    setMouseTracking(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (player) {
        // A moving playhead repaints only where it and the played bars moved.
        connect(player, &MediaPlayer::currentTimeChanged, this, &WaveformView::redraw);
        connect(player, &MediaPlayer::durationChanged, this, &WaveformView::redraw);
        connect(player, &MediaPlayer::waveformChanged, this, &WaveformView::redraw);
    }
}

void WaveformView::setMarkers(QList<PlayerMarker> markers)
{
    m_markers = std::move(markers);
    redraw();
}

void WaveformView::setRanges(QList<PlayerRange> ranges)
{
    m_ranges = std::move(ranges);
    redraw();
}

// Comparing with the last requested state rather than the last painted one is enough, because Qt
// gathers the areas of several update() calls until it paints.
void WaveformView::redraw()
{
    WaveformDrawing::State now = state();
    if (m_asked) {
        if (const std::optional<QRectF> area = WaveformDrawing::changedArea(*m_asked, now, width(), height())) {
            update(area->toAlignedRect());
            m_asked = std::move(now);
            return;
        }
    }
    m_asked = std::move(now);
    update();
}

// For changes that State does not hold, such as size and colours: changedArea() would find the
// states alike and request little more than the playhead.
void WaveformView::redrawAll()
{
    m_asked = state();
    update();
}

QSize WaveformView::sizeHint() const
{
    return {400, 80};
}

QSize WaveformView::minimumSizeHint() const
{
    return {40, 24};
}

WaveformDrawing::State WaveformView::state() const
{
    WaveformDrawing::State state;
    state.markers = m_markers;
    state.ranges = m_ranges;
    // Without a player the peaks stay empty and the duration 0, so build() gives just a playhead
    // at the left edge.
    if (!m_player) {
        return state;
    }
    state.peaks = m_player->waveform();
    state.progress = m_player->progress();
    state.duration = m_player->duration();
    state.currentTime = m_player->currentTime();
    if (const auto marker = m_player->currentMarker(m_markers)) {
        // The time alone is kept, as build() highlights each marker that shares it.
        state.currentMarkerTime = marker->time;
    }
    return state;
}

std::vector<WaveformDrawing::Command> WaveformView::drawing() const
{
    const WaveformDrawing::Colors colors{palette().color(QPalette::Highlight),
                                         palette().color(QPalette::PlaceholderText),
                                         palette().color(QPalette::WindowText)};
    return WaveformDrawing::build(state(), width(), height(), colors);
}

void WaveformView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only what reaches into the part to paint is drawn: a moving playhead costs a sliver.
    const QRectF exposed = QRectF(event->rect()).adjusted(-1, 0, 1, 0);
    for (const auto& command : drawing()) {
        paintCommand(painter, command, exposed);
    }
}

void WaveformView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The drag handlers divide by this width and do nothing while it is not positive.
    m_width = width();
    redrawAll();
}

void WaveformView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The colours come from the palette.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        redrawAll();
    }
}

void WaveformView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const double x = event->position().x();
    // The release measures from here whether it was a click.
    m_dragStart = x;
    dragChanged(x);
}

void WaveformView::mouseMoveEvent(QMouseEvent* event)
{
    // A move counts only after a left press that this view took itself.
    if (m_dragStart && (event->buttons() & Qt::LeftButton)) {
        dragChanged(event->position().x());
    }
}

void WaveformView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_dragStart) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // dragEnded() reads m_dragStart, so it must run before the reset.
    dragEnded(event->position().x());
    m_dragStart.reset();
}

void WaveformView::dragChanged(double x)
{
    if (!m_player || m_width <= 0 || m_player->duration() <= 0) {
        return;
    }
    // A drag can leave the widget, so x may be negative or beyond the width: 500 in a width of 400
    // seeks to the end.
    const double fraction = std::clamp(x / m_width, 0.0, 1.0);
    m_player->seek(fraction * m_player->duration(), false);
}

void WaveformView::dragEnded(double x)
{
    if (!m_player || m_width <= 0) {
        return;
    }
    // Only the two end points count, not the way between them: a press at 100 released at 103 is a
    // click, at 104 a drag. Just a click hands over the ranges to snap to; a drag passes an empty
    // list.
    const bool click = std::abs(x - *m_dragStart) < kClickDistance;
    m_player->seekToFractionSnapping(x / m_width, click ? m_ranges : QList<PlayerRange>());
}

} // namespace Brindle

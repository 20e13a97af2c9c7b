#pragma once

#include "BrindleKit/MediaPlayer.h"
#include "BrindleKit/WaveformDrawing.h"

#include <QPointer>
#include <QWidget>

namespace Brindle {

// The player's timeline: waveform bars with the played part, ranges, markers and the
// playhead. A click seeks (snapping to the nearer edge of an enabled range it falls in); a
// drag scrubs and lands exactly where it is released.
class WaveformView : public QWidget {
    Q_OBJECT
public:
    WaveformView(MediaPlayer* player, QList<PlayerMarker> markers, QList<PlayerRange> ranges,
                 QWidget* parent = nullptr);

    void setMarkers(QList<PlayerMarker> markers);
    void setRanges(QList<PlayerRange> ranges);
    const QList<PlayerMarker>& markers() const { return m_markers; }
    const QList<PlayerRange>& ranges() const { return m_ranges; }

    // What a paint would draw at the current size.
    std::vector<WaveformDrawing::Command> drawing() const;
    // The width as last measured; 0 until the view has been laid out.
    double measuredWidth() const { return m_width; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dragChanged(double x);
    void dragEnded(double x);
    WaveformDrawing::State state() const;
    // Asks for a repaint of what changed since the last one asked for: where the playhead and
    // the played bars moved when only the time moved, else everything.
    void redraw();
    void redrawAll();

    QPointer<MediaPlayer> m_player;
    QList<PlayerMarker> m_markers;
    QList<PlayerRange> m_ranges;
    double m_width = 0;
    std::optional<double> m_dragStart;
    // The state of the last repaint asked for.
    std::optional<WaveformDrawing::State> m_asked;
};

} // namespace Brindle

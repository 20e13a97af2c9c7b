#pragma once

#include "BrindleKit/MediaPlayer.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace Brindle {

class IconButton;

// The transport row: chapter and 15-second jumps, play/pause (also on the space bar), the
// position and duration, a position slider and the speed menu.
class PlayerControlsView : public QWidget {
    Q_OBJECT
public:
    PlayerControlsView(MediaPlayer* player, QList<PlayerMarker> markers, QWidget* parent = nullptr);

    void setMarkers(QList<PlayerMarker> markers);

    // The speeds the menu offers.
    static const QList<float>& speeds();
    // "1x", "0.75x": the speed with "%g" and the letter x.
    static QString speedLabel(float speed);

    IconButton* previousChapterButton() const { return m_previous; }
    IconButton* backButton() const { return m_back; }
    IconButton* playPauseButton() const { return m_playPause; }
    IconButton* forwardButton() const { return m_forward; }
    IconButton* nextChapterButton() const { return m_next; }
    QLabel* currentTimeLabel() const { return m_currentTime; }
    QLabel* durationLabel() const { return m_durationLabel; }
    QSlider* positionSlider() const { return m_slider; }
    QToolButton* speedButton() const { return m_speed; }

public Q_SLOTS:
    // Brings every control up to date with the player.
    void refresh();

private:
    void seekToMarker(bool next);

    QPointer<MediaPlayer> m_player;
    QList<PlayerMarker> m_markers;
    IconButton* m_previous;
    IconButton* m_back;
    IconButton* m_playPause;
    IconButton* m_forward;
    IconButton* m_next;
    QLabel* m_currentTime;
    QSlider* m_slider;
    QLabel* m_durationLabel;
    QToolButton* m_speed;
};

} // namespace Brindle

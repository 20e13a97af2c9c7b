#pragma once

#include "BrindleKit/MediaPlayer.h"

#include <QPointer>
#include <QWidget>

class QFrame;
class QVideoWidget;

namespace Brindle {

class PlayerControlsView;
class PlayerHeaderView;
class WaveformView;

// The whole player: header, the video (when the file has one and it is not hidden) beside
// the timeline, and the controls. Hiding the view unloads its player, so closing a tool
// window stops playback and releases the file.
class MediaPlayerView : public QWidget {
    Q_OBJECT
public:
    MediaPlayerView(MediaPlayer* player, QList<PlayerMarker> markers, QList<PlayerRange> ranges,
                    QWidget* parent = nullptr);
    ~MediaPlayerView() override;

    void setMarkers(QList<PlayerMarker> markers);
    void setRanges(QList<PlayerRange> ranges);

    bool videoVisible() const { return m_videoVisible; }
    PlayerHeaderView* header() const { return m_header; }
    WaveformView* waveform() const { return m_waveform; }
    PlayerControlsView* controls() const { return m_controls; }
    QVideoWidget* videoWidget() const { return m_video; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setVideoVisible(bool visible);
    void updateVideo();
    void unloadPlayer();

    QPointer<MediaPlayer> m_player;
    bool m_videoVisible = true;
    bool m_shown = false;
    PlayerHeaderView* m_header;
    QVideoWidget* m_video;
    QFrame* m_videoDivider;
    WaveformView* m_waveform;
    PlayerControlsView* m_controls;
};

} // namespace Brindle

#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QToolButton;
class QVideoWidget;

namespace Brindle {
class MediaPlayer;
class PlayerControlsView;
class PlayerHeaderView;
class WaveformView;
} // namespace Brindle

namespace Wavelore {

class AppController;
struct EpisodePaneState;

// The pane's player block: the episode's video (or its thumbnail) beside or above the shared
// player's header, waveform and controls. Side by side from 700 pixels of width; smaller while
// the pane shows the transcript. The shared player stays loaded when the block hides: it plays
// on for the rest of the program.
class EpisodePlayer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSideBySideWidth = 700;

    EpisodePlayer(AppController& controller, Brindle::MediaPlayer* player, QWidget* parent = nullptr);
    ~EpisodePlayer() override;

    // Shows the episode's media; loads the player when the state's player key changed.
    void showEpisode(const EpisodePaneState& state);
    void setCompactMedia(bool compact);

    bool sideBySide() const { return m_sideBySide; }
    bool compactMedia() const { return m_compact; }
    // What the media area shows: "video", "thumbnail" or "none".
    QString mediaKind() const;
    QSize mediaMaximumSize() const;
    QBoxLayout* boxLayout() const { return m_layout; }
    // The player's own views; none without a player.
    Brindle::PlayerHeaderView* header() const { return m_header; }

    // The video fills the screen (the button, F11 or a double-click; Esc or F11 leaves).
    void setVideoFullScreen(bool fullScreen);
    bool isVideoFullScreen() const;
    QToolButton* fullScreenButton() const { return m_fullScreen; }
    QVideoWidget* videoWidget() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Picture;
    class Video;

    void updateMediaSize();
    void updateMarkers();
    void showThumbnail();

    AppController& m_controller;
    Brindle::MediaPlayer* m_player;
    QBoxLayout* m_layout;
    Video* m_video = nullptr;
    QWidget* m_videoColumn = nullptr;
    QToolButton* m_fullScreen = nullptr;
    Picture* m_thumbnail;
    QWidget* m_controls = nullptr;
    Brindle::PlayerHeaderView* m_header = nullptr;
    Brindle::WaveformView* m_waveform = nullptr;
    Brindle::PlayerControlsView* m_transport = nullptr;
    bool m_sideBySide = false;
    bool m_compact = false;
    bool m_hasVideo = false;
    QString m_thumbnailPath; // the picture shown
    QString m_wantedThumbnail; // the episode's, which may still be decoded
    QPixmap m_picture;
    QString m_loadedKey;
};

} // namespace Wavelore

#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace Brindle {

enum class MediaType : unsigned { Audio = 1, Video = 2 };

// What the system's media controls show about the playing file; always written whole.
struct NowPlayingInfo {
    QString title;
    double duration = 0;       // seconds
    double elapsedTime = 0;    // seconds, at the moment of writing
    double playbackRate = 0;   // 0 while paused
    double defaultPlaybackRate = 1;
    MediaType mediaType = MediaType::Audio;
    bool isLiveStream = false;
    std::optional<QUrl> assetUrl;
};

enum class PlaybackState { Unknown = 0, Playing = 1, Paused = 2, Stopped = 3 };

// The process-wide now-playing record. Players write it; the system media controls (MPRIS)
// read it. The position between two writes is extrapolated from the last one and its rate.
class NowPlayingInfoCenter : public QObject {
    Q_OBJECT
public:
    static NowPlayingInfoCenter& shared();

    const std::optional<NowPlayingInfo>& info() const { return m_info; }
    void setInfo(std::optional<NowPlayingInfo> info);
    PlaybackState playbackState() const { return m_state; }
    void setPlaybackState(PlaybackState state);

    // The elapsed time now: the record's, plus what has played since it was written.
    double extrapolatedElapsedTime() const;
    // Increases with every record written after none was present (a new file).
    quint64 trackNumber() const { return m_trackNumber; }

Q_SIGNALS:
    void infoChanged();
    void playbackStateChanged();

private:
    NowPlayingInfoCenter() = default;

    std::optional<NowPlayingInfo> m_info;
    PlaybackState m_state = PlaybackState::Unknown;
    QElapsedTimer m_writtenAt;
    quint64 m_trackNumber = 0;
};

} // namespace Brindle

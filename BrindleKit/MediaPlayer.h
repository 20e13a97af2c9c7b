#pragma once

#include "BrindleKit/PlatformPlayer.h"
#include "BrindleKit/PlayerMarker.h"
#include "BrindleKit/PlayerRange.h"
#include "Platform/Async/CancellationToken.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Brindle {

// The playback model: plays one local media file at a time over a platform player and
// publishes its state to the views. Used on the main thread only. Setters of the observable
// fields skip equal values, so a tick that leaves the position unchanged redraws nothing.
class MediaPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(float playbackRate READ playbackRate WRITE setPlaybackRate NOTIFY playbackRateChanged)
    Q_PROPERTY(bool hasVideo READ hasVideo NOTIFY hasVideoChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    // Plays through Qt Multimedia.
    explicit MediaPlayer(QObject* parent = nullptr);
    // Plays through the given platform player (a fake in tests).
    explicit MediaPlayer(std::unique_ptr<PlatformPlayer> platform, QObject* parent = nullptr);
    ~MediaPlayer() override;

    bool isPlaying() const { return m_isPlaying; }
    double currentTime() const { return m_currentTime; }
    double duration() const { return m_duration; }
    float playbackRate() const { return m_playbackRate; }
    bool hasVideo() const { return m_hasVideo; }
    const std::vector<float>& waveform() const { return m_waveform; }
    // Why the loaded file could not be played; empty otherwise. Cleared by the next load.
    const QString& errorMessage() const { return m_errorMessage; }

    // The platform player, for own time observers, video output and the loaded file's URL.
    PlatformPlayer& player() const { return *m_player; }
    const QString& title() const { return m_title; }

    // Loads a file without starting playback; title defaults to the file's name without
    // its extension. startAt > 0 starts there.
    void load(const QUrl& url, std::optional<QString> title = std::nullopt, bool computeWaveform = true,
              double startAt = 0);
    void unload();
    // A load put off by its caller (until its window is first drawn, say). It runs at
    // runPendingLoad() or, before them, at the next command (play, pause, seek), so a command given
    // meanwhile acts on the file it was meant for. A load or unload in between drops it.
    void putOffLoad(std::function<void()> load) { m_pendingLoad = std::move(load); }
    bool hasPendingLoad() const { return bool(m_pendingLoad); }
    void runPendingLoad();

    void play();
    void pause();
    void togglePlayPause();
    // Clamps to 0…duration; a precise seek has no tolerance, otherwise 0.25 s either way.
    void seek(double time, bool precise = true);
    double scrubTime() const { return m_currentTime; }
    void setScrubTime(double time) { seek(time, false); }
    void skip(double seconds);
    void playFrom(double time);
    void seekToFraction(double fraction, bool precise = true);
    // A target inside an enabled range moves to the range's nearer edge (its start on a tie).
    void seekToFractionSnapping(double fraction, const QList<PlayerRange>& ranges);
    void setPlaybackRate(float rate);

    double progress() const;
    std::pair<double, double> sliderRange() const;
    QString currentTimeText() const;
    QString durationText() const;
    // "0:00" for negative, infinite and NaN values; whole seconds rounded half away from
    // zero; the hour form when showHours, or when it is absent and the value is an hour or more.
    static QString formatTime(double seconds, std::optional<bool> showHours = std::nullopt);

    std::optional<PlayerMarker> currentMarker(const QList<PlayerMarker>& markers) const;
    std::optional<PlayerMarker> previousMarker(const QList<PlayerMarker>& markers) const;
    std::optional<PlayerMarker> nextMarker(const QList<PlayerMarker>& markers) const;
    std::optional<PlayerRange> currentRange(const QList<PlayerRange>& ranges) const;

    // Writes the system's now-playing record from the current fields.
    void updateNowPlaying();

Q_SIGNALS:
    void isPlayingChanged();
    void currentTimeChanged();
    void durationChanged();
    void playbackRateChanged();
    void hasVideoChanged();
    void waveformChanged();
    void errorMessageChanged();

private:
    void registerRemoteCommands();
    void observePlatform();
    void refreshDuration();
    void handleRateReport(quint64 generation, float rate);
    void handleDurationReport(quint64 generation);
    void handleTick(double seconds);
    void handleItemFailure(quint64 generation, const QString& message);

    void setIsPlaying(bool value);
    void setCurrentTime(double value);
    void setDuration(double value);
    void setHasVideo(bool value);
    void setWaveform(std::vector<float> value);
    void setErrorMessage(const QString& value);

    static QCoro::Task<> detectVideo(QPointer<MediaPlayer> self, Platform::CancellationToken token,
                                     QCoro::Task<int> tracks);
    static QCoro::Task<> fetchWaveform(QPointer<MediaPlayer> self, Platform::CancellationToken token, QString path);

    std::unique_ptr<PlatformPlayer> m_player;
    bool m_isPlaying = false;
    double m_currentTime = 0;
    double m_duration = 0;
    float m_playbackRate = 1.0f;
    bool m_hasVideo = false;
    std::vector<float> m_waveform;
    QString m_errorMessage;
    QString m_title;

    // The platform's reports are queued to the main thread; a report of a file that has since
    // been unloaded carries an older generation and is dropped.
    std::atomic<quint64> m_generation = 0;
    std::atomic<bool> m_observing = false;
    std::optional<int> m_timeObserver;
    std::optional<Platform::CancellationToken> m_waveformTask;
    std::optional<Platform::CancellationToken> m_videoTask;
    std::function<void()> m_pendingLoad;
};

} // namespace Brindle

#pragma once

#include "BrindleKit/PlatformPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>

#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

namespace Brindle {

// The platform player over Qt Multimedia.
class QtPlatformPlayer final : public PlatformPlayer {
    Q_OBJECT
public:
    explicit QtPlatformPlayer(QObject* parent = nullptr);
    ~QtPlatformPlayer() override;

    // Picks Qt Multimedia's GStreamer backend unless QT_MEDIA_BACKEND already names one; it
    // must run before anything of Qt Multimedia is first used. Qt 6.4's FFmpeg backend is never
    // picked: it crashes in its own threads (an audio write into a sink it has torn down, a
    // divide error) when the source changes while a file opens or plays, which every quick
    // change of selection does, and nothing outside it can hold those threads apart.
    static void chooseBackend();
    static QStringList gstreamerPluginFolders();
    // Why the GStreamer backend cannot serve with the plugins in those folders (Qt's backend
    // crashes while it builds a player without them), or none when it can.
    static std::optional<QString> missingPlaybackPlugins(const QStringList& gstreamerFolders);
    // Why files of a format GStreamer cannot decode do not play, when its libav plugin (the
    // AAC and H.264 decoders) is not installed; none when it is.
    static std::optional<QString> missingDecoderHint(const QStringList& gstreamerFolders);
    // Why this player plays nothing at all; none when it plays what its backend decodes.
    const std::optional<QString>& unavailableReason() const { return m_unavailable; }

    void setSource(const QUrl& url) override;
    void clearSource() override;
    bool hasItem() const override { return m_hasItem; }
    double itemDuration() const override;
    QUrl itemUrl() const override { return m_hasItem ? m_url : QUrl(); }

    float rate() const override;
    void setRate(float rate) override;
    void pause() override;

    void seek(double seconds, double toleranceBefore, double toleranceAfter) override;
    void seekWithDefaultTolerance(double seconds) override;

    int addPeriodicTimeObserver(double interval, TimeCallback callback) override;
    // Whether a time observer's timer runs (only while playing).
    bool isPollingTime() const;
    // Whether a source waits for the previous one to settle.
    bool holdsSource() const { return m_heldSource.has_value(); }
    void removeTimeObserver(int token) override;

    QCoro::Task<int> loadVideoTrackCount(const QUrl& url) override;

    void setVideoOutput(QObject* output) override;

private:
    void connectPlayer();
    void updateObserverTimers();
    void reportTimeToObservers();
    bool isPlaying() const;
    qint64 positionMilliseconds() const;
    // Qt's GStreamer backend deadlocks when a new source (or a seek or rate change) reaches it
    // while the previous file's streams are still being linked. Until a source has settled
    // (loaded, failed or ended), later commands are held and the last of each kind applied then.
    void applySource(const QUrl& url);
    // Whether the source in the backend is the current item's (a later one may still be held).
    bool appliesItem() const;
    void settle(bool failed);
    void applyHeld(bool afterFailure);
    void applyHeldCommands();
    void setBackendSource(const QUrl& url);

    // Both none when the backend cannot serve (m_unavailable says why). The output outlives
    // the player that plays into it.
    std::unique_ptr<QAudioOutput> m_audio;
    std::unique_ptr<QMediaPlayer> m_player;
    std::optional<QString> m_unavailable;
    std::optional<QString> m_decoderHint;
    bool m_settling = false;
    // Inside the backend's own source change.
    bool m_switching = false;
    // The source the backend has; the item's own may still be held.
    QUrl m_applied;
    std::optional<QUrl> m_heldSource;
    std::optional<float> m_heldRate; // 0 holds a pause
    std::optional<qint64> m_heldPosition;
    bool m_hasItem = false;
    QUrl m_url;
    int m_nextObserver = 1;
    // An observer's timer runs only while the player plays.
    struct Observer {
        std::unique_ptr<QTimer> timer;
        TimeCallback callback;
    };
    std::map<int, Observer> m_observers;
};

} // namespace Brindle

#pragma once

#include "BrindleKit/PlatformPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>

#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>

namespace Brindle {

// The platform player over Qt Multimedia.
class QtPlatformPlayer final : public PlatformPlayer {
    Q_OBJECT
public:
    explicit QtPlatformPlayer(QObject* parent = nullptr);
    ~QtPlatformPlayer() override;

    // Picks Qt Multimedia's backend (GStreamer when its plugins are installed, else FFmpeg)
    // unless QT_MEDIA_BACKEND already names one; it must run before anything of Qt Multimedia
    // is first used.
    static void chooseBackend();
    static QByteArray preferredBackend(const QStringList& gstreamerFolders);
    static QStringList gstreamerPluginFolders();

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
    void removeTimeObserver(int token) override;

    QCoro::Task<int> loadVideoTrackCount(const QUrl& url) override;

    void setVideoOutput(QObject* output) override;

private:
    static bool hasGStreamerPlugins(const QStringList& folders);
    void updateObserverTimers();
    void reportTimeToObservers();

    // The output outlives the player that plays into it.
    QAudioOutput m_audio;
    QMediaPlayer m_player;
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

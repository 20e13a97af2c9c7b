#pragma once

#include "BrindleKit/PlatformPlayer.h"

#include <QHash>

#include <map>
#include <vector>

namespace Brindle {

// A platform player without a platform, for tests of the model and of anything that owns a
// player. It records what the model asks of it and lets the test play the platform's part:
// report a duration, a rate, a position tick, a failure, the result of video detection.
class FakePlatformPlayer final : public PlatformPlayer {
    Q_OBJECT
public:
    using PlatformPlayer::PlatformPlayer;

    void setSource(const QUrl& url) override;
    void clearSource() override;
    bool hasItem() const override { return m_hasItem; }
    double itemDuration() const override;
    QUrl itemUrl() const override { return m_hasItem ? m_url : QUrl(); }

    float rate() const override { return m_rate; }
    void setRate(float rate) override;
    void pause() override;

    void seek(double seconds, double toleranceBefore, double toleranceAfter) override;
    void seekWithDefaultTolerance(double seconds) override;

    int addPeriodicTimeObserver(double interval, TimeCallback callback) override;
    void removeTimeObserver(int token) override;

    QCoro::Task<int> loadVideoTrackCount(const QUrl& url) override;

    void setVideoOutput(QObject* output) override { videoOutput = output; }

    // What the platform would report.
    void setItemDuration(double seconds); // emits the duration observation
    void reportRate(float rate);          // the platform changing speed or stopping by itself
    void tick(double seconds);            // one periodic tick of every observer
    void failItem(const QString& message);
    void releaseVideoTracks() { Q_EMIT videoTracksReleased(); }

    struct SeekRequest {
        double time = 0;
        double toleranceBefore = 0;
        double toleranceAfter = 0;
        bool defaultTolerance = false;
    };
    std::vector<SeekRequest> seeks;
    std::vector<float> rateRequests;
    std::map<int, double> observerIntervals;
    QHash<QUrl, int> videoTracks; // by file; 0 when absent
    bool failVideoTracks = false;
    bool holdVideoTracks = false; // video detection waits for releaseVideoTracks()
    int videoTrackLoads = 0;
    QObject* videoOutput = nullptr;

Q_SIGNALS:
    void videoTracksReleased();

private:
    bool m_hasItem = false;
    QUrl m_url;
    double m_duration = 0;
    float m_rate = 0;
    int m_nextObserver = 1;
    std::map<int, TimeCallback> m_observers;
};

} // namespace Brindle

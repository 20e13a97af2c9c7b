#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>

namespace Brindle {

// The media player underneath the player model: one current item (a local file) or none, a
// rate that is 0 while paused, seeking, and a periodic time observer. The model reaches the
// platform only through this, so it is exercised without audio devices by a fake.
class PlatformPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PlatformPlayer() override;

    // Makes an item of the file its current item, or clears the current item.
    virtual void setSource(const QUrl& url) = 0;
    virtual void clearSource() = 0;
    virtual bool hasItem() const = 0;
    // Seconds; NaN until the platform knows the duration of the current item.
    virtual double itemDuration() const = 0;
    // The URL of the current item; empty without one.
    virtual QUrl itemUrl() const = 0;

    // 0 while paused; a non-zero rate plays at that speed.
    virtual float rate() const = 0;
    virtual void setRate(float rate) = 0;
    virtual void pause() = 0;

    // Seeks with a tolerance before and after the target, in seconds (0 for a precise seek).
    virtual void seek(double seconds, double toleranceBefore, double toleranceAfter) = 0;
    virtual void seekWithDefaultTolerance(double seconds) = 0;

    // Calls the callback on the main thread every interval seconds with the playback position.
    using TimeCallback = std::function<void(double seconds)>;
    virtual int addPeriodicTimeObserver(double interval, TimeCallback callback) = 0;
    virtual void removeTimeObserver(int token) = 0;

    // The number of video tracks of a file (cover pictures do not count). May throw.
    virtual QCoro::Task<int> loadVideoTrackCount(const QUrl& url) = 0;

    // Shows the video of the current item in a video widget (or sink); nullptr detaches it.
    virtual void setVideoOutput(QObject* output) = 0;

Q_SIGNALS:
    // Observations; they may be emitted on any thread.
    void rateChanged(float rate);
    void itemDurationChanged();
    // The current item cannot be played.
    void itemFailed(const QString& message);
};

} // namespace Brindle

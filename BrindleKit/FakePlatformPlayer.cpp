/*
 * Stands in for a real backend by recording requests and reporting back through the same signals
 * and callbacks. A rate change is reported synchronously, inside setRate() or pause(), while a
 * duration, a position or a failure appears only when the test injects it. Seeks are merely
 * recorded, so no tick follows from one.
 */
#include "BrindleKit/FakePlatformPlayer.h"

#include "Platform/Error.h"

#include <qcoro/qcorosignal.h>

#include <limits>

namespace Brindle {

namespace {
constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
}

void FakePlatformPlayer::setSource(const QUrl& url)
{
    m_hasItem = true;
    m_url = url;
    // NaN rather than 0 marks the length as unknown until setItemDuration(); the model skips
    // values that are not finite.
    m_duration = kUnknown;
}

void FakePlatformPlayer::clearSource()
{
    m_hasItem = false;
    m_url.clear();
    m_duration = kUnknown;
}

double FakePlatformPlayer::itemDuration() const
{
    return m_hasItem ? m_duration : kUnknown;
}

void FakePlatformPlayer::setRate(float rate)
{
    rateRequests.push_back(rate);
    reportRate(rate);
}

void FakePlatformPlayer::pause()
{
    // Leaves rateRequests alone, so that list holds just the rates passed to setRate().
    reportRate(0);
}

void FakePlatformPlayer::seek(double seconds, double toleranceBefore, double toleranceAfter)
{
    seeks.push_back({seconds, toleranceBefore, toleranceAfter, false});
}

void FakePlatformPlayer::seekWithDefaultTolerance(double seconds)
{
    seeks.push_back({seconds, 0, 0, true});
}

int FakePlatformPlayer::addPeriodicTimeObserver(double interval, TimeCallback callback)
{
    // Tokens count up from 1 and are not reused, so a stale one cannot remove a newer observer.
    const int token = m_nextObserver++;
    m_observers.emplace(token, std::move(callback));
    observerIntervals.emplace(token, interval);
    return token;
}

void FakePlatformPlayer::removeTimeObserver(int token)
{
    m_observers.erase(token);
    observerIntervals.erase(token);
}

QCoro::Task<int> FakePlatformPlayer::loadVideoTrackCount(const QUrl& url)
{
    ++videoTrackLoads;
    // Both answers are read before the wait, so changing them while a load is held affects later
    // loads only.
    const int count = videoTracks.value(url);
    const bool fails = failVideoTracks;
    if (holdVideoTracks) {
        co_await qCoro(this, &FakePlatformPlayer::videoTracksReleased);
    }
    if (fails) {
        throw Platform::waveloreError(QStringLiteral("Could not load the video tracks."));
    }
    co_return count;
}

void FakePlatformPlayer::setItemDuration(double seconds)
{
    m_duration = seconds;
    Q_EMIT itemDurationChanged();
}

void FakePlatformPlayer::reportRate(float rate)
{
    m_rate = rate;
    Q_EMIT rateChanged(rate);
}

void FakePlatformPlayer::tick(double seconds)
{
    // Copy first: a callback may remove observers.
    const auto observers = m_observers;
    for (const auto& [token, callback] : observers) {
        callback(seconds);
    }
}

void FakePlatformPlayer::failItem(const QString& message)
{
    Q_EMIT itemFailed(message);
}

} // namespace Brindle

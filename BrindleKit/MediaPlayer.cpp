/*
 * Turns commands from the views and the desktop's media controls into calls on a platform player,
 * and that player's reports into observable fields and the now-playing record. load() begins by
 * unloading, which raises m_generation; rate, duration and failure reports note the generation on
 * arrival, pass through the main thread's queue and are dropped if it has changed by then. Ticks
 * go straight to handleTick(). Video detection and waveform loading are coroutines that check a
 * token and a weak pointer before writing. Play, pause and seek first run a load that was put off.
 */
#include "BrindleKit/MediaPlayer.h"

#include "BrindleKit/MprisService.h"
#include "BrindleKit/NowPlayingInfoCenter.h"
#include "BrindleKit/QtPlatformPlayer.h"
#include "BrindleKit/RemoteCommandCenter.h"
#include "BrindleKit/WaveformService.h"
#include "Platform/Text.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cmath>

namespace Brindle {

namespace {
constexpr double kTickInterval = 0.2;
constexpr double kLooseTolerance = 0.25;
constexpr double kRemoteSkip = 15;

// Doubles compare by value; a NaN on either side counts as a change.
bool sameDouble(double a, double b)
{
    return a == b;
}

// Runs fn on the main thread after the caller returns.
void onMainThread(std::function<void()> fn)
{
    // The application object is the context, so the call is not tied to a player's lifetime;
    // callers must guard their own pointers.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}
} // namespace

namespace {
std::unique_ptr<PlatformPlayer> makeQtPlayer()
{
    QtPlatformPlayer::chooseBackend();
    return std::make_unique<QtPlatformPlayer>();
}
} // namespace

MediaPlayer::MediaPlayer(QObject* parent) : MediaPlayer(makeQtPlayer(), parent) {}

MediaPlayer::MediaPlayer(std::unique_ptr<PlatformPlayer> platform, QObject* parent)
    : QObject(parent), m_player(std::move(platform))
{
    observePlatform();
    registerRemoteCommands();
}

MediaPlayer::~MediaPlayer()
{
    // Pending tasks hold the model weakly; make sure none of them writes after this point.
    if (m_waveformTask) {
        m_waveformTask->cancel();
    }
    if (m_videoTask) {
        m_videoTask->cancel();
    }
    m_observing = false;
    // The platform player outlives these members for a moment; it must not report to them.
    m_player->disconnect(this);
}

void MediaPlayer::registerRemoteCommands()
{
    auto& center = RemoteCommandCenter::shared();
    const QPointer<MediaPlayer> weak(this);
    // Each handler answers at once and leaves the work to the main thread, where the player
    // may be gone by then.
    const auto target = [weak](void (*action)(MediaPlayer&)) {
        return [weak, action](const RemoteCommandEvent&) {
            onMainThread([weak, action] {
                if (weak) {
                    action(*weak);
                }
            });
            // Success means the command was queued, not that playback has changed.
            return RemoteCommandStatus::Success;
        };
    };
    // These lambdas capture nothing and so convert to plain function pointers, which can be copied
    // into the queue without holding the player.
    const std::pair<RemoteCommand, void (*)(MediaPlayer&)> commands[] = {
        {RemoteCommand::Play, [](MediaPlayer& player) { player.play(); }},
        {RemoteCommand::Pause, [](MediaPlayer& player) { player.pause(); }},
        {RemoteCommand::TogglePlayPause, [](MediaPlayer& player) { player.togglePlayPause(); }},
        {RemoteCommand::SkipBackward, [](MediaPlayer& player) { player.seek(player.currentTime() - kRemoteSkip); }},
        {RemoteCommand::SkipForward, [](MediaPlayer& player) { player.seek(player.currentTime() + kRemoteSkip); }},
        // Track changes move by the skip interval too: a single file has no next track.
        {RemoteCommand::PreviousTrack, [](MediaPlayer& player) { player.seek(player.currentTime() - kRemoteSkip); }},
        {RemoteCommand::NextTrack, [](MediaPlayer& player) { player.seek(player.currentTime() + kRemoteSkip); }},
    };
    for (const auto& [command, action] : commands) {
        center.setEnabled(command, true);
        center.addTarget(command, target(action));
    }
    center.setPreferredIntervals(RemoteCommand::SkipBackward, {kRemoteSkip});
    center.setPreferredIntervals(RemoteCommand::SkipForward, {kRemoteSkip});
    center.setEnabled(RemoteCommand::ChangePlaybackPosition, true);
    center.addTarget(RemoteCommand::ChangePlaybackPosition, [weak](const RemoteCommandEvent& event) {
        if (!event.positionTime) {
            return RemoteCommandStatus::CommandFailed;
        }
        // Copied out, as the queued call runs after this handler has returned and the event
        // reference may no longer be valid.
        const double time = *event.positionTime;
        onMainThread([weak, time] {
            if (weak) {
                weak->seek(time, true);
            }
        });
        return RemoteCommandStatus::Success;
    });
    MprisService::ensurePublished();
}

// The connections are direct so that the generation is read at the moment of the report. A queued
// connection would read it on delivery, when another file may already be loaded, and an old report
// would pass as current.
void MediaPlayer::observePlatform()
{
    // Reports may come from any thread: note which file they belong to, then queue them.
    connect(
        m_player.get(), &PlatformPlayer::rateChanged, this,
        [this](float rate) {
            if (m_observing) {
                const quint64 generation = m_generation;
                QMetaObject::invokeMethod(
                    this, [this, generation, rate] { handleRateReport(generation, rate); }, Qt::QueuedConnection);
            }
        },
        Qt::DirectConnection);
    connect(
        m_player.get(), &PlatformPlayer::itemDurationChanged, this,
        [this] {
            if (m_observing) {
                const quint64 generation = m_generation;
                QMetaObject::invokeMethod(
                    this, [this, generation] { handleDurationReport(generation); }, Qt::QueuedConnection);
            }
        },
        Qt::DirectConnection);
    connect(
        m_player.get(), &PlatformPlayer::itemFailed, this,
        [this](const QString& message) {
            if (m_observing) {
                const quint64 generation = m_generation;
                QMetaObject::invokeMethod(
                    this, [this, generation, message] { handleItemFailure(generation, message); },
                    Qt::QueuedConnection);
            }
        },
        Qt::DirectConnection);
}

void MediaPlayer::runPendingLoad()
{
    // Taken out first: the load it runs would drop it anyway, and must not run it again.
    if (const std::function<void()> load = std::exchange(m_pendingLoad, nullptr)) {
        load();
    }
}

void MediaPlayer::load(const QUrl& url, std::optional<QString> title, bool computeWaveform, double startAt)
{
    // Also drops a put-off load, cancels the previous file's tasks and raises the generation, so
    // everything started below belongs to the new file.
    unload();
    setErrorMessage(QString());
    // A given title is used even when empty; otherwise "talk.part1.mp3" becomes "talk.part1".
    m_title = title ? *title : QFileInfo(url.path()).completeBaseName();

    // Reports count from here on: a backend may reject the file while it is being set.
    m_observing = true;
    m_player->setSource(url);

    // Observe the rate and the duration; each observation reports once at registration.
    const quint64 generation = m_generation;
    // The rate is sampled now but handled from the queue. If setSource() already queued a failure,
    // that runs first, unloads the file and makes this report stale.
    const float initialRate = m_player->rate();
    QMetaObject::invokeMethod(
        this,
        [this, generation, initialRate] {
            handleRateReport(generation, initialRate);
            handleDurationReport(generation);
        },
        Qt::QueuedConnection);

    const QPointer<MediaPlayer> weak(this);
    // The token is kept for unload(); without the removal there, each load would leave one more
    // observer ticking.
    m_timeObserver = m_player->addPeriodicTimeObserver(kTickInterval, [weak](double seconds) {
        if (weak) {
            weak->handleTick(seconds);
        }
    });

    refreshDuration();

    if (startAt > 0) {
        // Sent to the platform player directly: seek() clamps to m_duration, which may still be 0
        // here, and would land at the start.
        m_player->seekWithDefaultTolerance(startAt);
        // The player stands where it was sent from now on: the first report of the time comes
        // only once the file is open, and a position saved before then would be the start's.
        setCurrentTime(startAt);
    }

    m_videoTask = Platform::CancellationToken();
    // The returned task is dropped. A QCoro coroutine runs on without it, so the token is what
    // keeps an outdated result from being written.
    detectVideo(weak, *m_videoTask, m_player->loadVideoTrackCount(url));

    updateNowPlaying();

    if (computeWaveform) {
        m_waveformTask = Platform::CancellationToken();
        fetchWaveform(weak, *m_waveformTask, url.toLocalFile());
    }
}

// Static, with its arguments taken by value, because it may resume after the player and the
// caller's locals are gone.
QCoro::Task<> MediaPlayer::detectVideo(QPointer<MediaPlayer> self, Platform::CancellationToken token,
                                       QCoro::Task<int> tracks)
{
    bool found = false;
    try {
        found = co_await std::move(tracks) > 0;
    } catch (const std::exception&) {
        // A failed count is treated as no video and does not become a playback error.
        found = false;
    }
    // Checked after the wait: the token covers an unload or a newer load on the same player, the
    // weak pointer a player that was destroyed.
    if (token.isCancelled() || !self) {
        co_return;
    }
    self->setHasVideo(found);
    // The record's media type depends on the flag just set.
    self->updateNowPlaying();
}

QCoro::Task<> MediaPlayer::fetchWaveform(QPointer<MediaPlayer> self, Platform::CancellationToken token, QString path)
{
    std::vector<float> peaks = co_await WaveformService::loadPeaks(path);
    if (token.isCancelled() || !self) {
        co_return;
    }
    self->setWaveform(std::move(peaks));
}

void MediaPlayer::unload()
{
    m_pendingLoad = nullptr;
    if (m_waveformTask) {
        m_waveformTask->cancel();
        m_waveformTask.reset();
    }
    if (m_videoTask) {
        m_videoTask->cancel();
        m_videoTask.reset();
    }
    setWaveform({});

    // Two guards are needed: the cleared flag ignores what pause() and clearSource() report below,
    // and the raised generation drops reports that are already queued.
    m_observing = false;
    ++m_generation;
    if (m_timeObserver) {
        m_player->removeTimeObserver(*m_timeObserver);
        m_timeObserver.reset();
    }

    m_player->pause();
    m_player->clearSource();

    // Reset by hand, since the player's reports are no longer listened to.
    setIsPlaying(false);
    setCurrentTime(0);
    setDuration(0);
    setHasVideo(false);

    // updateNowPlaying() returns early without an item, so the record has to be cleared here.
    auto& nowPlaying = NowPlayingInfoCenter::shared();
    nowPlaying.setInfo(std::nullopt);
    nowPlaying.setPlaybackState(PlaybackState::Stopped);
}

// Follows the platform's starts and stops even when no command caused them. The reported rate only
// decides between playing and paused; m_playbackRate keeps the chosen speed.
void MediaPlayer::handleRateReport(quint64 generation, float rate)
{
    if (generation != m_generation) {
        return;
    }
    // A NaN rate is not zero, so it counts as playing.
    setIsPlaying(rate != 0 || std::isnan(rate));
    updateNowPlaying();
}

void MediaPlayer::handleDurationReport(quint64 generation)
{
    if (generation != m_generation || !m_player->hasItem()) {
        return;
    }
    refreshDuration();
}

// NaN and negative positions become 0. Checking the duration here as well picks up a length that
// became known without a report.
void MediaPlayer::handleTick(double seconds)
{
    setCurrentTime(std::isnan(seconds) ? 0 : std::max(seconds, 0.0));
    if (m_player->hasItem()) {
        refreshDuration();
    }
}

void MediaPlayer::handleItemFailure(quint64 generation, const QString& message)
{
    // The unload below raises the generation, so a second failure queued for the same file stops
    // here and the first message stays.
    if (generation != m_generation) {
        return;
    }
    // A file that cannot be played leaves nothing half-loaded behind: back to the empty
    // state, with the reason kept for the views.
    unload();
    setErrorMessage(message);
}

void MediaPlayer::refreshDuration()
{
    const double seconds = m_player->itemDuration();
    // NaN, infinite, zero and negative lengths count as not known yet and leave the last duration
    // standing.
    if (!std::isfinite(seconds) || seconds <= 0) {
        return;
    }
    // Tiny corrections are ignored: going from 60 to 60.005 announces nothing, going to 60.02
    // does.
    if (std::abs(m_duration - seconds) > 0.01) {
        setDuration(seconds);
        updateNowPlaying();
    }
}

void MediaPlayer::play()
{
    runPendingLoad();
    if (!m_player->hasItem()) {
        return;
    }
    // Playing from the end starts over. A duration of 0 means unknown, so position 0 is not
    // mistaken for the end.
    if (m_duration > 0 && m_currentTime >= m_duration) {
        seek(0, true);
    }
    // Setting the rate is how playback starts; the flag below is set at once instead of waiting
    // for the queued rate report.
    m_player->setRate(m_playbackRate);
    setIsPlaying(true);
    updateNowPlaying();
}

void MediaPlayer::pause()
{
    runPendingLoad();
    m_player->pause();
    setIsPlaying(false);
    updateNowPlaying();
}

void MediaPlayer::togglePlayPause()
{
    // Must come before m_isPlaying is read: load() unloads the current file and clears the flag,
    // so the toggle starts the new file instead of pausing the old one.
    runPendingLoad();
    if (m_isPlaying) {
        pause();
    } else {
        play();
    }
}

void MediaPlayer::seek(double time, bool precise)
{
    runPendingLoad();
    if (!m_player->hasItem()) {
        return;
    }
    // With a duration of 100, -5 and NaN give 0 and 130 gives 100. While the duration is still 0,
    // so is the result.
    double target = std::isnan(time) ? 0 : std::max(time, 0.0);
    target = std::min(m_duration, target);
    // Published before the platform confirms it, so the views follow a drag without waiting for a
    // tick.
    setCurrentTime(target);
    const double tolerance = precise ? 0 : kLooseTolerance;
    m_player->seek(m_currentTime, tolerance, tolerance);
    updateNowPlaying();
}

void MediaPlayer::skip(double seconds)
{
    // Since seek() updates the position at once, two quick skips of 15 from 40 reach 70 in a long
    // enough file.
    seek(m_currentTime + seconds, true);
}

// A time at or past a known end is clamped to the duration, and play() then starts over from 0.
void MediaPlayer::playFrom(double time)
{
    seek(time, true);
    play();
}

namespace {
// Below 0 gives 0; 1 and above, and NaN, give 1.
double clampedFraction(double fraction)
{
    if (fraction < 1) {
        return std::max(fraction, 0.0);
    }
    return 1;
}
} // namespace

void MediaPlayer::seekToFraction(double fraction, bool precise)
{
    // A fraction has no meaning until the length is known, so the request is dropped.
    if (m_duration <= 0) {
        return;
    }
    seek(clampedFraction(fraction) * m_duration, precise);
}

void MediaPlayer::seekToFractionSnapping(double fraction, const QList<PlayerRange>& ranges)
{
    if (m_duration <= 0) {
        return;
    }
    const double time = clampedFraction(fraction) * m_duration;
    for (const PlayerRange& range : ranges) {
        if (range.contains(time)) {
            // In a range from 10 to 20, 14 goes to 10 (4 against 6) and 17 goes to 20 (7 against
            // 3). If ranges overlap, the first in the list decides.
            seek(time - range.start() <= range.end() - time ? range.start() : range.end(), true);
            return;
        }
    }
    seek(time, true);
}

void MediaPlayer::setPlaybackRate(float rate)
{
    if (!(m_playbackRate == rate)) {
        m_playbackRate = rate;
        Q_EMIT playbackRateChanged();
    }
    // While paused only the stored speed changes; setting it on the platform player would start
    // playback, so play() applies it later.
    if (m_isPlaying) {
        m_player->setRate(rate);
    }
    updateNowPlaying();
}

double MediaPlayer::progress() const
{
    return m_duration > 0 ? m_currentTime / m_duration : 0;
}

std::pair<double, double> MediaPlayer::sliderRange() const
{
    // The floor of 0.1 keeps the range from being empty while the duration is 0.
    return {0, std::max(0.1, m_duration)};
}

QString MediaPlayer::currentTimeText() const
{
    // The file's length decides the hour form, so the position keeps one shape throughout a long
    // file and matches the duration's text.
    return formatTime(m_currentTime, m_duration >= 3600);
}

QString MediaPlayer::durationText() const
{
    return formatTime(m_duration);
}

QString MediaPlayer::formatTime(double seconds, std::optional<bool> showHours)
{
    return Platform::timeText(seconds, showHours);
}

std::optional<PlayerMarker> MediaPlayer::currentMarker(const QList<PlayerMarker>& markers) const
{
    if (!m_player->hasItem()) {
        return std::nullopt;
    }
    std::optional<PlayerMarker> chosen;
    for (const PlayerMarker& marker : markers) {
        // Finds the latest marker at or before the position, whatever the list's order. The strict
        // comparison keeps the first of several markers with equal times.
        if (marker.time <= m_currentTime && (!chosen || marker.time > chosen->time)) {
            chosen = marker;
        }
    }
    return chosen;
}

std::optional<PlayerMarker> MediaPlayer::previousMarker(const QList<PlayerMarker>& markers) const
{
    if (!m_player->hasItem()) {
        return std::nullopt;
    }
    std::optional<PlayerMarker> chosen;
    for (const PlayerMarker& marker : markers) {
        // The margin lets a repeated step back get past a marker just reached: with markers at 10
        // and 30, position 30.8 gives 10, while 32 gives 30.
        if (marker.time <= m_currentTime - 1.5 && (!chosen || marker.time > chosen->time)) {
            chosen = marker;
        }
    }
    return chosen;
}

std::optional<PlayerMarker> MediaPlayer::nextMarker(const QList<PlayerMarker>& markers) const
{
    if (!m_player->hasItem()) {
        return std::nullopt;
    }
    std::optional<PlayerMarker> chosen;
    for (const PlayerMarker& marker : markers) {
        // The margin passes over a marker that is nearly reached: at 29.7, one at 30 is skipped,
        // so stepping forward does not stall on it.
        if (marker.time > m_currentTime + 0.5 && (!chosen || marker.time < chosen->time)) {
            chosen = marker;
        }
    }
    return chosen;
}

std::optional<PlayerRange> MediaPlayer::currentRange(const QList<PlayerRange>& ranges) const
{
    if (!m_player->hasItem()) {
        return std::nullopt;
    }
    for (const PlayerRange& range : ranges) {
        if (range.contains(m_currentTime)) {
            return range;
        }
    }
    return std::nullopt;
}

void MediaPlayer::updateNowPlaying()
{
    // Without an item nothing is written, so a later call cannot bring back the record that
    // unload() cleared.
    if (!m_player->hasItem()) {
        return;
    }
    NowPlayingInfo info;
    info.title = m_title;
    info.duration = m_duration;
    info.elapsedTime = m_currentTime;
    // A rate of 0 says that the position stands still, while the default rate still carries the
    // chosen speed.
    info.playbackRate = m_isPlaying ? double(m_playbackRate) : 0.0;
    info.defaultPlaybackRate = m_playbackRate;
    info.mediaType = m_hasVideo ? MediaType::Video : MediaType::Audio;
    info.isLiveStream = false;
    const QUrl url = m_player->itemUrl();
    if (url.isValid() && !url.isEmpty()) {
        info.assetUrl = url;
    }
    auto& center = NowPlayingInfoCenter::shared();
    center.setInfo(std::move(info));
    center.setPlaybackState(m_isPlaying ? PlaybackState::Playing : PlaybackState::Paused);
}

void MediaPlayer::setIsPlaying(bool value)
{
    if (m_isPlaying != value) {
        m_isPlaying = value;
        Q_EMIT isPlayingChanged();
    }
}

void MediaPlayer::setCurrentTime(double value)
{
    // Callers keep NaN out beforehand; it never equals itself and would signal on every call.
    if (!sameDouble(m_currentTime, value)) {
        m_currentTime = value;
        Q_EMIT currentTimeChanged();
    }
}

void MediaPlayer::setDuration(double value)
{
    if (!sameDouble(m_duration, value)) {
        m_duration = value;
        Q_EMIT durationChanged();
    }
}

void MediaPlayer::setHasVideo(bool value)
{
    if (m_hasVideo != value) {
        m_hasVideo = value;
        Q_EMIT hasVideoChanged();
    }
}

void MediaPlayer::setWaveform(std::vector<float> value)
{
    // Compared peak by peak, so clearing an already empty waveform in unload() signals nothing.
    if (m_waveform != value) {
        m_waveform = std::move(value);
        Q_EMIT waveformChanged();
    }
}

void MediaPlayer::setErrorMessage(const QString& value)
{
    // unload() leaves the message alone, so the reason for a failure survives the return to the
    // empty state until load() clears it.
    if (m_errorMessage != value) {
        m_errorMessage = value;
        Q_EMIT errorMessageChanged();
    }
}

} // namespace Brindle

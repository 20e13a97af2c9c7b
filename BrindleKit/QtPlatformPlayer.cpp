#include "BrindleKit/QtPlatformPlayer.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Media/MediaInput.h"

#include <QFileInfo>
#include <QLibraryInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Brindle {

namespace {
int countVideoTracks(const QString& path)
{
    return Platform::Media::MediaInput::open(path).hasStream(AVMEDIA_TYPE_VIDEO) ? 1 : 0;
}

QString cannotPlay(const QUrl& url, const QString& reason)
{
    const QString name = url.fileName();
    return reason.isEmpty() ? QStringLiteral("%1 cannot be played.").arg(name)
                            : QStringLiteral("%1 cannot be played: %2").arg(name, reason);
}
} // namespace

QtPlatformPlayer::QtPlatformPlayer(QObject* parent) : PlatformPlayer(parent)
{
    m_player.setAudioOutput(&m_audio);
    const auto reportRate = [this] { Q_EMIT rateChanged(rate()); };
    connect(&m_player, &QMediaPlayer::playbackStateChanged, this, reportRate);
    connect(&m_player, &QMediaPlayer::playbackStateChanged, this, &QtPlatformPlayer::updateObserverTimers);
    // While paused the time only moves by seeking: each move is reported once, and no timer
    // keeps polling an idle player.
    connect(&m_player, &QMediaPlayer::positionChanged, this, [this] {
        if (m_player.playbackState() != QMediaPlayer::PlayingState) {
            reportTimeToObservers();
        }
    });
    connect(&m_player, &QMediaPlayer::playbackRateChanged, this, reportRate);
    connect(&m_player, &QMediaPlayer::durationChanged, this, &PlatformPlayer::itemDurationChanged);
    connect(&m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& text) {
        if (error != QMediaPlayer::NoError && m_hasItem) {
            Q_EMIT itemFailed(cannotPlay(m_url, text));
        }
    });
    // Some backends only mark a file they cannot read as invalid, without an error.
    connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia && m_hasItem) {
            Q_EMIT itemFailed(cannotPlay(m_url, m_player.errorString()));
        }
    });
}

QStringList QtPlatformPlayer::gstreamerPluginFolders()
{
    // GStreamer's own variables replace its default folder, the one beside Qt's libraries.
    for (const char* variable : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH"}) {
        const QString folders = qEnvironmentVariable(variable);
        if (!folders.isEmpty()) {
            return folders.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        }
    }
    return {QLibraryInfo::path(QLibraryInfo::LibrariesPath) + QStringLiteral("/gstreamer-1.0")};
}

bool QtPlatformPlayer::hasGStreamerPlugins(const QStringList& folders)
{
    // Playback, MP3 tags with pictures, MP4/M4A containers and the AAC and H.264 decoders.
    static const QStringList needed = {QStringLiteral("playback"), QStringLiteral("id3demux"),
                                       QStringLiteral("audioparsers"), QStringLiteral("isomp4"),
                                       QStringLiteral("libav")};
    return std::all_of(needed.begin(), needed.end(), [&](const QString& plugin) {
        const QString file = QStringLiteral("libgst%1.so").arg(plugin);
        return std::any_of(folders.begin(), folders.end(),
                           [&](const QString& folder) { return QFileInfo::exists(folder + u'/' + file); });
    });
}

QByteArray QtPlatformPlayer::preferredBackend(const QStringList& gstreamerFolders)
{
    // Qt 6.4's FFmpeg backend is a preview that crashes (divide error, freed frames) when the
    // source changes while a file is still opening, which every quick change of selection does;
    // the GStreamer backend does not. Without GStreamer's plugins, though, the GStreamer
    // backend plays nothing, so the FFmpeg backend stays the fallback.
    return hasGStreamerPlugins(gstreamerFolders) ? QByteArrayLiteral("gstreamer") : QByteArrayLiteral("ffmpeg");
}

void QtPlatformPlayer::chooseBackend()
{
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", preferredBackend(gstreamerPluginFolders()));
    }
}

QtPlatformPlayer::~QtPlatformPlayer() = default;

void QtPlatformPlayer::setSource(const QUrl& url)
{
    m_url = url;
    m_hasItem = true;
    m_player.setSource(url);
}

void QtPlatformPlayer::clearSource()
{
    m_hasItem = false;
    m_url.clear();
    m_player.setSource(QUrl());
}

double QtPlatformPlayer::itemDuration() const
{
    const qint64 milliseconds = m_player.duration();
    return m_hasItem && milliseconds > 0 ? double(milliseconds) / 1000.0 : std::numeric_limits<double>::quiet_NaN();
}

float QtPlatformPlayer::rate() const
{
    return m_player.playbackState() == QMediaPlayer::PlayingState ? float(m_player.playbackRate()) : 0.0f;
}

void QtPlatformPlayer::setRate(float rate)
{
    if (rate == 0) {
        m_player.pause();
        return;
    }
    m_player.setPlaybackRate(rate);
    m_player.play();
}

void QtPlatformPlayer::pause()
{
    m_player.pause();
}

void QtPlatformPlayer::seek(double seconds, double, double)
{
    // Qt Multimedia has no seek tolerance; every seek is as precise as the backend makes it.
    m_player.setPosition(qint64(std::llround(std::max(0.0, seconds) * 1000.0)));
}

void QtPlatformPlayer::seekWithDefaultTolerance(double seconds)
{
    seek(seconds, 0, 0);
}

int QtPlatformPlayer::addPeriodicTimeObserver(double interval, TimeCallback callback)
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(int(std::llround(interval * 1000.0)));
    connect(timer.get(), &QTimer::timeout, this, [this, callback] { callback(double(m_player.position()) / 1000.0); });
    const int token = m_nextObserver++;
    m_observers.emplace(token, Observer{std::move(timer), std::move(callback)});
    updateObserverTimers();
    return token;
}

bool QtPlatformPlayer::isPollingTime() const
{
    return std::any_of(m_observers.begin(), m_observers.end(),
                       [](const auto& entry) { return entry.second.timer->isActive(); });
}

void QtPlatformPlayer::updateObserverTimers()
{
    const bool playing = m_player.playbackState() == QMediaPlayer::PlayingState;
    for (auto& [token, observer] : m_observers) {
        if (playing && !observer.timer->isActive()) {
            observer.timer->start();
        } else if (!playing) {
            observer.timer->stop();
        }
    }
}

void QtPlatformPlayer::reportTimeToObservers()
{
    const double seconds = double(m_player.position()) / 1000.0;
    // A callback may remove observers; the tokens are read first.
    std::vector<int> tokens;
    for (const auto& entry : m_observers) {
        tokens.push_back(entry.first);
    }
    for (int token : tokens) {
        const auto found = m_observers.find(token);
        if (found != m_observers.end()) {
            const TimeCallback callback = found->second.callback;
            callback(seconds);
        }
    }
}

void QtPlatformPlayer::removeTimeObserver(int token)
{
    const auto found = m_observers.find(token);
    if (found != m_observers.end()) {
        m_observers.erase(found);
    }
}

QCoro::Task<int> QtPlatformPlayer::loadVideoTrackCount(const QUrl& url)
{
    return Platform::runInBackground([path = url.toLocalFile()] { return countVideoTracks(path); });
}

void QtPlatformPlayer::setVideoOutput(QObject* output)
{
    m_player.setVideoOutput(output);
}

} // namespace Brindle

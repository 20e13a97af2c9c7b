#include "BrindleKit/QtPlatformPlayer.h"

#include "BrindleKit/CoverPictureFilter.h"
#include "BrindleKit/SourceChangeGate.h"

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
    chooseBackend();
    const bool gstreamer = qgetenv("QT_MEDIA_BACKEND") == QByteArrayLiteral("gstreamer");
    if (gstreamer) {
        const QStringList folders = gstreamerPluginFolders();
        m_unavailable = missingPlaybackPlugins(folders);
        m_decoderHint = missingDecoderHint(folders);
    }
    if (m_unavailable) {
        return;
    }
    if (gstreamer) {
        SourceChangeGate::install();
        CoverPictureFilter::install();
    }
    m_audio = std::make_unique<QAudioOutput>();
    m_player = std::make_unique<QMediaPlayer>();
    m_player->setAudioOutput(m_audio.get());
    connectPlayer();
}

void QtPlatformPlayer::connectPlayer()
{
    QMediaPlayer* player = m_player.get();
    const auto reportRate = [this] { Q_EMIT rateChanged(rate()); };
    connect(player, &QMediaPlayer::playbackStateChanged, this, reportRate);
    connect(player, &QMediaPlayer::playbackStateChanged, this, &QtPlatformPlayer::updateObserverTimers);
    // While paused the time only moves by seeking: each move is reported once, and no timer
    // keeps polling an idle player.
    connect(player, &QMediaPlayer::positionChanged, this, [this] {
        if (!isPlaying()) {
            reportTimeToObservers();
        }
    });
    connect(player, &QMediaPlayer::playbackRateChanged, this, reportRate);
    connect(player, &QMediaPlayer::durationChanged, this, [this] {
        if (appliesItem()) {
            Q_EMIT itemDurationChanged();
        }
    });
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        // While a source is being set, the backend reports the previous one's teardown.
        if (!m_switching && status != QMediaPlayer::LoadingMedia) {
            settle(status == QMediaPlayer::InvalidMedia);
        }
    });
    connect(player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& text) {
        if (error == QMediaPlayer::NoError) {
            return;
        }
        settle(true);
        // A source that was since replaced may still report; its errors are not the item's.
        if (!appliesItem()) {
            return;
        }
        // GStreamer names no plugin; the person needs to know which package plays the file. Its
        // missing-plugin error comes as a resource error, told apart by its (English) words.
        const bool missingDecoder =
            m_decoderHint && (error == QMediaPlayer::FormatError ||
                              (error == QMediaPlayer::ResourceError && text.contains(QStringLiteral("plug-in"))));
        Q_EMIT itemFailed(cannotPlay(m_url, missingDecoder ? text + u' ' + *m_decoderHint : text));
    });
    // Some backends only mark a file they cannot read as invalid, without an error.
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia && appliesItem()) {
            Q_EMIT itemFailed(cannotPlay(m_url, m_player->errorString()));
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

namespace {
bool hasPlugin(const QStringList& folders, const QString& plugin)
{
    const QString file = QStringLiteral("libgst%1.so").arg(plugin);
    return std::any_of(folders.begin(), folders.end(),
                       [&](const QString& folder) { return QFileInfo::exists(folder + u'/' + file); });
}
} // namespace

std::optional<QString> QtPlatformPlayer::missingPlaybackPlugins(const QStringList& gstreamerFolders)
{
    // What Qt's backend builds every player from: file reading and type finding, decoding and
    // playback, audio conversion and volume, the sound output, and video conversion (one plugin
    // since GStreamer 1.22, two before).
    static const QStringList needed = {QStringLiteral("coreelements"),  QStringLiteral("typefindfunctions"),
                                       QStringLiteral("playback"),      QStringLiteral("audioconvert"),
                                       QStringLiteral("audioresample"), QStringLiteral("volume"),
                                       QStringLiteral("autodetect")};
    const bool allThere = std::all_of(needed.begin(), needed.end(),
                                      [&](const QString& plugin) { return hasPlugin(gstreamerFolders, plugin); });
    const bool convertsVideo =
        hasPlugin(gstreamerFolders, QStringLiteral("videoconvertscale")) ||
        (hasPlugin(gstreamerFolders, QStringLiteral("videoconvert")) && hasPlugin(gstreamerFolders, QStringLiteral("videoscale")));
    if (allThere && convertsVideo) {
        return std::nullopt;
    }
    return QStringLiteral("GStreamer's playback plugins are not installed. Install gstreamer1.0-plugins-base and "
                          "gstreamer1.0-plugins-good, then start Wavelore again.");
}

std::optional<QString> QtPlatformPlayer::missingDecoderHint(const QStringList& gstreamerFolders)
{
    if (hasPlugin(gstreamerFolders, QStringLiteral("libav"))) {
        return std::nullopt;
    }
    return QStringLiteral("Install gstreamer1.0-libav to play AAC audio and H.264 video.");
}

void QtPlatformPlayer::chooseBackend()
{
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("gstreamer"));
    }
}

QtPlatformPlayer::~QtPlatformPlayer() = default;

void QtPlatformPlayer::setSource(const QUrl& url)
{
    m_url = url;
    m_hasItem = true;
    if (!m_player) {
        // Reported as a backend reports a file it cannot open: after the load has returned.
        QTimer::singleShot(0, this, [this, url] {
            if (m_hasItem && m_url == url) {
                Q_EMIT itemFailed(cannotPlay(url, *m_unavailable));
            }
        });
        return;
    }
    applySource(url);
}

void QtPlatformPlayer::clearSource()
{
    m_hasItem = false;
    m_url.clear();
    if (m_player) {
        applySource(QUrl());
    }
}

bool QtPlatformPlayer::appliesItem() const
{
    // A held source is a new item even when its URL is the applied one: the file may have been
    // replaced since, and what the backend reports belongs to the old one.
    return m_hasItem && m_player && m_applied == m_url && !m_heldSource;
}

void QtPlatformPlayer::applySource(const QUrl& url)
{
    // What was held for the previous source does not carry over to the next one.
    m_heldRate.reset();
    m_heldPosition.reset();
    // The guard gives way when the source settles, fails or ends, whichever source reports it.
    // It never lets a new source in earlier: the backend deadlocks even when the previous
    // source's streams are being linked before it has reported anything of them.
    if (m_settling) {
        m_heldSource = url;
        return;
    }
    m_heldSource.reset();
    setBackendSource(url);
    // A file that cannot be opened settles at once.
    m_settling = !url.isEmpty() && m_player->mediaStatus() == QMediaPlayer::LoadingMedia;
}

void QtPlatformPlayer::setBackendSource(const QUrl& url)
{
    m_applied = url;
    m_switching = true;
    const SourceChangeGate::Change change;
    // The backend ignores the source it already has, though every source set is a new item that
    // reads the file as it is now (it may have been rewritten in place or replaced): it lets go
    // of the old one first.
    if (!url.isEmpty() && m_player->source() == url) {
        m_player->setSource(QUrl());
    }
    m_player->setSource(url);
    m_switching = false;
}

void QtPlatformPlayer::settle(bool failed)
{
    if (!m_settling) {
        return;
    }
    m_settling = false;
    // Applied from the event loop: the backend is still inside its own report.
    QMetaObject::invokeMethod(this, [this, failed] { applyHeld(failed); }, Qt::QueuedConnection);
}

void QtPlatformPlayer::applyHeld(bool afterFailure)
{
    if (m_settling) {
        return;
    }
    if (m_heldSource && afterFailure && !m_applied.isEmpty()) {
        // A failing source may still have reports under way (GStreamer reports a failure more
        // than once). Letting it go stops its threads, so every report of it is queued before
        // the next source goes in, and none of them can be taken for the next source's.
        setBackendSource(QUrl());
        QMetaObject::invokeMethod(this, [this] { applyHeld(false); }, Qt::QueuedConnection);
        return;
    }
    if (m_heldSource) {
        const QUrl next = *m_heldSource;
        const std::optional<float> rate = m_heldRate;
        const std::optional<qint64> position = m_heldPosition;
        applySource(next);
        m_heldRate = rate;
        m_heldPosition = position;
        if (m_settling) {
            return;
        }
    }
    applyHeldCommands();
}

void QtPlatformPlayer::applyHeldCommands()
{
    if (m_heldPosition) {
        m_player->setPosition(*m_heldPosition);
        m_heldPosition.reset();
    }
    if (m_heldRate) {
        const float held = *m_heldRate;
        m_heldRate.reset();
        setRate(held);
    }
}

double QtPlatformPlayer::itemDuration() const
{
    const qint64 milliseconds = appliesItem() ? m_player->duration() : 0;
    return milliseconds > 0 ? double(milliseconds) / 1000.0 : std::numeric_limits<double>::quiet_NaN();
}

bool QtPlatformPlayer::isPlaying() const
{
    return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 QtPlatformPlayer::positionMilliseconds() const
{
    return m_player ? m_player->position() : 0;
}

float QtPlatformPlayer::rate() const
{
    return isPlaying() ? float(m_player->playbackRate()) : 0.0f;
}

void QtPlatformPlayer::setRate(float rate)
{
    if (!m_player) {
        return;
    }
    if (m_settling) {
        m_heldRate = rate;
        return;
    }
    if (rate == 0) {
        // Only what plays is paused: the backend's pause of a file that has played to its end
        // starts it over, and the position would jump back to the start.
        if (m_player->playbackState() == QMediaPlayer::PlayingState) {
            m_player->pause();
        }
        return;
    }
    m_player->setPlaybackRate(rate);
    m_player->play();
}

void QtPlatformPlayer::pause()
{
    setRate(0);
}

void QtPlatformPlayer::seek(double seconds, double, double)
{
    if (!m_player) {
        return;
    }
    // Qt Multimedia has no seek tolerance; every seek is as precise as the backend makes it.
    const qint64 position = qint64(std::llround(std::max(0.0, seconds) * 1000.0));
    if (m_settling) {
        m_heldPosition = position;
        return;
    }
    m_player->setPosition(position);
}

void QtPlatformPlayer::seekWithDefaultTolerance(double seconds)
{
    seek(seconds, 0, 0);
}

int QtPlatformPlayer::addPeriodicTimeObserver(double interval, TimeCallback callback)
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(int(std::llround(interval * 1000.0)));
    connect(timer.get(), &QTimer::timeout, this, [this, callback] { callback(double(positionMilliseconds()) / 1000.0); });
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
    const bool playing = isPlaying();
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
    const double seconds = double(positionMilliseconds()) / 1000.0;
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
    if (m_player) {
        m_player->setVideoOutput(output);
    }
}

} // namespace Brindle

/*
 * Publishes the process's player on D-Bus under the MPRIS interfaces. Incoming calls land in the
 * player adaptor, which turns them into remote commands and converts microseconds to seconds;
 * property reads are answered from the now-playing record at the moment of asking. In the other
 * direction, MprisObject listens to the record's signals, compares a fresh snapshot with the
 * previous one and sends what differs. The free functions at the end manage a single published
 * object, which holds the object path and the bus name for as long as it lives.
 */
#include "BrindleKit/MprisService.h"

#include "BrindleKit/NowPlayingInfoCenter.h"
#include "BrindleKit/RemoteCommandCenter.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <cmath>
#include <memory>
#include <optional>

namespace Brindle {

namespace {

constexpr double kMicroseconds = 1e6;
// The speeds the player offers.
constexpr double kMinimumRate = 0.5;
// These limits equal the first and last entries of PlayerControlsView::speeds(), 0.5 and 2.0, and
// have to change together with them.
constexpr double kMaximumRate = 2.0;
// A position that differs from the expected one by more than this was a seek.
constexpr double kSeekThreshold = 0.5;

QString objectPath()
{
    return QString::fromLatin1(MprisService::kObjectPath);
}

QString noTrack()
{
    return QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
}

// The number grows when a record appears after there was none, so clients see a new path for a new
// file, while rewriting the record keeps the path. The first record gives a path ending in
// track/1.
QString currentTrackId()
{
    const auto& center = NowPlayingInfoCenter::shared();
    if (!center.info()) {
        return noTrack();
    }
    return QStringLiteral("/org/wavelore/track/%1").arg(center.trackNumber());
}

qlonglong toMicroseconds(double seconds)
{
    // For example, 1.5 seconds become 1500000. NaN and infinity have no integer value, so they are
    // reported as 0 before rounding is tried.
    return std::isfinite(seconds) ? qlonglong(std::llround(seconds * kMicroseconds)) : 0;
}

} // namespace

// org.mpris.MediaPlayer2: who we are. The program has no window to raise from here and is
// not quit by the desktop's media applet.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    explicit MprisRootAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}

    bool canQuit() const { return false; }
    bool canRaise() const { return false; }
    bool hasTrackList() const { return false; }
    QString identity() const
    {
        const QString name = QCoreApplication::applicationName();
        return name.isEmpty() ? QStringLiteral("Wavelore") : name;
    }
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public Q_SLOTS:
    void Raise() {}
    void Quit() {}
};

// org.mpris.MediaPlayer2.Player: commands go to the remote command centre, which answers at
// once and lets every player act on the main thread; properties come from the now-playing record.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(bool CanGoNext READ canControl)
    Q_PROPERTY(bool CanGoPrevious READ canControl)
    Q_PROPERTY(bool CanPlay READ canControl)
    Q_PROPERTY(bool CanPause READ canControl)
    Q_PROPERTY(bool CanSeek READ canControl)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    explicit MprisPlayerAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}

    QString playbackStatus() const
    {
        switch (NowPlayingInfoCenter::shared().playbackState()) {
        case PlaybackState::Playing:
            return QStringLiteral("Playing");
        case PlaybackState::Paused:
            return QStringLiteral("Paused");
        // MPRIS knows just three statuses, so an unknown state is reported as stopped.
        case PlaybackState::Stopped:
        case PlaybackState::Unknown:
            break;
        }
        return QStringLiteral("Stopped");
    }

    // The chosen speed, also while paused: a rate of 0 is not a valid value here.
    double rate() const
    {
        const auto& info = NowPlayingInfoCenter::shared().info();
        return info && info->defaultPlaybackRate > 0 ? info->defaultPlaybackRate : 1.0;
    }

    QVariantMap metadata() const
    {
        const auto& info = NowPlayingInfoCenter::shared().info();
        QVariantMap map;
        // The ID is present even without a record, then as the NoTrack path. It is wrapped in
        // QDBusObjectPath because MPRIS wants it typed as an object path, not as a string.
        map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(currentTrackId())));
        if (!info) {
            return map;
        }
        map.insert(QStringLiteral("xesam:title"), info->title);
        // A zero or NaN duration fails this test, and the length is left out instead of being
        // announced as 0.
        if (info->duration > 0) {
            map.insert(QStringLiteral("mpris:length"), toMicroseconds(info->duration));
        }
        if (info->assetUrl) {
            map.insert(QStringLiteral("xesam:url"), info->assetUrl->toString(QUrl::FullyEncoded));
        }
        return map;
    }

    qlonglong position() const { return toMicroseconds(NowPlayingInfoCenter::shared().extrapolatedElapsedTime()); }
    double minimumRate() const { return kMinimumRate; }
    double maximumRate() const { return kMaximumRate; }
    bool canControl() const { return true; }

public Q_SLOTS:
    void Play() { send(RemoteCommand::Play); }
    void Pause() { send(RemoteCommand::Pause); }
    void PlayPause() { send(RemoteCommand::TogglePlayPause); }
    // There is nothing to stop beyond pausing: the file stays loaded.
    void Stop() { send(RemoteCommand::Pause); }
    void Next() { send(RemoteCommand::NextTrack); }
    void Previous() { send(RemoteCommand::PreviousTrack); }
    void Seek(qlonglong offset)
    {
        // The offset is signed and relative to the position now, not to the one last written: at
        // 12 s, an offset of -5000000 asks for 7 s.
        const double target = NowPlayingInfoCenter::shared().extrapolatedElapsedTime() + double(offset) / kMicroseconds;
        RemoteCommandCenter::shared().send({RemoteCommand::ChangePlaybackPosition, target});
    }
    void SetPosition(const QDBusObjectPath& trackId, qlonglong position)
    {
        // A request for a track that is no longer playing is stale and ignored.
        if (trackId.path() != currentTrackId()) {
            return;
        }
        // Unlike Seek, this position is absolute: 90000000 asks for second 90.
        RemoteCommandCenter::shared().send({RemoteCommand::ChangePlaybackPosition, double(position) / kMicroseconds});
    }
    void OpenUri(const QString&) {}

Q_SIGNALS:
    void Seeked(qlonglong position);

private:
    // For the commands that carry no target position.
    static void send(RemoteCommand command) { RemoteCommandCenter::shared().send({command, std::nullopt}); }
};

namespace {

// The object at /org/mpris/MediaPlayer2 with both interfaces, announcing changes of the
// now-playing record to the bus.
class MprisObject : public QObject {
public:
    // Both adaptors must be children of this object, since ExportAdaptors looks for them there.
    // The first snapshot is taken here so that the first change has something to be compared with;
    // it reads through m_player, which therefore has to exist already.
    explicit MprisObject(QDBusConnection connection)
        : m_connection(std::move(connection)), m_root(new MprisRootAdaptor(this)), m_player(new MprisPlayerAdaptor(this))
    {
        auto& center = NowPlayingInfoCenter::shared();
        connect(&center, &NowPlayingInfoCenter::infoChanged, this, &MprisObject::announce);
        connect(&center, &NowPlayingInfoCenter::playbackStateChanged, this, &MprisObject::announce);
        m_last = snapshot();
    }

    ~MprisObject() override
    {
        // The name is empty when start() did not get one, and then there is none to give back.
        if (!m_serviceName.isEmpty()) {
            m_connection.unregisterService(m_serviceName);
        }
        m_connection.unregisterObject(objectPath());
    }

    bool start()
    {
        // The object is registered before the name is requested, so a client that reacts to the
        // name appearing already finds the interfaces.
        if (!m_connection.isConnected()
            || !m_connection.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors)) {
            return false;
        }
        const QString base = QString::fromLatin1(MprisService::kBaseServiceName);
        // The plain name is tried first. If another process holds it, process 4321 takes the same
        // name with .instance4321 appended.
        for (const QString& name : {base, QStringLiteral("%1.instance%2").arg(base).arg(QCoreApplication::applicationPid())}) {
            // Without queueing, a taken name is refused at once and the loop can go on to the next
            // one; with it, this process would wait in line for the name. No later process can
            // replace this one as owner.
            const auto reply = m_connection.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                                         QDBusConnectionInterface::DontAllowReplacement);
            if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
                m_serviceName = name;
                return true;
            }
        }
        return false;
    }

    const QString& serviceName() const { return m_serviceName; }

private:
    // What was last compared, kept whole: the first three fields are checked for changes, the
    // others serve to detect seeks.
    struct Snapshot {
        QString status;
        double rate = 1;
        QVariantMap metadata;
        QString trackId;
        std::optional<NowPlayingInfo> info;
        QElapsedTimer takenAt;
    };

    Snapshot snapshot() const
    {
        Snapshot snapshot{m_player->playbackStatus(), m_player->rate(), m_player->metadata(), currentTrackId(),
                          NowPlayingInfoCenter::shared().info(), {}};
        // Started with the snapshot, so its elapsed time later tells how long ago the values were
        // read.
        snapshot.takenAt.start();
        return snapshot;
    }

    // Qt does not send PropertiesChanged for adaptor properties by itself, so the message is built
    // by hand and holds just the properties that differ. Position is not among them; jumps are
    // reported through Seeked.
    void announce()
    {
        Snapshot now = snapshot();
        QVariantMap changed;
        if (now.status != m_last.status) {
            changed.insert(QStringLiteral("PlaybackStatus"), now.status);
        }
        if (now.rate != m_last.rate) {
            changed.insert(QStringLiteral("Rate"), now.rate);
        }
        if (now.metadata != m_last.metadata) {
            changed.insert(QStringLiteral("Metadata"), now.metadata);
        }
        if (!changed.isEmpty()) {
            QDBusMessage signal = QDBusMessage::createSignal(
                objectPath(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
            // The arguments are the interface, the new values, and the names of properties changed
            // without a value, of which there are none.
            signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
            m_connection.send(signal);
        }
        // With a different track ID, a new position belongs to another file and is not a seek.
        if (now.info && m_last.info && now.trackId == m_last.trackId) {
            // The position is carried forward at the old rate. From 10 s at rate 1.5, 2000 ms
            // later 13 s is expected: 13.2 s stays quiet, while 40 s emits Seeked with 40000000.
            const double expected =
                m_last.info->elapsedTime + m_last.info->playbackRate * double(m_last.takenAt.elapsed()) / 1000.0;
            if (std::abs(now.info->elapsedTime - expected) > kSeekThreshold) {
                Q_EMIT m_player->Seeked(toMicroseconds(now.info->elapsedTime));
            }
        }
        // Replaced even when nothing was sent, so the next comparison starts from this moment.
        m_last = std::move(now);
    }

    QDBusConnection m_connection;
    MprisRootAdaptor* m_root;
    MprisPlayerAdaptor* m_player;
    QString m_serviceName;
    Snapshot m_last;
};

// Owned by the application object, so it goes away with the event loop it needs.
QPointer<MprisObject>& published()
{
    // The pointer turns null by itself when the application object deletes its child.
    static QPointer<MprisObject> object;
    return object;
}

} // namespace

namespace MprisService {

void ensurePublished()
{
    static bool attempted = false;
    if (attempted) {
        return;
    }
    // Set before trying, so a missing bus is not asked again, and a later call does not bring back
    // a service that was withdrawn.
    attempted = true;
    // A publication made earlier through publish(), perhaps on another connection, is kept.
    if (published()) {
        return;
    }
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        publish(bus);
    }
}

bool publish(const QDBusConnection& connection)
{
    // The old object must go first, because it may hold the very path and name the new one asks
    // for. If the new one then fails to start, nothing is published.
    unpublish();
    auto object = std::make_unique<MprisObject>(connection);
    // On failure the unique_ptr deletes the object, and its destructor unregisters the path.
    if (!object->start()) {
        return false;
    }
    object->setParent(QCoreApplication::instance());
    published() = object.release();
    return true;
}

void unpublish()
{
    // Deleted at once (not later): the name must be free when this returns.
    std::unique_ptr<MprisObject> object(published().data());
    published().clear();
}

QString serviceName()
{
    return published() ? published()->serviceName() : QString();
}

} // namespace MprisService

} // namespace Brindle

#include "MprisService.moc"

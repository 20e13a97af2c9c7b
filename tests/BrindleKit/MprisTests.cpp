/*
 * Tests the desktop media controls from outside: a private dbus-daemon is started, MprisService is
 * published on it, and playerctl, busctl or a listening connection act as the desktop. Commands
 * travel from the client over the bus to the player, and status and seeks travel back. The service
 * answers from this process, so clients run while the event loop keeps turning. The bus is
 * declared before the player in those tests, so the player is destroyed first and the service is
 * unpublished afterwards. One test does without a bus to show that players still work.
 */
#include "BrindleTestSupport.h"
#include "support/OwnedProcess.h"

#include "BrindleKit/MprisService.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace Brindle;
using BrindleTest::FakePlayer;
using BrindleTest::settle;
using BrindleTest::spinUntil;

namespace {

// A session bus of our own for the duration of one test.
class PrivateBus {
public:
    // Blocks until the daemon has printed its address on standard output. On failure the address
    // stays empty; a fatal gtest assertion cannot be used in a constructor, so each test checks
    // address() itself.
    PrivateBus()
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        m_daemon.setStandardInputFile(QProcess::nullDevice());
        m_daemon.start();
        if (!m_daemon.waitForStarted(5000)) {
            return;
        }
        // A read may bring only part of the line, so it waits until a whole one is there. The loop
        // also ends when the daemon exits or stays silent for 5 s, and the address is then empty.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    // The order matters: the service is withdrawn while its connection still works, then the
    // connection is dropped, and only then is the daemon stopped.
    ~PrivateBus()
    {
        MprisService::unpublish();
        QDBusConnection::disconnectFromBus(QStringLiteral("brindle-test-bus"));
        m_daemon.terminate();
        m_daemon.waitForFinished(3000);
    }

    const QString& address() const { return m_address; }
    // Qt keeps connections by name, so repeated calls return the same one. The name is the same in
    // each test, which is why the destructor has to release it: otherwise the next bus would be
    // handed the connection to a daemon that is gone.
    QDBusConnection connection() const
    {
        return QDBusConnection::connectToBus(m_address, QStringLiteral("brindle-test-bus"));
    }

    // Runs a D-Bus client against this bus while our event loop keeps answering it.
    QString run(const QString& program, const QStringList& arguments) const
    {
        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Replaces the inherited address, which for this test program points at a place where no
        // bus listens.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        client.setProcessEnvironment(environment);
        client.setStandardInputFile(QProcess::nullDevice());
        client.start(program, arguments);
        // Polls instead of calling waitForFinished(), which would block this thread while the
        // client waits for an answer from it. The checks are EXPECT because a fatal assertion
        // needs a function returning void.
        EXPECT_TRUE(spinUntil([&] { return client.state() == QProcess::NotRunning; }, 10000))
            << program.toStdString() << " did not finish";
        EXPECT_EQ(client.exitCode(), 0) << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString()
                                        << ": " << client.readAllStandardError().toStdString();
        settle(); // the players act on the main thread after the answer
        return QString::fromUtf8(client.readAllStandardOutput()).trimmed();
    }

private:
    TestSupport::OwnedProcess m_daemon;
    QString m_address;
};

// Hears what the service announces, as a desktop applet would.
class BusListener : public QObject {
    Q_OBJECT
public:
    // Kept in order of arrival, so a test can ask for the latest status as well as for one that
    // came at some point.
    QStringList statuses;
    // Positions in microseconds, the unit MPRIS uses.
    QList<qlonglong> seeks;

public Q_SLOTS:
    // The parameters follow the D-Bus signal: interface name, changed values, invalidated names.
    // The SLOT() text in the connect call has to match these types, since it is resolved at run
    // time.
    void propertiesChanged(const QString&, const QVariantMap& changed, const QStringList&)
    {
        // The map carries only what changed, so a signal about other properties, such as the
        // metadata, adds nothing here.
        if (changed.contains(QStringLiteral("PlaybackStatus"))) {
            statuses << changed.value(QStringLiteral("PlaybackStatus")).toString();
        }
    }
    void seeked(qlonglong position) { seeks << position; }
};

// Returns an empty string when the tool is not installed, and the tests that need it skip
// themselves.
QString playerctl()
{
    return QStandardPaths::findExecutable(QStringLiteral("playerctl"));
}

// Selects the service by the last part of its bus name, org.mpris.MediaPlayer2.wavelore.
QStringList player(QStringList arguments)
{
    arguments.prepend(QStringLiteral("--player=wavelore"));
    return arguments;
}

// Puts the fixed part first: the verb, the service and the object path. Callers add the interface,
// the member and its arguments. With --user busctl goes to the session address that run() sets.
QStringList busctl(const QString& verb, QStringList arguments)
{
    QStringList all{QStringLiteral("--user"), verb, QStringLiteral("org.mpris.MediaPlayer2.wavelore"),
                    QStringLiteral("/org/mpris/MediaPlayer2")};
    return all + arguments;
}

} // namespace

TEST(Mpris, DesktopCommandsReachThePlayer)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    if (playerctl().isEmpty()) {
        GTEST_SKIP() << "playerctl is not installed";
    }
    ASSERT_TRUE(MprisService::publish(bus.connection()));
    EXPECT_EQ(MprisService::serviceName(), QStringLiteral("org.mpris.MediaPlayer2.wavelore"));

    FakePlayer p;
    p->load(QUrl::fromLocalFile(QStringLiteral("/media/Morning Show.mp3")), QStringLiteral("Morning Show"), false, 0);
    p.fake->setItemDuration(20);
    settle();

    EXPECT_EQ(bus.run(playerctl(), player({QStringLiteral("metadata"), QStringLiteral("title")})),
              QStringLiteral("Morning Show"));
    // Loaded but not started reads as Paused. Stopped is kept for a player without a file, as the
    // busctl test shows.
    EXPECT_EQ(bus.run(playerctl(), player({QStringLiteral("status")})), QStringLiteral("Paused"));

    bus.run(playerctl(), player({QStringLiteral("play")}));
    EXPECT_TRUE(p->isPlaying());
    EXPECT_EQ(bus.run(playerctl(), player({QStringLiteral("status")})), QStringLiteral("Playing"));
    bus.run(playerctl(), player({QStringLiteral("play-pause")}));
    EXPECT_FALSE(p->isPlaying());

    bus.run(playerctl(), player({QStringLiteral("next")}));
    EXPECT_EQ(p->currentTime(), 15) << "next skips 15 s";
    // Steps back by the same 15 s, from 15 to 0, so both commands skip within the file and do not
    // change tracks.
    bus.run(playerctl(), player({QStringLiteral("previous")}));
    EXPECT_EQ(p->currentTime(), 0);

    bus.run(playerctl(), player({QStringLiteral("position"), QStringLiteral("30")}));
    EXPECT_EQ(p->currentTime(), 20) << "a position past the end lands at the end";
    // playerctl takes seconds while the bus carries whole microseconds. 6.5 s is 6,500,000 µs and
    // survives the trip both ways.
    bus.run(playerctl(), player({QStringLiteral("position"), QStringLiteral("6.5")}));
    EXPECT_EQ(p->currentTime(), 6.5);
    EXPECT_EQ(bus.run(playerctl(), player({QStringLiteral("position")})).toDouble(), 6.5);
}

TEST(Mpris, RelativeSeeksAndPropertiesOverBusctl)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    ASSERT_TRUE(MprisService::publish(bus.connection()));

    FakePlayer p;
    p.loadWithDuration(120);
    p->seek(10);

    // "x" announces a signed 64-bit integer. The offset is in microseconds, so 5000000 adds 5 s to
    // the position of 10.
    bus.run(QStringLiteral("busctl"), busctl(QStringLiteral("call"), {QStringLiteral("org.mpris.MediaPlayer2.Player"),
                                                                      QStringLiteral("Seek"), QStringLiteral("x"),
                                                                      QStringLiteral("5000000")}));
    EXPECT_EQ(p->currentTime(), 15);

    // A position for a track that is no longer current is stale and ignored.
    bus.run(QStringLiteral("busctl"),
            busctl(QStringLiteral("call"), {QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("SetPosition"),
                                            QStringLiteral("ox"), QStringLiteral("/org/wavelore/track/0"),
                                            QStringLiteral("60000000")}));
    // The refused call asked for 60000000 µs, or 60 s, which lies within the 120 s file. Only its
    // track id can have kept the position at 15.
    EXPECT_EQ(p->currentTime(), 15);

    // busctl prints the type before the value, so a string property reads s "Paused" and a boolean
    // one b false.
    EXPECT_EQ(bus.run(QStringLiteral("busctl"),
                      busctl(QStringLiteral("get-property"),
                             {QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("PlaybackStatus")})),
              QStringLiteral("s \"Paused\""));
    EXPECT_EQ(bus.run(QStringLiteral("busctl"), busctl(QStringLiteral("get-property"),
                                                       {QStringLiteral("org.mpris.MediaPlayer2"),
                                                        QStringLiteral("CanQuit")})),
              QStringLiteral("b false"));

    p->unload();
    EXPECT_EQ(bus.run(QStringLiteral("busctl"),
                      busctl(QStringLiteral("get-property"),
                             {QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("PlaybackStatus")})),
              QStringLiteral("s \"Stopped\""));
}

// A file played to its end stays there when the desktop's Pause comes afterwards (a media key
// pressed once more, a panel's button): the player, the bus and a person see the position at the
// end, not back at 0:00.
TEST(Mpris, PauseAfterTheEndKeepsThePositionAtTheEnd)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    if (playerctl().isEmpty()) {
        GTEST_SKIP() << "playerctl is not installed";
    }
    ASSERT_TRUE(MprisService::publish(bus.connection()));
    // Makes a 1.5 s sine tone as an MP3, short enough to be played to its end in real time.
    const QString talk = TestSupport::fixtureMedia(
        QStringLiteral("mpris-end-talk.mp3"), {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                               QStringLiteral("sine=frequency=500:duration=1.5"),
                                               QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    MediaPlayer media; // plays through the desktop's media framework
    media.load(QUrl::fromLocalFile(talk), QStringLiteral("Talk"), false, 0);
    // Waits for either outcome, so a file that cannot be played ends the wait with its message and
    // not with a timeout.
    ASSERT_TRUE(spinUntil([&] { return media.duration() > 0 || !media.errorMessage().isEmpty(); }));
    ASSERT_TRUE(media.errorMessage().isEmpty()) << media.errorMessage().toStdString();
    // The reported duration is the reference and not 1.5, because MP3 encoding pads the sound to
    // whole frames.
    const double end = media.duration();
    media.play();
    // Waits for playback to begin first. Before that isPlaying() is false, and the wait for the
    // end would succeed at once.
    ASSERT_TRUE(spinUntil([&] { return media.isPlaying(); }));
    ASSERT_TRUE(spinUntil([&] { return !media.isPlaying(); })) << "the file did not play to its end";
    settle();
    ASSERT_NEAR(media.currentTime(), end, 0.3);

    bus.run(playerctl(), player({QStringLiteral("pause")}));
    settle();
    EXPECT_NEAR(media.currentTime(), end, 0.3) << "Pause threw the position back";
    EXPECT_NEAR(bus.run(playerctl(), player({QStringLiteral("position")})).toDouble(), end, 0.3);
}

TEST(Mpris, PlayersWorkWithoutABus)
{
    const QDBusConnection nowhere =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("brindle-no-bus"));
    // Publishing on a dead connection returns false and leaves the service name empty. The player
    // used afterwards must not depend on either.
    EXPECT_FALSE(MprisService::publish(nowhere));
    EXPECT_TRUE(MprisService::serviceName().isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("brindle-no-bus"));

    FakePlayer p;
    p.loadWithDuration(30);
    p->play();
    p->seek(12);
    EXPECT_TRUE(p->isPlaying());
    EXPECT_EQ(p->currentTime(), 12);
}

TEST(Mpris, AnnouncesStatusChangesAndSeeks)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    ASSERT_TRUE(MprisService::publish(bus.connection()));
    // Needs its own connection name: under the name PrivateBus uses, Qt would return the service's
    // own connection and the signals would not come from another client.
    QDBusConnection listenerBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("brindle-listener"));
    BusListener listener;
    const QString service = MprisService::serviceName();
    const QString path = QStringLiteral("/org/mpris/MediaPlayer2");
    ASSERT_TRUE(listenerBus.connect(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("PropertiesChanged"), &listener,
                                    SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
    ASSERT_TRUE(listenerBus.connect(service, path, QStringLiteral("org.mpris.MediaPlayer2.Player"),
                                    QStringLiteral("Seeked"), &listener, SLOT(seeked(qlonglong))));
    bus.run(QStringLiteral("busctl"), {QStringLiteral("--user"), QStringLiteral("list")}); // let the match rules settle

    FakePlayer p;
    p.loadWithDuration(100);
    p->play();
    EXPECT_TRUE(spinUntil([&] { return listener.statuses.contains(QStringLiteral("Playing")); }, 5000))
        << listener.statuses.join(QLatin1Char(',')).toStdString();
    p->seek(40);
    // 40 s on the bus is 40,000,000 µs.
    EXPECT_TRUE(spinUntil([&] { return listener.seeks.contains(40'000'000); }, 5000));
    p->pause();
    // Checks the last status, because Paused may already have been announced before play. Its mere
    // presence in the list would not prove that this pause was heard.
    EXPECT_TRUE(spinUntil([&] { return listener.statuses.endsWith(QStringLiteral("Paused")); }, 5000));
    QDBusConnection::disconnectFromBus(QStringLiteral("brindle-listener"));
}

#include "MprisTests.moc"

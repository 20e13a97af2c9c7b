#include "Wavelore/App/SingleInstance.h"

#include "support/SessionBus.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using Wavelore::SingleInstance;

namespace {

// A private session bus and named connections to it, as other processes would have.
class PrivateSession {
public:
    ~PrivateSession()
    {
        for (const QString& name : std::as_const(m_connections)) {
            QDBusConnection::disconnectFromBus(name);
        }
    }

    const QString& address() const { return m_bus.address(); }
    // A connection of its own, as another process would have.
    QDBusConnection connect(const QString& name)
    {
        m_connections.append(name);
        return QDBusConnection::connectToBus(m_bus.address(), name);
    }

private:
    TestSupport::PrivateSessionBus m_bus;
    QStringList m_connections;
};

} // namespace

TEST(SingleInstance, TheFirstLaunchOwnsTheNameAndALaterOneRaisesItInstead)
{
    PrivateSession session;
    ASSERT_FALSE(session.address().isEmpty()) << "dbus-run-session did not start";
    SingleInstance first(session.connect(QStringLiteral("first")));
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);

    // The first instance answers on the event loop while the later launch waits for it, so the
    // later one runs as a program of its own: the real one, which must end at once.
    QTemporaryDir home;
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address());
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    second.setStandardInputFile(QProcess::nullDevice());
    second.start(QStringLiteral(WAVELORE_PROGRAM), {});
    ASSERT_TRUE(TestSupport::spinUntil([&] { return second.state() == QProcess::NotRunning; }, 120000))
        << "the second launch kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(activations, 1);
    // It opened no library of its own.
    EXPECT_FALSE(QDir(home.filePath(QStringLiteral("data"))).exists());
}

TEST(SingleInstance, TheNameIsFreeAgainOnceItsOwnerHasGone)
{
    PrivateSession session;
    ASSERT_FALSE(session.address().isEmpty()) << "dbus-run-session did not start";
    QDBusConnection watcher = session.connect(QStringLiteral("watcher"));
    {
        SingleInstance first(session.connect(QStringLiteral("first")));
        ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
        EXPECT_TRUE(watcher.interface()->isServiceRegistered(SingleInstance::kServiceName).value());
    }
    EXPECT_TRUE(TestSupport::spinUntil(
        [&] { return !watcher.interface()->isServiceRegistered(SingleInstance::kServiceName).value(); }, 60000));
    SingleInstance next(session.connect(QStringLiteral("next")));
    EXPECT_EQ(next.claim(), SingleInstance::Role::primary);
}

TEST(SingleInstance, WithoutASessionBusEveryLaunchRunsAlone)
{
    SingleInstance alone(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus")));
    EXPECT_EQ(alone.claim(), SingleInstance::Role::alone);
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

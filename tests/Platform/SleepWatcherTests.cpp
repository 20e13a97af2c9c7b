/*
 * Checks that the sleep watcher reports a wake-up and stays silent when the machine goes to sleep.
 * A mock login manager runs on a private bus; the fixture reads that bus's address, connects to it
 * and hands the connection to the watcher. A Python helper then makes the mock emit
 * PrepareForSleep with true or false, and a signal spy counts what the watcher passes on. The last
 * test gives the watcher a connection that could not be opened.
 */
#include "Platform/SleepWatcher.h"
#include "support/OwnedProcess.h"

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace Platform;

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");

// A private bus made by dbus-run-session, standing in for the system bus, with
// python3-dbusmock's login manager on it.
class MockLoginManager {
public:
    MockLoginManager()
    {
        // The child tells us the bus's address, then becomes the mock login manager; the
        // template goes to the system bus, which here is the private one.
        const QString script = QStringLiteral(
            "import os, sys; a = os.environ['DBUS_SESSION_BUS_ADDRESS']; print(a, flush=True); "
            "os.environ['DBUS_SYSTEM_BUS_ADDRESS'] = a; "
            "os.execv(sys.executable, [sys.executable] + sys.argv[1:])");
        // The bus ends when the child of dbus-run-session exits, and execv keeps that child's
        // process, so bus and mock end together.
        m_session.setProgram(QStringLiteral("dbus-run-session"));
        m_session.setArguments({QStringLiteral("--"), TestSupport::python3(), QStringLiteral("-c"), script,
                                QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                                QStringLiteral("logind")});
        m_session.setStandardInputFile(QProcess::nullDevice());
        m_session.start();
        // On this path m_bus stays null and isReady() returns false, so the test stops before it
        // calls bus().
        if (!m_session.waitForStarted(10000)) {
            return;
        }
        // Also stops when the session exits without printing a line, instead of using up the full
        // minute.
        TestSupport::spinUntil([this] { return m_session.canReadLine() || m_session.state() == QProcess::NotRunning; },
                               60000);
        m_address = QString::fromUtf8(m_session.readLine()).trimmed();
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, connectionName()));
        // The address is printed before the mock starts, so its name shows up on the bus only
        // later.
        TestSupport::spinUntil([this] { return m_bus->interface()->isServiceRegistered(kLogin).value(); }, 60000);
    }
    ~MockLoginManager()
    {
        // Lets go of the connection, under its name in Qt as well, before the bus behind it is
        // shut down.
        m_bus.reset();
        QDBusConnection::disconnectFromBus(connectionName());
        m_session.terminate();
        m_session.waitForFinished(5000);
    }

    bool isReady() const { return m_bus && m_bus->isConnected() && m_bus->interface()->isServiceRegistered(kLogin); }
    QDBusConnection bus() const { return *m_bus; }

    void prepareForSleep(bool sleeping) const
    {
        // The flag becomes a Python literal, so true gives [True]. The helper has to finish before
        // this returns, so two calls in a row emit their signals in that order.
        const TestSupport::ProcessResult result = TestSupport::runProcess(
            TestSupport::python3(),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, dbus\n"
                            "bus = dbus.bus.BusConnection(sys.argv[1])\n"
                            "mock = dbus.Interface(bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1'),"
                            " 'org.freedesktop.DBus.Mock')\n"
                            "mock.EmitSignal('org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', [%1])\n")
                 .arg(sleeping ? QStringLiteral("True") : QStringLiteral("False")),
             m_address});
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    }

private:
    static QString connectionName() { return QStringLiteral("sleep-watcher-test-bus"); }

    TestSupport::OwnedProcess m_session;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_bus;
};

} // namespace

TEST(SleepWatcher, SignalsOnlyWhenTheMachineHasWoken)
{
    MockLoginManager login;
    ASSERT_TRUE(login.isReady());
    SleepWatcher watcher(login.bus());
    ASSERT_TRUE(watcher.isListening());
    QSignalSpy resumed(&watcher, &SleepWatcher::resumed);

    login.prepareForSleep(true);
    login.prepareForSleep(false);
    // Waiting for at least one, not exactly one, leaves a wrong second signal to the check below.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return resumed.count() >= 1; }, 60000));
    // The going-to-sleep signal came first and was delivered before the wake-up; it added none.
    EXPECT_EQ(resumed.count(), 1);
}

TEST(SleepWatcher, WithoutABusItNeverSignals)
{
    // Nothing listens at this path, so the result is a connection object that is not connected.
    SleepWatcher watcher(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                       QStringLiteral("sleep-watcher-no-bus")));
    EXPECT_FALSE(watcher.isListening());
    // Qt keeps the connection by name even though it failed to open, so the name is given back.
    QDBusConnection::disconnectFromBus(QStringLiteral("sleep-watcher-no-bus"));
}

/*
 * Checks the desktop notifier against a mock notification server on a private session bus, so its
 * posts stay off the desktop of whoever runs the tests. The mock fixture starts dbus-run-session,
 * reads the new bus's address from its output and connects to it; the notifier posts over that
 * connection. Short Python helpers given the same address ask the mock which calls it received, or
 * make it emit a click. Posts and clicks travel between processes, so the tests wait for them to
 * arrive before checking the result.
 */
#include "Platform/Notifications/DBusNotifier.h"
#include "support/OwnedProcess.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

using Platform::DBusNotifier;
using Platform::NotificationRequest;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");

// Generous by default: a busy machine may take many seconds to start ffmpeg or a helper program.
inline bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    return TestSupport::spinUntil(condition, timeoutMs);
}

// A private session bus made by dbus-run-session, with python3-dbusmock's notification server
// on it (with the given capabilities, or the template's own, which include body markup).
class MockNotificationServer {
public:
    explicit MockNotificationServer(const QString& capabilities = {})
    {
        // The launcher script below sees these as sys.argv[1:], after its own '-c', and hands them
        // unchanged to the second Python.
        QStringList mockArguments{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                                  QStringLiteral("notification_daemon")};
        // The template takes its parameters as JSON: "body actions" becomes {"capabilities":"body
        // actions"}. An empty string leaves the option out, so the template's own list applies.
        if (!capabilities.isEmpty()) {
            mockArguments << QStringLiteral("-p")
                          << QString::fromUtf8(
                                 QJsonDocument(QJsonObject{{QStringLiteral("capabilities"), capabilities}}).toJson(
                                     QJsonDocument::Compact));
        }
        // The child tells us the bus's address, then becomes the mock server.
        const QString script = QStringLiteral(
            "import os, sys; print(os.environ['DBUS_SESSION_BUS_ADDRESS'], flush=True); "
            "os.execv(sys.executable, [sys.executable] + sys.argv[1:])");
        // dbus-run-session gives its child the bus's address in the environment and ends the bus
        // when that child exits. Since execv keeps the process, the bus lives as long as the mock.
        // The print has to flush, because execv drops text still in Python's buffer.
        m_session.setProgram(QStringLiteral("dbus-run-session"));
        m_session.setArguments(QStringList{QStringLiteral("--"), TestSupport::python3(), QStringLiteral("-c"), script} +
                               mockArguments);
        m_session.setStandardInputFile(QProcess::nullDevice());
        m_session.start();
        // Returning here leaves m_bus null, which isReady() reports as false.
        if (!m_session.waitForStarted(10000)) {
            return;
        }
        // The state check ends the wait early if the session dies before it prints an address.
        spinUntil([this] { return m_session.canReadLine() || m_session.state() == QProcess::NotRunning; });
        m_address = QString::fromUtf8(m_session.readLine()).trimmed();
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, connectionName()));
        // A connection is not enough: the mock claims its name some time after the address was
        // printed.
        spinUntil([this] { return m_bus->interface()->isServiceRegistered(kService).value(); });
    }
    ~MockNotificationServer()
    {
        // The handle goes first, then Qt's named connection, then the bus. The name must be freed
        // because the next server in this program connects under it, and Qt hands back an existing
        // connection for a name still in use.
        m_bus.reset();
        QDBusConnection::disconnectFromBus(connectionName());
        m_session.terminate();
        m_session.waitForFinished(5000);
    }

    // The null check comes first because the constructor can return early. bus() has no such
    // check, so call it only once this is true.
    bool isReady() const { return m_bus && m_bus->isConnected() && m_bus->interface()->isServiceRegistered(kService); }
    QDBusConnection bus() const { return *m_bus; }

    // The Notify calls the server received, as python-dbus reads them.
    QJsonArray notifyCalls() const
    {
        // Each call starts a Python process, also inside a spinUntil condition. The mock records a
        // time with each call, hence the ignored first item. Output that is no JSON array reads as
        // an empty list.
        return QJsonDocument::fromJson(python(QStringLiteral(R"(
calls = []
for _, (app, replaces, icon, summary, body, actions, hints, timeout) in mock.GetMethodCalls('Notify'):
    calls.append({'app': str(app), 'replaces': int(replaces), 'summary': str(summary), 'body': str(body),
                  'actions': [str(a) for a in actions], 'hints': {str(k): str(v) for k, v in hints.items()},
                  'timeout': int(timeout)})
print(json.dumps(calls))
)"))).array();
    }
    void emitActionInvoked(uint id, const QString& action) const
    {
        // The signature 'us' is an unsigned id and a string: id 1 with "default" gives [1,
        // 'default']. The action is pasted into Python source as it is, so it must hold no quote
        // or backslash.
        python(QStringLiteral("mock.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us', [%1, '%2'])")
                   .arg(id)
                   .arg(action));
    }

private:
    static QString connectionName() { return QStringLiteral("notifications-test-bus"); }

    QByteArray python(const QString& body) const
    {
        const QString script = QStringLiteral(
                                   "import json, sys, dbus\n"
                                   "bus = dbus.bus.BusConnection(sys.argv[1])\n"
                                   "mock = dbus.Interface(bus.get_object('org.freedesktop.Notifications', "
                                   "'/org/freedesktop/Notifications'), 'org.freedesktop.DBus.Mock')\n") +
                               body;
        // The address is passed as an argument because this helper starts outside dbus-run-session
        // and does not inherit its environment.
        const TestSupport::ProcessResult result =
            TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), script, m_address});
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        return result.standardOutput;
    }

    TestSupport::OwnedProcess m_session;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_bus;
};

NotificationRequest request(const QString& key, const QString& body)
{
    // Markup characters in the title and a space in the picture's path show which escaping each
    // field gets.
    return {key, QStringLiteral("Show <&> Tell"), body, QStringLiteral("/library/Feeds/show/EP 1/thumbnail.jpg")};
}

} // namespace

TEST(DBusNotifier, NotifyCarriesTitleEscapedBodyPictureAndTheDefaultAction)
{
    struct Case {
        const char* name;
        QString capabilities;
        QString body;
    };
    const QString raw = QStringLiteral("Part <1> & \"more\"");
    // The second list lacks body-markup, so there the body has to arrive unescaped.
    for (const Case& c : {Case{"server renders markup", {}, QStringLiteral("Part &lt;1&gt; &amp; &quot;more&quot;")},
                          Case{"plain-text server", QStringLiteral("body actions"), raw}}) {
        SCOPED_TRACE(c.name);
        MockNotificationServer server(c.capabilities);
        ASSERT_TRUE(server.isReady()) << "the mock notification server did not start";
        DBusNotifier notifier(server.bus());
        QStringList activated;
        notifier.setActivationHandler([&](const QString& key) { activated.append(key); });
        notifier.post(request(QStringLiteral("EPISODE-1"), raw));
        ASSERT_TRUE(spinUntil([&] { return server.notifyCalls().size() == 1; }));
        // A click answered means the server's answer to Notify has been read as well.
        server.emitActionInvoked(1, QStringLiteral("default"));
        ASSERT_TRUE(spinUntil([&] { return !activated.isEmpty(); }));
        // The same episode again replaces its notification instead of stacking a second one.
        notifier.post(request(QStringLiteral("EPISODE-1"), raw));
        ASSERT_TRUE(spinUntil([&] { return server.notifyCalls().size() == 2; }));

        const QJsonArray calls = server.notifyCalls();
        const QJsonObject first = calls[0].toObject();
        EXPECT_EQ(first[QStringLiteral("app")].toString(), QStringLiteral("Wavelore"));
        EXPECT_EQ(first[QStringLiteral("summary")].toString(), QStringLiteral("Show <&> Tell"));
        EXPECT_EQ(first[QStringLiteral("body")].toString(), c.body);
        EXPECT_EQ(first[QStringLiteral("replaces")].toInt(), 0);
        EXPECT_EQ(first[QStringLiteral("actions")].toArray().first().toString(), QStringLiteral("default"));
        EXPECT_EQ(first[QStringLiteral("hints")][QStringLiteral("image-path")].toString(),
                  QStringLiteral("file:///library/Feeds/show/EP%201/thumbnail.jpg"));
        // 1 is the id of the first notification, the one clicked above; the 0 in the first call
        // means there was nothing to replace.
        EXPECT_EQ(calls[1].toObject()[QStringLiteral("replaces")].toInt(), 1);
        // The server's capabilities, asked once, hold for every later notification.
        notifier.post(request(QStringLiteral("EPISODE-2"), raw));
        ASSERT_TRUE(spinUntil([&] { return server.notifyCalls().size() == 3; }));
        const QJsonArray later = server.notifyCalls();
        // Index 1 is the replacement and 2 the new episode; a failure names them notifications 2
        // and 3.
        for (const qsizetype call : {1, 2}) {
            EXPECT_EQ(later[call].toObject()[QStringLiteral("body")].toString().toStdString(), c.body.toStdString())
                << "notification " << call + 1;
        }
    }
}

TEST(DBusNotifier, OnlyTheDefaultActionOfOurOwnNotificationReportsItsKey)
{
    MockNotificationServer server;
    ASSERT_TRUE(server.isReady()) << "the mock notification server did not start";
    DBusNotifier notifier(server.bus());
    QStringList activated;
    notifier.setActivationHandler([&](const QString& key) { activated.append(key); });
    // Ids count up from 1 in order of arrival, so A is 1 and B is 2.
    notifier.post(request(QStringLiteral("EPISODE-A"), QStringLiteral("A")));
    notifier.post(request(QStringLiteral("EPISODE-B"), QStringLiteral("B")));
    ASSERT_TRUE(spinUntil([&] { return server.notifyCalls().size() == 2; }));

    // Signals arrive in the order they were sent, so the last click marks the end of the rest.
    server.emitActionInvoked(7, QStringLiteral("default")); // someone else's notification
    // The right notification but another action: if it were reported, EPISODE-A would come first
    // in the list.
    server.emitActionInvoked(1, QStringLiteral("reply"));
    server.emitActionInvoked(2, QStringLiteral("default"));
    server.emitActionInvoked(1, QStringLiteral("default"));
    ASSERT_TRUE(spinUntil([&] { return activated.size() == 2; }));
    EXPECT_EQ(activated, (QStringList{QStringLiteral("EPISODE-B"), QStringLiteral("EPISODE-A")}));
}

TEST(DBusNotifier, WithoutABusPostingDoesNothing)
{
    // The test programs run without a session bus.
    DBusNotifier notifier;
    notifier.post(request(QStringLiteral("EPISODE-1"), QStringLiteral("body")));
    // Gives anything post() might have queued a chance to run before the notifier is destroyed.
    QTest::qWait(50);
    SUCCEED();
}

/*
 * Posts desktop notifications over the session's D-Bus notification service and emits a signal
 * when the user clicks one. A post runs as a detached coroutine that asks for the server's
 * capabilities, builds the call, and waits for the id the server assigns. Two maps, key to id and
 * id to key, tie this together: the first lets a later post with the same key replace the earlier
 * notification, the second turns a server signal back into a key. Each wait may outlive the
 * object, so the coroutines check a guarded pointer before touching members again.
 */
#include "Platform/Notifications/DBusNotifier.h"

#include "Platform/Async/Detached.h"
#include "Platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>

namespace Platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action a server reports when the notification itself is clicked.
const QString kDefaultAction = QStringLiteral("default");
// The sound theme's name for a newly arrived item.
const QString kSoundName = QStringLiteral("message-new-instant");

QDBusMessage methodCall(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, QString applicationName, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_applicationName(std::move(applicationName))
{
    // With no bus the object stays inert: nothing is subscribed here, and post() returns early
    // too.
    if (!m_bus.isConnected()) {
        return;
    }
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

QString DBusNotifier::bodyForServer(const QString& body, const QStringList& capabilities)
{
    // A server that reads markup would take a raw ampersand or angle bracket as syntax, so "Q&A"
    // is sent escaped; to any other server the escapes would show up as literal text.
    return capabilities.contains(QStringLiteral("body-markup")) ? body.toHtmlEscaped() : body;
}

void DBusNotifier::post(const NotificationRequest& request)
{
    if (!m_bus.isConnected()) {
        return;
    }
    QPointer<DBusNotifier> self(this);
    startDetached(
        [self, request]() -> QCoro::Task<> {
            if (self) {
                co_await self->send(request);
            }
        },
        QStringLiteral("notification"), request.key);
}

QCoro::Task<QStringList> DBusNotifier::capabilities()
{
    if (m_capabilities) {
        // A copy, returned as a local: QCoro takes a co_returned lvalue by moving from it, which
        // would empty the kept list for every later notification.
        QStringList kept = *m_capabilities;
        co_return kept;
    }
    QPointer<DBusNotifier> self(this);
    const QDBusMessage reply = co_await QDBusPendingCall(m_bus.asyncCall(methodCall(QStringLiteral("GetCapabilities"))));
    QStringList found;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        found = reply.arguments().constFirst().toStringList();
    }
    // Only a real reply is kept, even an empty one. After an error the caller gets an empty list,
    // so its body goes out unescaped, and the next notification asks again.
    if (self && reply.type() == QDBusMessage::ReplyMessage) {
        self->m_capabilities = found;
    }
    co_return found;
}

// The request is taken by value so that the coroutine owns it across both waits.
QCoro::Task<> DBusNotifier::send(NotificationRequest request)
{
    QPointer<DBusNotifier> self(this);
    const QStringList serverCapabilities = co_await capabilities();
    if (!self) {
        co_return;
    }
    QVariantMap hints;
    if (request.imagePath) {
        hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(*request.imagePath).toString(QUrl::FullyEncoded));
    }
    hints.insert(QStringLiteral("sound-name"), kSoundName);
    QDBusMessage call = methodCall(QStringLiteral("Notify"));
    // The second argument is the id to replace, 0 for a key with no notification showing. Actions
    // go as pairs of identifier and label, and -1 leaves the expiry to the server.
    call << m_applicationName << m_idsByKey.value(request.key, 0u) << QString() << request.title
         << bodyForServer(request.body, serverCapabilities)
         << QStringList{kDefaultAction, QStringLiteral("Show")} << hints << -1;
    const QDBusMessage reply = co_await QDBusPendingCall(m_bus.asyncCall(call));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        logLine(QStringLiteral("Wavelore failed to post new-episode notification: ") + reply.errorMessage());
        co_return;
    }
    if (!self) {
        co_return;
    }
    const uint id = reply.arguments().constFirst().toUInt();
    // The server may answer with a new id instead of the one to be replaced: if 7 was known and 9
    // comes back, the entry for 7 goes, so late signals for 7 match nothing.
    if (const uint previous = m_idsByKey.value(request.key, 0u); previous != 0 && previous != id) {
        m_keysById.remove(previous);
    }
    m_idsByKey.insert(request.key, id);
    m_keysById.insert(id, request.key);
}

void DBusNotifier::onActionInvoked(uint id, const QString& actionKey)
{
    // Ids of notifications other programs posted are not ours to answer.
    const auto found = m_keysById.constFind(id);
    if (found == m_keysById.constEnd() || actionKey != kDefaultAction) {
        return;
    }
    activated(found.value());
}

void DBusNotifier::onNotificationClosed(uint id, uint /*reason*/)
{
    const QString key = m_keysById.take(id);
    // An unknown id yields an empty key. The id comparison keeps the key's entry when it already
    // points to a newer notification.
    if (!key.isEmpty() && m_idsByKey.value(key) == id) {
        m_idsByKey.remove(key);
    }
}

} // namespace Platform

#pragma once

#include "Platform/Ports/Notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace Platform {

// Desktop notifications through the org.freedesktop.Notifications service. The picture goes
// by its file's URI in the "image-path" hint, and the "default" action stands for a click on
// the notification itself. Without a bus, or without a notification server on it, posting
// does nothing. No call waits on the bus: the window never freezes behind a slow server.
class DBusNotifier final : public QObject, public Notifier {
    Q_OBJECT
public:
    explicit DBusNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                          QString applicationName = QStringLiteral("Wavelore"), QObject* parent = nullptr);

    void post(const NotificationRequest& request) override;

    // The body as the server will show it: escaped when the server renders markup, since
    // titles come from outside and a "<" or "&" in one must read as itself.
    static QString bodyForServer(const QString& body, const QStringList& capabilities);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QCoro::Task<> send(NotificationRequest request);
    QCoro::Task<QStringList> capabilities();

    QDBusConnection m_bus;
    QString m_applicationName;
    std::optional<QStringList> m_capabilities;
    // The server's id of the notification shown for each key, and back.
    QHash<QString, uint> m_idsByKey;
    QHash<uint, QString> m_keysById;
};

} // namespace Platform

#pragma once

#include <QDBusConnection>
#include <QObject>

namespace Wavelore {

// One running program per user: the first launch owns a name on the session bus; a later
// launch finds the name taken, asks its owner to come forward and ends. Without a session bus
// every launch runs on its own.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.wavelore.Wavelore")
public:
    static inline const QString kServiceName = QStringLiteral("org.wavelore.Wavelore");
    static inline const QString kObjectPath = QStringLiteral("/org/wavelore/Wavelore");

    enum class Role {
        // This process owns the name and answers activations.
        primary,
        // Another process owns the name and was asked to come forward; this one should end.
        secondary,
        // No session bus: nothing to share.
        alone,
    };

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the name, or hands the launch to the process that holds it. Called once at start,
    // before any window is shown.
    Role claim();
    // Gives the name up, as the program ends: a later launch then starts on its own (and waits
    // for the library until this process has gone) instead of asking a program that no longer
    // answers to come forward.
    void release();

public Q_SLOTS:
    // Called over the bus by a later launch.
    Q_SCRIPTABLE void Activate();

Q_SIGNALS:
    void activationRequested();

private:
    QDBusConnection m_bus;
    bool m_ownsName = false;
};

} // namespace Wavelore

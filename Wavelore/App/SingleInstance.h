#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>

#include <chrono>

namespace Wavelore {

// One running program per user: the first launch owns a name on the session bus; a later
// launch finds the name taken, asks its owner to come forward and ends. Without a session bus
// every launch runs on its own.
class SingleInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.wavelore.Wavelore")
public:
    static inline const QString kServiceName = QStringLiteral("org.wavelore.Wavelore");
    static inline const QString kObjectPath = QStringLiteral("/org/wavelore/Wavelore");
    // How long a launch waits for the name of a program that does not answer: one that is
    // ending gives it up within moments.
    static constexpr std::chrono::seconds kPatience{15};

    enum class Role {
        // This process owns the name and answers activations.
        primary,
        // Another process owns the name and was asked to come forward; this one should end.
        secondary,
        // No session bus, or a holder of the name that neither answers nor lets it go: nothing
        // to share.
        alone,
    };

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the name, or hands the launch to the process that holds it. A holder that does not
    // answer is taken for a program that is ending (it gives the name up as it begins to end, and
    // a call may reach it just before): the launch says so on the standard error and waits for
    // the name, up to `patience`, asking any new holder to come forward. Called once at start,
    // before any window is shown.
    Role claim(std::chrono::milliseconds patience = kPatience);
    // Gives the name up, as the program begins to end: a later launch then starts on its own (and
    // waits for the library until this process has gone) instead of asking a program that is
    // ending to come forward. From then on an activation is refused.
    void release();

    // What a launch says on the standard error while it waits for the name.
    static QString waitingText(const QString& reason);

public Q_SLOTS:
    // Called over the bus by a later launch. A program still starting (waiting for the library of
    // one that is ending) answers too: it comes forward as it starts.
    Q_SCRIPTABLE void Activate();

Q_SIGNALS:
    void activationRequested();

private:
    // Asks the holder of the name to come forward; its error, or an empty text when it answered.
    QString activateHolder(const QString& holder);

    QDBusConnection m_bus;
    bool m_ownsName = false;
};

} // namespace Wavelore

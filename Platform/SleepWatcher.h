#pragma once

#include <QDBusConnection>
#include <QObject>

namespace Platform {

// Tells when the machine wakes from suspend, from the login manager's PrepareForSleep signal.
// Timers stand still while the machine sleeps, so waits measured in wall time look again on
// resume. Where there is no login manager (or no system bus) it never signals.
class SleepWatcher : public QObject {
    Q_OBJECT
public:
    // Listens on the system bus.
    explicit SleepWatcher(QObject* parent = nullptr);
    // Listens on the given bus (tests use a private one).
    explicit SleepWatcher(const QDBusConnection& bus, QObject* parent = nullptr);

    bool isListening() const { return m_listening; }

Q_SIGNALS:
    void resumed();

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    bool m_listening = false;
};

} // namespace Platform

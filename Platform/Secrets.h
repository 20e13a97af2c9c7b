#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace Platform {

// The user's secrets (API keys, access tokens), kept in the desktop keyring. When no keyring
// runs, they are kept in memory until the program quits and nothing is written to disk; the
// caller learns this from the Storage a write returns (and from isSessionOnly) so it can tell
// the user. Secret values are never logged and never appear in an error message.
// Main thread only.
class Secrets : public QObject {
    Q_OBJECT
public:
    enum class Storage {
        Keyring,     // saved in the desktop keyring
        SessionOnly, // no keyring: kept in memory until the program quits
    };

    // service: the name entries are filed under in the keyring. useKeyring false keeps
    // everything in memory from the start (tests, and programs that must not touch the keyring).
    explicit Secrets(QString service = QStringLiteral("Wavelore"), bool useKeyring = true, QObject* parent = nullptr);
    // A store that keeps its secrets in memory for as long as it lives and reports them as kept
    // in a keyring, as a keyring keeps them across runs of the program: tests stand it in for
    // the desktop keyring, which they never reach.
    struct MemoryKeyring {};
    Secrets(MemoryKeyring, QString service, QObject* parent = nullptr);

    // The process-wide store (keyring service "Wavelore").
    static Secrets& shared();
    // Makes `secrets` the process-wide store (nullptr restores the default). The program's
    // composition installs the store it is built over, so every part of it keeps to that one.
    static void setShared(Secrets* secrets);
    // Lets tests install their own store as the shared one (nullptr restores the default).
    static void setSharedForTesting(Secrets* secrets) { setShared(secrets); }

    // The secret stored under name, or none when there is none.
    QCoro::Task<std::optional<QString>> read(QString name);
    // Stores value under name, replacing any earlier one.
    QCoro::Task<Storage> write(QString name, QString value);
    // Forgets the secret under name; removing a missing one is not an error.
    QCoro::Task<> remove(QString name);

    // True once secrets are kept in memory only (no keyring, or it failed).
    bool isSessionOnly() const { return m_sessionOnly; }

    // What to tell the user when a secret could only be kept for the session.
    static QString sessionOnlyNotice();

Q_SIGNALS:
    void sessionOnlyChanged(bool sessionOnly);
    // A secret was written or removed through this store.
    void secretChanged(const QString& name);

private:
    void fallBackToMemory(const QString& reason);
    bool reachesKeyring() const { return !m_sessionOnly && !m_memoryKeyring; }

    QString m_service;
    bool m_sessionOnly = false;
    bool m_memoryKeyring = false;
    QHash<QString, QString> m_memory;
};

} // namespace Platform

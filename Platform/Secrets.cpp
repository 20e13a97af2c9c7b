/*
 * Keeps named secrets through QtKeychain jobs, with a table in memory to fall back on. While the
 * keyring is in use, read, write and remove each start one job and suspend until it finishes, so
 * the thread's event loop keeps running. The first failure other than a missing entry switches the
 * store to memory; nothing switches it back, and later calls skip the keyring. A write that fails
 * this way still keeps its value, because the same call goes on to the table.
 */
#include "Platform/Secrets.h"

#include "Platform/Log.h"

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

#include <QPointer>

namespace Platform {

namespace {

// Turns null by itself when the installed store is destroyed, and shared() then returns the
// default store.
QPointer<Secrets> installedSecrets;

enum class Outcome { Done, Missing, Unavailable };

Outcome outcomeOf(const QKeychain::Job& job)
{
    switch (job.error()) {
    case QKeychain::NoError:
        return Outcome::Done;
    case QKeychain::EntryNotFound:
        return Outcome::Missing;
    // Any other error, a denied access included, counts as no keyring and makes the callers fall
    // back to memory.
    default:
        return Outcome::Unavailable;
    }
}

// Jobs delete themselves once they have finished; the plain-text fallback of the keychain
// library stays off, so a secret is never written to a settings file.
template<typename JobType>
JobType* makeJob(const QString& service, const QString& name)
{
    auto* job = new JobType(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(name);
    return job;
}

// A QCoro task runs at once up to its first suspension, so the signal is already being awaited
// when this call returns to run().
QCoro::Task<> finished(QKeychain::Job* job)
{
    co_await qCoro(job, &QKeychain::Job::finished);
}

// Starts the job and waits for it. The wait is in place before the start, since a job that
// fails at once (no keyring) finishes inside start().
QCoro::Task<> run(QKeychain::Job* job)
{
    QCoro::Task<> done = finished(job);
    job->start();
    co_await std::move(done);
}

} // namespace

Secrets::Secrets(QString service, bool useKeyring, QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_sessionOnly(!useKeyring)
{
}

// m_sessionOnly stays false here, so isSessionOnly() reports a working keyring although
// reachesKeyring() is false and no job is ever made.
Secrets::Secrets(MemoryKeyring, QString service, QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_memoryKeyring(true)
{
}

Secrets& Secrets::shared()
{
    if (installedSecrets) {
        return *installedSecrets;
    }
    // Never deleted, so the reference handed out stays valid until the process ends.
    static Secrets* defaultSecrets = new Secrets();
    return *defaultSecrets;
}

void Secrets::setShared(Secrets* secrets)
{
    installedSecrets = secrets;
}

QString Secrets::sessionOnlyNotice()
{
    return tr("No keyring is available, so the key is kept only until Wavelore quits.");
}

void Secrets::fallBackToMemory(const QString& reason)
{
    // Several calls may be waiting on jobs when the keyring fails; only the first one to get here
    // logs and emits the signal.
    if (m_sessionOnly) {
        return;
    }
    m_sessionOnly = true;
    // The reason comes from the keyring service and never holds the secret itself.
    logFailure(QStringLiteral("keyring access"), m_service, reason);
    Q_EMIT sessionOnlyChanged(true);
}

QCoro::Task<std::optional<QString>> Secrets::read(QString name)
{
    if (reachesKeyring()) {
        auto* job = makeJob<QKeychain::ReadPasswordJob>(m_service, name);
        QPointer<QKeychain::ReadPasswordJob> guard(job);
        co_await run(job);
        // The job deletes itself, so it is read only while the guard still points to it.
        const Outcome outcome = guard ? outcomeOf(*job) : Outcome::Unavailable;
        if (outcome == Outcome::Done) {
            co_return job->textData();
        }
        if (outcome == Outcome::Missing) {
            co_return std::nullopt;
        }
        fallBackToMemory(guard ? job->errorString() : QStringLiteral("the keyring job ended early"));
    }
    const auto found = m_memory.constFind(name);
    if (found == m_memory.constEnd()) {
        co_return std::nullopt;
    }
    co_return *found;
}

QCoro::Task<Secrets::Storage> Secrets::write(QString name, QString value)
{
    if (reachesKeyring()) {
        auto* job = makeJob<QKeychain::WritePasswordJob>(m_service, name);
        QPointer<QKeychain::WritePasswordJob> guard(job);
        job->setTextData(value);
        co_await run(job);
        if (guard && outcomeOf(*job) == Outcome::Done) {
            m_memory.remove(name);
            Q_EMIT secretChanged(name);
            co_return Storage::Keyring;
        }
        fallBackToMemory(guard ? job->errorString() : QStringLiteral("the keyring job ended early"));
    }
    m_memory.insert(name, value);
    Q_EMIT secretChanged(name);
    // The memory keyring answers as a real one would; a plain fallback tells the caller that the
    // value will not outlive the program.
    co_return m_memoryKeyring ? Storage::Keyring : Storage::SessionOnly;
}

QCoro::Task<> Secrets::remove(QString name)
{
    m_memory.remove(name);
    if (reachesKeyring()) {
        auto* job = makeJob<QKeychain::DeletePasswordJob>(m_service, name);
        QPointer<QKeychain::DeletePasswordJob> guard(job);
        co_await run(job);
        const Outcome outcome = guard ? outcomeOf(*job) : Outcome::Unavailable;
        if (outcome == Outcome::Unavailable) {
            fallBackToMemory(guard ? job->errorString() : QStringLiteral("the keyring job ended early"));
        }
    }
    // Emitted for a name that had no entry too, since Missing needs no fallback and counts as
    // removed.
    Q_EMIT secretChanged(name);
}

} // namespace Platform

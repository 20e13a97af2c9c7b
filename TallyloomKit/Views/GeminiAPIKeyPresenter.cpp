/*
 * Keeps the key in the field, its stored copy and its verdict in step through detached coroutines
 * that may outlive the presenter. A loaded key and a changed one both lead to check(), which
 * numbers its runs so that a late answer can be dropped. Changed text also goes into a shared
 * queue, which drainWrites() empties into the keyring. The coroutines hold a QPointer and test it
 * after each wait before they touch the presenter.
 */
#include "TallyloomKit/Views/GeminiAPIKeyPresenter.h"

#include "TallyloomKit/ChapterGenerator.h"
#include "TallyloomKit/GeminiKey.h"

#include "Platform/Async/Detached.h"
#include "Platform/Secrets.h"

namespace Tallyloom {

// Keystrokes become keyring writes one at a time, in order, and only the latest text waiting
// is written next: two writes in flight could land in the wrong order and keep an old key.
struct GeminiAPIKeyPresenter::WriteQueue {
    std::optional<QString> pending;
    bool writing = false;
};

GeminiAPIKeyPresenter::GeminiAPIKeyPresenter(QObject* parent)
    : QObject(parent), m_sessionOnly(Platform::Secrets::shared().isSessionOnly()), m_writes(std::make_shared<WriteQueue>())
{
    connect(&Platform::Secrets::shared(), &Platform::Secrets::sessionOnlyChanged, this,
            &GeminiAPIKeyPresenter::setSessionOnly);
}

GeminiAPIKeyPresenter::~GeminiAPIKeyPresenter() = default;

void GeminiAPIKeyPresenter::load()
{
    Platform::startDetached([self = QPointer(this)] { return loadStored(self); }, QStringLiteral("Gemini key lookup"),
                            QStringLiteral("the key field"));
}

QCoro::Task<> GeminiAPIKeyPresenter::loadStored(QPointer<GeminiAPIKeyPresenter> self)
{
    const QString stored = co_await GeminiKey::load();
    // The lookup may end after typing has begun; the typed text then wins and the stored key is
    // not announced.
    if (!self || self->m_edited) {
        co_return;
    }
    self->m_key = stored;
    Q_EMIT self->keyLoaded(stored);
    self->check();
}

void GeminiAPIKeyPresenter::setKey(const QString& key)
{
    // Set before the comparison below, so even unchanged text stops a lookup still under way from
    // replacing what is in the field.
    m_edited = true;
    if (key == m_key) {
        return;
    }
    m_key = key;
    m_writes->pending = key;
    // A drain that is already writing finds the new text in its own loop, so a second one is not
    // started.
    if (!m_writes->writing) {
        Platform::startDetached([queue = m_writes, self = QPointer(this)] { return drainWrites(queue, self); },
                                QStringLiteral("Gemini key storage"), QStringLiteral("the keyring"));
    }
    check();
}

QCoro::Task<> GeminiAPIKeyPresenter::drainWrites(std::shared_ptr<WriteQueue> queue, QPointer<GeminiAPIKeyPresenter> self)
{
    queue->writing = true;
    while (queue->pending) {
        // The slot is emptied before the wait, so text arriving meanwhile counts as new. If "ab"
        // and then "abc" are typed while "a" is being stored, the loop writes "a" and then "abc".
        const QString key = *std::exchange(queue->pending, std::nullopt);
        const Platform::Secrets::Storage storage = co_await GeminiKey::store(key);
        if (self) {
            self->setSessionOnly(storage == Platform::Secrets::Storage::SessionOnly);
        }
    }
    queue->writing = false;
}

void GeminiAPIKeyPresenter::check()
{
    // Raised even for an empty key, so clearing the field also voids an answer still on its way.
    const quint64 generation = ++m_checkGeneration;
    if (m_key.trimmed().isEmpty()) {
        // Nothing to ask the service about: red at once.
        setIsValid(false);
        setChecking(false);
        Q_EMIT checkFinished();
        return;
    }
    // m_isValid keeps the former verdict until the new answer arrives, so the mark does not
    // flicker while typing.
    setChecking(true);
    Platform::startDetached([self = QPointer(this), generation, key = m_key] { return runCheck(self, generation, key); },
                            QStringLiteral("Gemini key check"), QStringLiteral("the key field"));
}

QCoro::Task<> GeminiAPIKeyPresenter::runCheck(QPointer<GeminiAPIKeyPresenter> self, quint64 generation, QString key)
{
    const bool valid = co_await ChapterGenerator::validateAPIKey(key);
    // The answer about an older text says nothing about the key now in the field.
    if (!self || generation != self->m_checkGeneration) {
        co_return;
    }
    self->setIsValid(valid);
    self->setChecking(false);
    Q_EMIT self->checkFinished();
}

void GeminiAPIKeyPresenter::setIsValid(bool valid)
{
    if (m_isValid != valid) {
        m_isValid = valid;
        Q_EMIT isValidChanged(valid);
    }
}

void GeminiAPIKeyPresenter::setSessionOnly(bool sessionOnly)
{
    if (m_sessionOnly != sessionOnly) {
        m_sessionOnly = sessionOnly;
        Q_EMIT sessionOnlyChanged(sessionOnly);
    }
}

void GeminiAPIKeyPresenter::setChecking(bool checking)
{
    m_checking = checking;
}

} // namespace Tallyloom

#include "Wavelore/Controller/FeedDocumentWriter.h"

#include "Wavelore/Publishing/RSSGenerator.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"

#include <QPointer>
#include <QTimer>

#include <utility>


namespace Wavelore {

FeedDocumentWriter::FeedDocumentWriter(QObject* parent) : QObject(parent) {}

namespace {

// An operation's failure leaves the earlier document; the next change or start-up writes it again.
void runQuietly(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (...) {
    }
}

} // namespace

FeedDocumentWriter::~FeedDocumentWriter()
{
    for (Document& document : m_documents) {
        if (document.waiting) {
            document.running.then(&Platform::workPool(),
                                  [operation = std::move(document.waiting)] { runQuietly(operation); });
        }
    }
}

void FeedDocumentWriter::write(const QString& path, std::function<QByteArray()> document,
                               std::optional<QDateTime> modified)
{
    enqueue(path, [path, document = std::move(document), modified] { writeFeedDocument(path, document(), modified); });
}

void FeedDocumentWriter::run(const QString& path, std::function<void()> work)
{
    enqueue(path, std::move(work));
}

void FeedDocumentWriter::enqueue(const QString& path, Operation operation)
{
    const bool running = m_documents.contains(path);
    m_documents[path].waiting = std::move(operation);
    if (!running) {
        Platform::startDetached([this, path] { return drain(path); }, QStringLiteral("feed document write"), path);
    }
}

QCoro::Task<> FeedDocumentWriter::drain(QString path)
{
    QPointer<FeedDocumentWriter> self(this);
    while (true) {
        Operation operation = std::exchange(m_documents[path].waiting, Operation{});
        if (!operation) {
            break;
        }
        QFuture<void> running =
            QtConcurrent::run(&Platform::workPool(), [operation = std::move(operation)] { runQuietly(operation); });
        m_documents[path].running = running;
        co_await running;
        if (!self) {
            co_return;
        }
    }
    m_documents.remove(path);
    if (m_documents.isEmpty()) {
        // Waiters are taken off the list before they run, so going idle again before they do
        // never resumes one twice.
        for (std::coroutine_handle<> waiter : std::exchange(m_idleWaiters, {})) {
            QTimer::singleShot(0, this, [waiter] { waiter.resume(); });
        }
        Q_EMIT becameIdle();
    }
}

struct FeedDocumentWriter::IdleWait {
    FeedDocumentWriter* writer;
    bool await_ready() const noexcept { return writer->isIdle(); }
    void await_suspend(std::coroutine_handle<> handle) { writer->m_idleWaiters.push_back(handle); }
    void await_resume() const noexcept {}
};

QCoro::Task<> FeedDocumentWriter::finished()
{
    while (!isIdle()) {
        co_await IdleWait{this};
    }
}

} // namespace Wavelore

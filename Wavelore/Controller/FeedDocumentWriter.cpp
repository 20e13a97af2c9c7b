#include "Wavelore/Controller/FeedDocumentWriter.h"

#include "Wavelore/Publishing/RSSGenerator.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"
#include "Platform/Memory.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

#include <sys/stat.h>

#include <mutex>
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

// What tells one state of a file from another without reading it: any write, rename over it,
// removal or change of its times gives another stamp (the change time is the system's own).
struct FileStamp {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;
    bool operator==(const FileStamp& other) const
    {
        const auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified) &&
               same(changed, other.changed);
    }
};

std::optional<FileStamp> fileStamp(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return FileStamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

} // namespace

struct FeedDocumentWriter::Written {
    std::mutex mutex;
    // The key of the document in the file, and the file's stamp once it held it.
    std::optional<std::pair<RSSGenerator::DocumentKey, FileStamp>> document;

    void forget()
    {
        const std::lock_guard lock(mutex);
        document.reset();
    }
};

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
    enqueue(path, [path, document = std::move(document), modified, built = m_built] {
        *built = true;
        writeFeedDocument(path, document(), modified);
    });
}

void FeedDocumentWriter::writeDocument(const QString& path, RSSGenerator::DocumentSource source,
                                       std::optional<QDateTime> modified)
{
    std::shared_ptr<Written>& kept = m_written[path];
    if (!kept) {
        kept = std::make_shared<Written>();
    }
    enqueue(
        path,
        [path, source = std::move(source), modified, written = kept, built = m_built] {
            const RSSGenerator::DocumentKey key = RSSGenerator::documentKey(source);
            {
                const std::lock_guard lock(written->mutex);
                if (written->document && written->document->first == key &&
                    fileStamp(path) == written->document->second) {
                    return;
                }
                written->document.reset();
            }
            *built = true;
            writeFeedDocument(path, RSSGenerator::documentData(source), modified);
            if (!source.feed->isWhole()) {
                return;
            }
            const std::lock_guard lock(written->mutex);
            if (const std::optional<FileStamp> stamp = fileStamp(path)) {
                written->document.emplace(key, *stamp);
            }
        },
        true);
}

void FeedDocumentWriter::run(const QString& path, std::function<void()> work)
{
    enqueue(path, std::move(work));
}

void FeedDocumentWriter::enqueue(const QString& path, Operation operation, bool keepsWritten)
{
    if (const std::shared_ptr<Written> written = m_written.value(path); written && !keepsWritten) {
        operation = [written, operation = std::move(operation)] {
            written->forget();
            operation();
        };
    }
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
        // A document built from long notes leaves the pool's heaps holding what it was built
        // from, freed but resident; a process that big pays more for every wake-up of its window
        // on some machines. It is given back once nothing has been built for a few seconds.
        if (m_built->exchange(false)) {
            Platform::releaseFreedMemorySoon();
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

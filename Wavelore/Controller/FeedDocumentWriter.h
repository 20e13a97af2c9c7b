#pragma once

#include "Wavelore/Publishing/RSSGenerator.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Wavelore {

// Builds, writes and removes feed documents on the thread pool, one operation at a time per
// document: the main thread only hands over what a document is made from (a copy of the feed),
// never builds or writes one itself. While an operation of a document runs, only the newest one
// asked for waits behind it (an older write would be overwritten anyway), so a burst of changes
// costs at most two writes and a removal is never undone by a write that was still running.
class FeedDocumentWriter : public QObject {
    Q_OBJECT
public:
    explicit FeedDocumentWriter(QObject* parent = nullptr);
    // What waits is still done, on the thread pool after what runs, which the program's end
    // waits for: the last state asked for is the one the next start finds.
    ~FeedDocumentWriter() override;

    // Writes the bytes that `document` makes on the thread pool as a feed document
    // (writeFeedDocument: validators that follow the bytes, the feed's update time as
    // modification time where it may). A failure leaves the earlier document as it was and is
    // not reported.
    void write(const QString& path, std::function<QByteArray()> document, std::optional<QDateTime> modified);
    // write() of RSSGenerator::documentData(source), except that nothing is built while the
    // file still holds what the writer wrote there for a source of an equal key: then the
    // document would come out byte for byte as it is. The file counts as unchanged while it is
    // the same file with the same size, modification and change times; a copy of the feed whose
    // notes could not all be read from the store is never counted on.
    void writeDocument(const QString& path, RSSGenerator::DocumentSource source, std::optional<QDateTime> modified);
    // Runs blocking clean-up work in the document's order (after a write still running).
    void run(const QString& path, std::function<void()> work);

    bool isIdle() const { return m_documents.isEmpty(); }
    // Completes once nothing is running or waiting.
    QCoro::Task<> finished();

Q_SIGNALS:
    void becameIdle();

private:
    using Operation = std::function<void()>; // runs on the pool
    struct Document {
        Operation waiting;
        QFuture<void> running;
    };
    // What the writer last wrote into one file, for writeDocument.
    struct Written;
    // `keepsWritten`: the operation keeps the file's Written itself; any other forgets it first.
    void enqueue(const QString& path, Operation operation, bool keepsWritten = false);
    struct IdleWait;
    QCoro::Task<> drain(QString path);

    QHash<QString, Document> m_documents; // documents with an operation running
    QHash<QString, std::shared_ptr<Written>> m_written; // files writeDocument wrote
    // Set by an operation that built a document (on the pool), taken when the writer goes idle.
    std::shared_ptr<std::atomic<bool>> m_built = std::make_shared<std::atomic<bool>>(false);
    // The coroutines waiting in finished(); each is resumed once, on a later turn, when the
    // writer goes idle.
    std::vector<std::coroutine_handle<>> m_idleWaiters;
};

} // namespace Wavelore

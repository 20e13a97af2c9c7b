#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"
#include "Wavelore/Controller/FeedDocumentWriter.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Wavelore;

// A wait for the writer must end exactly once, however often the writer tells that it went idle
// before the waiting coroutine runs again: a second wake-up of a finished wait ran into a freed
// coroutine frame.
TEST(FeedDocumentWriter, EachWaitEndsOnceEvenWhenIdlenessIsToldTwiceBeforeItRuns)
{
    QTemporaryDir folder;
    FeedDocumentWriter writer;
    auto gate = std::make_shared<QSemaphore>();
    const QString path = folder.filePath(QStringLiteral("feed.xml"));
    writer.run(path, [gate] { gate->acquire(); });
    ASSERT_FALSE(writer.isIdle());

    int ended = 0;
    for (int i = 0; i < 2; ++i) {
        Platform::startDetached(
            [&writer, &ended]() -> QCoro::Task<> {
                co_await writer.finished();
                ++ended;
            },
            QStringLiteral("test"), QStringLiteral("wait"));
    }
    // Told twice while the operation still runs, as a listener may hear it twice in one turn.
    Q_EMIT writer.becameIdle();
    Q_EMIT writer.becameIdle();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(ended, 0) << "nothing ends while an operation runs";

    gate->release();
    ASSERT_TRUE(TestSupport::spinUntil([&] { return ended == 2; }));
    // Idle again at once, and told twice more: the waits that ended stay ended.
    writer.run(path, [] {});
    ASSERT_TRUE(TestSupport::spinUntil([&] { return writer.isIdle(); }));
    Q_EMIT writer.becameIdle();
    Q_EMIT writer.becameIdle();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(ended, 2);
    TestSupport::await(writer.finished());
    EXPECT_TRUE(writer.isIdle());
}

// The main thread hands over how a document is made; making it happens on the thread pool, and
// of several asked for while one runs only the newest is made.
TEST(FeedDocumentWriter, DocumentsAreMadeOnThePoolAndOnlyTheNewestWaitingOne)
{
    QTemporaryDir folder;
    FeedDocumentWriter writer;
    const QString path = folder.filePath(QStringLiteral("feed.xml"));
    auto gate = std::make_shared<QSemaphore>();
    auto madeOn = std::make_shared<std::vector<QThread*>>();
    auto mutex = std::make_shared<QMutex>();
    const auto document = [madeOn, mutex](QByteArray bytes) {
        return [madeOn, mutex, bytes] {
            const QMutexLocker locked(mutex.get());
            madeOn->push_back(QThread::currentThread());
            return bytes;
        };
    };
    writer.run(path, [gate] { gate->acquire(); });
    writer.write(path, document(QByteArrayLiteral("<older/>")), std::nullopt);
    writer.write(path, document(QByteArrayLiteral("<newest/>")), std::nullopt);
    gate->release();
    TestSupport::await(writer.finished());

    EXPECT_EQ(TestSupport::readFile(path), QByteArrayLiteral("<newest/>"));
    ASSERT_EQ(madeOn->size(), 1u) << "the older write, replaced while it waited, was made too";
    for (QThread* thread : *madeOn) {
        EXPECT_NE(thread, QCoreApplication::instance()->thread());
    }
}

// The writer goes as the program ends, its event loop already stopped: of each document, the
// operation still running and the newest one waiting behind it are both done, in that order,
// before the program's end has waited for the work pool. A record rewritten just before a quit
// (a download cancelled, then Quit) is otherwise found as it was at the next start.
TEST(FeedDocumentWriter, TheNewestOperationAskedForBeforeTheWriterGoesIsStillDoneAfterTheRunningOne)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Failed Downloads.json"));
    auto gate = std::make_shared<QSemaphore>();
    {
        FeedDocumentWriter writer;
        writer.run(path, [gate, path] {
            gate->acquire();
            TestSupport::writeFile(path, "older");
        });
        writer.run(path, [path] { TestSupport::writeFile(path, "middle"); });
        writer.run(path, [path] { TestSupport::writeFile(path, "newest"); });
    }
    gate->release();
    Platform::workPool().waitForDone();
    EXPECT_EQ(TestSupport::readFile(path), QByteArrayLiteral("newest"));
}

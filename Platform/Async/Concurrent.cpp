#include "Platform/Async/Concurrent.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace Platform {

namespace {
QThreadPool* madePool = nullptr;

// Work still running as the program ends (a feed document, a copy, a tag written into a file)
// finishes before the application object goes, as work on Qt's own pool does, instead of being
// cut off when the process exits.
void finishRunningWork()
{
    madePool->waitForDone();
}
} // namespace

QThreadPool& workPool()
{
    // As many threads as Qt's global pool would have; made on first use and never deleted, since
    // without an application object nothing waits for its work and it may still run while
    // statics are destroyed.
    static QThreadPool* pool = [] {
        madePool = new QThreadPool;
        madePool->setObjectName(QStringLiteral("Wavelore work"));
        qAddPostRoutine(finishRunningWork);
        return madePool;
    }();
    return *pool;
}

} // namespace Platform

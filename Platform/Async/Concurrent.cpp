#include "Platform/Async/Concurrent.h"

namespace Platform {

QThreadPool& workPool()
{
    // As many threads as Qt's global pool would have; made on first use and left to the end of
    // the process, since work may still be running on it when statics are destroyed.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("Wavelore work"));
        return made;
    }();
    return *pool;
}

} // namespace Platform

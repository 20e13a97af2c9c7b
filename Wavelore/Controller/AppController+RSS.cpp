#include "Wavelore/Controller/AppController.h"

#include "Platform/Log.h"

namespace Wavelore {

QCoro::Task<> AppController::subscribeToFeedURL(QUrl url, std::optional<QUuid> /*targetFeedID*/)
{
    Platform::logFailure(QStringLiteral("RSS feed subscribe"), url.toString(),
                         QStringLiteral("Subscribing to podcast feeds is not available in this build."));
    co_return;
}

} // namespace Wavelore

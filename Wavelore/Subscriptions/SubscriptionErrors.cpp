#include "Wavelore/Subscriptions/SubscriptionErrors.h"

namespace Wavelore {

Platform::Error subscriptionError(SubscriptionErrorCode code, const QString& message)
{
    return Platform::Error(Platform::kWaveloreDomain, int(code), message);
}

bool hasSubscriptionErrorCode(const std::exception& error, SubscriptionErrorCode code)
{
    const auto* own = dynamic_cast<const Platform::Error*>(&error);
    return own && own->domain() == Platform::kWaveloreDomain && own->code() == int(code);
}

Platform::Error corruptFeedError()
{
    return subscriptionError(SubscriptionErrorCode::corruptFeed,
                             QStringLiteral("The feed could not be read because it is not in the correct format."));
}

Platform::Error corruptFileError(const QString& message)
{
    return subscriptionError(SubscriptionErrorCode::corruptFile,
                             message.isEmpty()
                                 ? QStringLiteral("The file could not be opened because it is not in the correct format.")
                                 : message);
}

Platform::Error httpStatusError(int status)
{
    return subscriptionError(SubscriptionErrorCode::httpStatus, QStringLiteral("HTTP %1").arg(status));
}

bool isFetchableURL(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

void requireFetchableURL(const QUrl& url)
{
    if (!isFetchableURL(url)) {
        throw subscriptionError(SubscriptionErrorCode::unsupportedScheme,
                                QStringLiteral("Only http and https links can be fetched: %1")
                                    .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    }
}

} // namespace Wavelore

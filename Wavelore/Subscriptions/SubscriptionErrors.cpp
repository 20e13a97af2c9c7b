/*
 * Builds the errors of the subscription code, all in one domain with a code from one enumeration,
 * and tests caught exceptions against that pair. It also decides which URLs may be fetched,
 * turning a refusal into such an error.
 */
#include "Wavelore/Subscriptions/SubscriptionErrors.h"

namespace Wavelore {

Platform::Error subscriptionError(SubscriptionErrorCode code, const QString& message)
{
    return Platform::Error(Platform::kWaveloreDomain, int(code), message);
}

// Another kind of exception makes the cast give null and the answer false. The domain is compared
// as well, because code numbers can repeat between domains.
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

// An empty message selects the general sentence.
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

// Carries the same code as the plain HTTP status error, so the two differ only in their message. A
// 503 gets the advice about server trouble, while a status outside the listed cases, such as 416,
// gets only "Retry later."
Platform::Error mediaStatusError(int status)
{
    QString advice;
    if (status == 404 || status == 410) {
        advice = QStringLiteral("The publisher may have moved or removed it. Retry later; if it keeps failing, the "
                                "episode is no longer available.");
    } else if (status == 401 || status == 403) {
        advice = QStringLiteral("The server refused the download; the episode may be for the podcast’s subscribers "
                                "only.");
    } else if (status == 429) {
        advice = QStringLiteral("The server is asking for fewer downloads. Retry later.");
    } else if (status >= 500) {
        advice = QStringLiteral("The podcast’s server is having trouble. Retry later.");
    } else {
        advice = QStringLiteral("Retry later.");
    }
    return subscriptionError(
        SubscriptionErrorCode::httpStatus,
        QStringLiteral("The server answered HTTP %1 instead of the episode’s file. %2").arg(status).arg(advice));
}

// A host is required besides the scheme, since a URL such as "http:/path" can parse without one.
bool isFetchableURL(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// Throws the same code for an invalid URL or a missing host as for another scheme.
void requireFetchableURL(const QUrl& url)
{
    if (!isFetchableURL(url)) {
        // User info and query can carry passwords or access tokens, so they are left out of the
        // message.
        throw subscriptionError(SubscriptionErrorCode::unsupportedScheme,
                                QStringLiteral("Only http and https links can be fetched: %1")
                                    .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    }
}

} // namespace Wavelore

/*
 * Ties YouTube channels to podcast feeds through subscription records and keeps those records'
 * name, format and on/off state. Subscribing picks a feed, creates or refreshes the record in it,
 * may fetch a picture, and then switches the record on. Switching on clears the sync state and
 * starts a pass over the subscriptions, which reads the same stored fields. Changes are saved
 * through the shared model context, and objects are looked up again by id after a wait.
 */
#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Wavelore/Acquisition/YouTubeService.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RelativeDateText.h"
#include "Wavelore/Support/TextHelpers.h"

#include <QPointer>

namespace Wavelore {

QString AppController::normalizedChannelURL(const QString& text)
{
    QString url = encodedURLText(text).toLower();
    if (url.startsWith(QStringLiteral("https://"))) {
        url.remove(0, 8);
    } else if (url.startsWith(QStringLiteral("http://"))) {
        url.remove(0, 7);
    }
    // Each test sees the result of the one before, so "/streams/videos" loses both tabs.
    for (const QString& suffix : {QStringLiteral("/videos"), QStringLiteral("/streams"), QStringLiteral("/featured"),
                                  QStringLiteral("/")}) {
        if (url.endsWith(suffix)) {
            url.chop(suffix.size());
        }
    }
    return url;
}

// Returns the first subscription of this feed that matches by identifier or by normalized URL, or
// null. Subscriptions of other feeds are not looked at.
ChannelSubscription* AppController::subscriptionMatching(const PodcastFeed& feed, const YouTubeChannelInfo& info) const
{
    const QString infoURL = normalizedChannelURL(info.url.toString());
    for (ChannelSubscription* subscription : feed.subscriptions()) {
        // A missing or empty identifier never counts as equal, so two channels without one are
        // told apart by URL.
        const bool sameIdentifier = info.identifier && !info.identifier->isEmpty() &&
                                    subscription->channelIdentifier() &&
                                    *subscription->channelIdentifier() == *info.identifier;
        if (sameIdentifier || normalizedChannelURL(subscription->channelURL()) == infoURL) {
            return subscription;
        }
    }
    return nullptr;
}

void AppController::ensureSubscription(const YouTubeChannelInfo& info, PodcastFeed& feed)
{
    if (ChannelSubscription* existing = subscriptionMatching(feed, info)) {
        // An identifier already stored is kept; only a gap is filled. The name is refreshed every
        // time, while URL and format stay as they were.
        if (!existing->channelIdentifier()) {
            existing->setChannelIdentifier(info.identifier);
        }
        existing->setChannelName(info.name);
        saveContext();
        return;
    }
    auto subscription = std::make_unique<ChannelSubscription>();
    subscription->setChannelURL(info.url.toString(QUrl::FullyEncoded));
    subscription->setChannelIdentifier(info.identifier);
    subscription->setChannelName(info.name);
    subscription->setPreferredFormatRaw(rawValue(importFormat()));
    // The context takes over ownership here, so the feed is set through the pointer it returns.
    ChannelSubscription* inserted = context().insert(std::move(subscription));
    inserted->setFeed(&feed);
    saveContext();
}

// The parameters are taken by value because the coroutine still reads them after it has been
// suspended.
QCoro::Task<> AppController::subscribeToChannel(YouTubeChannelInfo info, std::optional<QUuid> feedID)
{
    PodcastFeed* feed = feedID ? context().object<PodcastFeed>(*feedID) : findOrCreateFeed(info.name);
    if (!feed) {
        throw Platform::waveloreError(QStringLiteral("Feed not found"));
    }
    const QUuid id = feed->id();
    ensureSubscription(info, *feed);
    if (!feed->artworkFileName() && info.avatarURL) {
        if (!co_await storeChannelAvatar(*info.avatarURL, id)) {
            throw Platform::waveloreError(QStringLiteral("Feed not found"));
        }
        feedDidChange(context().object<PodcastFeed>(id));
    }
    // The feed may have been deleted during the avatar download, which would leave the earlier
    // pointer dangling.
    feed = context().object<PodcastFeed>(id);
    if (!feed) {
        throw Platform::waveloreError(QStringLiteral("Feed not found"));
    }
    setSelectedFeedID(id);
    if (ChannelSubscription* subscription = subscriptionMatching(*feed, info)) {
        setSubscriptionEnabled(*subscription, true);
    }
}

void AppController::setSubscriptionEnabled(ChannelSubscription& subscription, bool enabled)
{
    // Also protects the baseline: clearing it on a subscription already on would make the next
    // check record uploads not yet queued as known, and they would never be downloaded.
    if (subscription.isEnabled() == enabled) {
        return;
    }
    subscription.setIsEnabled(enabled);
    if (enabled) {
        // A fresh baseline: the first check only records what the channel already has, so
        // switching a subscription on never fetches its back catalogue.
        subscription.setLastSyncedAt(std::nullopt);
        subscription.setBaselineSourceIDsRaw(std::nullopt);
    }
    saveContext();
    if (enabled) {
        // The first check records the baseline at once, so the status line soon reads
        // "Watching"; a pass already running returns at once and the next one picks it up.
        QPointer<AppController> self(this);
        Platform::startDetached(
            [self]() -> QCoro::Task<> {
                if (self) {
                    co_await self->syncAllSubscriptions();
                }
            },
            QStringLiteral("sync"), QStringLiteral("all subscriptions"));
    }
}

void AppController::setSubscriptionFormat(ChannelSubscription& subscription, ImportFormat format)
{
    // Uploads already queued keep their format; a sync reads this value when it queues new ones.
    subscription.setPreferredFormatRaw(rawValue(format));
    saveContext();
}

void AppController::deleteSubscription(ChannelSubscription* subscription)
{
    if (!subscription || subscription->isDeleted()) {
        return;
    }
    // Done before the removal, while the subscription still leads to its feed.
    if (PodcastFeed* feed = subscription->feed()) {
        feed->setUpdatedAt(m_services.clock.now());
    }
    context().remove(subscription);
    saveContext();
}

QString AppController::subscriptionStatusText(const ChannelSubscription& subscription) const
{
    const std::optional<QUuid> feedID =
        subscription.feed() ? std::optional<QUuid>(subscription.feed()->id()) : std::nullopt;
    // Syncing is tracked per feed, so enabled subscriptions sharing one all show this while any of
    // them is checked.
    if (subscription.isEnabled() && feedID && isSyncingFeed(*feedID)) {
        return QStringLiteral("Syncing now…");
    }
    if (!subscription.isEnabled()) {
        return QStringLiteral("Sync off");
    }
    if (!subscription.lastSyncedAt()) {
        return QStringLiteral("Watching new uploads");
    }
    return QStringLiteral("Watching · synced ") + relativeDateText(*subscription.lastSyncedAt(), m_services.clock.now());
}

} // namespace Wavelore

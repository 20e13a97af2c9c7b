#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Clock.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Subscriptions/RSSService.h"
#include "Wavelore/Subscriptions/RSSSubscriptionLookup.h"

#include <QPointer>

namespace Wavelore {

namespace {

// Items dated within this span before the previous run still count as new.
constexpr qint64 kRecencyWindowSeconds = 7 * 24 * 60 * 60;
// At most this many items are queued by one run.
constexpr int kMaxQueuedPerRun = 25;

} // namespace

QCoro::Task<> AppController::syncRSSSubscription(QUuid subscriptionID)
{
    ChannelSubscription* subscription = context().object<ChannelSubscription>(subscriptionID);
    if (!subscription || !subscription->feed()) {
        co_return;
    }
    const QString urlText = subscription->channelURL();
    const QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        co_return;
    }
    const QUuid feedID = subscription->feed()->id();
    beginFeedSync(feedID);
    QPointer<AppController> self(this);
    RSSChannel channel;
    try {
        channel = co_await rssService().fetchFeed(url);
    } catch (const std::exception& error) {
        if (self) {
            Platform::logFailure(QStringLiteral("RSS sync"), urlText, Platform::errorText(error));
            endFeedSync(feedID);
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    // Switched off, deleted or moved to another feed while the feed was fetched: what it
    // found is no longer wanted there.
    subscription = context().object<ChannelSubscription>(subscriptionID);
    PodcastFeed* feed = subscription && subscription->isEnabled() ? subscription->feed() : nullptr;
    if (!feed || feed->id() != feedID) {
        endFeedSync(feedID);
        co_return;
    }
    const bool feedTextsChanged = takeChannelTextsIntoFeed(*feed, *subscription, channel);
    applyRSSChannelFields(*subscription, channel);
    const QDateTime now = m_services.clock.now();
    if (feedTextsChanged) {
        feed->setUpdatedAt(now);
    }
    // Written once the run's changes are saved, whichever way it ends.
    const auto saveAndEnd = [&] {
        saveContext();
        if (feedTextsChanged) {
            feedDidChange(feed);
        }
        endFeedSync(feedID);
    };
    QSet<QString> fetched;
    for (const RSSItem& item : channel.items) {
        fetched.insert(item.guid());
    }
    if (!subscription->baselineSourceIDsRaw()) {
        subscription->setBaselineSourceIDs(fetched);
        subscription->setLastSyncedAt(now);
        saveAndEnd();
        co_return;
    }
    const QSet<QString> baseline = subscription->baselineSourceIDs();
    const QDateTime cutoff = subscription->lastSyncedAt().value_or(now).addSecs(-kRecencyWindowSeconds);
    QSet<QString> held;
    for (const Episode* episode : feed->episodes()) {
        if (episode->sourceIdentifier()) {
            held.insert(*episode->sourceIdentifier());
        }
    }
    QList<RSSItem> candidates;
    for (const RSSItem& item : channel.items) {
        if (!baseline.contains(item.guid()) && item.pubDate() > cutoff && !held.contains(item.guid())) {
            candidates.append(item);
        }
    }
    subscription->setBaselineSourceIDs(baseline + fetched);
    subscription->setLastSyncedAt(now);
    // Oldest of the newest first: publishers list their newest item first.
    const int count = std::min<int>(candidates.size(), kMaxQueuedPerRun);
    for (int index = count - 1; index >= 0; --index) {
        enqueueRSSItem(candidates[index], url, *feed, candidates[index].title(), true);
    }
    saveAndEnd();
}

} // namespace Wavelore

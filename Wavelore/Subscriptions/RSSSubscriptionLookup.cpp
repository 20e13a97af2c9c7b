/*
 * Matches feed addresses to subscriptions and carries a freshly parsed channel's texts into the
 * stored models. Address matching compares normalised forms on both sides. When a channel is taken
 * in, garbled feed texts are mended first, by comparing them with the subscription's copies, and
 * only then are those copies refreshed. In the other order a refreshed description would no longer
 * equal the garbled feed text, and the mend would be skipped.
 */
#include "Wavelore/Subscriptions/RSSSubscriptionLookup.h"

#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Support/TextHelpers.h"

#include <algorithm>

namespace Wavelore {

QString normalizedFeedURL(const QString& text)
{
    QString normalized = encodedURLText(text).toLower();
    if (normalized.startsWith(QLatin1StringView("https://"))) {
        normalized.remove(0, 8);
    } else if (normalized.startsWith(QLatin1StringView("http://"))) {
        normalized.remove(0, 7);
    }
    if (normalized.endsWith(u'/')) {
        normalized.chop(1);
    }
    return normalized;
}

ChannelSubscription* rssSubscriptionMatching(const PodcastFeed& feed, const std::optional<QUrl>& feedURL)
{
    std::vector<ChannelSubscription*> rss;
    for (ChannelSubscription* subscription : feed.subscriptions()) {
        if (subscription->sourceKindRaw() == QLatin1StringView("rss")) {
            rss.push_back(subscription);
        }
    }
    if (rss.empty()) {
        return nullptr;
    }
    if (!feedURL) {
        return rss.front();
    }
    const QString wanted = normalizedFeedURL(feedURL->toString(QUrl::FullyEncoded));
    const auto match = std::find_if(rss.begin(), rss.end(), [&](const ChannelSubscription* subscription) {
        return normalizedFeedURL(subscription->channelURL()) == wanted;
    });
    // A result does not prove that the address matched, since the first RSS subscription stands in
    // when none does.
    return match != rss.end() ? *match : rss.front();
}

void applyRSSChannelFields(ChannelSubscription& subscription, const RSSChannel& channel)
{
    if (subscription.channelName().isEmpty() || subscription.channelName() == subscription.channelURL()) {
        subscription.setChannelName(channel.title);
    }
    if (!channel.description.isEmpty()) {
        subscription.setRssDescription(channel.description);
    }
    if (channel.author) {
        subscription.setRssAuthor(channel.author);
    }
    if (channel.link) {
        subscription.setRssLink(channel.link);
    }
    if (channel.artworkURL) {
        subscription.setRssArtworkURL(channel.artworkURL->toString(QUrl::FullyEncoded));
    }
    subscription.setRssHasVideo(
        std::any_of(channel.items.begin(), channel.items.end(), [](const RSSItem& item) { return item.isVideo(); }));
}

bool isMisreadingOf(const QString& stored, const QString& text)
{
    // Plain ASCII text survives the Latin-1 and UTF-8 round trips below unchanged, so equal texts
    // must be ruled out first.
    if (stored == text || stored.size() < 1) {
        return false;
    }
    // A UTF-16 document read in the other byte order.
    if (stored.size() == text.size()) {
        bool swapped = true;
        for (qsizetype at = 0; at < text.size() && swapped; ++at) {
            const char16_t unit = text[at].unicode();
            // The cast drops the bits shifted above 16: 0x0041 swaps to 0x4100.
            swapped = stored[at].unicode() == char16_t((unit << 8) | (unit >> 8));
        }
        if (swapped) {
            return true;
        }
    }
    // UTF-8 text read as ISO-8859-1, and ISO-8859-1 text read as UTF-8.
    if (stored == QString::fromLatin1(text.toUtf8())) {
        // Here "é", bytes C3 A9 in UTF-8, was stored as "Ã©".
        return true;
    }
    // Latin-1 cannot hold units from 0x100 up, so toLatin1 would lose them and the comparison
    // would mean nothing.
    const bool latin1 = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
    return latin1 && stored == QString::fromUtf8(text.toLatin1());
}

bool takeChannelTextsIntoFeed(PodcastFeed& feed, ChannelSubscription& subscription, const RSSChannel& channel)
{
    bool changed = false;
    if (!channel.title.isEmpty() && feed.title() == subscription.channelName() &&
        isMisreadingOf(feed.title(), channel.title)) {
        feed.setTitle(channel.title);
        // Keeps name and title equal, so a later call can still recognise the title as the
        // podcast's; applyRSSChannelFields leaves such a name alone.
        subscription.setChannelName(channel.title);
        changed = true;
    }
    if (!channel.description.isEmpty() && subscription.rssDescription() &&
        feed.feedDescription() == *subscription.rssDescription() &&
        isMisreadingOf(feed.feedDescription(), channel.description)) {
        feed.setFeedDescription(channel.description);
        changed = true;
    }
    return changed;
}

} // namespace Wavelore

#pragma once

#include "Wavelore/Subscriptions/RSSValues.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace Wavelore {

class ChannelSubscription;
class PodcastFeed;

// The text under which two feed addresses count as the same feed: trimmed, lower-cased, without
// an http or https scheme and without one trailing "/".
QString normalizedFeedURL(const QString& text);

// The feed's RSS subscription for a feed address: the first whose address matches, else the
// first RSS subscription; none when the feed has none. Main thread.
ChannelSubscription* rssSubscriptionMatching(const PodcastFeed& feed, const std::optional<QUrl>& feedURL);

// Copies a freshly read channel's fields into its subscription. A field the channel lacks never
// clears a stored one; whether the feed has video is always rewritten. Nothing is saved.
void applyRSSChannelFields(ChannelSubscription& subscription, const RSSChannel& channel);

// The feed's title and description, where they are still the texts its podcast gave, take the
// texts the podcast's document gives now, so what an earlier reading of the document stored
// wrongly (a UTF-16 feed read in another encoding) is mended by the next fetch. Which texts the
// podcast gave is told by the subscription's copies of them (its name and its description, which
// only the document writes): a feed text that differs from its copy was written by the person and
// stays. The subscription's name follows the title it names. Called before
// applyRSSChannelFields, which rewrites the copies. True when the feed changed; nothing is saved.
bool takeChannelTextsIntoFeed(PodcastFeed& feed, ChannelSubscription& subscription, const RSSChannel& channel);

} // namespace Wavelore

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

} // namespace Wavelore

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

// Whether `stored` is `text` as a reading in the wrong encoding stored it: a UTF-16 document
// in the other byte order, UTF-8 read as ISO-8859-1, ISO-8859-1 read as UTF-8.
bool isMisreadingOf(const QString& stored, const QString& text);

// Mends the feed's title and description where an earlier reading of its document stored them
// in the wrong encoding (isMisreadingOf the texts the document gives now), so the next fetch
// puts right what that reading garbled. Only texts still the podcast's are mended, as told by the
// subscription's copies of them (its name and its description, which only the document writes):
// a feed text that differs from its copy was written by the person and stays. A podcast that
// renamed its show since renames no feed. The subscription's name follows the title it names.
// Called before applyRSSChannelFields, which rewrites the copies. True when the feed changed;
// nothing is saved.
bool takeChannelTextsIntoFeed(PodcastFeed& feed, ChannelSubscription& subscription, const RSSChannel& channel);

} // namespace Wavelore

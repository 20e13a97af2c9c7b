/*
 * Checks how an address is matched to one of a feed's RSS subscriptions, and how the fields of a
 * parsed channel reach a subscription. Addresses that differ in scheme, case or a closing slash
 * are expected to match, as normalizedFeedURL makes them the same text. The copying test applies
 * one channel twice, changed in between, so the second half depends on what the first left in the
 * subscription.
 */
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Subscriptions/RSSSubscriptionLookup.h"

#include <gtest/gtest.h>

using namespace Wavelore;

TEST(RSSSubscriptionLookup, NormalisesFeedAddresses)
{
    // Blanks around the address and the scheme go and the case is lowered, but just one closing
    // slash is removed: "Feed.xml//" keeps one of its two.
    EXPECT_EQ(normalizedFeedURL(QStringLiteral("  https://Example.com/Feed.xml//  ")), QStringLiteral("example.com/feed.xml/"));
    EXPECT_EQ(normalizedFeedURL(QStringLiteral("HTTPS://EXAMPLE.COM/FEED/")), normalizedFeedURL(QStringLiteral("http://example.com/feed")));
    // The feed scheme stays in the text, unlike http and https, and so do the query and the
    // fragment.
    EXPECT_EQ(normalizedFeedURL(QStringLiteral("feed://example.com/x?a=1#f")), QStringLiteral("feed://example.com/x?a=1#f"));
    // The decoded and the encoded text of one address are one feed.
    EXPECT_EQ(normalizedFeedURL(QStringLiteral("https://example.com/été feed.xml")),
              normalizedFeedURL(QStringLiteral("http://example.com/%C3%A9t%C3%A9%20feed.xml")));
}

TEST(RSSSubscriptionLookup, FindsTheFeedsRSSSubscriptionForAnAddress)
{
    // Declared before the subscriptions that point at it, so it is destroyed after them.
    PodcastFeed feed;
    EXPECT_EQ(rssSubscriptionMatching(feed, QUrl(QStringLiteral("https://a.example/feed"))), nullptr);

    ChannelSubscription channel;
    channel.setChannelURL(QStringLiteral("https://a.example/feed"));
    channel.setFeed(&feed); // a video-site subscription with the same address does not count
    EXPECT_EQ(rssSubscriptionMatching(feed, std::nullopt), nullptr);

    ChannelSubscription first;
    first.setSourceKindRaw(QStringLiteral("rss"));
    first.setChannelURL(QStringLiteral("https://other.example/rss"));
    first.setFeed(&feed);
    ChannelSubscription second;
    second.setSourceKindRaw(QStringLiteral("rss"));
    second.setChannelURL(QStringLiteral("HTTP://A.example/feed/"));
    second.setFeed(&feed);

    // A matching address outranks the order of attaching: second wins over first, though its
    // scheme, case and closing slash differ from the address asked for.
    EXPECT_EQ(rssSubscriptionMatching(feed, QUrl(QStringLiteral("https://a.example/feed"))), &second);
    // With no match, or no address at all, an RSS subscription of the feed is still returned, and
    // the video-site one attached before it is passed over.
    EXPECT_EQ(rssSubscriptionMatching(feed, QUrl(QStringLiteral("https://nowhere.example/"))), &first);
    EXPECT_EQ(rssSubscriptionMatching(feed, std::nullopt), &first);
}

TEST(RSSSubscriptionLookup, CopiesChannelFieldsWithoutClearingStoredOnes)
{
    ChannelSubscription subscription;
    subscription.setChannelURL(QStringLiteral("https://a.example/feed"));
    // A name equal to the address counts as no name yet, which is why the title may replace it
    // below.
    subscription.setChannelName(subscription.channelURL());
    subscription.setRssAuthor(QStringLiteral("Kept"));
    subscription.setRssLink(QStringLiteral("https://kept.example"));
    subscription.setRssDescription(QStringLiteral("Kept description"));
    subscription.setRssHasVideo(true);

    // Author, link and description stay unset here, and an unset field must leave the stored text
    // alone.
    RSSChannel channel;
    channel.title = QStringLiteral("The Show");
    channel.artworkURL = QUrl(QStringLiteral("https://img.example/a%20b.jpg"));
    RSSItem audio;
    audio.setEnclosureMime(QStringLiteral("audio/mpeg"));
    channel.items = {audio};
    applyRSSChannelFields(subscription, channel);
    EXPECT_EQ(subscription.channelName(), QStringLiteral("The Show"));
    EXPECT_EQ(subscription.rssAuthor(), QStringLiteral("Kept"));
    EXPECT_EQ(subscription.rssLink(), QStringLiteral("https://kept.example"));
    EXPECT_EQ(subscription.rssDescription(), QStringLiteral("Kept description"));
    EXPECT_EQ(subscription.rssArtworkURL(), QStringLiteral("https://img.example/a%20b.jpg"));
    EXPECT_FALSE(subscription.rssHasVideo());

    channel.title = QStringLiteral("Renamed");
    // An empty text that is set differs from an unset one: it does overwrite "Kept".
    channel.author = QString();
    channel.link = QStringLiteral("https://new.example");
    channel.description = QStringLiteral("New");
    RSSItem video;
    video.setEnclosureMime(QStringLiteral("Video/MP4"));
    // The video flag is worked out anew from the items at each call. The audio item alone turned
    // the stored true to false, and one video among two items turns it back.
    channel.items.append(video);
    applyRSSChannelFields(subscription, channel);
    EXPECT_EQ(subscription.channelName(), QStringLiteral("The Show")); // a name of its own stays
    EXPECT_EQ(subscription.rssAuthor(), QString());
    EXPECT_EQ(subscription.rssLink(), QStringLiteral("https://new.example"));
    EXPECT_EQ(subscription.rssDescription(), QStringLiteral("New"));
    EXPECT_TRUE(subscription.rssHasVideo());
}

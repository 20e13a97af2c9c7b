#include "Wavelore/Subscriptions/RSSValues.h"

namespace Wavelore {

QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

bool RSSItem::isVideo() const
{
    return enclosureMime.toLower().startsWith(QStringLiteral("video/")) || hlsVideoURL.has_value();
}

std::optional<QString> RSSItem::episodeLabel() const
{
    if (itunesSeasonNumber && itunesEpisodeNumber) {
        return QStringLiteral("S%1E%2").arg(*itunesSeasonNumber).arg(*itunesEpisodeNumber);
    }
    if (itunesSeasonNumber) {
        return QStringLiteral("Season %1").arg(*itunesSeasonNumber);
    }
    if (itunesEpisodeNumber) {
        return QStringLiteral("Ep %1").arg(*itunesEpisodeNumber);
    }
    return std::nullopt;
}

size_t qHash(const RSSItem& item, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, item.guid);
    seed = combine(seed, item.title);
    seed = hashOptional(item.itunesTitle, seed);
    seed = hashOptional(item.htmlDescription, seed);
    seed = combine(seed, item.plainDescription);
    seed = hashOptional(item.link, seed);
    seed = hashOptional(item.author, seed);
    seed = combine(seed, item.pubDate);
    seed = combine(seed, item.durationSeconds);
    seed = combine(seed, item.enclosureURL);
    seed = combine(seed, item.enclosureMime);
    seed = combine(seed, item.enclosureLength);
    seed = hashOptional(item.hlsVideoURL, seed);
    seed = hashOptional(item.imageURL, seed);
    seed = hashOptional(item.itunesEpisodeNumber, seed);
    seed = hashOptional(item.itunesSeasonNumber, seed);
    seed = hashOptional(item.itunesEpisodeType, seed);
    seed = hashOptional(item.itunesSubtitle, seed);
    return seed;
}

size_t qHash(const RSSChannel& channel, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, channel.title);
    seed = combine(seed, channel.description);
    seed = hashOptional(channel.htmlDescription, seed);
    seed = hashOptional(channel.link, seed);
    seed = hashOptional(channel.language, seed);
    seed = hashOptional(channel.itunesType, seed);
    seed = hashOptional(channel.itunesCategory, seed);
    seed = hashOptional(channel.author, seed);
    seed = hashOptional(channel.artworkURL, seed);
    seed = hashOptional(channel.canonicalFeedURL, seed);
    for (const RSSItem& item : channel.items) {
        seed = qHash(item, seed);
    }
    return seed;
}

} // namespace Wavelore

#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace Wavelore {

// The date an item gets when its feed gives none or an unreadable one: 1 January of year 1, UTC.
QDateTime distantPast();

// One item of a parsed podcast feed. A plain value; only items with an enclosure exist.
struct RSSItem {
    QString guid; // the guid text, else the enclosure URL's absolute text
    QString title; // "Untitled Episode" when the feed gives none
    std::optional<QString> itunesTitle;
    std::optional<QString> htmlDescription; // as written, when the description is HTML
    QString plainDescription;
    std::optional<QString> link;
    std::optional<QString> author;
    QDateTime pubDate = distantPast();
    double durationSeconds = 0;
    QUrl enclosureURL;
    QString enclosureMime = QStringLiteral("audio/mpeg");
    qint64 enclosureLength = 0;
    std::optional<QUrl> hlsVideoURL; // an HLS playlist offered as an alternative source
    std::optional<QUrl> imageURL;
    std::optional<qint64> itunesEpisodeNumber;
    std::optional<qint64> itunesSeasonNumber;
    std::optional<QString> itunesEpisodeType;
    std::optional<QString> itunesSubtitle;

    // Row identity in lists; the guid.
    const QString& id() const { return guid; }
    // A video enclosure type (any letter case) or an HLS playlist.
    bool isVideo() const;
    // "S2E14", "Season 2", "Ep 14", or none without season and episode.
    std::optional<QString> episodeLabel() const;

    bool operator==(const RSSItem&) const = default;
};

// A parsed podcast feed. A plain value.
struct RSSChannel {
    QString title; // never empty: the feed URL's host, else "Podcast"
    QString description; // plain text
    std::optional<QString> htmlDescription; // as written, when it held markup
    std::optional<QString> link;
    std::optional<QString> language;
    std::optional<QString> itunesType; // lower-cased
    std::optional<QString> itunesCategory;
    std::optional<QString> author;
    std::optional<QUrl> artworkURL;
    std::optional<QUrl> canonicalFeedURL; // the atom self link, else the URL fetched
    QList<RSSItem> items; // document order

    bool operator==(const RSSChannel&) const = default;
};

// One subscription of an OPML list.
struct OPMLEntry {
    QString title;
    QUrl url;
};

size_t qHash(const RSSItem& item, size_t seed = 0);
size_t qHash(const RSSChannel& channel, size_t seed = 0);

// Hash helpers shared by the value types of this folder: an absent optional hashes differently
// from every present value.
template<typename T>
size_t hashOptional(const std::optional<T>& value, size_t seed)
{
    using ::qHash;
    return value ? qHash(*value, seed ^ 0x9e3779b9u) : seed;
}

} // namespace Wavelore

#pragma once

#include "Wavelore/Subscriptions/RSSValues.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

// The values of the podcast directory search and the rules that turn its JSON answer into
// suggestions. The requests themselves are RSSService's.
namespace Wavelore {

// A podcast found in the directory.
struct ITunesPodcast {
    qint64 collectionId = 0;
    QString collectionName;
    std::optional<QString> artistName;
    QUrl feedURL;
    std::optional<QUrl> artworkURL;
    std::optional<QUrl> thumbnailURL;
    std::optional<QString> primaryGenreName;
    std::optional<qint64> trackCount;

    qint64 id() const { return collectionId; }
    bool operator==(const ITunesPodcast&) const = default;
};

// A single episode found in the directory.
struct ITunesEpisodeHit {
    qint64 trackId = 0;
    QString trackName;
    std::optional<qint64> collectionId;
    std::optional<QString> collectionName;
    std::optional<QString> artistName;
    QUrl feedURL;
    std::optional<QUrl> artworkURL;
    std::optional<QUrl> thumbnailURL;
    std::optional<QDateTime> releaseDate;
    std::optional<double> durationSeconds;
    std::optional<QUrl> previewURL;

    qint64 id() const { return trackId; }
    bool operator==(const ITunesEpisodeHit&) const = default;
};

// One suggestion: a podcast or an episode.
class RSSSearchResult {
public:
    static RSSSearchResult podcast(ITunesPodcast podcast) { return RSSSearchResult(std::move(podcast)); }
    static RSSSearchResult episode(ITunesEpisodeHit episode) { return RSSSearchResult(std::move(episode)); }

    const ITunesPodcast* asPodcast() const { return std::get_if<ITunesPodcast>(&m_value); }
    const ITunesEpisodeHit* asEpisode() const { return std::get_if<ITunesEpisodeHit>(&m_value); }

    // "podcast-<collectionId>" or "episode-<trackId>".
    QString id() const;
    // The podcast's name or the episode's title.
    QString displayTitle() const;
    // The address of the feed that holds it.
    QUrl feedURL() const;
    // The thumbnail, else the artwork.
    std::optional<QUrl> displayImageURL() const;
    // "<artist> · <genre>" or "<podcast> · <release date>", absent parts left out.
    QString displaySubtitle() const;

    bool operator==(const RSSSearchResult&) const = default;

private:
    explicit RSSSearchResult(std::variant<ITunesPodcast, ITunesEpisodeHit> value) : m_value(std::move(value)) {}
    std::variant<ITunesPodcast, ITunesEpisodeHit> m_value;
};

size_t qHash(const ITunesPodcast& podcast, size_t seed = 0);
size_t qHash(const ITunesEpisodeHit& episode, size_t seed = 0);
size_t qHash(const RSSSearchResult& result, size_t seed = 0);

// The suggestions of one directory answer in row order. Throws badDirectoryAnswer when the
// body is not a JSON object with a "results" array of rows whose known keys have their types.
QList<RSSSearchResult> decodeSearchResults(const QByteArray& body);

// The channel's item for a directory episode: same title (ignoring case), else the nearest
// publication date, else (without a date) the first title that contains the hit's title.
std::optional<RSSItem> matchEpisodeHit(const RSSChannel& channel, const ITunesEpisodeHit& hit);

} // namespace Wavelore

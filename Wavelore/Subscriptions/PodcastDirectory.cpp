/*
 * Turns the directory's JSON answer into podcast and episode suggestions, and finds a suggested
 * episode again in its feed. The answer is decoded in two stages: each row is first read with
 * strict type checks, then built into a suggestion if it has the fields that kind needs. A wrong
 * type fails the whole answer, while a missing field only drops its row. The suggestions are plain
 * values that hold nothing of the parsed document, and their display texts and hashes are worked
 * out on demand from whichever kind they hold.
 */
#include "Wavelore/Subscriptions/PodcastDirectory.h"

#include "Platform/Text.h"
#include "Wavelore/Subscriptions/RSSText.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"

#include <QLocale>

#include <nlohmann/json.hpp>

#include <cmath>

namespace Wavelore {

namespace {

using Json = nlohmann::json;

// Being noreturn lets the readers below end in this call without returning a value.
[[noreturn]] void badAnswer(const QString& detail)
{
    throw subscriptionError(SubscriptionErrorCode::badDirectoryAnswer,
                            QStringLiteral("The podcast directory's answer could not be read (%1).").arg(detail));
}

// A row of the answer: every key optional, null as absent, another type fails the decoding.
class Row {
public:
    // Only a reference is kept, so the JSON must outlive the Row; the values it hands out are
    // copies.
    explicit Row(const Json& json) : m_json(json)
    {
        if (!json.is_object()) {
            badAnswer(QStringLiteral("a row is not an object"));
        }
    }
    std::optional<QString> text(const char* key) const
    {
        const Json* value = find(key);
        if (!value) {
            return std::nullopt;
        }
        if (!value->is_string()) {
            badAnswer(QStringLiteral("\"%1\" is not a text").arg(QLatin1StringView(key)));
        }
        return QString::fromStdString(value->get<std::string>());
    }
    std::optional<qint64> integer(const char* key) const
    {
        const Json* value = find(key);
        if (!value) {
            return std::nullopt;
        }
        if (value->is_number_integer()) {
            // The parser stores non-negative whole numbers as unsigned, so one above INT64_MAX,
            // such as 9223372036854775808, has to be refused here or it would turn negative in the
            // conversion below.
            if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
                badAnswer(QStringLiteral("\"%1\" is out of range").arg(QLatin1StringView(key)));
            }
            return value->get<std::int64_t>();
        }
        if (value->is_number_float()) {
            const double number = value->get<double>();
            // A whole number written as a fraction is accepted: 1800000.0 gives 1800000, while 1.5
            // falls through to the error. The bound lies just under 2^53 (about 9.007e15), up to
            // which a double holds every whole number exactly.
            if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e15) {
                return qint64(number);
            }
        }
        badAnswer(QStringLiteral("\"%1\" is not a whole number").arg(QLatin1StringView(key)));
    }

private:
    const Json* find(const char* key) const
    {
        const auto it = m_json.find(key);
        return it == m_json.end() || it->is_null() ? nullptr : &*it;
    }
    const Json& m_json;
};

struct SearchRow {
    std::optional<QString> wrapperType, kind, trackName, collectionName, artistName, feedUrl, artworkUrl60,
        artworkUrl100, artworkUrl160, artworkUrl600, primaryGenreName, releaseDate, previewUrl, episodeUrl;
    std::optional<qint64> trackId, collectionId, trackCount, trackTimeMillis;

    // All keys are read whatever kind the row is, so a wrongly typed key fails the answer even
    // where that kind makes no use of it.
    explicit SearchRow(const Row& row)
        : wrapperType(row.text("wrapperType")), kind(row.text("kind")), trackName(row.text("trackName")),
          collectionName(row.text("collectionName")), artistName(row.text("artistName")), feedUrl(row.text("feedUrl")),
          artworkUrl60(row.text("artworkUrl60")), artworkUrl100(row.text("artworkUrl100")),
          artworkUrl160(row.text("artworkUrl160")), artworkUrl600(row.text("artworkUrl600")),
          primaryGenreName(row.text("primaryGenreName")), releaseDate(row.text("releaseDate")),
          previewUrl(row.text("previewUrl")), episodeUrl(row.text("episodeUrl")), trackId(row.integer("trackId")),
          collectionId(row.integer("collectionId")), trackCount(row.integer("trackCount")),
          trackTimeMillis(row.integer("trackTimeMillis"))
    {
    }
};

// An empty or invalid address counts as absent, so callers have a single case to handle.
std::optional<QUrl> urlOf(const std::optional<QString>& text)
{
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    QUrl url(*text);
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

// The order of the candidates is the order of preference; one that is absent or unusable passes
// the choice on to the next.
std::optional<QUrl> firstURL(std::initializer_list<const std::optional<QString>*> candidates)
{
    for (const auto* candidate : candidates) {
        if (auto url = urlOf(*candidate)) {
            return url;
        }
    }
    return std::nullopt;
}

// An episode needs its id, its name and a usable feed address; without one of them the row gives
// no suggestion and no error.
std::optional<RSSSearchResult> episodeOf(const SearchRow& row)
{
    const auto feedURL = urlOf(row.feedUrl);
    if (!row.trackId || !row.trackName || !feedURL) {
        return std::nullopt;
    }
    ITunesEpisodeHit hit;
    hit.trackId = *row.trackId;
    hit.trackName = *row.trackName;
    hit.collectionId = row.collectionId;
    hit.collectionName = row.collectionName;
    hit.artistName = row.artistName;
    hit.feedURL = *feedURL;
    hit.artworkURL = firstURL({&row.artworkUrl600, &row.artworkUrl160, &row.artworkUrl100, &row.artworkUrl60});
    // The thumbnail starts at the 160 size and takes the 600 one only as a last resort. With just
    // the 60 and 600 addresses present, the artwork is the 600 and the thumbnail the 60.
    hit.thumbnailURL = firstURL({&row.artworkUrl160, &row.artworkUrl100, &row.artworkUrl60, &row.artworkUrl600});
    // A date that cannot be parsed is left out rather than failing the row; matchEpisodeHit then
    // falls back to comparing parts of titles.
    hit.releaseDate = row.releaseDate ? parseRSSDate(*row.releaseDate) : std::nullopt;
    if (row.trackTimeMillis) {
        // Milliseconds become seconds with their fraction kept: 1830500 gives 1830.5.
        hit.durationSeconds = double(*row.trackTimeMillis) / 1000.0;
    }
    hit.previewURL = row.episodeUrl ? urlOf(row.episodeUrl) : urlOf(row.previewUrl);
    return RSSSearchResult::episode(std::move(hit));
}

std::optional<RSSSearchResult> podcastOf(const SearchRow& row)
{
    const auto feedURL = urlOf(row.feedUrl);
    if (!row.collectionId || !feedURL) {
        return std::nullopt;
    }
    ITunesPodcast podcast;
    podcast.collectionId = *row.collectionId;
    // The name is not required as the id and the feed are: the track name stands in for it, then a
    // fixed word.
    podcast.collectionName = row.collectionName.value_or(row.trackName.value_or(QStringLiteral("Podcast")));
    podcast.artistName = row.artistName;
    podcast.feedURL = *feedURL;
    podcast.artworkURL = firstURL({&row.artworkUrl600, &row.artworkUrl160, &row.artworkUrl100, &row.artworkUrl60});
    podcast.thumbnailURL = firstURL({&row.artworkUrl160, &row.artworkUrl100, &row.artworkUrl60, &row.artworkUrl600});
    podcast.primaryGenreName = row.primaryGenreName;
    podcast.trackCount = row.trackCount;
    return RSSSearchResult::podcast(std::move(podcast));
}


} // namespace

// The prefix keeps a podcast and an episode with the same number apart. A result holds one of the
// two kinds, so asEpisode() is not null once asPodcast() is; the methods below rely on this too.
QString RSSSearchResult::id() const
{
    if (const auto* podcast = asPodcast()) {
        return QStringLiteral("podcast-%1").arg(podcast->collectionId);
    }
    return QStringLiteral("episode-%1").arg(asEpisode()->trackId);
}

QString RSSSearchResult::displayTitle() const
{
    if (const auto* podcast = asPodcast()) {
        return podcast->collectionName;
    }
    return asEpisode()->trackName;
}

QUrl RSSSearchResult::feedURL() const
{
    if (const auto* podcast = asPodcast()) {
        return podcast->feedURL;
    }
    return asEpisode()->feedURL;
}

std::optional<QUrl> RSSSearchResult::displayImageURL() const
{
    if (const auto* podcast = asPodcast()) {
        return podcast->thumbnailURL ? podcast->thumbnailURL : podcast->artworkURL;
    }
    const auto* episode = asEpisode();
    return episode->thumbnailURL ? episode->thumbnailURL : episode->artworkURL;
}

QString RSSSearchResult::displaySubtitle() const
{
    QStringList parts;
    if (const auto* podcast = asPodcast()) {
        if (podcast->artistName) {
            parts << *podcast->artistName;
        }
        if (podcast->primaryGenreName) {
            parts << *podcast->primaryGenreName;
        }
    } else {
        const auto* episode = asEpisode();
        if (episode->collectionName) {
            parts << *episode->collectionName;
        }
        if (episode->releaseDate) {
            parts << Platform::abbreviatedDate(*episode->releaseDate);
        }
    }
    // Joining only the parts that are present leaves no stray separator when one is absent.
    return parts.join(QStringLiteral(" \u00b7 "));
}

// Hashes the fields that the defaulted equality compares, so equal podcasts hash alike. A field
// left out of operator== must be left out here as well.
size_t qHash(const ITunesPodcast& podcast, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, podcast.collectionId);
    seed = combine(seed, podcast.collectionName);
    seed = hashOptional(podcast.artistName, seed);
    seed = combine(seed, podcast.feedURL);
    seed = hashOptional(podcast.artworkURL, seed);
    seed = hashOptional(podcast.thumbnailURL, seed);
    seed = hashOptional(podcast.primaryGenreName, seed);
    return hashOptional(podcast.trackCount, seed);
}

size_t qHash(const ITunesEpisodeHit& episode, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, episode.trackId);
    seed = combine(seed, episode.trackName);
    seed = hashOptional(episode.collectionId, seed);
    seed = hashOptional(episode.collectionName, seed);
    seed = hashOptional(episode.artistName, seed);
    seed = combine(seed, episode.feedURL);
    seed = hashOptional(episode.artworkURL, seed);
    seed = hashOptional(episode.thumbnailURL, seed);
    seed = hashOptional(episode.releaseDate, seed);
    seed = hashOptional(episode.durationSeconds, seed);
    return hashOptional(episode.previewURL, seed);
}

size_t qHash(const RSSSearchResult& result, size_t seed)
{
    if (const auto* podcast = result.asPodcast()) {
        // The 0 or 1 mixed into the seed tells the two kinds apart before their fields are hashed.
        return qHash(*podcast, QtPrivate::QHashCombine()(seed, 0));
    }
    return qHash(*result.asEpisode(), QtPrivate::QHashCombine()(seed, 1));
}

QList<RSSSearchResult> decodeSearchResults(const QByteArray& body)
{
    // With exceptions switched off, malformed text comes back as a discarded value, which is then
    // reported as the directory's error instead of the library's.
    const Json document = Json::parse(body.begin(), body.end(), nullptr, false);
    if (document.is_discarded()) {
        badAnswer(QStringLiteral("not JSON"));
    }
    if (!document.is_object()) {
        badAnswer(QStringLiteral("not an object"));
    }
    const auto results = document.find("results");
    if (results == document.end() || !results->is_array()) {
        badAnswer(QStringLiteral("no \"results\" list"));
    }
    QList<SearchRow> rows;
    for (const Json& json : *results) {
        rows.append(SearchRow(Row(json)));
    }
    QList<RSSSearchResult> suggestions;
    for (const SearchRow& row : rows) {
        // A row without a wrapperType compares unequal and is therefore tried as a podcast.
        const bool isEpisode = row.wrapperType == QStringLiteral("podcastEpisode");
        if (auto result = isEpisode ? episodeOf(row) : podcastOf(row)) {
            suggestions.append(std::move(*result));
        }
    }
    return suggestions;
}

// Tries its rules from strictest to loosest. A hit with a date never reaches the last one, since
// the date step returns whatever it finds.
std::optional<RSSItem> matchEpisodeHit(const RSSChannel& channel, const ITunesEpisodeHit& hit)
{
    const QString target = hit.trackName.toLower();
    for (const RSSItem& item : channel.items) {
        if (item.title().toLower() == target) {
            return item;
        }
    }
    if (hit.releaseDate) {
        const RSSItem* best = nullptr;
        qint64 bestDistance = 0;
        for (const RSSItem& item : channel.items) {
            const qint64 distance = std::llabs(item.pubDate().msecsTo(*hit.releaseDate));
            // The strict comparison keeps the earlier item on a tie: distances of 5000, 2000 and
            // 2000 pick the second item. There is no upper limit, so the nearest item is taken
            // however far away its date is.
            if (!best || distance < bestDistance) {
                best = &item;
                bestDistance = distance;
            }
        }
        // Nothing was found only when the channel has no items.
        return best ? std::optional<RSSItem>(*best) : std::nullopt;
    }
    for (const RSSItem& item : channel.items) {
        if (item.title().toLower().contains(target)) {
            return item;
        }
    }
    return std::nullopt;
}

} // namespace Wavelore

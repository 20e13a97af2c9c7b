#include "Wavelore/Publishing/RSSGenerator.h"

#include "Wavelore/Models/DetachedFeed.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Publishing/RSSGenerator+Text.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Support/UUID+Wavelore.h"
#include "Wavelore/Publishing/XMLText.h"
#include "Wavelore/Storage/StorageManager.h"

#include "Platform/AtomicFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace Wavelore {

namespace {

// The GUID namespace published with the podcast namespace.
const QUuid kPodcastGuidNamespace = QUuid::fromString(QStringLiteral("ead4c236-bf58-58c6-a2c6-a6b28d128cb6"));

constexpr qsizetype kSubtitleLimit = 255;

std::vector<const Episode*> listedEpisodes(const PodcastFeed& feed)
{
    std::vector<const Episode*> listed;
    for (const Episode* episode : feed.sortedEpisodes()) {
        if (!episode->isHiddenFromRSS()) {
            listed.push_back(episode);
        }
    }
    return listed;
}

// Close to the document's length, so that it is built without moving it in memory again.
qsizetype estimatedLength(const PodcastFeed& feed, const std::vector<const Episode*>& listed)
{
    constexpr qsizetype kFixedChannel = 2048;
    constexpr qsizetype kFixedItem = 800;
    qsizetype length = kFixedChannel + 3 * (feed.title().size() + feed.feedDescription().size());
    for (const Episode* episode : listed) {
        qsizetype item = kFixedItem + episode->title().size() + episode->episodeDescription().size();
        if (const RSSItemMetadata* metadata = episode->rssMetadata(); metadata && metadata->htmlDescription()) {
            item += metadata->htmlDescription()->size();
        }
        length += item * ((episode->audioFileName() ? 1 : 0) + (episode->videoFileName() ? 1 : 0));
    }
    return length + length / 16;
}

// Whether the open file's bytes from where it is read are `bytes`. Read in blocks: a document of
// tens of megabytes is compared without a second copy of it in memory.
bool fileHolds(QFile& file, QByteArrayView bytes)
{
    constexpr qsizetype kBlock = 256 * 1024;
    QByteArray block(std::min(kBlock, bytes.size()), Qt::Uninitialized);
    for (qsizetype at = 0; at < bytes.size();) {
        const qint64 read = file.read(block.data(), std::min(block.size(), bytes.size() - at));
        if (read <= 0 || QByteArrayView(block.constData(), read) != bytes.sliced(at, read)) {
            return false;
        }
        at += read;
    }
    return file.atEnd();
}

} // namespace

RSSGenerator::RSSGenerator(const StorageManager& storage) : m_storage(storage) {}

QUrl appendingPath(const QUrl& base, const QString& relativePath)
{
    QUrl url = base;
    QString path = base.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    url.setPath(path + relativePath, QUrl::DecodedMode);
    return url;
}

void RSSGenerator::writeFeed(const PodcastFeed& feed, const QUrl& baseURL) const
{
    const QString destination = QDir(m_storage.rootDirectory()).filePath(feed.feedFileName());
    const QDateTime updatedAt = feed.updatedAt();
    writeFeedDocument(destination, feedXMLData(feed, baseURL),
                      updatedAt.isValid() ? std::optional<QDateTime>(updatedAt) : std::nullopt);
}

void writeFeedDocument(const QString& path, const QByteArray& bytes, const std::optional<QDateTime>& updatedAt)
{
    QFile earlier(path);
    std::optional<QDateTime> earlierModified;
    if (earlier.open(QIODevice::ReadOnly)) {
        // The size first, so a changed document is not read whole.
        if (earlier.size() == bytes.size() && fileHolds(earlier, bytes)) {
            return;
        }
        earlierModified = earlier.fileTime(QFileDevice::FileModificationTime).toUTC();
        earlier.close();
    }
    // Never a time after the writing: an update time ahead of the clock (a clock once set
    // wrong) would otherwise hold the document in the future, and every later write after it.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDateTime modified = updatedAt && updatedAt->isValid() ? std::min(updatedAt->toUTC(), now) : now;
    if (earlierModified && earlierModified->isValid()) {
        // Clients send back the whole second, and an If-Modified-Since up to a second before the
        // file's time still counts as current, so the new time lies more than a second after
        // the earlier one's whole second. No client was told a time after its answer (the
        // server tells a file time ahead of the clock as the time of the answer), so an
        // earlier time that lies ahead counts as now.
        const QDateTime told = std::min(earlierModified->toUTC(), now);
        const QDateTime firstDistinct = QDateTime::fromSecsSinceEpoch(told.toSecsSinceEpoch(), Qt::UTC).addMSecs(1001);
        if (modified < firstDistinct) {
            modified = std::max(now, firstDistinct);
        }
    }
    Platform::writeFileAtomically(path, bytes, modified);
}

QByteArray RSSGenerator::feedXMLData(const PodcastFeed& feed, const QUrl& baseURL,
                                     const std::optional<QUrl>& selfLink) const
{
    const QUrl feedURL = selfLink ? *selfLink : appendingPath(baseURL, feed.feedFileName());
    return documentBytes(feed, baseURL, feedURL, podcastGUID(feed));
}

RSSGenerator::DocumentSource RSSGenerator::documentSource(std::shared_ptr<const DetachedFeed> feed,
                                                          const QUrl& baseURL, const std::optional<QUrl>& selfLink)
{
    const PodcastFeed& copy = feed->feed();
    DocumentSource source{nullptr, baseURL, selfLink ? *selfLink : appendingPath(baseURL, copy.feedFileName()),
                          podcastGUID(copy)};
    source.feed = std::move(feed);
    return source;
}

RSSGenerator::DocumentKey RSSGenerator::documentKey(const DocumentSource& source)
{
    // Taken apart member by member: a member added to the source does not compile here until
    // the key holds it too.
    const auto& [feed, baseURL, feedURL, podcastGUID] = source;
    return {feed->origin(), baseURL, feedURL, podcastGUID};
}

QByteArray RSSGenerator::documentData(const DocumentSource& source)
{
    source.feed->readNotesLeftInStore();
    return documentBytes(source.feed->feed(), source.baseURL, source.feedURL, source.podcastGUID);
}

QString RSSGenerator::podcastGUID(const PodcastFeed& feed)
{
    if (const std::optional<QString>& stored = feed.podcastGuid(); stored && !stored->isEmpty()) {
        return *stored;
    }
    const QString name = OnlineHostingClient::guidHost() + QLatin1Char('/') + feed.feedFileName();
    return lowercaseUuidText(uuidV5(kPodcastGuidNamespace, name));
}

std::optional<QString> RSSGenerator::artworkURLString(const PodcastFeed& feed, const QUrl& baseURL)
{
    // A relative source address is no artwork: it would point at the local server.
    std::optional<QString> source;
    if (const std::optional<QString> absolute = RSSText::absoluteURLText(feed.sourceArtworkURL())) {
        source = xmlEscaped(*absolute);
    }
    if ((feed.hasCustomArtwork() || !source) && feed.artworkFileName()) {
        const QString path = StorageManager::mediaPath(feed, *feed.artworkFileName()).mid(1);
        return xmlEscaped(urlWithPath(urlPrefix(baseURL), path));
    }
    return source;
}

QString RSSGenerator::channelXML(const PodcastFeed& feed, const QUrl& baseURL, const QUrl& feedURL) const
{
    return QString::fromUtf8(documentBytes(feed, baseURL, feedURL, podcastGUID(feed)));
}

QByteArray RSSGenerator::documentBytes(const PodcastFeed& feed, const QUrl& baseURL, const QUrl& feedURL,
                                       const QString& podcastGUID)
{
    const std::vector<const Episode*> listed = listedEpisodes(feed);
    const QString title = xmlEscaped(feed.title());
    const QString description = xmlEscaped(feed.feedDescription());
    const QString feedLink = xmlEscaped(feedURL.toString(QUrl::FullyEncoded));
    const std::optional<QString> artwork = artworkURLString(feed, baseURL);

    RSSText::Writer xml(estimatedLength(feed, listed));
    xml.ascii(QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<rss\n"
                            " version=\"2.0\"\n"
                            " xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"\n"
                            " xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"\n"
                            " xmlns:atom=\"http://www.w3.org/2005/Atom\"\n"
                            " xmlns:podcast=\"https://podcastindex.org/namespace/1.0\"\n"
                            ">\n"
                            "<channel>\n"));
    xml.element(1, QLatin1String("title"), title);
    xml.element(1, QLatin1String("description"), description);
    // Podcast apps take at most 255 characters here; the description carries the whole text.
    xml.escapedElement(1, QLatin1String("itunes:subtitle"), RSSText::cutAtWord(feed.feedDescription(), kSubtitleLimit));
    xml.element(1, QLatin1String("link"), feedLink);
    xml.emptyElement(1, QLatin1String("atom:link"),
                     {{QLatin1String("href"), feedLink},
                      {QLatin1String("rel"), u"self"},
                      {QLatin1String("type"), u"application/rss+xml"}});
    xml.escapedElement(1, QLatin1String("podcast:guid"), podcastGUID);
    xml.element(1, QLatin1String("lastBuildDate"), RSSText::dateText(feed.updatedAt()));
    if (!listed.empty()) {
        xml.element(3, QLatin1String("pubDate"), RSSText::dateText(listed.front()->publishedAt()));
    }
    if (feed.language() != FeedLanguage::other) {
        xml.element(3, QLatin1String("language"), rawValue(feed.language()));
    }
    xml.escapedElement(1, QLatin1String("itunes:author"),
                       trimmedNonEmpty(feed.author()).value_or(QStringLiteral("Wavelore")));
    xml.escapedElement(1, QLatin1String("itunes:type"),
                       trimmedNonEmpty(feed.itunesType()).value_or(QStringLiteral("episodic")));
    xml.element(1, QLatin1String("itunes:explicit"), u"false");
    xml.element(1, QLatin1String("itunes:block"), u"yes");
    if (const std::optional<QString> category = trimmedNonEmpty(feed.itunesCategory())) {
        xml.emptyElement(3, QLatin1String("itunes:category"), {{QLatin1String("text"), xmlEscaped(*category)}});
    }
    if (artwork) {
        xml.emptyElement(1, QLatin1String("itunes:image"), {{QLatin1String("href"), *artwork}});
        xml.ascii(QLatin1String("   <image>\n"));
        xml.element(2, QLatin1String("url"), *artwork);
        xml.element(2, QLatin1String("title"), title);
        xml.element(2, QLatin1String("link"), feedLink);
        xml.ascii(QLatin1String("   </image>"));
    }
    const QString prefix = urlPrefix(baseURL);
    bool first = true;
    for (const Episode* episode : listed) {
        writeItems(xml, first, *episode, feed, prefix);
    }
    xml.ascii(QLatin1String("\n</channel>\n</rss>"));
    return xml.take();
}

} // namespace Wavelore

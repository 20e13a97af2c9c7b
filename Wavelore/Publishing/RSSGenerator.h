#pragma once

#include "Wavelore/Models/DetachedFeed.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace Wavelore {

class Episode;
class PodcastFeed;
class RSSItemMetadata;
class StorageManager;

namespace RSSText {
class Writer;
}

// Writes a feed and its listed episodes as an RSS 2.0 document with the iTunes, content, Atom
// and podcast namespaces. The document is built as text, so its exact characters (line breaks
// and indents included) stay the same from one write to the next: an unchanged feed gives an
// identical file. Enclosure and artwork URLs point at the local server's base URL.
//
// Listed episodes are the feed's episodes newest first, without those hidden from the feed.
// Main thread only (it reads the models), except documentData, which writes from a copy of the
// feed made on the main thread.
class RSSGenerator {
public:
    // What a feed's document is written from: a copy of the feed made on the main thread, and
    // what the document needs that lives outside the feed.
    struct DocumentSource {
        std::shared_ptr<const DetachedFeed> feed;
        QUrl baseURL;
        QUrl feedURL;
        QString podcastGUID;
    };
    // Everything a document is made of, as values: equal keys give byte-identical documents.
    // documentData reads nothing but its source, and the feed's copy stands in by its origin.
    struct DocumentKey {
        DetachedFeed::Origin feed;
        QUrl baseURL;
        QUrl feedURL;
        QString podcastGUID;
        bool operator==(const DocumentKey&) const = default;
    };
    static DocumentKey documentKey(const DocumentSource& source);
    // Feeds are written into the library's root folder, where the local server serves them.
    // The storage manager outlives the generator.
    explicit RSSGenerator(const StorageManager& storage);

    // Writes the feed's document (its feedFileName in the root folder) with writeFeedDocument.
    // Throws Platform::Error when the file cannot be written; the earlier document then stays as
    // it was.
    void writeFeed(const PodcastFeed& feed, const QUrl& baseURL) const;

    // The document as UTF-8 bytes; its own (self) link is selfLink when given, else the local
    // feed URL. Never fails.
    QByteArray feedXMLData(const PodcastFeed& feed, const QUrl& baseURL,
                           const std::optional<QUrl>& selfLink = std::nullopt) const;

    // What feedXMLData writes from, gathered on the main thread from a copy of the feed; its
    // cost grows with the number of episodes, not with the length of their texts.
    static DocumentSource documentSource(std::shared_ptr<const DetachedFeed> feed, const QUrl& baseURL,
                                         const std::optional<QUrl>& selfLink = std::nullopt);
    // The document feedXMLData gives for the feed as it was when its copy was made; any thread.
    static QByteArray documentData(const DocumentSource& source);

    // The document text.
    QString channelXML(const PodcastFeed& feed, const QUrl& baseURL, const QUrl& feedURL) const;

    // The feed's podcast GUID: the one stored with the feed; until one is stored, the lower-case
    // name-based UUID of the hosting host and the feed document's name in the podcast
    // namespace's GUID namespace.
    static QString podcastGUID(const PodcastFeed& feed);

    // The escaped artwork URL: the feed's own artwork file on the local server when it has
    // custom artwork or no source artwork, else the source artwork URL; none without either.
    static std::optional<QString> artworkURLString(const PodcastFeed& feed, const QUrl& baseURL);

    // The <item> texts of one episode: audio first, then video; none without media files.
    QStringList itemsXML(const Episode& episode, const PodcastFeed& feed, const QUrl& baseURL) const;
    QString itemXML(const QString& title, const QString& guid, const PodcastFeed& feed, const Episode& episode,
                    const QString& enclosureFileName, qint64 byteLength, const QString& mimeType,
                    const QUrl& baseURL) const;

private:
    // The document as UTF-8; it only reads the feed and its members, so any thread may write
    // one from a copy.
    static QByteArray documentBytes(const PodcastFeed& feed, const QUrl& baseURL, const QUrl& feedURL,
                                    const QString& podcastGUID);
    // The item texts of one episode, each after a line feed unless it is the first item of the
    // document.
    static void writeItems(RSSText::Writer& xml, bool& first, const Episode& episode, const PodcastFeed& feed,
                           const QString& urlPrefix);
    static void writeItem(RSSText::Writer& xml, const QString& title, const QString& guid, const PodcastFeed& feed,
                          const Episode& episode, const QString& enclosureFileName, qint64 byteLength,
                          const QString& mimeType, const QString& urlPrefix, const QString& pubDate);

    const StorageManager& m_storage;
};

// Writes a feed document atomically so that the server's validators (its modification time and
// tag) change exactly when its bytes do. The same bytes again leave the file as it is. New bytes
// carry the feed's update time as their modification time while that is later than the earlier
// document's and not after the writing; otherwise (the server's address changed, say) the time
// of the writing, or a second later when that is needed for a client's If-Modified-Since of the
// earlier document to no longer match. Throws Platform::Error when the
// file cannot be written; the earlier document then stays as it was. Blocking; any thread.
void writeFeedDocument(const QString& path, const QByteArray& bytes, const std::optional<QDateTime>& updatedAt);

// The extra iTunes lines of an episode that came from a publisher's feed, each starting with
// a line feed and 3 spaces, in their fixed order; empty strings are left out.
QStringList extraFeedItemTags(const RSSItemMetadata& metadata);

// base with a relative path appended as path components; characters a URL path may not hold
// are percent-encoded.
QUrl appendingPath(const QUrl& base, const QString& relativePath);

// The text of base with an empty path component appended ("http://host:8976/"), to which
// urlWithPath appends encoded relative paths; together they give what appendingPath gives,
// except that "[" and "]", which a path may not hold, are encoded too.
QString urlPrefix(const QUrl& base);
QString urlWithPath(const QString& prefix, const QString& relativePath);

// A duration in whole seconds, halves away from zero; 0 for anything not finite or too large.
qint64 roundedSeconds(double seconds);

} // namespace Wavelore

#pragma once

#include "Wavelore/Subscriptions/RSSText.h"
#include "Wavelore/Subscriptions/RSSValues.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <string_view>

namespace Wavelore {

// Reads one podcast RSS document (RSS 2.0 with the iTunes tags, content:encoded, the atom self
// link and podcast:source) into an RSSChannel. Elements are recognised by their qualified
// names exactly as written, prefix included; unknown elements are ignored. One parser serves
// one document and one thread.
//
// The document is read in one pass of libxml2's SAX parser, which never reaches the network,
// loads no DTD and reads no external entity. Entities declared in the document are expanded
// within a budget, so a hostile document fails instead of growing without bound or reading a
// local file. The named entities of HTML read as their characters whether the document declares
// them or not, whatever its document type; a name HTML does not have stays as written.
class RSSFeedParser {
public:
    // Throws the XML reader's error (code xmlSyntax) when the document breaks before its first
    // complete item, and corruptFeed when it breaks later; no partial result is returned.
    // `foundAt` is where the document came from after redirects (the source when empty): the
    // publisher's relative addresses name files beside it.
    // `servedCharset` is the charset its server named in the Content-Type, empty when none.
    RSSChannel parse(const QByteArray& data, const QUrl& sourceURL, const QUrl& foundAt = {},
                     const QByteArray& servedCharset = {});

private:
    // One reading of the document, under `label` where given, else under its own declaration's.
    RSSChannel read(const QByteArray& data, const QUrl& sourceURL, const QUrl& foundAt,
                    const std::optional<QByteArray>& label);

    struct WorkingItem {
        std::optional<QString> guid;
        QString title;
        std::optional<QString> itunesTitle;
        std::optional<QString> htmlDescription;
        QString plainDescription;
        // HTML whose plain text is the plain description, converted once the item is complete
        // (most items replace their first description, so converting early is wasted work) or
        // never, when it is the HTML description the item keeps anyway.
        std::optional<QString> plainDescriptionSource;
        // The source above is the HTML description itself, whose plain text the item can make
        // when asked instead of holding it.
        bool sourceIsHTML = false;
        // The plain description is the plain text of the HTML description as it stands.
        bool plainIsFromHTML = false;
        std::optional<QString> link;
        std::optional<QString> author;
        std::optional<QString> pubDateRaw;
        std::optional<QString> durationRaw;
        std::optional<QUrl> enclosureURL;
        QString enclosureMime = QStringLiteral("audio/mpeg");
        qint64 enclosureLength = 0;
        // The enclosure taken is audio or video, so no later one replaces it.
        bool enclosureIsMedia = false;
        std::optional<QUrl> hlsVideoURL;
        std::optional<QUrl> imageURL;
        std::optional<qint64> itunesEpisode;
        std::optional<qint64> itunesSeason;
        std::optional<QString> itunesEpisodeType;
        std::optional<QString> itunesSubtitle;
    };

    class Reader;
    class Attributes;
    void elementStarted(std::string_view name, const Attributes& attributes);
    void elementEnded(std::string_view name);
    void handleItemElement(std::string_view name, const QString& text);
    void handleChannelElement(std::string_view name, const QString& text);
    void finishItem();
    RSSChannel channel() const;
    // A publisher's relative address (media, artwork, a link) resolved against the address the
    // document was found at; other addresses as they are.
    std::optional<QUrl> resolved(const std::optional<QUrl>& url) const;
    std::optional<QString> resolved(const std::optional<QString>& link) const;

    QString channelTitle;
    QString channelDescription;
    std::optional<QString> channelHTMLDescription;
    std::optional<QString> channelLink;
    std::optional<QString> channelLanguage;
    std::optional<QString> channelItunesType;
    std::optional<QString> channelCategory;
    int categoryDepth = 0;
    std::optional<QString> channelAuthor;
    std::optional<QUrl> channelArtworkURL;
    std::optional<QUrl> canonicalFeedURL;
    QList<RSSItem> items;
    bool inItem = false;
    bool inChannelImage = false;
    bool inItemImage = false;
    // UTF-8, as the reader delivers it; made into text only when an element ends.
    QByteArray buffer;
    std::optional<WorkingItem> currentItem;
    std::optional<QUrl> sourceURL;
    // What relative addresses resolve against.
    std::optional<QUrl> baseURL;
};

} // namespace Wavelore

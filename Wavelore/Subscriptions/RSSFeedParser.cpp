#include "Wavelore/Subscriptions/RSSFeedParser.h"

#include "Wavelore/Subscriptions/SubscriptionErrors.h"
#include "Wavelore/Subscriptions/TextScanning.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>

namespace Wavelore {

namespace {

// Element names are compared many times per item: the length, known here, rules out most at once.
template<size_t N>
bool is(QStringView name, const char (&literal)[N])
{
    return name.size() == qsizetype(N - 1) && name == QLatin1StringView(literal, N - 1);
}

// A URL taken as written apart from blanks around it (publishers leave them in attributes, and
// kept they would end up in the file name or drop the item): none for an empty text or one
// that makes no URL.
std::optional<QUrl> urlOf(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QUrl url(text.toString());
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

// A whole decimal number with an optional sign, within 64 bits; nothing else.
std::optional<qint64> wholeNumber(QStringView text)
{
    char ascii[24];
    if (text.isEmpty() || !TextScanning::copyASCII(text, ascii, sizeof ascii)) {
        return std::nullopt;
    }
    const char* begin = ascii;
    const char* end = begin + text.size();
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '-') {
            return std::nullopt;
        }
    }
    qint64 value = 0;
    const auto [ptr, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

template<typename Item>
bool plainDescriptionIsEmpty(Item& item)
{
    if (item.plainDescriptionSource) {
        item.plainDescription = htmlToPlainText(*item.plainDescriptionSource);
        item.plainDescriptionSource.reset();
    }
    return item.plainDescription.isEmpty();
}

bool usesAttributes(QStringView name)
{
    return is(name, "enclosure") || is(name, "itunes:image") || is(name, "itunes:category") || is(name, "atom:link")
        || is(name, "podcast:source");
}

Platform::Error xmlError(const QString& reason, const QXmlStreamReader& reader)
{
    return subscriptionError(SubscriptionErrorCode::xmlSyntax,
                             QStringLiteral("The feed could not be read: %1 (line %2, column %3).")
                                 .arg(reason)
                                 .arg(reader.lineNumber())
                                 .arg(reader.columnNumber()));
}

// Whether the document is UTF-8: no byte-order mark of a wider encoding and no other encoding
// named in its declaration.
bool isUTF8Document(const QByteArray& data)
{
    if (data.startsWith("\xFE\xFF") || data.startsWith("\xFF\xFE") || data.startsWith('\0')) {
        return false;
    }
    if (!data.startsWith("<?xml")) {
        return true;
    }
    const qsizetype declarationEnd = data.indexOf("?>");
    const QByteArray declaration = data.left(declarationEnd < 0 ? 256 : declarationEnd).toLower();
    const qsizetype key = declaration.indexOf("encoding");
    if (key < 0) {
        return true;
    }
    const qsizetype quote = declaration.indexOf('=', key) + 1;
    QByteArray name = declaration.mid(quote).trimmed();
    if (name.isEmpty()) {
        return true;
    }
    name = name.mid(1, name.indexOf(name[0], 1) - 1);
    return name == "utf-8" || name == "utf8";
}

// Where the first byte lies that is not part of a well-formed UTF-8 sequence, or -1.
qsizetype firstInvalidUTF8Byte(const QByteArray& data)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype size = data.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF; // nothing beyond U+10FFFF
        } else {
            return i;
        }
        if (i + length > size || bytes[i + 1] < low || bytes[i + 1] > high) {
            return i;
        }
        for (int k = 2; k < length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) {
                return i;
            }
        }
        i += length;
    }
    return -1;
}

} // namespace

RSSChannel RSSFeedParser::parse(const QByteArray& data, const QUrl& source)
{
    sourceURL = source;
    // The XML reader decodes the whole document before its first token, so a damaged byte far
    // down would be reported at line 1, before any item. The reader gets the document up to
    // that byte instead, and the break is then handled where it really is.
    const qsizetype damagedAt = isUTF8Document(data) ? firstInvalidUTF8Byte(data) : -1;
    QXmlStreamReader reader(damagedAt < 0 ? data : QByteArray::fromRawData(data.constData(), damagedAt));
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // Attributes are copied out of the reader only for the elements that use them.
            elementStarted(reader.qualifiedName(),
                           usesAttributes(reader.qualifiedName()) ? reader.attributes() : QXmlStreamAttributes());
            break;
        case QXmlStreamReader::EndElement:
            elementEnded(reader.qualifiedName());
            break;
        case QXmlStreamReader::Characters:
            // Leading white space would be trimmed anyway; most of it is the indentation
            // between elements.
            if (!buffer.isEmpty() || !reader.isWhitespace()) {
                buffer += reader.text();
            }
            break;
        default:
            break;
        }
    }
    const bool endsAtDamage =
        damagedAt >= 0 && (!reader.hasError() || reader.error() == QXmlStreamReader::PrematureEndOfDocumentError);
    if (reader.hasError() || endsAtDamage) {
        // Stored only while no item is complete; a later break is reported as a corrupt feed.
        if (items.isEmpty() && !parseError) {
            const QString reason =
                endsAtDamage ? QStringLiteral("Encountered incorrectly encoded content.") : reader.errorString();
            parseError = std::make_exception_ptr(xmlError(reason, reader));
        }
        if (!parseError) {
            throw corruptFeedError();
        }
    }
    if (parseError) {
        std::rethrow_exception(parseError);
    }
    convertPendingDescriptions();
    return channel();
}

RSSChannel RSSFeedParser::channel() const
{
    RSSChannel result;
    if (!channelTitle.isEmpty()) {
        result.title = channelTitle;
    } else if (sourceURL && !sourceURL->host().isEmpty()) {
        result.title = sourceURL->host();
    } else {
        result.title = QStringLiteral("Podcast");
    }
    result.description = channelDescription;
    result.htmlDescription = channelHTMLDescription;
    result.link = channelLink;
    result.language = channelLanguage;
    result.itunesType = channelItunesType;
    result.itunesCategory = channelCategory;
    result.author = channelAuthor;
    result.artworkURL = channelArtworkURL;
    result.canonicalFeedURL = canonicalFeedURL ? canonicalFeedURL : sourceURL;
    result.items = items;
    return result;
}

void RSSFeedParser::elementStarted(QStringView name, const QXmlStreamAttributes& attributes)
{
    buffer.clear();
    if (is(name, "item")) {
        inItem = true;
        currentItem = WorkingItem();
        return;
    }
    if (is(name, "image")) {
        (inItem ? inItemImage : inChannelImage) = true;
        return;
    }
    if (is(name, "itunes:category")) {
        if (inItem) {
            return;
        }
        const bool topLevel = categoryDepth == 0;
        ++categoryDepth;
        if (topLevel && !channelCategory && !attributes.isEmpty()) {
            const QString text = attributes.value(QStringLiteral("text")).toString().trimmed();
            if (!text.isEmpty()) {
                channelCategory = text;
            }
        }
        return;
    }
    if (attributes.isEmpty()) {
        return;
    }
    if (is(name, "enclosure")) {
        if (!inItem || !currentItem || currentItem->enclosureURL) {
            return;
        }
        const auto url = attributes.hasAttribute(QStringLiteral("url")) ? urlOf(attributes.value(QStringLiteral("url")))
                                                                         : std::nullopt;
        if (!url) {
            return;
        }
        currentItem->enclosureURL = url;
        const QStringView type = attributes.value(QStringLiteral("type"));
        if (!type.isEmpty()) {
            currentItem->enclosureMime = type.toString();
        }
        if (auto length = wholeNumber(attributes.value(QStringLiteral("length")))) {
            currentItem->enclosureLength = *length;
        }
    } else if (is(name, "podcast:source")) {
        if (!inItem || !currentItem) {
            return;
        }
        const auto url = urlOf(attributes.value(QStringLiteral("uri")));
        if (url && QFileInfo(url->path()).suffix().toLower() == QLatin1String("m3u8")) {
            currentItem->hlsVideoURL = url;
        }
    } else if (is(name, "itunes:image")) {
        const auto url = urlFromFeedText(attributes.value(QStringLiteral("href")).toString());
        if (!url) {
            return;
        }
        if (inItem) {
            if (currentItem) {
                currentItem->imageURL = url;
            }
        } else {
            channelArtworkURL = url;
        }
    } else if (is(name, "atom:link")) {
        if (attributes.value(QStringLiteral("rel")).toString().toLower() == QLatin1String("self")) {
            if (auto url = urlOf(attributes.value(QStringLiteral("href")))) {
                canonicalFeedURL = url;
            }
        }
    }
}

void RSSFeedParser::elementEnded(QStringView name)
{
    const QString text = buffer.trimmed();
    if (inItem) {
        if (inItemImage) {
            if (is(name, "url")) {
                if (currentItem && !currentItem->imageURL) {
                    currentItem->imageURL = urlFromFeedText(text);
                }
            } else if (is(name, "image")) {
                inItemImage = false;
            }
        } else {
            handleItemElement(name, text);
            if (is(name, "item")) {
                finishItem();
                currentItem.reset();
                inItem = false;
            }
        }
    } else if (inChannelImage) {
        if (is(name, "url")) {
            if (!channelArtworkURL) {
                channelArtworkURL = urlFromFeedText(text);
            }
        } else if (is(name, "image")) {
            inChannelImage = false;
        }
    } else {
        handleChannelElement(name, text);
    }
    buffer.clear();
}

void RSSFeedParser::handleItemElement(QStringView name, const QString& text)
{
    if (!currentItem) {
        return;
    }
    WorkingItem& item = *currentItem;
    if (is(name, "title")) {
        if (item.title.isEmpty()) {
            item.title = text;
        }
    } else if (is(name, "itunes:title")) {
        if (!item.itunesTitle && !text.isEmpty()) {
            item.itunesTitle = text;
        }
    } else if (is(name, "guid")) {
        item.guid = text;
    } else if (is(name, "link")) {
        if (!item.link) {
            item.link = text;
        }
    } else if (is(name, "pubDate")) {
        item.pubDateRaw = text;
    } else if (is(name, "description")) {
        if (text.contains(u'<')) {
            item.htmlDescription = text;
            item.plainDescriptionSource = text;
        } else if (plainDescriptionIsEmpty(item)) {
            item.plainDescription = text;
        }
    } else if (is(name, "content:encoded")) {
        item.htmlDescription = text;
        item.plainDescriptionSource = text;
    } else if (is(name, "itunes:summary")) {
        if (plainDescriptionIsEmpty(item)) {
            item.plainDescriptionSource = text;
        }
    } else if (is(name, "itunes:image")) {
        if (!item.imageURL && !text.isEmpty()) {
            item.imageURL = urlFromFeedText(text);
        }
    } else if (is(name, "itunes:subtitle")) {
        item.itunesSubtitle = text;
    } else if (is(name, "itunes:duration")) {
        item.durationRaw = text;
    } else if (is(name, "itunes:episode")) {
        item.itunesEpisode = wholeNumber(text);
    } else if (is(name, "itunes:season")) {
        item.itunesSeason = wholeNumber(text);
    } else if (is(name, "itunes:episodeType")) {
        item.itunesEpisodeType = text;
    } else if (is(name, "itunes:author") || is(name, "author")) {
        if (!item.author) {
            item.author = text;
        }
    }
}

void RSSFeedParser::handleChannelElement(QStringView name, const QString& text)
{
    if (is(name, "title")) {
        if (channelTitle.isEmpty()) {
            channelTitle = text;
        }
    } else if (is(name, "description")) {
        if (channelDescription.isEmpty()) {
            channelDescription = htmlToPlainText(text);
            if (text.contains(u'<')) {
                channelHTMLDescription = text;
            }
        }
    } else if (is(name, "itunes:summary")) {
        if (channelDescription.isEmpty()) {
            channelDescription = htmlToPlainText(text);
        }
    } else if (is(name, "link")) {
        if (!channelLink && !text.isEmpty()) {
            channelLink = text;
        }
    } else if (is(name, "language")) {
        channelLanguage = text;
    } else if (is(name, "itunes:author")) {
        channelAuthor = text;
    } else if (is(name, "itunes:type")) {
        if (!text.isEmpty()) {
            channelItunesType = text.toLower();
        }
    } else if (is(name, "itunes:category")) {
        categoryDepth = std::max(0, categoryDepth - 1);
    }
}

namespace {
constexpr size_t kDescriptionBatchSize = 128;
} // namespace

void RSSFeedParser::convertBatch(DescriptionBatch& batch)
{
    for (PendingDescription& pending : batch) {
        pending.plain = pending.source ? htmlToPlainText(*pending.source) : QString();
        if (pending.plain.isEmpty() && pending.html) {
            pending.plain = htmlToPlainText(*pending.html);
        }
    }
}

void RSSFeedParser::queueDescription(PendingDescription pending)
{
    pendingDescriptions.push_back(std::move(pending));
    if (pendingDescriptions.size() >= kDescriptionBatchSize) {
        startBatch();
    }
}

void RSSFeedParser::startBatch()
{
    // The batch is moved into the task, which touches nothing of the parser: a parse that
    // fails meanwhile may simply drop the future.
    descriptionConversions.append(QtConcurrent::run([batch = std::move(pendingDescriptions)]() mutable {
        convertBatch(batch);
        return std::move(batch);
    }));
    pendingDescriptions = DescriptionBatch();
}

void RSSFeedParser::convertPendingDescriptions()
{
    convertBatch(pendingDescriptions);
    const auto apply = [this](DescriptionBatch& batch) {
        for (PendingDescription& pending : batch) {
            items[pending.item].plainDescription = std::move(pending.plain);
        }
    };
    apply(pendingDescriptions);
    for (QFuture<DescriptionBatch>& conversion : descriptionConversions) {
        DescriptionBatch batch = conversion.takeResult();
        apply(batch);
    }
    pendingDescriptions.clear();
    descriptionConversions.clear();
}

void RSSFeedParser::finishItem()
{
    if (!currentItem || !currentItem->enclosureURL) {
        return;
    }
    const WorkingItem& working = *currentItem;
    RSSItem item;
    item.guid = working.guid && !working.guid->isEmpty() ? *working.guid
                                                          : working.enclosureURL->toString(QUrl::FullyEncoded);
    item.title = working.title.isEmpty() ? QStringLiteral("Untitled Episode") : working.title;
    item.itunesTitle = working.itunesTitle;
    item.htmlDescription = working.htmlDescription;
    item.plainDescription = working.plainDescription;
    if (working.plainDescriptionSource || (working.plainDescription.isEmpty() && working.htmlDescription)) {
        queueDescription({items.size(), working.plainDescriptionSource, working.htmlDescription, {}});
    }
    item.link = working.link;
    item.author = working.author;
    item.pubDate = (working.pubDateRaw ? parseRSSDate(*working.pubDateRaw) : std::nullopt).value_or(distantPast());
    item.durationSeconds = working.durationRaw ? parseDuration(*working.durationRaw) : 0;
    item.enclosureURL = *working.enclosureURL;
    item.enclosureMime = working.enclosureMime;
    item.enclosureLength = working.enclosureLength;
    item.hlsVideoURL = working.hlsVideoURL;
    item.imageURL = working.imageURL;
    item.itunesEpisodeNumber = working.itunesEpisode;
    item.itunesSeasonNumber = working.itunesSeason;
    item.itunesEpisodeType = working.itunesEpisodeType;
    item.itunesSubtitle = working.itunesSubtitle;
    items.append(std::move(item));
}

} // namespace Wavelore

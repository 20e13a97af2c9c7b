#include "Wavelore/Subscriptions/RSSFeedParser.h"

#include "Wavelore/Subscriptions/SubscriptionErrors.h"
#include "Wavelore/Subscriptions/TextScanning.h"

#include <QFileInfo>

#include <libxml/xmlreader.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace Wavelore {

namespace {

// Element names are compared many times per item: the length, known here, rules out most at once.
template<size_t N>
bool is(std::string_view name, const char (&literal)[N])
{
    return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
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
        item.plainIsFromHTML = item.sourceIsHTML;
        item.plainDescriptionSource.reset();
        item.sourceIsHTML = false;
    }
    return item.plainDescription.isEmpty();
}

// The HTML description and, from it, the plain one.
template<typename Item>
void setHTMLDescription(Item& item, const QString& html)
{
    item.htmlDescription = html;
    item.plainDescriptionSource = html;
    item.sourceIsHTML = true;
    item.plainIsFromHTML = false;
}

Platform::Error xmlError(const QString& reason, int line, int column)
{
    return subscriptionError(SubscriptionErrorCode::xmlSyntax,
                             QStringLiteral("The feed could not be read: %1 (line %2, column %3).")
                                 .arg(reason)
                                 .arg(line)
                                 .arg(column));
}

// No network, no DTD (so no default attributes and no external entities) and no entity
// substitution: the reader sees only the bytes it was given. Blank nodes are kept, because
// white space after the first text of an element belongs to that text.
constexpr int kReaderOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

} // namespace

// The streaming reader over one document, with the first error it reported.
class RSSFeedParser::Reader {
public:
    // Reading ahead, the reader may meet a break before it has handed over the elements that
    // end just before it. Byte by byte it hands over everything before the break first: slow,
    // and only used to learn where a break lies.
    enum class Pace { ahead, byteByByte };

    explicit Reader(const QByteArray& data, Pace pace = Pace::ahead) : m_data(data)
    {
        // The reader takes an int length; bodies are capped far below that.
        if (data.size() > 0 && data.size() < std::numeric_limits<int>::max()) {
            m_reader = pace == Pace::ahead
                           ? xmlReaderForMemory(data.constData(), int(data.size()), nullptr, nullptr, kReaderOptions)
                           : xmlReaderForIO(&Reader::nextByte, nullptr, this, nullptr, nullptr, kReaderOptions);
        }
        if (m_reader) {
            xmlTextReaderSetStructuredErrorHandler(m_reader, &Reader::record, this);
        }
    }
    ~Reader()
    {
        if (m_reader) {
            xmlFreeTextReader(m_reader);
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    xmlTextReaderPtr get() const { return m_reader; }

    static std::string_view view(const xmlChar* text)
    {
        return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
    }
    std::string_view name() const { return view(xmlTextReaderConstName(m_reader)); }
    bool hasAttributes() const { return xmlTextReaderHasAttributes(m_reader) == 1; }
    // The attribute's value by its qualified name; none when the element lacks it.
    std::optional<QString> attribute(const char* name) const
    {
        xmlChar* value = xmlTextReaderGetAttribute(m_reader, reinterpret_cast<const xmlChar*>(name));
        if (!value) {
            return std::nullopt;
        }
        QString text = QString::fromUtf8(reinterpret_cast<const char*>(value));
        xmlFree(value);
        return text;
    }

    // Namespace errors (an undeclared prefix) are not failures: names are matched as written.
    // The first fatal error is what ended the document.
    struct Failure {
        QString reason;
        int line = 0;
        int column = 0;
    };
    std::optional<Failure> fatal;
    std::optional<Failure> other;

private:
    static int nextByte(void* self, char* buffer, int length)
    {
        auto& reader = *static_cast<Reader*>(self);
        if (length <= 0 || reader.m_offset >= reader.m_data.size()) {
            return 0;
        }
        buffer[0] = reader.m_data[reader.m_offset++];
        return 1;
    }

    static void record(void* self, xmlErrorPtr error)
    {
        auto& reader = *static_cast<Reader*>(self);
        std::optional<Failure>& slot = error->level == XML_ERR_FATAL ? reader.fatal : reader.other;
        if (!slot && error->domain != XML_FROM_NAMESPACE) {
            const QString reason = QString::fromUtf8(error->message ? error->message : "unknown error").trimmed();
            slot = Failure{reason, error->line, error->int2};
        }
    }

    const QByteArray& m_data;
    qsizetype m_offset = 0;
    xmlTextReaderPtr m_reader = nullptr;
};

RSSChannel RSSFeedParser::parse(const QByteArray& data, const QUrl& source)
{
    // The library sets up its shared tables once, before any thread uses it.
    [[maybe_unused]] static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    sourceURL = source;
    Reader reader(data);
    if (!reader.get()) {
        throw xmlError(QStringLiteral("The document is empty."), 1, 0);
    }
    if (!read(reader)) {
        // The reader's error counts only while no item is complete; a later break is reported
        // as a corrupt feed. Where no item came out, the document is read again byte by byte,
        // which hands over every element before the break.
        bool itemBeforeBreak = !items.isEmpty();
        if (!itemBeforeBreak) {
            RSSFeedParser exact;
            Reader byteByByte(data, Reader::Pace::byteByByte);
            exact.read(byteByByte);
            itemBeforeBreak = !exact.items.isEmpty();
        }
        if (itemBeforeBreak) {
            throw corruptFeedError();
        }
        const auto& failure = reader.fatal ? reader.fatal : reader.other;
        throw failure ? xmlError(failure->reason, failure->line, failure->column)
                      : xmlError(QStringLiteral("The document could not be read."),
                                 xmlTextReaderGetParserLineNumber(reader.get()),
                                 xmlTextReaderGetParserColumnNumber(reader.get()));
    }
    return channel();
}

bool RSSFeedParser::read(Reader& reader)
{
    xmlTextReaderPtr raw = reader.get();
    if (!raw) {
        return false;
    }
    int status = 0;
    while ((status = xmlTextReaderRead(raw)) == 1) {
        switch (xmlTextReaderNodeType(raw)) {
        case XML_READER_TYPE_ELEMENT: {
            const std::string_view name = reader.name();
            elementStarted(name, reader);
            // An empty element has no end of its own.
            if (xmlTextReaderIsEmptyElement(raw) == 1) {
                elementEnded(name);
            }
            break;
        }
        case XML_READER_TYPE_END_ELEMENT:
            elementEnded(reader.name());
            break;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
            buffer += Reader::view(xmlTextReaderConstValue(raw));
            break;
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            // Leading white space would be trimmed anyway; most of it is the indentation
            // between elements.
            if (!buffer.isEmpty()) {
                buffer += Reader::view(xmlTextReaderConstValue(raw));
            }
            break;
        default:
            break;
        }
    }
    return status == 0 && !reader.fatal;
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
    result.link = resolved(channelLink);
    result.language = channelLanguage;
    result.itunesType = channelItunesType;
    result.itunesCategory = channelCategory;
    result.author = channelAuthor;
    result.artworkURL = resolved(channelArtworkURL);
    result.canonicalFeedURL = canonicalFeedURL ? canonicalFeedURL : sourceURL;
    result.items = items;
    return result;
}

std::optional<QUrl> RSSFeedParser::resolved(const std::optional<QUrl>& url) const
{
    if (!url || !url->isRelative() || !sourceURL || sourceURL->isRelative() || sourceURL->host().isEmpty()) {
        return url;
    }
    return sourceURL->resolved(*url);
}

std::optional<QString> RSSFeedParser::resolved(const std::optional<QString>& link) const
{
    if (!link || link->trimmed().isEmpty()) {
        return link;
    }
    const QUrl url(link->trimmed());
    if (!url.isValid() || !url.isRelative()) {
        return link;
    }
    const std::optional<QUrl> absolute = resolved(std::optional<QUrl>(url));
    return absolute->isRelative() ? link : absolute->toString(QUrl::FullyEncoded);
}

void RSSFeedParser::elementStarted(std::string_view name, Reader& reader)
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
        if (topLevel && !channelCategory && reader.hasAttributes()) {
            const QString text = reader.attribute("text").value_or(QString()).trimmed();
            if (!text.isEmpty()) {
                channelCategory = text;
            }
        }
        return;
    }
    if (is(name, "enclosure")) {
        if (!inItem || !currentItem || currentItem->enclosureURL || !reader.hasAttributes()) {
            return;
        }
        const auto attribute = reader.attribute("url");
        const auto url = attribute ? urlOf(*attribute) : std::nullopt;
        if (!url) {
            return;
        }
        currentItem->enclosureURL = url;
        const auto type = reader.attribute("type");
        if (type && !type->isEmpty()) {
            currentItem->enclosureMime = *type;
        }
        if (auto length = wholeNumber(reader.attribute("length").value_or(QString()))) {
            currentItem->enclosureLength = *length;
        }
    } else if (is(name, "podcast:source")) {
        if (!inItem || !currentItem || !reader.hasAttributes()) {
            return;
        }
        const auto url = urlOf(reader.attribute("uri").value_or(QString()));
        if (url && QFileInfo(url->path()).suffix().toLower() == QLatin1String("m3u8")) {
            currentItem->hlsVideoURL = url;
        }
    } else if (is(name, "itunes:image")) {
        if (!reader.hasAttributes()) {
            return;
        }
        const auto url = urlFromFeedText(reader.attribute("href").value_or(QString()));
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
        if (reader.hasAttributes() && reader.attribute("rel").value_or(QString()).toLower() == QLatin1String("self")) {
            if (auto url = urlOf(reader.attribute("href").value_or(QString()))) {
                canonicalFeedURL = url;
            }
        }
    }
}

void RSSFeedParser::elementEnded(std::string_view name)
{
    const QString text = buffer.isEmpty() ? QString() : QString::fromUtf8(buffer).trimmed();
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

void RSSFeedParser::handleItemElement(std::string_view name, const QString& text)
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
            setHTMLDescription(item, text);
        } else if (plainDescriptionIsEmpty(item)) {
            item.plainDescription = text;
            item.plainIsFromHTML = false;
        }
    } else if (is(name, "content:encoded")) {
        setHTMLDescription(item, text);
    } else if (is(name, "itunes:summary")) {
        if (plainDescriptionIsEmpty(item)) {
            item.plainDescriptionSource = text;
            item.sourceIsHTML = false;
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

void RSSFeedParser::handleChannelElement(std::string_view name, const QString& text)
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

void RSSFeedParser::finishItem()
{
    if (!currentItem || !currentItem->enclosureURL) {
        return;
    }
    WorkingItem& working = *currentItem;
    // A summary read after the HTML description is the plain description when it has any text,
    // else the HTML's plain text is.
    if (working.plainDescriptionSource && !working.sourceIsHTML && plainDescriptionIsEmpty(working)
        && working.htmlDescription) {
        working.plainIsFromHTML = true;
    }
    const bool plainFromHTML = working.htmlDescription
                               && (working.sourceIsHTML || working.plainIsFromHTML || working.plainDescription.isEmpty());
    // Set in the order the item keeps its texts, so each is appended once.
    RSSItem item;
    item.setGuid(working.guid && !working.guid->isEmpty() ? *working.guid
                                                         : working.enclosureURL->toString(QUrl::FullyEncoded));
    item.setTitle(working.title.isEmpty() ? QStringLiteral("Untitled Episode") : working.title);
    item.setItunesTitle(working.itunesTitle);
    item.setHtmlDescription(working.htmlDescription);
    if (plainFromHTML) {
        item.setPlainDescriptionFromHTML();
    } else {
        item.setPlainDescription(working.plainDescription);
    }
    item.setLink(resolved(working.link));
    item.setAuthor(working.author);
    item.setPubDate((working.pubDateRaw ? parseRSSDate(*working.pubDateRaw) : std::nullopt).value_or(distantPast()));
    item.setDurationSeconds(working.durationRaw ? parseDuration(*working.durationRaw) : 0);
    item.setEnclosureURL(*working.enclosureURL);
    item.setEnclosureMime(working.enclosureMime);
    item.setEnclosureLength(working.enclosureLength);
    item.setHlsVideoURL(working.hlsVideoURL);
    item.setImageURL(resolved(working.imageURL));
    item.setItunesEpisodeNumber(working.itunesEpisode);
    item.setItunesSeasonNumber(working.itunesSeason);
    item.setItunesEpisodeType(working.itunesEpisodeType);
    item.setItunesSubtitle(working.itunesSubtitle);
    item.squeeze();
    items.append(std::move(item));
}

} // namespace Wavelore

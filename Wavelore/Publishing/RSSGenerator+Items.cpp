#include "Wavelore/Publishing/RSSGenerator.h"

#include "Platform/Paths.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Publishing/HTMLSanitizer.h"
#include "Wavelore/Publishing/KeptCDATA.h"
#include "Wavelore/Publishing/RSSGenerator+Text.h"
#include "Wavelore/Publishing/ServedChapters.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Support/UUID+Wavelore.h"
#include "Wavelore/Publishing/XMLText.h"
#include "Wavelore/Storage/MimeTypes.h"
#include "Wavelore/Storage/StorageManager.h"

#include <QDir>

#include <cmath>

namespace Wavelore {

namespace {

// The item's link: the metadata's link, else the source URL, else the video link. A source URL
// that is set, even empty, ends the search.
std::optional<QString> itemLink(const Episode& episode)
{
    if (const RSSItemMetadata* metadata = episode.rssMetadata()) {
        if (const std::optional<QString> link = trimmedNonEmpty(metadata->link())) {
            return link;
        }
    }
    if (episode.sourceURL()) {
        return episode.sourceURL();
    }
    return episode.youtubeURL();
}

// Each file's own length: a video measured apart from the episode's sound keeps its own.
double servedDuration(const Episode& episode, const QString& enclosureFileName)
{
    if (episode.videoFileName() == enclosureFileName && episode.videoDurationSeconds() > 0) {
        return episode.videoDurationSeconds();
    }
    return episode.durationSeconds();
}

// The person's plain text as readers show it: text that an HTML reader would take for markup
// or whose line breaks it would fold goes as HTML that shows exactly that text.
void writeDescription(RSSText::Writer& xml, const QString& text)
{
    if (!RSSText::plainTextNeedsHTML(text)) {
        xml.escapedElement(1, QLatin1String("description"), text);
        return;
    }
    xml.ascii(QLatin1String(" <description>"));
    xml.openCDATA();
    RSSText::forEachPlainTextHTMLPiece(text, [&xml](QStringView piece) { xml.cdataText(piece); });
    xml.closeCDATA();
    xml.ascii(QLatin1String("</description>\n"));
}

// What relative links of a publisher's show notes are resolved against: the feed it came from
// (a subscription's address), else the item's own link.
std::optional<QUrl> htmlBaseURL(const Episode& episode, const std::optional<QString>& link)
{
    if (const PodcastFeed* feed = episode.feed()) {
        for (const ChannelSubscription* subscription : feed->subscriptions()) {
            if (subscription->sourceKindRaw() == QLatin1String("rss")) {
                if (const std::optional<QString> address = RSSText::absoluteURLText(subscription->channelURL())) {
                    return QUrl(*address);
                }
            }
        }
    }
    if (const std::optional<QString> address = RSSText::absoluteURLText(link)) {
        return QUrl(*address);
    }
    return std::nullopt;
}

// "\n   <name>text</name>"
void appendExtra(QStringList& lines, QLatin1String name, const QString& text)
{
    lines.append(QLatin1String("\n   <") + name + QLatin1Char('>') + text + QLatin1String("</") + name +
                 QLatin1Char('>'));
}

// Notes shorter than this are cleaned afresh at every write: it costs little, and keeping them
// all would hold a second copy of a library's notes.
constexpr qsizetype kKeptNotesFrom = 64 * 1024;
// The most the kept CDATA of long notes holds at once in the cache folder (the least recently
// written goes first): several documents' worth of the longest notes publishers write.
constexpr qint64 kKeptNotesBytes = 64 * 1024 * 1024;

QByteArray cleanedCDATA(const QString& html, const std::optional<QUrl>& base)
{
    RSSText::Writer xml(html.size() + 64);
    xml.cdata(sanitizedHTML(html, base));
    return xml.take();
}

// Every change of a feed writes its whole document again, and cleaning notes of megabytes
// parses them as HTML, which costs many times what writing them out does, while published notes
// seldom change: their CDATA is kept between writes, found by the text itself, so the same text
// gives the same bytes wherever it was read from.
KeptCDATA& keptNotes()
{
    static KeptCDATA kept(kKeptNotesBytes, [] { return Platform::cacheFolder(); });
    return kept;
}

// A publisher's HTML notes made safe to republish, as the CDATA of <content:encoded>. Kept
// notes are looked up from the text where it lies: only notes cleaned afresh are copied.
void writePublisherNotes(RSSText::Writer& xml, QStringView html, const std::optional<QUrl>& base)
{
    if (html.size() < kKeptNotesFrom) {
        xml.utf8(cleanedCDATA(html.toString(), base));
        return;
    }
    const KeptCDATA::Key key{html.size(), qHash(html, size_t(0x9E3779B97F4A7C15ULL)),
                             qHash(html, size_t(0xC2B2AE3D27D4EB4FULL)),
                             base ? std::optional<QString>(base->toString(QUrl::FullyEncoded)) : std::nullopt};
    if (keptNotes().write(key, xml)) {
        return;
    }
    const QByteArray cdata = cleanedCDATA(html.toString(), base);
    keptNotes().keep(key, cdata);
    xml.utf8(cdata);
}

} // namespace

qint64 roundedSeconds(double seconds)
{
    // 2^63 is the first double outside the 64-bit range.
    constexpr double kLimit = 9223372036854775808.0;
    const double rounded = std::round(seconds);
    if (!std::isfinite(rounded) || rounded >= kLimit || rounded < -kLimit) {
        return 0;
    }
    return static_cast<qint64>(rounded);
}

QStringList extraFeedItemTags(const RSSItemMetadata& metadata)
{
    QStringList lines;
    if (const std::optional<QString> title = trimmedNonEmpty(metadata.itunesTitle())) {
        appendExtra(lines, QLatin1String("itunes:title"), xmlEscaped(*title));
    }
    if (const std::optional<QString> subtitle = trimmedNonEmpty(metadata.itunesSubtitle())) {
        appendExtra(lines, QLatin1String("itunes:subtitle"), xmlEscaped(*subtitle));
    }
    // Podcast apps take only positive numbers here.
    if (metadata.itunesEpisodeNumber() && *metadata.itunesEpisodeNumber() > 0) {
        appendExtra(lines, QLatin1String("itunes:episode"), QString::number(*metadata.itunesEpisodeNumber()));
    }
    if (metadata.itunesSeasonNumber() && *metadata.itunesSeasonNumber() > 0) {
        appendExtra(lines, QLatin1String("itunes:season"), QString::number(*metadata.itunesSeasonNumber()));
    }
    if (const std::optional<QString> author = trimmedNonEmpty(metadata.author())) {
        appendExtra(lines, QLatin1String("itunes:author"), xmlEscaped(*author));
    }
    if (const std::optional<QString> image = RSSText::absoluteURLText(metadata.episodeImageURL())) {
        lines.append(QLatin1String("\n   <itunes:image href=\"") + xmlEscaped(*image) + QLatin1String("\" />"));
    }
    return lines;
}

QString urlPrefix(const QUrl& base)
{
    return appendingPath(base, QString()).toString(QUrl::FullyEncoded);
}

QString urlWithPath(const QString& prefix, const QString& relativePath)
{
    // What a URL path may hold as it stands: unreserved characters, sub-delimiters, ":", "@"
    // and the "/" between components; everything else is percent-encoded as UTF-8.
    static const QByteArray kAllowed = QByteArrayLiteral("!$&'()*+,;=:@/");
    return prefix + QString::fromLatin1(QUrl::toPercentEncoding(relativePath, kAllowed));
}

// The enclosure's type from the same table the local server answers with, so a podcast
// application sees one type for the file in the feed and in the download; a file without a
// known extension keeps the type of its kind.
static QString enclosureType(const QString& fileName, const QString& typeOfKind)
{
    const QString type = mimeTypeForFileName(fileName);
    return type == QLatin1String("application/octet-stream") ? typeOfKind : type;
}

QStringList RSSGenerator::itemsXML(const Episode& episode, const PodcastFeed& feed, const QUrl& baseURL) const
{
    const QString prefix = urlPrefix(baseURL);
    const QString pubDate = RSSText::dateText(episode.publishedAt());
    const QString guid = uuidText(episode.id());
    QStringList items;
    if (episode.audioFileName()) {
        RSSText::Writer item;
        writeItem(item, episode.title(), guid, feed, episode, *episode.audioFileName(), episode.audioByteLength(),
                  enclosureType(*episode.audioFileName(), QStringLiteral("audio/mpeg")), prefix, pubDate);
        items.append(QString::fromUtf8(item.take()));
    }
    if (episode.videoFileName()) {
        RSSText::Writer item;
        writeItem(item, episode.title(), guid + QLatin1String("-video"), feed, episode, *episode.videoFileName(),
                  episode.videoByteLength(), enclosureType(*episode.videoFileName(), QStringLiteral("video/mp4")),
                  prefix, pubDate);
        items.append(QString::fromUtf8(item.take()));
    }
    return items;
}

void RSSGenerator::writeItems(RSSText::Writer& xml, bool& first, const Episode& episode, const PodcastFeed& feed,
                              const QString& prefix)
{
    if (!episode.audioFileName() && !episode.videoFileName()) {
        return;
    }
    const QString pubDate = RSSText::dateText(episode.publishedAt());
    const QString guid = uuidText(episode.id());
    const auto separate = [&xml, &first] {
        if (!first) {
            xml.ascii(QLatin1String("\n"));
        }
        first = false;
    };
    if (episode.audioFileName()) {
        separate();
        writeItem(xml, episode.title(), guid, feed, episode, *episode.audioFileName(), episode.audioByteLength(),
                  enclosureType(*episode.audioFileName(), QStringLiteral("audio/mpeg")), prefix, pubDate);
    }
    if (episode.videoFileName()) {
        separate();
        writeItem(xml, episode.title(), guid + QLatin1String("-video"), feed, episode, *episode.videoFileName(),
                  episode.videoByteLength(), enclosureType(*episode.videoFileName(), QStringLiteral("video/mp4")),
                  prefix, pubDate);
    }
}

QString RSSGenerator::itemXML(const QString& title, const QString& guid, const PodcastFeed& feed,
                              const Episode& episode, const QString& enclosureFileName, qint64 byteLength,
                              const QString& mimeType, const QUrl& baseURL) const
{
    RSSText::Writer xml;
    writeItem(xml, title, guid, feed, episode, enclosureFileName, byteLength, mimeType, urlPrefix(baseURL),
              RSSText::dateText(episode.publishedAt()));
    return QString::fromUtf8(xml.take());
}

void RSSGenerator::writeItem(RSSText::Writer& xml, const QString& title, const QString& guid, const PodcastFeed& feed,
                             const Episode& episode, const QString& enclosureFileName, qint64 byteLength,
                             const QString& mimeType, const QString& prefix, const QString& pubDate)
{
    const RSSItemMetadata* metadata = episode.rssMetadata();
    const QString enclosurePath = StorageManager::mediaPath(feed, enclosureFileName, episode.id()).mid(1);

    xml.ascii(QLatin1String("<item>\n"));
    xml.escapedElement(1, QLatin1String("title"), title);
    const std::optional<QString> link = itemLink(episode);
    if (link && !link->isEmpty()) {
        xml.escapedElement(3, QLatin1String("link"), RSSText::encodedWhereURL(*link));
    }
    // Its chapter lines say what the served file carries, placed on that file's own length.
    writeDescription(xml, ServedChapters::servedDescription(episode, episode.videoFileName() == enclosureFileName
                                                                         ? MediaKind::video
                                                                         : MediaKind::audio));
    if (metadata && metadata->htmlDescription()) {
        // Trimmed in place: notes of megabytes that end in a line break are not copied for it.
        if (const QStringView html = QStringView(*metadata->htmlDescription()).trimmed(); !html.isEmpty()) {
            xml.ascii(QLatin1String("   <content:encoded>"));
            writePublisherNotes(xml, html, htmlBaseURL(episode, link));
            xml.ascii(QLatin1String("</content:encoded>\n"));
        }
    }
    const std::optional<QString> episodeType = metadata ? RSSText::itunesEpisodeType(metadata->itunesEpisodeType())
                                                        : std::nullopt;
    xml.escapedElement(1, QLatin1String("itunes:episodeType"), episodeType.value_or(QStringLiteral("full")));
    xml.ascii(QLatin1String(" <enclosure url=\""));
    xml.escaped(urlWithPath(prefix, enclosurePath));
    xml.ascii(QLatin1String("\" length=\""));
    xml.text(QString::number(byteLength));
    xml.ascii(QLatin1String("\" type=\""));
    xml.escaped(mimeType);
    xml.ascii(QLatin1String("\" />\n <guid isPermaLink=\"false\">"));
    xml.text(guid);
    xml.ascii(QLatin1String("</guid>\n"));
    xml.element(1, QLatin1String("pubDate"), pubDate);
    xml.element(1, QLatin1String("itunes:duration"),
                QString::number(roundedSeconds(servedDuration(episode, enclosureFileName))));
    xml.ascii(QLatin1String(" <itunes:explicit>false</itunes:explicit>"));
    if (metadata) {
        for (const QString& extra : extraFeedItemTags(*metadata)) {
            xml.text(extra);
        }
    }
    xml.ascii(QLatin1String("\n</item>"));
}

} // namespace Wavelore

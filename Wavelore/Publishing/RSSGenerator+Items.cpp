#include "Wavelore/Publishing/RSSGenerator.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Publishing/RSSGenerator+Text.h"
#include "Wavelore/Publishing/TextHelpers.h"
#include "Wavelore/Publishing/UUID+Wavelore.h"
#include "Wavelore/Publishing/XMLText.h"
#include "Wavelore/Storage/StorageManager.h"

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

void appendExtra(QStringList& lines, QStringView name, const QString& text)
{
    QString line = QStringLiteral("\n");
    RSSText::appendElement(line, 3, name, text);
    line.chop(1);
    lines.append(line);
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
        appendExtra(lines, u"itunes:title", xmlEscaped(*title));
    }
    if (const std::optional<QString> subtitle = trimmedNonEmpty(metadata.itunesSubtitle())) {
        appendExtra(lines, u"itunes:subtitle", xmlEscaped(*subtitle));
    }
    if (metadata.itunesEpisodeNumber()) {
        appendExtra(lines, u"itunes:episode", QString::number(*metadata.itunesEpisodeNumber()));
    }
    if (metadata.itunesSeasonNumber()) {
        appendExtra(lines, u"itunes:season", QString::number(*metadata.itunesSeasonNumber()));
    }
    if (const std::optional<QString> author = trimmedNonEmpty(metadata.author())) {
        appendExtra(lines, u"itunes:author", xmlEscaped(*author));
    }
    if (const std::optional<QString> image = trimmedNonEmpty(metadata.episodeImageURL())) {
        QString line = QStringLiteral("\n");
        RSSText::appendEmptyElement(line, 3, u"itunes:image", {{u"href", xmlEscaped(*image)}});
        line.chop(1);
        lines.append(line);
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

QStringList RSSGenerator::itemsXML(const Episode& episode, const PodcastFeed& feed, const QUrl& baseURL) const
{
    const QString prefix = urlPrefix(baseURL);
    const QString pubDate = RSSText::dateText(episode.publishedAt());
    const QString guid = uuidText(episode.id());
    QStringList items;
    if (episode.audioFileName()) {
        QString item;
        appendItem(item, episode.title(), guid, feed, episode, *episode.audioFileName(), episode.audioByteLength(),
                   QStringLiteral("audio/mpeg"), prefix, pubDate);
        items.append(item);
    }
    if (episode.videoFileName()) {
        QString item;
        appendItem(item, episode.title(), guid + QLatin1String("-video"), feed, episode, *episode.videoFileName(),
                   episode.videoByteLength(), QStringLiteral("video/mp4"), prefix, pubDate);
        items.append(item);
    }
    return items;
}

void RSSGenerator::appendItems(QString& xml, bool& first, const Episode& episode, const PodcastFeed& feed,
                               const QString& prefix) const
{
    if (!episode.audioFileName() && !episode.videoFileName()) {
        return;
    }
    const QString pubDate = RSSText::dateText(episode.publishedAt());
    const QString guid = uuidText(episode.id());
    const auto separate = [&xml, &first] {
        if (!first) {
            xml += QLatin1Char('\n');
        }
        first = false;
    };
    if (episode.audioFileName()) {
        separate();
        appendItem(xml, episode.title(), guid, feed, episode, *episode.audioFileName(), episode.audioByteLength(),
                   QStringLiteral("audio/mpeg"), prefix, pubDate);
    }
    if (episode.videoFileName()) {
        separate();
        appendItem(xml, episode.title(), guid + QLatin1String("-video"), feed, episode, *episode.videoFileName(),
                   episode.videoByteLength(), QStringLiteral("video/mp4"), prefix, pubDate);
    }
}

QString RSSGenerator::itemXML(const QString& title, const QString& guid, const PodcastFeed& feed,
                              const Episode& episode, const QString& enclosureFileName, qint64 byteLength,
                              const QString& mimeType, const QUrl& baseURL) const
{
    QString xml;
    appendItem(xml, title, guid, feed, episode, enclosureFileName, byteLength, mimeType, urlPrefix(baseURL),
               RSSText::dateText(episode.publishedAt()));
    return xml;
}

void RSSGenerator::appendItem(QString& xml, const QString& title, const QString& guid, const PodcastFeed& feed,
                              const Episode& episode, const QString& enclosureFileName, qint64 byteLength,
                              const QString& mimeType, const QString& prefix, const QString& pubDate) const
{
    using namespace RSSText;
    const RSSItemMetadata* metadata = episode.rssMetadata();
    const QString enclosurePath = m_storage.mediaPath(feed, enclosureFileName, episode.id()).mid(1);

    xml += QLatin1String("<item>\n <title>");
    appendXmlEscaped(xml, title);
    xml += QLatin1String("</title>\n");
    if (const std::optional<QString> link = itemLink(episode); link && !link->isEmpty()) {
        xml += QLatin1String("   <link>");
        appendXmlEscaped(xml, *link);
        xml += QLatin1String("</link>\n");
    }
    xml += QLatin1String(" <description>");
    appendXmlEscaped(xml, episode.episodeDescription());
    xml += QLatin1String("</description>\n");
    if (metadata) {
        if (const std::optional<QString> html = trimmedNonEmpty(metadata->htmlDescription())) {
            appendElement(xml, 3, u"content:encoded", xmlCDATA(*html));
        }
    }
    const std::optional<QString> episodeType = metadata ? trimmedNonEmpty(metadata->itunesEpisodeType()) : std::nullopt;
    appendElement(xml, 1, u"itunes:episodeType", xmlEscaped(episodeType.value_or(QStringLiteral("full"))));
    xml += QLatin1String(" <enclosure url=\"");
    appendXmlEscaped(xml, urlWithPath(prefix, enclosurePath));
    xml += QLatin1String("\" length=\"");
    xml += QString::number(byteLength);
    xml += QLatin1String("\" type=\"");
    appendXmlEscaped(xml, mimeType);
    xml += QLatin1String("\" />\n <guid isPermaLink=\"false\">");
    xml += guid;
    xml += QLatin1String("</guid>\n");
    appendElement(xml, 1, u"pubDate", pubDate);
    appendElement(xml, 1, u"itunes:duration", QString::number(roundedSeconds(episode.durationSeconds())));
    xml += QLatin1String(" <itunes:explicit>false</itunes:explicit>");
    if (metadata) {
        for (const QString& extra : extraFeedItemTags(*metadata)) {
            xml += extra;
        }
    }
    xml += QLatin1String("\n</item>");
}

} // namespace Wavelore

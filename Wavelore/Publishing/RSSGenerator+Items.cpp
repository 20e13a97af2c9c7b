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

QStringList RSSGenerator::itemsXML(const Episode& episode, const PodcastFeed& feed, const QUrl& baseURL) const
{
    QStringList items;
    const QString guid = uuidText(episode.id());
    if (episode.audioFileName()) {
        items.append(itemXML(episode.title(), guid, feed, episode, *episode.audioFileName(), episode.audioByteLength(),
                             QStringLiteral("audio/mpeg"), baseURL));
    }
    if (episode.videoFileName()) {
        items.append(itemXML(episode.title(), guid + QLatin1String("-video"), feed, episode,
                             *episode.videoFileName(), episode.videoByteLength(), QStringLiteral("video/mp4"),
                             baseURL));
    }
    return items;
}

QString RSSGenerator::itemXML(const QString& title, const QString& guid, const PodcastFeed& feed,
                              const Episode& episode, const QString& enclosureFileName, qint64 byteLength,
                              const QString& mimeType, const QUrl& baseURL) const
{
    using namespace RSSText;
    const RSSItemMetadata* metadata = episode.rssMetadata();
    const QString enclosurePath = m_storage.mediaPath(feed, enclosureFileName, episode.id()).mid(1);
    const QString enclosureURL = xmlEscaped(appendingPath(baseURL, enclosurePath).toString(QUrl::FullyEncoded));

    QString xml;
    xml.reserve(1024);
    xml += QLatin1String("<item>\n");
    appendElement(xml, 1, u"title", xmlEscaped(title));
    if (const std::optional<QString> link = itemLink(episode); link && !link->isEmpty()) {
        appendElement(xml, 3, u"link", xmlEscaped(*link));
    }
    appendElement(xml, 1, u"description", xmlEscaped(episode.episodeDescription()));
    if (metadata) {
        if (const std::optional<QString> html = trimmedNonEmpty(metadata->htmlDescription())) {
            appendElement(xml, 3, u"content:encoded", xmlCDATA(*html));
        }
    }
    const std::optional<QString> episodeType = metadata ? trimmedNonEmpty(metadata->itunesEpisodeType()) : std::nullopt;
    appendElement(xml, 1, u"itunes:episodeType", xmlEscaped(episodeType.value_or(QStringLiteral("full"))));
    appendEmptyElement(xml, 1, u"enclosure",
                       {{u"url", enclosureURL}, {u"length", QString::number(byteLength)}, {u"type", xmlEscaped(mimeType)}});
    xml += QLatin1String(" <guid isPermaLink=\"false\">");
    xml += guid;
    xml += QLatin1String("</guid>\n");
    appendElement(xml, 1, u"pubDate", dateText(episode.publishedAt()));
    appendElement(xml, 1, u"itunes:duration", QString::number(roundedSeconds(episode.durationSeconds())));
    xml += QLatin1String(" <itunes:explicit>false</itunes:explicit>");
    if (metadata) {
        for (const QString& extra : extraFeedItemTags(*metadata)) {
            xml += extra;
        }
    }
    xml += QLatin1String("\n</item>");
    return xml;
}

} // namespace Wavelore

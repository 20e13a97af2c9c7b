#include "Wavelore/Subscriptions/HLSPlaylist.h"

#include "Wavelore/Subscriptions/SubscriptionErrors.h"

#include <QRegularExpression>

namespace Wavelore::HLS {

namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

std::optional<QUrl> resolved(const QString& reference, const QUrl& base)
{
    const QUrl relative(reference);
    if (reference.isEmpty() || !relative.isValid()) {
        return std::nullopt;
    }
    const QUrl absolute = base.resolved(relative);
    if (!absolute.isValid()) {
        return std::nullopt;
    }
    return absolute;
}

} // namespace

QStringList playlistLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text[i])) {
            if (i > start) {
                lines.append(text.mid(start, i - start));
            }
            start = i + 1;
        }
    }
    return lines;
}

std::optional<QUrl> uriAttribute(const QString& line, const QUrl& base)
{
    const qsizetype at = line.indexOf(QLatin1StringView("URI=\""));
    if (at < 0) {
        return std::nullopt;
    }
    const qsizetype start = at + 5;
    const qsizetype end = line.indexOf(u'"', start);
    return resolved(line.mid(start, end < 0 ? -1 : end - start), base);
}

std::optional<StreamVariant> streamVariant(const QStringList& lines, qsizetype index, const QUrl& base)
{
    if (index < 0 || index + 1 >= lines.size() || !lines[index].startsWith(QLatin1StringView("#EXT-X-STREAM-INF:"))) {
        return std::nullopt;
    }
    static const QRegularExpression resolution(QStringLiteral("RESOLUTION=\\d+x(\\d+)"));
    const QRegularExpressionMatch match = resolution.match(lines[index]);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const int height = match.captured(0).split(u'x', Qt::SkipEmptyParts).constLast().toInt(&ok);
    if (!ok) {
        return std::nullopt;
    }
    const auto url = resolved(lines[index + 1], base);
    if (!url) {
        return std::nullopt;
    }
    return StreamVariant{height, *url};
}

namespace {

// The attributes of a tag line ("#EXT-X-…:NAME=value,NAME=\"quoted, value\""): each name with its
// value, quotes taken off; a quoted value may hold commas.
QList<std::pair<QString, QString>> tagAttributes(const QString& line)
{
    QList<std::pair<QString, QString>> attributes;
    qsizetype at = line.indexOf(u':');
    if (at < 0) {
        return attributes;
    }
    ++at;
    while (at < line.size()) {
        const qsizetype equals = line.indexOf(u'=', at);
        if (equals < 0) {
            break;
        }
        const QString name = line.mid(at, equals - at).trimmed();
        QString value;
        qsizetype next = equals + 1;
        if (next < line.size() && line[next] == u'"') {
            const qsizetype close = line.indexOf(u'"', next + 1);
            value = line.mid(next + 1, close < 0 ? -1 : close - next - 1);
            next = close < 0 ? line.size() : close + 1;
            const qsizetype comma = line.indexOf(u',', next);
            next = comma < 0 ? line.size() : comma + 1;
        } else {
            const qsizetype comma = line.indexOf(u',', next);
            value = line.mid(next, comma < 0 ? -1 : comma - next);
            next = comma < 0 ? line.size() : comma + 1;
        }
        attributes.append({name, value});
        at = next;
    }
    return attributes;
}

std::optional<QString> tagAttribute(const QString& line, QStringView name)
{
    for (const auto& [key, value] : tagAttributes(line)) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

bool isVariantLine(const QString& line)
{
    return line.startsWith(QLatin1StringView("#EXT-X-STREAM-INF:"));
}

qint64 variantBandwidth(const QString& line)
{
    return tagAttribute(line, u"BANDWIDTH").value_or(QString()).toLongLong();
}

// The variant of a sound-only master (its variants name no picture size) that carries the most
// bits a second (the first of equals): its media playlist's URL.
std::optional<QUrl> richestSoundVariant(const QStringList& lines, const QUrl& base)
{
    std::optional<QUrl> best;
    qint64 bestBandwidth = -1;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!isVariantLine(lines[i])) {
            continue;
        }
        const qint64 bits = variantBandwidth(lines[i]);
        if (const auto url = resolved(lines[i + 1], base); url && bits > bestBandwidth) {
            best = url;
            bestBandwidth = bits;
        }
    }
    return best;
}

// The sound a master offers apart from its variants (an "#EXT-X-MEDIA" rendition of TYPE=AUDIO
// with its own playlist): of the group the richest variant plays with, the rendition marked the
// default, else the group's first; without a variant naming a group, the default of them all,
// else the first. None when the master names no such rendition, or when the one chosen has no
// playlist of its own (its sound is in the variants' streams).
std::optional<QUrl> separateSound(const QStringList& lines, const QUrl& base)
{
    std::optional<QString> group;
    qint64 groupBandwidth = -1;
    for (const QString& line : lines) {
        const std::optional<QString> named = isVariantLine(line) ? tagAttribute(line, u"AUDIO") : std::nullopt;
        if (named && variantBandwidth(line) > groupBandwidth) {
            group = named;
            groupBandwidth = variantBandwidth(line);
        }
    }
    std::optional<QString> chosen;
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1StringView("#EXT-X-MEDIA:")) || tagAttribute(line, u"TYPE") != QStringLiteral("AUDIO") ||
            (group && tagAttribute(line, u"GROUP-ID") != group)) {
            continue;
        }
        if (tagAttribute(line, u"DEFAULT") == QStringLiteral("YES")) {
            chosen = line;
            break;
        }
        if (!chosen) {
            chosen = line;
        }
    }
    const std::optional<QString> uri = chosen ? tagAttribute(*chosen, u"URI") : std::nullopt;
    return uri ? resolved(*uri, base) : std::nullopt;
}

} // namespace

Renditions chooseRenditions(const QString& masterText, const QUrl& masterURL, bool soundAllowed)
{
    const QStringList lines = playlistLines(masterText);
    Renditions renditions;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1StringView("#EXT-X-MEDIA:TYPE=AUDIO"))) {
            renditions.audioPlaylist = uriAttribute(line, masterURL);
            break;
        }
    }
    if (masterText.contains(QLatin1StringView("#EXTINF:"))) {
        renditions.videoPlaylist = masterURL;
        return renditions;
    }
    // A sound is taken from the rendition that holds it alone: the variants may carry pictures
    // only, or nothing but a pointer at that rendition.
    if (soundAllowed) {
        if (const std::optional<QUrl> sound = separateSound(lines, masterURL)) {
            return Renditions{*sound, std::nullopt};
        }
    }
    std::optional<StreamVariant> best;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (auto variant = streamVariant(lines, i, masterURL)) {
            if (!best || variant->height > best->height) {
                best = variant;
            }
        }
    }
    if (!best && soundAllowed) {
        if (const std::optional<QUrl> sound = richestSoundVariant(lines, masterURL)) {
            renditions.videoPlaylist = *sound;
            return renditions;
        }
    }
    if (!best) {
        throw corruptFileError(QStringLiteral("The video stream lists no playable variant."));
    }
    renditions.videoPlaylist = best->url;
    return renditions;
}

namespace {

// A byte range written "<length>[@<offset>]"; the offset none when it is not given.
std::optional<std::pair<qint64, std::optional<qint64>>> byteRange(QStringView text)
{
    const qsizetype at = text.indexOf(u'@');
    bool ok = false;
    const qint64 length = (at < 0 ? text : text.left(at)).trimmed().toLongLong(&ok);
    if (!ok || length <= 0) {
        return std::nullopt;
    }
    if (at < 0) {
        return std::pair{length, std::optional<qint64>()};
    }
    const qint64 offset = text.mid(at + 1).trimmed().toLongLong(&ok);
    if (!ok || offset < 0) {
        return std::nullopt;
    }
    return std::pair{length, std::optional<qint64>(offset)};
}

void requireSegmentsInTheClear(const QString& playlistText, bool anySegment)
{
    if (!anySegment) {
        throw corruptFileError(QStringLiteral("The video stream's playlist lists no segments."));
    }
    if (playlistText.contains(QLatin1StringView("#EXT-X-KEY"))) {
        throw corruptFileError(QStringLiteral("The video stream is encrypted."));
    }
}

} // namespace

QList<QUrl> segmentURLs(const QString& playlistText, const QUrl& playlistURL)
{
    QList<QUrl> urls;
    for (const QString& line : playlistLines(playlistText)) {
        if (line.startsWith(u'#')) {
            continue;
        }
        if (auto url = resolved(line, playlistURL)) {
            urls.append(*url);
        }
    }
    requireSegmentsInTheClear(playlistText, !urls.isEmpty());
    return urls;
}

QList<MediaSegment> mediaSegments(const QString& playlistText, const QUrl& playlistURL)
{
    QList<MediaSegment> pieces;
    std::optional<MediaSegment> map;      // the initialisation section in force
    std::optional<MediaSegment> mapPlaced; // the one last placed in front of a segment
    std::optional<std::pair<qint64, std::optional<qint64>>> range; // for the next segment
    std::optional<MediaSegment> previous;
    bool anySegment = false;
    for (const QString& line : playlistLines(playlistText)) {
        if (line.startsWith(QLatin1StringView("#EXT-X-MAP:"))) {
            const std::optional<QString> uri = tagAttribute(line, u"URI");
            const std::optional<QUrl> url = uri ? resolved(*uri, playlistURL) : std::nullopt;
            map.reset();
            if (url) {
                map = MediaSegment{*url, std::nullopt, 0, true};
                if (const std::optional<QString> mapRange = tagAttribute(line, u"BYTERANGE")) {
                    const auto parsed = byteRange(*mapRange);
                    if (parsed) {
                        map->offset = parsed->second.value_or(0);
                        map->length = parsed->first;
                    }
                }
            }
            continue;
        }
        if (line.startsWith(QLatin1StringView("#EXT-X-BYTERANGE:"))) {
            range = byteRange(QStringView(line).mid(17));
            continue;
        }
        if (line.startsWith(u'#')) {
            continue;
        }
        const std::optional<QUrl> url = resolved(line, playlistURL);
        if (!url) {
            range.reset();
            continue;
        }
        MediaSegment segment{*url, std::nullopt, 0, false};
        if (range) {
            // Without an offset, the range follows the one before it in the same resource.
            const qint64 follows = previous && previous->url == *url && previous->offset
                                       ? *previous->offset + previous->length
                                       : 0;
            segment.offset = range->second.value_or(follows);
            segment.length = range->first;
            range.reset();
        }
        if (map && map != mapPlaced) {
            pieces.append(*map);
            mapPlaced = map;
        }
        pieces.append(segment);
        previous = segment;
        anySegment = true;
    }
    requireSegmentsInTheClear(playlistText, anySegment);
    return pieces;
}

} // namespace Wavelore::HLS

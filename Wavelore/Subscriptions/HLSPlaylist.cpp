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

// The variant of a sound-only master (its variants name no picture size) that carries the most
// bits a second (the first of equals): its media playlist's URL.
std::optional<QUrl> richestSoundVariant(const QStringList& lines, const QUrl& base)
{
    static const QRegularExpression bandwidth(QStringLiteral("(?:^|[:,])BANDWIDTH=(\\d+)"));
    std::optional<QUrl> best;
    qint64 bestBandwidth = -1;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith(QLatin1StringView("#EXT-X-STREAM-INF:"))) {
            continue;
        }
        const QRegularExpressionMatch match = bandwidth.match(lines[i].mid(17));
        const qint64 bits = match.hasMatch() ? match.captured(1).toLongLong() : 0;
        if (const auto url = resolved(lines[i + 1], base); url && bits > bestBandwidth) {
            best = url;
            bestBandwidth = bits;
        }
    }
    return best;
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
    if (urls.isEmpty()) {
        throw corruptFileError(QStringLiteral("The video stream's playlist lists no segments."));
    }
    if (playlistText.contains(QLatin1StringView("#EXT-X-KEY"))) {
        throw corruptFileError(QStringLiteral("The video stream is encrypted."));
    }
    return urls;
}

} // namespace Wavelore::HLS

/*
 * Builds the site's links and turns what a person typed or pasted into a YouTubeSource.
 * resolveYouTubeSource runs the whole path: it normalizes the text, parses it strictly, checks the
 * host, and then tries video, playlist and channel in that order. The extracting functions look
 * mainly at the shape of a link, so the host check has to come before them. Nothing here contacts
 * the site, so a well-formed identifier may still name nothing.
 */
#include "Wavelore/Acquisition/YouTubeService.h"

#include "Platform/Error.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace Wavelore {

QString YouTubeService::mainDomain()
{
    return QStringLiteral("youtube.com");
}

QString YouTubeService::mainHost()
{
    return QStringLiteral("www.youtube.com");
}

QString YouTubeService::mobileHost()
{
    return QStringLiteral("m.youtube.com");
}

QString YouTubeService::shortLinkDomain()
{
    return QStringLiteral("youtu.be");
}

// The identifier is inserted without escaping, so callers check it with isValidVideoID first.
QString YouTubeService::watchURL(const QString& videoID)
{
    return QStringLiteral("https://") + mainHost() + QStringLiteral("/watch?v=") + videoID;
}

QString YouTubeService::playlistURL(const QString& playlistID)
{
    return QStringLiteral("https://") + mainHost() + QStringLiteral("/playlist?list=") + playlistID;
}

// "name" and "@name" give the same link.
QString YouTubeService::handleURL(const QString& handle)
{
    const QString prefix = QStringLiteral("https://") + mainHost() + QLatin1Char('/');
    return handle.startsWith(QLatin1Char('@')) ? prefix + handle : prefix + QLatin1Char('@') + handle;
}

// The length is not checked; an empty identifier fails because the pattern wants at least one
// character.
bool YouTubeService::isValidVideoID(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return pattern.match(id).hasMatch();
}

bool YouTubeService::isSiteURL(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) {
        return false;
    }
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    for (const QString& domain : {mainDomain(), shortLinkDomain()}) {
        // The dot matters: "music.youtube.com" passes, while "notyoutube.com" does not.
        if (host == domain || host.endsWith(QLatin1Char('.') + domain)) {
            return true;
        }
    }
    return false;
}

QString YouTubeService::normalizeYouTubeInput(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        return t;
    }
    // The lower-case copy serves comparison only; the original text is returned, because
    // identifiers are case-sensitive.
    const QString lower = t.toLower();
    if (lower.startsWith(QStringLiteral("http://")) || lower.startsWith(QStringLiteral("https://"))) {
        return t;
    }
    if (t.startsWith(QLatin1Char('@'))) {
        return handleURL(t);
    }
    for (const QString& prefix : {mainDomain(), mainHost(), mobileHost(), shortLinkDomain()}) {
        if (lower.startsWith(prefix + QLatin1Char('/'))) {
            return QStringLiteral("https://") + t;
        }
    }
    // Such text cannot be a handle typed by itself. It goes back unchanged, and something like
    // "example.com/x" is then refused by resolveYouTubeSource because it parses without a host.
    if (t.contains(QLatin1Char('/')) || t.contains(QLatin1Char(' ')) || t.contains(QLatin1Char('.'))) {
        return t;
    }
    return QStringLiteral("https://") + mainHost() + QStringLiteral("/@") + t;
}

namespace {

// The first query item of that name, decoded; none when absent.
std::optional<QString> firstQueryValue(const QUrl& url, const QString& name)
{
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// "/shorts/abc" gives "/", "shorts" and "abc"; doubled slashes add no empty parts.
QStringList pathComponents(const QUrl& url)
{
    // The leading "/" of an absolute path counts as its first component, so the first segment
    // after it is component 1.
    const QString path = url.path(QUrl::FullyDecoded);
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (path.startsWith(QLatin1Char('/'))) {
        parts.prepend(QStringLiteral("/"));
    }
    return parts;
}

} // namespace

std::optional<QString> YouTubeService::extractVideoID(const QUrl& url)
{
    const auto valid = [](const std::optional<QString>& id) -> std::optional<QString> {
        return id && isValidVideoID(*id) ? id : std::nullopt;
    };
    if (url.host(QUrl::FullyEncoded).contains(shortLinkDomain())) {
        const QStringList parts = pathComponents(url);
        return parts.size() > 1 ? valid(parts.at(1)) : std::nullopt;
    }
    // A "v" value shorter than 8 characters is passed over and the path is tried instead, while a
    // longer one with foreign characters ends the search with nothing.
    if (const auto v = firstQueryValue(url, QStringLiteral("v")); v && v->size() >= 8) {
        return valid(v);
    }
    const QStringList parts = pathComponents(url);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (part == QStringLiteral("shorts") || part == QStringLiteral("embed") || part == QStringLiteral("live")) {
            // The first marker decides, and the identifier is the part after it. A channel's
            // "/@name/live" ends with the marker, so it yields no video and can still resolve as a
            // channel.
            return i + 1 < parts.size() ? valid(parts.at(i + 1)) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<QString> YouTubeService::extractPlaylistID(const QUrl& url)
{
    const auto list = firstQueryValue(url, QStringLiteral("list"));
    if (list && !list->isEmpty()) {
        return list;
    }
    return std::nullopt;
}

YouTubeSource YouTubeService::resolveYouTubeSource(const QString& text)
{
    const QString normalized = normalizeYouTubeInput(text);
    const QUrl url(normalized, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || normalized.isEmpty()) {
        throw Platform::waveloreError(QStringLiteral("That does not look like a valid URL."));
    }
    // Only http(s) links on the site's own hosts: a host that merely contains the site's
    // name is someone else's.
    if (!isSiteURL(url)) {
        throw Platform::waveloreError(QStringLiteral("Paste a YouTube video, Shorts, or channel URL."));
    }
    // Video comes first, so a watch link that also carries a "list" value is taken as the single
    // video.
    if (const auto id = extractVideoID(url)) {
        return YouTubeSource{YouTubeSource::Kind::video, *id, url};
    }
    if (const auto id = extractPlaylistID(url)) {
        // The link is rebuilt from the identifier, which drops the other parameters of the pasted
        // one.
        QUrl playlist(playlistURL(*id));
        return YouTubeSource{YouTubeSource::Kind::playlist, *id, playlist.isValid() ? playlist : url};
    }
    // Channel is what remains for a link on the site that names neither a video nor a list;
    // nothing here confirms that it is one, and the identifier stays empty.
    return YouTubeSource{YouTubeSource::Kind::channel, QString(), url};
}

} // namespace Wavelore

/*
 * Asks the segment database over HTTP what it knows about one video and hands back segments sorted
 * by start. The path runs from the typed text to an id, from the id and the configured base URL to
 * a request address, and from the awaited answer through the JSON decoder to segments. Bad input,
 * a bad address, a bad status and a bad body end as exceptions, so a caller needs one place to
 * catch them.
 */
#include "SnipwiseKit/SponsorBlockClient.h"

#include "Platform/Http/HttpRequest.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Text.h"
#include "SnipwiseKit/JsonCoding.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringList>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace Snipwise::SponsorBlockClient {

namespace {
const QString kNoVideoIDMessage = QStringLiteral("Enter a valid YouTube URL or 11-character video ID.");

// Checks the shape only, so an ordinary 11-letter word such as "description" passes too. QChar's
// own letter test would also let in letters beyond ASCII.
bool isVideoID(QStringView text)
{
    if (text.size() != 11) {
        return false;
    }
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool allowed =
            (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// A JSON array of quoted texts without spaces, as the database expects in a query item.
QString quotedList(const QStringList& values)
{
    QStringList quoted;
    for (const QString& value : values) {
        quoted.append(u'"' + value + u'"');
    }
    return u'[' + quoted.join(u',') + u']';
}

QString categoriesItem()
{
    QStringList raw;
    for (SponsorCategory category : SponsorCategories::all()) {
        raw.append(SponsorCategories::rawValue(category));
    }
    return quotedList(raw);
}

QByteArray encodedQueryItem(const QString& name, const QString& value)
{
    // Quotes and brackets may not stand unencoded in a query; the comma may.
    return QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value, ",");
}

QUrl configuredBaseURL()
{
    // The default stands in only for an absent setting; a stored empty text is kept and refused by
    // the check below.
    const QString text = Platform::SettingsStore::shared().stringValue(kBaseURLSettingKey).value_or(kDefaultBaseURL);
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The host is checked separately because a URL can be valid without one. A query or fragment
    // is refused because requestURL extends the path and sets a query of its own.
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty() || url.hasQuery() ||
        url.hasFragment()) {
        throw makeClientError(
            QStringLiteral("The segment database address \"%1\" is not a valid web address.").arg(text));
    }
    return url;
}

// The reply resumes the awaiting coroutine from inside its own finished signal, so neither it
// nor its session may be deleted right there: both go once control is back in the event loop.
struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};
template <typename T> using LaterPointer = std::unique_ptr<T, LaterDeleter>;

LaterPointer<QNetworkAccessManager> makeSession()
{
    LaterPointer<QNetworkAccessManager> session(new QNetworkAccessManager);
    session->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    return session;
}

SnipwiseSegment segmentFrom(Response response)
{
    SnipwiseSegment segment;
    segment.id = std::move(response.UUID);
    segment.category = response.category;
    segment.segment = std::move(response.segment);
    segment.votes = response.votes;
    segment.isEnabled = true;
    segment.isFromChapters = false;
    return segment;
}

// Turns an answer into segments or the error it stands for.
QList<SnipwiseSegment> interpretAnswer(const Platform::HttpAnswer& answer)
{
    const int status = answer.status;
    // Must come before the range check, which would turn a video without known segments into an
    // error.
    if (status == 404) {
        return {};
    }
    if (status < 200 || status > 299) {
        throw makeClientError(QStringLiteral("Request failed (HTTP %1).").arg(status));
    }
    QList<SnipwiseSegment> segments;
    for (Response& response : decodeResponses(answer.body)) {
        segments.append(segmentFrom(std::move(response)));
    }
    sortByStart(segments);
    return segments;
}
} // namespace

Platform::Error makeClientError(const QString& message)
{
    return Platform::Error(kErrorDomain, 0, message);
}

// Tries the whole text, then the first "v" query item, then the path components. A link with the
// path /embed/abcdefghijk gives abcdefghijk by the last step, as "embed" has five characters, not
// 11.
std::optional<QString> extractVideoID(const QString& text)
{
    const QString trimmed = Platform::linkText(text);
    if (isVideoID(trimmed)) {
        return trimmed;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    if (trimmed.isEmpty() || !url.isValid()) {
        return std::nullopt;
    }
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto& [name, value] : items) {
        if (name == u"v") {
            if (isVideoID(value)) {
                return value;
            }
            // Only the first "v" item counts. When its value has the wrong shape, the search goes
            // on in the path, not in later "v" items.
            break;
        }
    }
    for (const QString& component : url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts)) {
        if (isVideoID(component)) {
            return component;
        }
    }
    return std::nullopt;
}

QUrl requestURL(const QString& videoID)
{
    QUrl url = configuredBaseURL();
    QString path = url.path();
    // Chopping the trailing slashes keeps the join to one slash: a base path of /db/ gives
    // /db/api/skipSegments, and / gives /api/skipSegments.
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/api/skipSegments"));
    const QByteArray query =
        encodedQueryItem(QStringLiteral("videoID"), videoID) + '&' +
        encodedQueryItem(QStringLiteral("categories"), categoriesItem()) + '&' +
        encodedQueryItem(QStringLiteral("actionTypes"), quotedList({QStringLiteral("skip"), QStringLiteral("mute")}));
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

QList<Response> decodeResponses(const QByteArray& body)
{
    const nlohmann::json root = JsonCoding::parse(body);
    if (!root.is_array()) {
        throw JsonCoding::decodingError(QStringLiteral("the answer is not an array"));
    }
    QList<Response> responses;
    responses.reserve(static_cast<qsizetype>(root.size()));
    // All or nothing: one element that fails to decode throws, and those decoded before it are
    // dropped. An empty array gives an empty list, the same result as a 404.
    for (const nlohmann::json& element : root) {
        JsonCoding::requireObject(element, QStringLiteral("an answer element"));
        Response response;
        response.UUID = JsonCoding::stringMember(element, "UUID");
        response.category = JsonCoding::categoryMember(element, "category");
        response.segment = JsonCoding::numberArrayMember(element, "segment");
        response.votes = JsonCoding::integerMember(element, "votes");
        responses.append(std::move(response));
    }
    return responses;
}

// The input is taken by value because the coroutine may outlive the caller's string. Errors found
// before the request, such as a missing id, also travel in the task and surface where it is
// awaited.
QCoro::Task<QList<SnipwiseSegment>> fetchSegments(QString input, std::chrono::milliseconds timeout)
{
    const std::optional<QString> videoID = extractVideoID(input);
    if (!videoID) {
        throw makeClientError(kNoVideoIDMessage);
    }
    Platform::HttpRequest request;
    request.url = requestURL(*videoID);
    request.timeout = timeout;
    // Held in the coroutine's frame, so the session lives until the answer has been interpreted;
    // deleting it earlier would take its running reply with it.
    const LaterPointer<QNetworkAccessManager> session = makeSession();
    co_return interpretAnswer(co_await Platform::sendHttpRequest(*session, std::move(request)));
}

} // namespace Snipwise::SponsorBlockClient

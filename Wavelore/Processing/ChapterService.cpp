/*
 * Sends transcripts to the chapter service and turns what comes back into chapters, usage figures
 * or an error with a text for the user. Both requests go through one sending step, and the answer
 * is then judged by the shape of its body: first as the reply asked for, then as the service's
 * error body, with the HTTP status as the last resort. The JSON helpers give none for a body of
 * the wrong shape, which lets the next reading be tried. The address and the device identifier
 * live in the settings, but the request functions take them as arguments and never read the
 * settings themselves.
 */
#include "Wavelore/Processing/ChapterService.h"

#include "Platform/Settings/SettingsStore.h"
#include "SnipwiseKit/ChapterParser.h"
#include "TallyloomKit/ChapterGenerator.h"
#include "Platform/Http/HttpRequest.h"

#include <QNetworkAccessManager>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace Wavelore {

namespace {

using json = nlohmann::json;

// Malformed JSON gives none instead of an exception. A body that is the literal null still parses
// to a value, so callers check for an object as well.
std::optional<json> parseJson(const QByteArray& body)
{
    json value = json::parse(body.constBegin(), body.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

// A whole number as JSON decoders of integer fields accept it (2 or 2.0, not 2.5 or "2").
std::optional<qint64> integerMember(const json& object, const char* name)
{
    const auto found = object.find(name);
    if (found == object.end()) {
        return std::nullopt;
    }
    if (found->is_number_integer()) {
        return found->get<qint64>();
    }
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // The bound lies just below 2^63 (about 9.22e18), so the conversion cannot overflow. 2.0
        // passes and gives 2; 2.5 fails the truncation test.
        if (std::isfinite(value) && std::trunc(value) == value && std::abs(value) < 9.2e18) {
            return qint64(value);
        }
    }
    return std::nullopt;
}

// Absent and null are both "none"; anything else must be a whole number.
bool optionalIntegerMember(const json& object, const char* name, std::optional<qint64>& out)
{
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) {
        out.reset();
        return true;
    }
    // A member that is present but unusable, such as "soon" or 2.5, gives false, and the callers
    // then reject the whole body rather than treat the value as absent.
    out = integerMember(object, name);
    return out.has_value();
}

// The value must already be known to be a string: get throws a JSON type error otherwise, which is
// not a Platform::Error.
QString text(const json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

struct ErrorBody {
    QString error;
    std::optional<qint64> retryAt;
    std::optional<qint64> resetAt;
};

// Strict on purpose of shape: a readable "error" beside a malformed retryAt or resetAt still gives
// none, and errorForReply then falls back on the HTTP status.
std::optional<ErrorBody> decodeErrorBody(const QByteArray& body)
{
    const std::optional<json> value = parseJson(body);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    const auto error = value->find("error");
    if (error == value->end() || !error->is_string()) {
        return std::nullopt;
    }
    ErrorBody decoded;
    decoded.error = text(*error);
    if (!optionalIntegerMember(*value, "retryAt", decoded.retryAt) ||
        !optionalIntegerMember(*value, "resetAt", decoded.resetAt)) {
        return std::nullopt;
    }
    return decoded;
}

// Shared by the two ways a model reply can fail: it has no text, or its text cannot be parsed into
// chapters.
ChapterServiceError invalidModelResponse()
{
    return ChapterServiceError(QStringLiteral("invalid_model_response"));
}

// Code 1 sets this apart from ChapterServiceError, which uses code 0 in the same domain.
Platform::Error notConfiguredError()
{
    return Platform::Error(
        ChapterService::kDomain, 1,
        QStringLiteral("Chapter generation is not set up: the chapter service’s address is missing. Enter it in "
                       "Settings ▸ Processing."));
}

// The device identifier travels in every request, so a request never follows a redirect to
// another host with it.
QCoro::Task<Platform::HttpAnswer> send(const ChapterService::Endpoint& endpoint, const QString& path,
                                       const QByteArray& method, const std::optional<QByteArray>& jsonBody,
                                       QList<QPair<QByteArray, QByteArray>> headers,
                                       Platform::CancellationToken token = {})
{
    Platform::HttpRequest request;
    request.method = method;
    request.url = endpoint.baseURL;
    QString basePath = request.url.path();
    // The paths passed in begin with a slash, so trailing ones are cut from the base: "/api/" and
    // "/chapters" give "/api/chapters", and a bare "/" becomes empty.
    while (basePath.endsWith(QLatin1Char('/'))) {
        basePath.chop(1);
    }
    request.url.setPath(basePath + path);
    if (jsonBody) {
        headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    }
    request.headers = std::move(headers);
    request.body = jsonBody;
    request.timeout = endpoint.timeout;
    request.carriesCredentials = true;
    // The answer's status is not judged here; the callers decode the body first and use the status
    // for the error alone.
    co_return co_await Platform::sendHttpRequest(endpoint.network, std::move(request), std::move(token));
}

} // namespace

// The base class is initialised before the members, so the message is built from serviceCode
// before the code is moved away.
ChapterServiceError::ChapterServiceError(QString serviceCode, std::optional<qint64> blockedUntil)
    : Platform::Error(ChapterService::kDomain, 0, messageForCode(serviceCode)), m_serviceCode(std::move(serviceCode)),
      m_blockedUntil(blockedUntil)
{
}

QString ChapterServiceError::messageForCode(const QString& serviceCode)
{
    if (serviceCode == QLatin1String("chapter_monthly_quota_exhausted")) {
        return QStringLiteral("You’ve used this month’s chapter-generation allowance. Generation resumes next month.");
    }
    if (serviceCode == QLatin1String("chapter_burst_limit")) {
        return QStringLiteral("Wavelore reached its rolling one-hour chapter-generation limit, so chapters weren’t "
                              "generated. Try again later.");
    }
    if (serviceCode == QLatin1String("chapter_request_too_large")) {
        return QStringLiteral("This transcript is too long to generate chapters.");
    }
    // Answers the client could not use say what came back and what the person can do about it.
    if (serviceCode == QLatin1String("invalid_model_response")) {
        return QStringLiteral("The chapter service answered, but its reply held no chapters that could be read. Try "
                              "again later; if it keeps happening, the service is having trouble.");
    }
    if (serviceCode.startsWith(QLatin1String("HTTP "))) {
        // "HTTP 503" gives 503, as the prefix is five characters long. A rest that is no number
        // gives 0 and so gets the advice about the address.
        const int status = serviceCode.mid(5).toInt();
        if (status >= 500) {
            return QStringLiteral("The chapter service is having trouble (it answered %1). Try again later.")
                .arg(serviceCode);
        }
        // This also covers a success status whose body was not understood: a web page answered
        // with 200 arrives here as "HTTP 200".
        return QStringLiteral("The chapter service’s address answered with something other than chapters (%1). Check "
                              "the address in Settings ▸ Processing.")
            .arg(serviceCode);
    }
    // A code without a text of its own is shown to the user as the service sent it.
    return QStringLiteral("The chapter service refused to make chapters (“%1”). Try again later.").arg(serviceCode);
}

namespace ChapterService {

QString installationID(Platform::SettingsStore& settings)
{
    // An empty stored value counts as missing and is replaced. The first call therefore writes to
    // the settings, while later ones return the same identifier.
    if (const std::optional<QString> stored = settings.stringValue(kDeviceIDKey); stored && !stored->isEmpty()) {
        return *stored;
    }
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    settings.setString(kDeviceIDKey, made);
    return made;
}

QUrl baseURL(const Platform::SettingsStore& settings)
{
    const std::optional<QString> stored = settings.stringValue(kBaseURLKey);
    // The stored text is checked again on each read, so an unusable value that reached the
    // settings some other way still ends in the "not configured" error.
    const std::optional<QUrl> url = stored ? usableBaseURL(*stored) : std::nullopt;
    if (!url) {
        throw notConfiguredError();
    }
    return *url;
}

std::optional<QUrl> usableBaseURL(const QString& address)
{
    // Blanks around a pasted address are dropped. Strict mode makes a malformed address invalid
    // where Qt's tolerant mode would try to correct it.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || !Platform::isWebURL(url)) {
        return std::nullopt;
    }
    return url;
}

QString unusableAddressNote()
{
    return QStringLiteral("This address cannot be used. Enter an address that starts with https:// or http://, "
                          "such as https://chapters.example.com.");
}

bool isConfigured(const Platform::SettingsStore& settings)
{
    // Asks baseURL itself, so this answer and the one a request gets cannot drift apart.
    try {
        baseURL(settings);
        return true;
    } catch (const Platform::Error&) {
        return false;
    }
}

QString notSetUpNote()
{
    return QStringLiteral("Transcript made; chapters skipped: no chapter service is set up (Settings ▸ Processing).");
}

bool canHoldChapters(const Tallyloom::TallyloomSegments& transcript, double durationSeconds)
{
    // An infinite or NaN duration counts as 0, which leaves the lines to decide: with starts at 0,
    // 40 and 95 seconds the end is 95. The largest start is taken, so the order of the lines does
    // not matter.
    double end = std::isfinite(durationSeconds) ? durationSeconds : 0;
    for (const Tallyloom::TallyloomSegment& line : transcript) {
        if (std::isfinite(line.start)) {
            end = std::max(end, line.start);
        }
    }
    return end >= 2 * Snipwise::ChapterParser::kShortestChapterSeconds;
}

QString tooShortForChaptersNote()
{
    return QStringLiteral("Transcript made; chapters skipped: the recording is too short to divide into chapters.");
}

QString switchUnavailableNote()
{
    return QStringLiteral("Chapters cannot be generated until a chapter service’s address is entered below.");
}

// The three outcomes matter to requestChapters: none means the body may be an error body and is
// read as one, an exception means it was a model reply without text, and a text goes on to the
// chapter parser.
std::optional<QString> decodeModelReplyText(const QByteArray& body)
{
    const std::optional<json> value = parseJson(body);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    const auto candidates = value->find("candidates");
    if (candidates == value->end() || !candidates->is_array()) {
        return std::nullopt;
    }
    // Every member present must have its shape, or the body is no model reply at all.
    std::optional<QString> firstText;
    // The first candidate alone supplies the text, but the loop runs on because a misshapen later
    // candidate makes the whole body none.
    bool first = true;
    bool firstUsable = false;
    for (const json& candidate : *candidates) {
        if (!candidate.is_object()) {
            return std::nullopt;
        }
        const auto content = candidate.find("content");
        bool hasParts = false;
        std::optional<QString> partText;
        if (content != candidate.end() && !content->is_null()) {
            if (!content->is_object()) {
                return std::nullopt;
            }
            const auto parts = content->find("parts");
            if (parts != content->end() && !parts->is_null()) {
                if (!parts->is_array()) {
                    return std::nullopt;
                }
                for (const json& part : *parts) {
                    const auto partMember = part.is_object() ? part.find("text") : part.end();
                    if (!part.is_object() || partMember == part.end() || !partMember->is_string()) {
                        return std::nullopt;
                    }
                    // Later parts are checked for shape, but their text is not appended.
                    if (!partText) {
                        partText = text(*partMember);
                    }
                }
                hasParts = !parts->empty();
            }
        }
        if (first) {
            firstUsable = hasParts;
            firstText = partText;
            first = false;
        }
    }
    // An empty candidates array ends here, as does a first candidate whose content is null or has
    // no parts, even when a second one holds text. An empty string counts as text and is returned.
    if (!firstUsable || !firstText) {
        throw invalidModelResponse();
    }
    return firstText;
}

std::optional<ChapterUsage> decodeUsage(const QByteArray& body)
{
    const std::optional<json> value = parseJson(body);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    ChapterUsage usage;
    // Writes the field when a whole number is found and reports whether it was, so the chain below
    // stops at the first missing or malformed member. An inputTokens of 1200.0 is accepted, "1200"
    // is not.
    const auto required = [&](const char* name, qint64& out) {
        const std::optional<qint64> found = integerMember(*value, name);
        if (found) {
            out = *found;
        }
        return found.has_value();
    };
    if (!required("inputTokens", usage.inputTokens) || !required("tokenLimit", usage.tokenLimit) ||
        !required("hourlyRequests", usage.hourlyRequests) ||
        !required("hourlyRequestLimit", usage.hourlyRequestLimit) || !required("resetAt", usage.resetAt) ||
        !optionalIntegerMember(*value, "nextRequestAt", usage.nextRequestAt)) {
        return std::nullopt;
    }
    return usage;
}

ChapterServiceError errorForReply(int status, const QByteArray& body)
{
    if (const std::optional<ErrorBody> error = decodeErrorBody(body)) {
        // When the body gives both times, resetAt wins over retryAt; with neither, blockedUntil
        // stays empty. The HTTP status is dropped, since the service's own code says more.
        return ChapterServiceError(error->error, error->resetAt ? error->resetAt : error->retryAt);
    }
    // messageForCode recognises this exact prefix, including the blank, so the two must change
    // together.
    return ChapterServiceError(QStringLiteral("HTTP ") + QString::number(status));
}

// The arguments are taken by value because the coroutine uses them across suspensions. The network
// manager inside Endpoint is still a reference and must outlive the request.
QCoro::Task<Tallyloom::TallyloomSegments> requestChapters(Endpoint endpoint, QString transcript,
                                                          QString systemInstruction, QString deviceID,
                                                          Platform::CancellationToken token)
{
    const json body = {{"deviceId", deviceID.toStdString()},
                       {"transcript", transcript.toStdString()},
                       {"systemInstruction", systemInstruction.toStdString()}};
    const Platform::HttpAnswer answer = co_await send(endpoint, QStringLiteral("/chapters"), QByteArrayLiteral("POST"),
                                                      QByteArray::fromStdString(body.dump()), {}, std::move(token));
    // The body is decoded before the status is looked at, so an error body sent with status 200
    // still becomes the service's error.
    const std::optional<QString> replyText = decodeModelReplyText(answer.body);
    if (!replyText) {
        throw errorForReply(answer.status, answer.body);
    }
    std::optional<Tallyloom::TallyloomSegments> chapters = Tallyloom::ChapterGenerator::parseChapters(*replyText);
    if (!chapters) {
        throw invalidModelResponse();
    }
    co_return std::move(*chapters);
}

// Being a GET without a body, this carries the device identifier in a header, where
// requestChapters puts it in the JSON. It takes no cancellation token.
QCoro::Task<ChapterUsage> fetchChapterUsage(Endpoint endpoint, QString deviceID)
{
    const Platform::HttpAnswer answer =
        co_await send(endpoint, QStringLiteral("/chapters/usage"), QByteArrayLiteral("GET"), std::nullopt,
                      {{QByteArrayLiteral("X-Wavelore-Device"), deviceID.toUtf8()}});
    if (std::optional<ChapterUsage> usage = decodeUsage(answer.body)) {
        co_return *usage;
    }
    throw errorForReply(answer.status, answer.body);
}

} // namespace ChapterService

} // namespace Wavelore

/*
 * Turns a timed transcript into chapters by asking Gemini, and holds the result as a chapter list,
 * an error message and a busy flag, each with its own change signal. generateChapters clears the
 * old result and then either awaits generateRemotely or posts requestBody through send and has
 * handleReply and parseChapters read the answer. validateAPIKey uses the same URL check, request
 * builder and network manager but leaves the object's state alone. defaultPrompt and
 * resolveTemplateBlocks supply prompt text; generateChapters sends the prompt it is given
 * unchanged.
 */
#include "TallyloomKit/ChapterGenerator.h"

#include "TallyloomKit/TallyloomSettings.h"

#include "Platform/Error.h"
#include "Platform/Http/HttpRequest.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <nlohmann/json.hpp>

#include <memory>

// Registers the module's compiled-in resources; a static library's resources are only linked
// when something refers to them.
static void initTallyloomResources()
{
    // The macro declares a function at global scope and cannot be used inside a namespace, so this
    // wrapper stands outside Tallyloom.
    Q_INIT_RESOURCE(TallyloomKit);
}

namespace Tallyloom {

namespace {

using nlohmann::json;

// A request that makes no progress for this long fails, the key check included, so a server
// that accepts the connection but never answers cannot leave the caller waiting forever.
std::chrono::milliseconds& requestTimeout()
{
    static std::chrono::milliseconds timeout{60 * 1000};
    return timeout;
}
const QByteArray kKeyHeader = QByteArrayLiteral("x-goog-api-key");

QNetworkAccessManager& network()
{
    // The application object owns the manager and deletes it at its end. The QPointer then turns
    // null, so a later call makes a new manager and does not use a dangling one.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    }
    return *manager;
}

// Either status is set and body belongs to it, or status is empty and transportError comes from
// the failure.
struct HttpAnswer {
    std::optional<int> status; // none when no HTTP answer arrived
    QByteArray body;
    QString transportError;
};

// Turns a Platform::Error into transportError, so callers look at a value and need no catch for
// it. A status of 0 also counts as no answer. The request is taken by value because the coroutine
// may be suspended after the caller's own object is gone.
QCoro::Task<HttpAnswer> send(Platform::HttpRequest request)
{
    HttpAnswer answer;
    try {
        Platform::HttpAnswer received = co_await Platform::sendHttpRequest(network(), std::move(request));
        if (received.status != 0) {
            answer.status = received.status;
            answer.body = std::move(received.body);
        } else {
            answer.transportError = QCoreApplication::translate("ChapterGenerator", "The server sent no answer.");
        }
    } catch (const Platform::Error& error) {
        answer.transportError = error.message();
    }
    co_return answer;
}

// A key is sent as a header value, where line breaks and other control characters would
// change the request itself.
bool isSendableKey(const QString& key)
{
    for (const QChar c : key) {
        // Characters above 0xff are refused because geminiRequest converts the key to Latin-1,
        // which cannot hold them. An empty key passes; validateAPIKey tests for that separately.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.unicode() > 0xff) {
            return false;
        }
    }
    return true;
}

// The key must never reach what the user sees, even if a server echoes it back.
QString withoutKey(QString message, const QString& key)
{
    // The key as given is replaced first, together with any blanks around it; the trimmed form
    // then catches an echo that lost those blanks. The length test also keeps an empty form from
    // matching between all characters.
    for (const QString& form : {key, key.trimmed()}) {
        if (form.size() >= 8) {
            message.replace(form, QStringLiteral("[API key]"));
        }
    }
    return message;
}

std::optional<QUrl> geminiURL(const QString& path)
{
    // The path is appended as it stands, so it must begin with a slash. An address typed without a
    // scheme, such as a bare host name, parses as a path with no host and is refused below.
    const QUrl url(TallyloomSettings::geminiBaseURL() + path);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return std::nullopt;
    }
    return url;
}

QString invalidBaseURLMessage()
{
    return QCoreApplication::translate("ChapterGenerator", "The Gemini API address “%1” is not a valid web address.")
        .arg(TallyloomSettings::geminiBaseURL());
}

// The key travels in a header of its own; the helper follows no redirect with it.
Platform::HttpRequest geminiRequest(const QUrl& url, const QString& key)
{
    Platform::HttpRequest request;
    request.url = url;
    // The conversion loses nothing only if isSendableKey has accepted the key; both callers check
    // that first.
    request.headers.append({kKeyHeader, key.toLatin1()});
    request.carriesCredentials = true;
    request.timeout = requestTimeout();
    return request;
}

// Describes an object whose "chapters" array holds objects with a text "timestamp" and "title".
// parseChapters reads these same names, so the two must change together.
json responseSchema()
{
    const json stringType = {{"type", "STRING"}};
    return {{"type", "OBJECT"},
            {"properties",
             {{"chapters",
               {{"type", "ARRAY"},
                {"items",
                 {{"type", "OBJECT"},
                  {"properties", {{"timestamp", stringType}, {"title", stringType}}},
                  {"required", json::array({"timestamp", "title"})}}}}}}},
            {"required", json::array({"chapters"})}};
}

// The first candidate's first text part, if the answer has one.
std::optional<std::string> candidateText(const json& answer)
{
    // Each level is checked for its type and for being non-empty before it is entered, because
    // front() on an empty array is undefined and the answer may have any shape.
    if (!answer.is_object()) {
        return std::nullopt;
    }
    const auto candidates = answer.find("candidates");
    if (candidates == answer.end() || !candidates->is_array() || candidates->empty() || !candidates->front().is_object()) {
        return std::nullopt;
    }
    const json& candidate = candidates->front();
    const auto content = candidate.find("content");
    if (content == candidate.end() || !content->is_object()) {
        return std::nullopt;
    }
    const auto parts = content->find("parts");
    if (parts == content->end() || !parts->is_array() || parts->empty() || !parts->front().is_object()) {
        return std::nullopt;
    }
    const json& part = parts->front();
    const auto text = part.find("text");
    if (text == part.end() || !text->is_string()) {
        return std::nullopt;
    }
    return text->get<std::string>();
}

// A whole decimal number: an optional sign and ASCII digits, within the signed 64-bit range.
std::optional<qint64> wholeNumber(QStringView piece)
{
    if (piece.isEmpty()) {
        return std::nullopt;
    }
    bool negative = false;
    if (piece.front() == QLatin1Char('+') || piece.front() == QLatin1Char('-')) {
        negative = piece.front() == QLatin1Char('-');
        piece = piece.mid(1);
    }
    // A sign alone is not a number.
    if (piece.isEmpty()) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const QChar c : piece) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
        const int digit = c.unicode() - '0';
        // Accumulate on the negative side, which holds one more value than the positive side.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, digit, &value)) {
            return std::nullopt;
        }
    }
    // Without a sign, 9223372036854775808 accumulates as the smallest 64-bit value, and turning it
    // positive overflows, giving none. With a minus sign the same digits are valid.
    if (!negative && __builtin_mul_overflow(value, -1, &value)) {
        return std::nullopt;
    }
    return value;
}

// Seconds of a timestamp such as "1:02:03": the whole-number pieces between colons, folded as
// minutes and seconds are. None when the total does not fit in 64 bits.
std::optional<double> timestampSeconds(const QString& timestamp)
{
    qint64 total = 0;
    // "1:02:03" folds as 1, then 1 * 60 + 2 = 62, then 62 * 60 + 3 = 3723. Empty pieces and pieces
    // that are not whole numbers are passed over without multiplying, so a text with no number at
    // all gives 0, not none.
    for (const QStringView piece : QStringView(timestamp).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const auto number = wholeNumber(piece);
        if (!number) {
            continue;
        }
        if (__builtin_mul_overflow(total, qint64(60), &total) || __builtin_add_overflow(total, *number, &total)) {
            return std::nullopt;
        }
    }
    return double(total);
}

// Guards textOf, whose conversion throws for a value that is not a string. An empty object passes,
// since textOf returns an empty text for a missing key.
bool isObjectOfTexts(const json& value)
{
    if (!value.is_object()) {
        return false;
    }
    for (const auto& item : value.items()) {
        if (!item.value().is_string()) {
            return false;
        }
    }
    return true;
}

QString textOf(const json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? QString() : QString::fromStdString(found->get<std::string>());
}

} // namespace

ChapterGenerator::ChapterGenerator(QObject* parent) : QObject(parent) {}

void ChapterGenerator::setIsGenerating(bool value)
{
    // The three setters emit only on a real change, and after the member is stored, so a slot that
    // reads the object sees the new value.
    if (m_isGenerating != value) {
        m_isGenerating = value;
        Q_EMIT isGeneratingChanged(value);
    }
}

void ChapterGenerator::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage != message) {
        m_errorMessage = std::move(message);
        Q_EMIT errorMessageChanged();
    }
}

void ChapterGenerator::setChapters(TallyloomSegments chapters)
{
    if (m_chapters != chapters) {
        m_chapters = std::move(chapters);
        Q_EMIT chaptersChanged();
    }
}

QString ChapterGenerator::defaultPrompt()
{
    // The initializer runs once, on the first call: it registers the resources before opening the
    // file, and later calls return the stored text. A missing resource ends the program.
    static const QString prompt = [] {
        initTallyloomResources();
        QFile file(QStringLiteral(":/TallyloomKit/ChapterGenerationPrompt.txt"));
        if (!file.open(QIODevice::ReadOnly)) {
            qFatal("The default chapter prompt is missing from the program's resources.");
        }
        return QString::fromUtf8(file.readAll());
    }();
    return prompt;
}

QString ChapterGenerator::resolveTemplateBlocks(const QString& prompt, bool sponsorDetection)
{
    // The lazy groups stop at the nearest closing mark, so two blocks are not joined into one.
    // "A[sponsors]x[else]y[/sponsors]B" becomes "AxB" with detection on and "AyB" with it off;
    // without an [else] part the second group is empty and the off case gives "AB". An opening
    // mark with no closing one stays in the text.
    static const QRegularExpression block(QStringLiteral("\\[sponsors\\](.*?)(?:\\[else\\](.*?))?\\[/sponsors\\]"),
                                          QRegularExpression::DotMatchesEverythingOption);
    QString result;
    // The end of the last block handled. The text from here to the next match is copied unchanged,
    // and after the loop so is the tail.
    qsizetype copied = 0;
    auto matches = block.globalMatch(prompt);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(prompt).mid(copied, match.capturedStart() - copied);
        result += sponsorDetection ? match.captured(1) : match.captured(2);
        copied = match.capturedEnd();
    }
    result += QStringView(prompt).mid(copied);
    return result;
}

QString ChapterGenerator::transcriptText(const TallyloomSegments& segments)
{
    QStringList lines;
    lines.reserve(segments.size());
    for (const TallyloomSegment& segment : segments) {
        lines.append(QLatin1Char('[') + segment.formattedTime() + QStringLiteral("]  ") + segment.text);
    }
    return lines.join(QLatin1Char('\n'));
}

// None means the reply is not a JSON object, which handleReply reports as an error. An object
// without a usable "chapters" array gives an empty list, which counts as success.
std::optional<TallyloomSegments> ChapterGenerator::parseChapters(const QString& reply)
{
    const QByteArray utf8 = reply.toUtf8();
    // With exceptions off, a parse failure yields a discarded value, which is not an object and so
    // fails the next test.
    const json object = json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) {
        return std::nullopt;
    }
    TallyloomSegments chapters;
    const auto list = object.find("chapters");
    if (list == object.end() || !list->is_array()) {
        return chapters;
    }
    // All elements are checked before the first is converted, so a malformed one yields an empty
    // list and not a partial one.
    for (const json& element : *list) {
        if (!isObjectOfTexts(element)) {
            return chapters; // the whole list is of the wrong shape
        }
    }
    for (const json& element : *list) {
        const auto start = timestampSeconds(textOf(element, "timestamp"));
        // Only a total too large for 64 bits drops a single chapter; the others are kept.
        if (!start) {
            continue;
        }
        chapters.append(TallyloomSegment(*start, textOf(element, "title")));
    }
    return chapters;
}

QByteArray ChapterGenerator::requestBody(const TallyloomSegments& segments, const QString& prompt)
{
    // The prompt goes in as the system instruction and the transcript as the content. nlohmann
    // reads a brace list of name and value pairs as an object, so the arrays are spelled out with
    // json::array.
    const json body = {
        {"system_instruction", {{"parts", json::array({{{"text", prompt.toStdString()}}})}}},
        {"contents", json::array({{{"parts", json::array({{{"text", transcriptText(segments).toStdString()}}})}}})},
        {"generationConfig",
         {{"responseMimeType", "application/json"},
          {"responseSchema", responseSchema()},
          {"thinkingConfig", {{"thinkingBudget", -1}}}}}};
    return QByteArray::fromStdString(body.dump());
}

// Fills either chapters or errorMessage. The JSON check comes before the status, so an HTML page
// sent with status 502 gives the message about invalid JSON, while a JSON body without an error
// message gives "HTTP 502".
ChapterGenerator::ReplyOutcome ChapterGenerator::handleReply(int status, const QByteArray& body)
{
    ReplyOutcome outcome;
    const json answer = json::parse(body.constBegin(), body.constEnd(), nullptr, /*allow_exceptions=*/false);
    // An array is let through as well: with an error status it ends as the plain HTTP message, and
    // with 200 as the empty response.
    if (!answer.is_object() && !answer.is_array()) {
        outcome.errorMessage =
            QCoreApplication::translate("ChapterGenerator", "The answer could not be read because it is not valid JSON.");
        return outcome;
    }
    if (status != 200) {
        if (answer.is_object()) {
            const auto error = answer.find("error");
            if (error != answer.end() && error->is_object()) {
                const auto message = error->find("message");
                if (message != error->end() && message->is_string()) {
                    outcome.errorMessage = QString::fromStdString(message->get<std::string>());
                    return outcome;
                }
            }
        }
        outcome.errorMessage = QStringLiteral("HTTP %1").arg(status);
        return outcome;
    }
    // Both a missing text part and a text that is not a JSON object fall through to the empty
    // response message.
    if (const auto text = candidateText(answer)) {
        if (auto chapters = parseChapters(QString::fromStdString(*text))) {
            outcome.chapters = std::move(chapters);
            return outcome;
        }
    }
    outcome.errorMessage = QCoreApplication::translate("ChapterGenerator", "Empty response from Gemini.");
    return outcome;
}

// The arguments are taken by value because the coroutine uses them after suspending. On each path
// where the object still exists, the chapters or the message are set before the busy flag drops,
// so a slot on isGeneratingChanged(false) finds the result in place.
QCoro::Task<> ChapterGenerator::generateChapters(TallyloomSegments segments, QString apiKey, QString prompt)
{
    // The object may be destroyed while a request is pending. After each co_await this pointer is
    // tested before any member is used, and the coroutine ends quietly if it is null.
    QPointer<ChapterGenerator> self(this);
    setChapters({});
    setErrorMessage(std::nullopt);
    setIsGenerating(true);

    // When set, this function replaces the direct request entirely, and neither the key nor the
    // base address is looked at.
    if (generateRemotely) {
        std::optional<TallyloomSegments> result;
        std::optional<QString> failure;
        try {
            result = co_await generateRemotely(segments, prompt);
        } catch (const std::exception& error) {
            // The text is kept in a local, so the check that the object still exists comes before
            // the setters for success and failure alike.
            failure = Platform::errorText(error);
        }
        if (!self) {
            co_return;
        }
        if (result) {
            setChapters(std::move(*result));
        } else {
            setErrorMessage(failure);
        }
        setIsGenerating(false);
        co_return;
    }

    const auto url = geminiURL(QStringLiteral("/v1beta/models/gemini-2.5-flash:generateContent"));
    if (!url) {
        setErrorMessage(invalidBaseURLMessage());
        setIsGenerating(false);
        co_return;
    }
    // Must come before geminiRequest, which puts the key into a header. Like the address check
    // above, it has to reset the busy flag itself before returning.
    if (!isSendableKey(apiKey)) {
        setErrorMessage(QCoreApplication::translate("ChapterGenerator",
                                                    "The Gemini API key contains characters that cannot be sent."));
        setIsGenerating(false);
        co_return;
    }
    Platform::HttpRequest request = geminiRequest(*url, apiKey);
    request.method = QByteArrayLiteral("POST");
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    request.body = requestBody(segments, prompt);
    const HttpAnswer answer = co_await send(std::move(request));
    if (!self) {
        co_return;
    }
    if (!answer.status) {
        setErrorMessage(withoutKey(answer.transportError, apiKey));
    } else {
        ReplyOutcome outcome = handleReply(*answer.status, answer.body);
        if (outcome.chapters) {
            setChapters(std::move(*outcome.chapters));
        } else {
            // Server messages pass through handleReply unchanged, so the key is taken out here, as
            // it is for transport errors above.
            setErrorMessage(withoutKey(outcome.errorMessage.value_or(QString()), apiKey));
        }
    }
    setIsGenerating(false);
}

// Sends a plain request for the model list and accepts the key only if the status is 200. After
// the wait it uses only locals, so it needs no check that the object still exists.
QCoro::Task<bool> ChapterGenerator::validateAPIKey(QString key)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty() || !isSendableKey(trimmed)) {
        co_return false;
    }
    const auto url = geminiURL(QStringLiteral("/v1beta/models"));
    if (!url) {
        co_return false;
    }
    const HttpAnswer answer = co_await send(geminiRequest(*url, trimmed));
    // An empty status compares unequal to 200, so a failed connection gives false just as a
    // refused key does.
    co_return answer.status == 200;
}

void ChapterGenerator::setRequestTimeout(std::chrono::milliseconds timeout)
{
    // The value is shared by all generators and is read when a request is built, so it applies to
    // requests made from now on.
    requestTimeout() = timeout;
}

} // namespace Tallyloom

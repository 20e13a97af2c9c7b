/*
 * Sends one feed document's request to the hosting service and turns whatever comes back into
 * success or a readable error. Both request() overloads lead to requestInTurn(), which waits for
 * the document's turn, reads address and token, makes the body if asked, and hands all of it to
 * send(). The shared state is m_queues, one semaphore per document name, so different documents do
 * not wait for each other. Address and token are looked up again for each request, not kept in the
 * client.
 */
#include "Wavelore/Publishing/OnlineHostingClient.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Async/TaskGroup.h"
#include "Platform/Error.h"
#include "Platform/Http/HttpRequest.h"
#include "Platform/Secrets.h"
#include "Platform/Settings/SettingsStore.h"

#include <QHostAddress>
#include <QNetworkAccessManager>

namespace Wavelore {

namespace {

// One minute. It is set in send(), so time spent waiting for a turn or making the body does not
// count against it.
constexpr int kTimeoutMs = 60'000;

// Names the podcast GUIDs of feeds while no hosting service is configured.
const QString kFallbackGuidHost = QStringLiteral("feeds.wavelore.invalid");

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A file name that stays one path component below the base URL.
bool isDocumentName(const QString& name)
{
    // "." and ".." are refused only as whole names, because as path components they would name a
    // folder; "a..b.xml" passes.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// The name is taken as literal text, so a "%", "?" or "#" in it is encoded and cannot start an
// escape, query or fragment: "a%20b.xml" goes out as "a%2520b.xml".
QUrl appendingComponent(QUrl base, const QString& component)
{
    base.setPath(base.path(QUrl::FullyDecoded) + QLatin1Char('/') + component, QUrl::DecodedMode);
    return base;
}

Platform::Error unexpectedAnswer(const QString& detail)
{
    return Platform::waveloreError(
        QStringLiteral("The online hosting service gave an unexpected answer (%1).").arg(detail));
}

// A refusal the person can act on says what it means and where to act: a token or an address
// mistyped in the settings, a service that is down for now. Other answers keep their number.
Platform::Error answerError(int status)
{
    const QString settings = QStringLiteral("Settings, under Online Hosting");
    if (status == 401 || status == 403) {
        return Platform::waveloreError(QStringLiteral("The online hosting service did not accept the access token "
                                                      "(HTTP %1). Check the token in %2.")
                                           .arg(status)
                                           .arg(settings));
    }
    if (status == 404) {
        return Platform::waveloreError(QStringLiteral("The online hosting service has no place at this address "
                                                      "(HTTP %1). Check the service address in %2.")
                                           .arg(status)
                                           .arg(settings));
    }
    if (status >= 500) {
        return Platform::waveloreError(
            QStringLiteral("The online hosting service is having trouble (HTTP %1). Try again later.").arg(status));
    }
    // Reached by redirects, by other 4xx answers such as 409, and by successes other than 200,
    // such as 204.
    return unexpectedAnswer(QStringLiteral("HTTP %1").arg(status));
}

// Releases a held semaphore when the request ends, however it ends.
struct QueueTurn {
    // Shares ownership, so the semaphore still exists at the release whatever has become of the
    // client's table.
    std::shared_ptr<Platform::AsyncSemaphore> queue;
    ~QueueTurn() { queue->release(); }
};

} // namespace

OnlineHostingClient::OnlineHostingClient(TokenSource tokenSource, QObject* parent)
    : QObject(parent), m_tokenSource(std::move(tokenSource))
{
}

OnlineHostingClient::~OnlineHostingClient() = default;

OnlineHostingClient::TokenSource OnlineHostingClient::keyringToken()
{
    // The lambda must capture nothing: its coroutine could otherwise resume after the function
    // object holding the captures is gone.
    return []() -> QCoro::Task<std::optional<QString>> {
        co_return co_await Platform::Secrets::shared().read(tokenSecretName());
    };
}

QString OnlineHostingClient::baseURLSettingKey()
{
    return QStringLiteral("onlineHostingBaseURL");
}

QString OnlineHostingClient::tokenSecretName()
{
    return QStringLiteral("onlineHostingToken");
}

QString OnlineHostingClient::notConfiguredMessage()
{
    return QStringLiteral("Online hosting is not configured. Enter the hosting service's address and access "
                          "token in Settings ▸ General ▸ Online Hosting.");
}

std::optional<QUrl> OnlineHostingClient::baseURL()
{
    const std::optional<QString> text = Platform::SettingsStore::shared().stringValue(baseURLSettingKey());
    return text ? usableBaseURL(*text) : std::nullopt;
}

std::optional<QUrl> OnlineHostingClient::usableBaseURL(const QString& address)
{
    QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // An address typed without a scheme, such as "example.org/feeds", parses as a relative path
    // and fails for want of a host. A query, fragment or user name would be carried into every
    // document URL built from this base.
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopbackHost(url.host()))) {
        return std::nullopt;
    }
    QString path = url.path(QUrl::FullyDecoded);
    // appendingComponent() adds its own "/", so all trailing ones go: "/feeds//" becomes "/feeds",
    // and "/" becomes empty.
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

QString OnlineHostingClient::guidHost()
{
    const std::optional<QUrl> url = baseURL();
    // Port and path play no part, so changing only those keeps the name the same.
    return url ? url->host() : kFallbackGuidHost;
}

std::optional<QUrl> OnlineHostingClient::publicURL(const QString& fileName)
{
    const std::optional<QUrl> base = baseURL();
    if (!base) {
        return std::nullopt;
    }
    return appendingComponent(*base, fileName);
}

std::shared_ptr<Platform::AsyncSemaphore> OnlineHostingClient::queueFor(const QString& path)
{
    // An entry must not be dropped while a request holds or awaits it: the next call would get a
    // fresh semaphore and could overtake.
    std::shared_ptr<Platform::AsyncSemaphore>& queue = m_queues[path];
    if (!queue) {
        queue = std::make_shared<Platform::AsyncSemaphore>(1);
    }
    return queue;
}

QCoro::Task<> OnlineHostingClient::request(QString method, QString path, std::optional<QByteArray> body)
{
    return requestInTurn(std::move(method), std::move(path), std::move(body), {});
}

QCoro::Task<> OnlineHostingClient::request(QString method, QString path, std::function<QByteArray()> makeBody)
{
    return requestInTurn(std::move(method), std::move(path), std::nullopt, std::move(makeBody));
}

QCoro::Task<> OnlineHostingClient::requestInTurn(QString method, QString path, std::optional<QByteArray> body,
                                                 std::function<QByteArray()> makeBody)
{
    // Checked before queueFor(), so a refused name adds no entry to m_queues.
    if (!isDocumentName(path)) {
        throw Platform::waveloreError(QStringLiteral("\"%1\" is not a feed document name.").arg(path));
    }
    // Taken before anything is awaited, so requests for one document keep the order of the calls.
    const std::shared_ptr<Platform::AsyncSemaphore> queue = queueFor(path);
    co_await queue->acquire();
    // Declared only after the acquire, so it releases a turn that is really held, also when a
    // later step throws.
    const QueueTurn turn{queue};

    const std::optional<QUrl> url = publicURL(path);
    if (!url) {
        throw Platform::waveloreError(notConfiguredMessage());
    }
    std::optional<QString> token;
    // An empty token source counts as no token stored. Both settings are checked before the body
    // is made, so an unconfigured client does no work on a document.
    if (m_tokenSource) {
        token = co_await m_tokenSource();
    }
    if (!token || token->trimmed().isEmpty()) {
        throw Platform::waveloreError(notConfiguredMessage());
    }
    // makeBody runs off the main thread, so it must own or safely share whatever it reads. Without
    // it, body goes on as given, and none means a request without a body.
    if (makeBody) {
        body = co_await Platform::runInBackground(std::move(makeBody));
    }
    // Awaited here so that the turn lasts until the answer has arrived.
    co_await send(std::move(method), *url, token->trimmed(), std::move(body));
}

QCoro::Task<> OnlineHostingClient::send(QString method, QUrl url, QString token, std::optional<QByteArray> body)
{
    // Made at the first send and reused afterwards; as a child of the client it is deleted with
    // it.
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
    }
    Platform::HttpRequest request;
    request.method = method.toUtf8();
    request.url = std::move(url);
    request.timeout = std::chrono::milliseconds(kTimeoutMs);
    request.body = std::move(body);
    // The helper follows no redirect for a request with credentials: the token never travels to
    // wherever one points, and the redirect itself, an answer other than 200, fails the request.
    request.headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()});
    const Platform::HttpAnswer answer = co_await Platform::sendHttpRequest(*m_network, std::move(request));
    if (answer.status != 200) {
        throw answerError(answer.status);
    }
}

} // namespace Wavelore

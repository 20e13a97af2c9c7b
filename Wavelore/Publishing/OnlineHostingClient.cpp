#include "Wavelore/Publishing/OnlineHostingClient.h"

#include "Platform/Async/TaskGroup.h"
#include "Platform/Error.h"
#include "Platform/Secrets.h"
#include "Platform/Settings/SettingsStore.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

namespace Wavelore {

namespace {

constexpr int kTimeoutMs = 60'000;

// Names the podcast GUIDs of feeds while no hosting service is configured.
const QString kFallbackGuidHost = QStringLiteral("feeds.wavelore.invalid");

const QString kNetworkDomain = QStringLiteral("Network");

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
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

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

// Releases a held semaphore when the request ends, however it ends.
struct QueueTurn {
    std::shared_ptr<Platform::AsyncSemaphore> queue;
    ~QueueTurn() { queue->release(); }
};

// The reply resumes the awaiting coroutine from inside its finished signal, so it may only be
// deleted once control is back in the event loop.
struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

OnlineHostingClient::OnlineHostingClient(TokenSource tokenSource, QObject* parent)
    : QObject(parent), m_tokenSource(std::move(tokenSource))
{
}

OnlineHostingClient::~OnlineHostingClient() = default;

OnlineHostingClient::TokenSource OnlineHostingClient::keyringToken()
{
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
    return QStringLiteral("Online hosting is not configured. Set the hosting service's address and access "
                          "token in the settings.");
}

std::optional<QUrl> OnlineHostingClient::baseURL()
{
    const std::optional<QString> text = Platform::SettingsStore::shared().stringValue(baseURLSettingKey());
    if (!text) {
        return std::nullopt;
    }
    QUrl url(text->trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopbackHost(url.host()))) {
        return std::nullopt;
    }
    QString path = url.path(QUrl::FullyDecoded);
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

QString OnlineHostingClient::guidHost()
{
    const std::optional<QUrl> url = baseURL();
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
    std::shared_ptr<Platform::AsyncSemaphore>& queue = m_queues[path];
    if (!queue) {
        queue = std::make_shared<Platform::AsyncSemaphore>(1);
    }
    return queue;
}

QCoro::Task<> OnlineHostingClient::request(QString method, QString path, std::optional<QByteArray> body)
{
    if (!isDocumentName(path)) {
        throw Platform::waveloreError(QStringLiteral("\"%1\" is not a feed document name.").arg(path));
    }
    // Taken before anything is awaited, so requests for one document keep the order of the calls.
    const std::shared_ptr<Platform::AsyncSemaphore> queue = queueFor(path);
    co_await queue->acquire();
    const QueueTurn turn{queue};

    const std::optional<QUrl> url = publicURL(path);
    if (!url) {
        throw Platform::waveloreError(notConfiguredMessage());
    }
    std::optional<QString> token;
    if (m_tokenSource) {
        token = co_await m_tokenSource();
    }
    if (!token || token->trimmed().isEmpty()) {
        throw Platform::waveloreError(notConfiguredMessage());
    }
    co_await send(std::move(method), *url, token->trimmed(), std::move(body));
}

QCoro::Task<> OnlineHostingClient::send(QString method, QUrl url, QString token, std::optional<QByteArray> body)
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(kTimeoutMs);
    // A redirect would carry the token to wherever it points: it is not followed, and as an
    // answer other than 200 it fails the request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());

    const std::unique_ptr<QNetworkReply, LaterDeleter> reply(
        body ? m_network->sendCustomRequest(request, method.toUtf8(), *body)
             : m_network->sendCustomRequest(request, method.toUtf8()));
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const bool timedOut =
            reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError;
        throw Platform::Error(kNetworkDomain, static_cast<int>(reply->error()),
                              timedOut ? QStringLiteral("The request timed out.") : reply->errorString());
    }
    if (status.toInt() != 200) {
        throw unexpectedAnswer(QStringLiteral("HTTP %1").arg(status.toInt()));
    }
    if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied) {
        // The status arrived but the answer broke off.
        throw Platform::Error(kNetworkDomain, static_cast<int>(reply->error()), reply->errorString());
    }
}

} // namespace Wavelore

#include "Wavelore/Subscriptions/HttpFetch.h"

#include "Platform/Error.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace Wavelore {

namespace {

// The handlers of a reply point into the coroutine that made it: they are cut off before the
// reply goes, also when that coroutine is destroyed while it still waits.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (reply) {
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            if (!reply->isFinished()) {
                reply->abort();
            }
            reply->deleteLater();
        }
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Aborts the reply (on its own thread) when the token is cancelled, for as long as it lives.
class AbortOnCancel {
public:
    AbortOnCancel(Platform::CancellationToken token, QNetworkReply* reply) : m_token(std::move(token))
    {
        QPointer<QNetworkReply> guard(reply);
        m_id = m_token.onCancel([guard] {
            if (guard) {
                QMetaObject::invokeMethod(
                    guard, [guard] { if (guard) guard->abort(); }, Qt::QueuedConnection);
            }
        });
    }
    ~AbortOnCancel() { m_token.removeHandler(m_id); }
    AbortOnCancel(const AbortOnCancel&) = delete;
    AbortOnCancel& operator=(const AbortOnCancel&) = delete;

private:
    Platform::CancellationToken m_token;
    int m_id = 0;
};

int statusOf(const QNetworkReply& reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The errors the network layer derives from an HTTP status (4xx, 5xx): the answer itself
// arrived whole, and the callers judge its status themselves.
bool isStatusError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ProtocolInvalidOperationError: // 400
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

// A failure of the transfer itself (no HTTP answer, a timeout, a connection that broke or went
// quiet in the middle of the body). An answer with a status can still have failed this way.
void throwIfTransportFailed(QNetworkReply& reply, const Platform::CancellationToken& token)
{
    token.throwIfCancelled();
    if (reply.error() == QNetworkReply::NoError || (statusOf(reply) != 0 && isStatusError(reply.error()))) {
        return;
    }
    if (reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError) {
        throw Platform::Error(QStringLiteral("Network"), int(QNetworkReply::TimeoutError),
                              QStringLiteral("The request timed out."));
    }
    throw Platform::Error(QStringLiteral("Network"), int(reply.error()), reply.errorString());
}

} // namespace

QByteArray userAgent()
{
    return QByteArrayLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X) Wavelore/1.0");
}

QNetworkRequest makeRequest(const QUrl& url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    request.setTransferTimeout(int(timeout.count()));
    return request;
}

QCoro::Task<HttpBody> fetchBody(QNetworkAccessManager& session, QNetworkRequest request,
                                Platform::CancellationToken token)
{
    co_return co_await sendBody(session, std::move(request), QByteArrayLiteral("GET"), {}, std::move(token));
}

QCoro::Task<HttpBody> sendBody(QNetworkAccessManager& session, QNetworkRequest request, QByteArray method,
                               QByteArray requestBody, Platform::CancellationToken token)
{
    requireFetchableURL(request.url());
    token.throwIfCancelled();
    ReplyPtr reply(method == "GET" ? session.get(request) : session.sendCustomRequest(request, method, requestBody));
    AbortOnCancel abort(token, reply.get());
    QByteArray body;
    bool tooLarge = false;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&body, &tooLarge, raw = reply.get()] {
        body += raw->readAll();
        if (body.size() > kMaxInMemoryBody && !tooLarge) {
            tooLarge = true;
            raw->abort();
        }
    });
    co_await qCoro(reply.get()).waitForFinished();
    if (tooLarge) {
        throw Platform::waveloreError(QStringLiteral("The answer from %1 is too large.").arg(request.url().host()));
    }
    throwIfTransportFailed(*reply, token);
    body += reply->readAll();
    co_return HttpBody{statusOf(*reply), std::move(body)};
}

QCoro::Task<void> downloadToFile(QNetworkAccessManager& session, QNetworkRequest request, QFile& file,
                                 ProgressHandler progress, Platform::CancellationToken token, bool abortOnCancel,
                                 std::function<Platform::Error(int status)> statusError)
{
    requireFetchableURL(request.url());
    if (abortOnCancel) {
        token.throwIfCancelled();
    }
    ReplyPtr reply(session.get(request));
    std::optional<AbortOnCancel> abort;
    if (abortOnCancel) {
        abort.emplace(token, reply.get());
    }
    std::optional<Platform::Error> failure;
    QNetworkReply* raw = reply.get();
    // An answer with an HTTP error status runs to its end (aborting it races with the
    // network's own error report); its body is ignored. A write failure stops the transfer.
    const auto fail = [&failure, raw](Platform::Error error, bool abort) {
        if (!failure) {
            failure = std::move(error);
            if (abort) {
                raw->abort();
            }
        }
    };
    const auto statusIsGood = [raw] {
        const int status = statusOf(*raw);
        return status == 0 || (status >= 200 && status < 300);
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [&, raw] {
        if (failure) {
            return;
        }
        if (!statusIsGood()) {
            fail(statusError(statusOf(*raw)), false);
            return;
        }
        const QByteArray chunk = raw->readAll();
        if (file.write(chunk) != chunk.size()) {
            fail(Platform::waveloreError(QStringLiteral("Could not write %1: %2").arg(file.fileName(), file.errorString())),
                 true);
        }
    });
    if (progress) {
        QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [&failure, progress](qint64 received, qint64 total) {
            if (!failure && total > 0) {
                progress(double(received) / double(total));
            }
        });
    }
    co_await qCoro(raw).waitForFinished();
    if (failure) {
        throw *failure;
    }
    if (abortOnCancel) {
        throwIfTransportFailed(*raw, token);
    } else {
        throwIfTransportFailed(*raw, Platform::CancellationToken());
    }
    if (!statusIsGood()) {
        throw statusError(statusOf(*raw));
    }
    const QByteArray rest = raw->readAll();
    if (file.write(rest) != rest.size() || !file.flush()) {
        throw Platform::waveloreError(QStringLiteral("Could not write %1: %2").arg(file.fileName(), file.errorString()));
    }
}

} // namespace Wavelore

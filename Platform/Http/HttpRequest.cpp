#include "Platform/Http/HttpRequest.h"

#include "Platform/Error.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

#include <memory>
#include <optional>

namespace Platform {

namespace {

// A download holds at most this much of the body in memory before it reaches the file (a few
// megabytes keep a fast local link busy), and moves it there in pieces of kDownloadPiece.
constexpr qint64 kDownloadReadBuffer = 4 * 1024 * 1024;
constexpr qsizetype kDownloadPiece = 1024 * 1024;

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
    AbortOnCancel(CancellationToken token, QNetworkReply* reply) : m_token(std::move(token))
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
    CancellationToken m_token;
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
void throwIfTransportFailed(QNetworkReply& reply, const CancellationToken& token)
{
    token.throwIfCancelled();
    if (reply.error() == QNetworkReply::NoError || (statusOf(reply) != 0 && isStatusError(reply.error()))) {
        return;
    }
    // A redirect that was not followed (no target, or one the policy refuses) is an answer too.
    const int status = statusOf(reply);
    if (status >= 300 && status < 400 &&
        (reply.error() == QNetworkReply::ProtocolUnknownError || reply.error() == QNetworkReply::InsecureRedirectError ||
         reply.error() == QNetworkReply::TooManyRedirectsError)) {
        return;
    }
    if (reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError) {
        throw Error(QStringLiteral("Network"), int(QNetworkReply::TimeoutError), QStringLiteral("The request timed out."));
    }
    throw Error(QStringLiteral("Network"), int(reply.error()), reply.errorString());
}

bool carriesCredentials(const HttpRequest& request)
{
    if (request.carriesCredentials) {
        return true;
    }
    for (const auto& [name, value] : request.headers) {
        if (name.compare("authorization", Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QNetworkRequest networkRequest(const HttpRequest& request)
{
    QNetworkRequest made(request.url);
    made.setHeader(QNetworkRequest::UserAgentHeader, httpUserAgent());
    made.setTransferTimeout(int(request.timeout.count()));
    for (const auto& [name, value] : request.headers) {
        made.setRawHeader(name, value);
    }
    if (carriesCredentials(request)) {
        made.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }
    return made;
}

void requireWebURL(const QUrl& url)
{
    if (!isWebURL(url)) {
        throw waveloreError(QStringLiteral("Only web links can be fetched."));
    }
}

} // namespace

QByteArray httpUserAgent()
{
    return QByteArrayLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X) Wavelore/1.0");
}

bool isWebURL(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QCoro::Task<HttpAnswer> sendHttpRequest(QNetworkAccessManager& session, HttpRequest request, CancellationToken token)
{
    requireWebURL(request.url);
    token.throwIfCancelled();
    const QNetworkRequest made = networkRequest(request);
    ReplyPtr reply(request.method == "GET" && !request.body ? session.get(made)
                   : request.body ? session.sendCustomRequest(made, request.method, *request.body)
                                  : session.sendCustomRequest(made, request.method));
    AbortOnCancel abort(token, reply.get());
    QByteArray body;
    bool tooLarge = false;
    const qint64 cap = request.maxBodyBytes;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&body, &tooLarge, cap, raw = reply.get()] {
        body += raw->readAll();
        if (body.size() > cap && !tooLarge) {
            tooLarge = true;
            raw->abort();
        }
    });
    co_await qCoro(reply.get()).waitForFinished();
    if (tooLarge) {
        throw waveloreError(QStringLiteral("The answer from %1 is too large.").arg(request.url.host()));
    }
    throwIfTransportFailed(*reply, token);
    body += reply->readAll();
    co_return HttpAnswer{statusOf(*reply), std::move(body)};
}

QCoro::Task<void> downloadHttpToFile(QNetworkAccessManager& session, HttpRequest request, QFile& file,
                                     std::function<void(double)> progress, CancellationToken token,
                                     bool abortOnCancel, std::function<Error(int status)> statusError)
{
    requireWebURL(request.url);
    if (abortOnCancel) {
        token.throwIfCancelled();
    }
    ReplyPtr reply(session.get(networkRequest(request)));
    // Unbounded, the reply's buffer takes in whatever the network thread receives while this
    // thread writes: on a fast link it grows to most of the body, and each readyRead then copies
    // hundreds of megabytes through freshly allocated memory. Bounded, the network thread stops
    // reading the socket until this side has taken the data.
    reply->setReadBufferSize(kDownloadReadBuffer);
    std::optional<AbortOnCancel> abort;
    if (abortOnCancel) {
        abort.emplace(token, reply.get());
    }
    std::optional<Error> failure;
    QNetworkReply* raw = reply.get();
    // An answer with an HTTP error status runs to its end (aborting it races with the
    // network's own error report); its body is ignored. A write failure stops the transfer.
    const auto fail = [&failure, raw](Error error, bool abort) {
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
    // One buffer for every piece: it stays in the cache, and no piece is allocated anew.
    QByteArray piece(kDownloadPiece, Qt::Uninitialized);
    // Moves what the reply holds into the file; false when a write failed. A body that is ignored
    // is still read, or the bounded buffer would hold the transfer up until it timed out.
    const auto drain = [&piece, &file, raw](bool keep) {
        for (;;) {
            const qint64 got = raw->read(piece.data(), piece.size());
            if (got <= 0) {
                return true;
            }
            if (keep && file.write(piece.constData(), got) != got) {
                return false;
            }
        }
    };
    const auto writeError = [&file] {
        return waveloreError(QStringLiteral("Could not write %1: %2").arg(file.fileName(), file.errorString()));
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [&, raw] {
        if (!failure && !statusIsGood()) {
            fail(statusError(statusOf(*raw)), false);
        }
        if (!drain(!failure)) {
            fail(writeError(), true);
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
    throwIfTransportFailed(*raw, abortOnCancel ? token : CancellationToken());
    if (!statusIsGood()) {
        throw statusError(statusOf(*raw));
    }
    if (!drain(true) || !file.flush()) {
        throw writeError();
    }
}

} // namespace Platform

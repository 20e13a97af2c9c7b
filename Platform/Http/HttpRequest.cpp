#include "Platform/Http/HttpRequest.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Platform {

namespace {

// A download holds at most this much of the body in memory before it reaches the file (a few
// megabytes keep a fast local link busy), and moves it there in pieces of kDownloadPiece.
constexpr qint64 kDownloadReadBuffer = 4 * 1024 * 1024;
constexpr qsizetype kDownloadPiece = 1024 * 1024;
// A body held in memory is read from a buffer of at most this much, so the network layer
// stops taking data while this side is busy instead of queueing it. It also hands the data over
// in blocks of at most this much, so what a turn copies when blocks piled up stays small.
constexpr qint64 kMemoryReadBuffer = 256 * 1024;
// The network layer's own limit on redirects of one request.
constexpr int kMaxRedirects = 50;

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
// arrived whole, and the callers judge its status themselves. The same codes under a good
// status are failures of the body (a compressed body that would not decompress).
bool isStatusError(QNetworkReply::NetworkError error, int status)
{
    if (status < 400) {
        return false;
    }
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

// The address as it may be shown: no user name, password or query.
QString shownAddress(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

Error networkError(QNetworkReply::NetworkError code, const QString& message)
{
    return Error(QStringLiteral("Network"), int(code), message);
}

// A redirect the network layer would not follow, in words that say why.
std::optional<Error> refusedRedirect(const QNetworkReply& reply)
{
    const int status = statusOf(reply);
    if (status < 300 || status >= 400) {
        return std::nullopt;
    }
    if (!reply.hasRawHeader("Location")) {
        return std::nullopt;
    }
    const QString address = shownAddress(reply.url());
    const QUrl target = reply.url().resolved(reply.header(QNetworkRequest::LocationHeader).toUrl());
    switch (reply.error()) {
    case QNetworkReply::ProtocolUnknownError:
        return networkError(reply.error(),
                            QStringLiteral("%1 redirects to a link that is not a web address (%2), which is not followed.")
                                .arg(address, target.scheme().isEmpty() ? target.toString() : target.scheme() + u':'));
    case QNetworkReply::InsecureRedirectError:
        return networkError(reply.error(),
                            QStringLiteral("%1 redirects from https to an unencrypted http address, which is not followed.")
                                .arg(address));
    case QNetworkReply::TooManyRedirectsError:
        return networkError(reply.error(),
                            QStringLiteral("%1 redirects too many times (more than %2).").arg(address).arg(kMaxRedirects));
    default:
        return std::nullopt;
    }
}

// A failure of the transfer itself (no HTTP answer, a timeout, a connection that broke or went
// quiet in the middle of the body). An answer with a status can still have failed this way.
void throwIfTransportFailed(QNetworkReply& reply, const CancellationToken& token)
{
    token.throwIfCancelled();
    if (reply.error() == QNetworkReply::NoError || isStatusError(reply.error(), statusOf(reply))) {
        return;
    }
    if (auto refused = refusedRedirect(reply)) {
        throw *refused;
    }
    // A redirect without a target is an answer: its status tells the caller what happened.
    const int status = statusOf(reply);
    if (status >= 300 && status < 400 && reply.error() == QNetworkReply::ProtocolUnknownError &&
        !reply.hasRawHeader("Location")) {
        return;
    }
    if (reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError) {
        throw networkError(QNetworkReply::TimeoutError,
                           transportFailureText(QNetworkReply::TimeoutError, reply.url(), false, {}));
    }
    if (reply.error() == QNetworkReply::UnknownContentError || reply.error() == QNetworkReply::ProtocolFailure) {
        // Also what the network layer says of a compressed body that would expand without
        // bound; its own text names an API, not what happened.
        if (reply.errorString().contains(QLatin1String("ecompress"))) {
            throw networkError(reply.error(),
                               QStringLiteral("The answer from %1 could not be unpacked: its compressed body expands "
                                              "far beyond any document (a compression bomb) or is damaged.")
                                   .arg(reply.url().host()));
        }
    }
    throw networkError(reply.error(), transportFailureText(reply.error(), reply.url(), statusOf(reply) > 0,
                                                           reply.errorString()));
}

// Follows the redirects of one reply and stops one that comes back to an address it already
// visited: the network layer would go round until its limit and then report too many.
class RedirectWatch {
public:
    RedirectWatch(QNetworkReply* reply, std::optional<Error>& failure) : m_visited{reply->request().url()}
    {
        QObject::connect(reply, &QNetworkReply::redirected, reply, [this, reply, &failure](const QUrl& target) {
            const QUrl absolute = reply->url().resolved(target).adjusted(QUrl::NormalizePathSegments);
            if (m_visited.contains(absolute)) {
                if (!failure) {
                    failure = networkError(QNetworkReply::TooManyRedirectsError,
                                           QStringLiteral("%1 redirects in a loop (back to %2).")
                                               .arg(shownAddress(m_visited.first()), shownAddress(absolute)));
                }
                reply->abort();
                return;
            }
            m_visited.append(absolute);
        });
    }

private:
    QList<QUrl> m_visited;
};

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
    made.setMaximumRedirectsAllowed(kMaxRedirects);
    return made;
}

void requireWebURL(const QUrl& url)
{
    if (!isWebURL(url)) {
        throw waveloreError(QStringLiteral("Only web links can be fetched."));
    }
}

} // namespace

QString transportFailureText(QNetworkReply::NetworkError code, const QUrl& url, bool answerBegan,
                             const QString& networkText)
{
    const QString host = url.host();
    switch (code) {
    case QNetworkReply::RemoteHostClosedError:
        return answerBegan ? QStringLiteral("The server at %1 closed the connection before its whole answer had "
                                            "come.")
                                 .arg(host)
                           : QStringLiteral("The server at %1 closed the connection without answering.").arg(host);
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Could not connect to the server at %1: it refused the connection.").arg(host);
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("No server named %1 could be found.").arg(host);
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("The request timed out.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("A secure connection to the server at %1 could not be made.").arg(host);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("The network connection was lost.");
    default:
        return networkText;
    }
}

QByteArray httpUserAgent()
{
    return QByteArrayLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X) Wavelore/1.0");
}

bool isWebURL(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

namespace {

// The body of an answer held in memory, never more than the cap: an announced length above it is
// refused before any of the body is read, and reading stops at the first byte past it. It is kept
// as the blocks the network layer handed over, each taken without a copy when it is all the reply
// holds, and joined once at the end, so the thread that reads the reply never copies a large body
// (on a busy machine, copying megabytes into fresh pages costs it tens of milliseconds each). The
// peak stays within twice the cap.
class CappedBody {
public:
    explicit CappedBody(qint64 cap) : m_cap(cap) {}

    bool tooLarge() const { return m_tooLarge; }
    qint64 size() const { return m_size; }

    // False when the announced length is above the cap.
    bool announce(qint64 length)
    {
        if (length > m_cap) {
            m_tooLarge = true;
        }
        return !m_tooLarge;
    }

    // Takes what the reply holds now, in one read; false once the body is past the cap.
    bool takeAvailable(QIODevice& reply)
    {
        const qint64 available = reply.bytesAvailable();
        if (available <= 0) {
            return true;
        }
        if (m_size + available > m_cap) {
            m_tooLarge = true;
            return false;
        }
        // Asked for exactly what it holds, a reply hands over its one buffered block as it is.
        QByteArray piece = reply.read(available);
        m_size += piece.size();
        if (!piece.isEmpty()) {
            m_pieces.push_back(std::move(piece));
        }
        return true;
    }

    // Whether joining the pieces is a copy worth leaving to the thread pool.
    bool isLargeToJoin() const { return m_pieces.size() > 1 && m_size > kJoinedInPlace; }

    // The whole body; the pieces are left behind. Safe on any thread.
    QByteArray joined()
    {
        if (m_pieces.size() == 1) {
            return std::exchange(m_pieces, {}).front();
        }
        QByteArray whole;
        whole.reserve(qsizetype(m_size));
        for (const QByteArray& piece : std::exchange(m_pieces, {})) {
            whole.append(piece);
        }
        return whole;
    }

private:
    // A body this short is joined where it was read: the copy costs less than a visit to the pool.
    static constexpr qint64 kJoinedInPlace = 256 * 1024;

    qint64 m_cap;
    qint64 m_size = 0;
    std::vector<QByteArray> m_pieces;
    bool m_tooLarge = false;
};

} // namespace

void prepareForRequests()
{
#if QT_CONFIG(ssl)
    workPool().start([] { QSslConfiguration::defaultConfiguration(); });
#endif
}

QCoro::Task<HttpAnswer> sendHttpRequest(QNetworkAccessManager& session, HttpRequest request, CancellationToken token)
{
    requireWebURL(request.url);
    token.throwIfCancelled();
    const QNetworkRequest made = networkRequest(request);
    ReplyPtr reply(request.method == "GET" && !request.body ? session.get(made)
                   : request.body ? session.sendCustomRequest(made, request.method, *request.body)
                                  : session.sendCustomRequest(made, request.method));
    QNetworkReply* raw = reply.get();
    // Unbounded, the reply would queue everything the network thread receives, beside the body.
    raw->setReadBufferSize(std::min(kMemoryReadBuffer, std::max<qint64>(request.maxBodyBytes, 1)));
    AbortOnCancel abort(token, raw);
    std::optional<Error> failure;
    RedirectWatch redirects(raw, failure);
    CappedBody body(request.maxBodyBytes);
    const auto stop = [raw] { raw->abort(); };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [&body, raw, stop] {
        // The length of a compressed body says nothing of its size once unpacked.
        const bool compressed = !raw->rawHeader("Content-Encoding").isEmpty()
                                && raw->rawHeader("Content-Encoding").compare("identity", Qt::CaseInsensitive) != 0;
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        const int status = statusOf(*raw);
        const bool redirect = status >= 300 && status < 400 && raw->hasRawHeader("Location");
        if (!body.tooLarge() && length.isValid() && !compressed && !redirect && !body.announce(length.toLongLong())) {
            stop();
        }
    });
    // Each readyRead takes what the reply holds in one read: a single block as it is, blocks that
    // piled up while this thread was busy with a copy of the read buffer's worth at most.
    bool moreQueued = false;
    std::function<void()> takeSome;
    QObject turns; // the queued turns go with this coroutine, not with the reply's deferred deletion
    takeSome = [&body, &moreQueued, &takeSome, &turns, raw, stop] {
        moreQueued = false;
        if (body.tooLarge()) {
            return;
        }
        if (!body.takeAvailable(*raw)) {
            stop();
            return;
        }
        if (raw->bytesAvailable() > 0 && !moreQueued) {
            moreQueued = true;
            QTimer::singleShot(0, &turns, [&takeSome] { takeSome(); });
        }
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [&takeSome, &moreQueued] {
        if (!moreQueued) {
            takeSome();
        }
    });
    co_await qCoro(raw).waitForFinished();
    // What is left after the end comes in the same reads, a turn each.
    while (!body.tooLarge() && raw->bytesAvailable() > 0) {
        if (!body.takeAvailable(*raw)) {
            break;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    if (body.tooLarge()) {
        throw waveloreError(QStringLiteral("The answer from %1 is too large.").arg(request.url.host()));
    }
    if (failure) {
        throw *failure;
    }
    throwIfTransportFailed(*raw, token);
    HttpAnswer answer{statusOf(*raw), {}, raw->url(), raw->rawHeader("Content-Type")};
    if (body.isLargeToJoin()) {
        answer.body = co_await runInBackground([pieces = std::move(body)]() mutable { return pieces.joined(); });
    } else {
        answer.body = body.joined();
    }
    co_return answer;
}

QCoro::Task<void> downloadHttpToFile(QNetworkAccessManager& session, HttpRequest request, QFile& file,
                                     std::function<void(double)> progress, CancellationToken token,
                                     std::function<Error(int status)> statusError)
{
    requireWebURL(request.url);
    token.throwIfCancelled();
    ReplyPtr reply(session.get(networkRequest(request)));
    // Unbounded, the reply's buffer takes in whatever the network thread receives while this
    // thread writes: on a fast link it grows to most of the body, and each readyRead then copies
    // hundreds of megabytes through freshly allocated memory. Bounded, the network thread stops
    // reading the socket until this side has taken the data.
    reply->setReadBufferSize(kDownloadReadBuffer);
    const AbortOnCancel abort(token, reply.get());
    std::optional<Error> failure;
    QNetworkReply* raw = reply.get();
    RedirectWatch redirects(raw, failure);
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
    // An abort for the token may come after a failure of the body: the caller stopped it.
    token.throwIfCancelled();
    if (failure) {
        throw *failure;
    }
    throwIfTransportFailed(*raw, token);
    if (!statusIsGood()) {
        throw statusError(statusOf(*raw));
    }
    if (!drain(true) || !file.flush()) {
        throw writeError();
    }
}

} // namespace Platform

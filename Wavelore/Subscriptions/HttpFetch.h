#pragma once

#include "Platform/Async/CancellationToken.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

class QFile;
class QNetworkAccessManager;

// The program's HTTP requests (podcast subscriptions, the downloader's installer): one
// User-Agent, inactivity timeouts, only web links, cancellation that aborts the transfer.
namespace Wavelore {

inline constexpr std::chrono::seconds kRequestTimeout{60};
inline constexpr std::chrono::seconds kMediaTimeout{300};

// The User-Agent every request of the program's own sends.
QByteArray userAgent();

// A GET request with the User-Agent and a transfer timeout (the time without any data).
QNetworkRequest makeRequest(const QUrl& url, std::chrono::milliseconds timeout = kRequestTimeout);

struct HttpBody {
    int status = 0; // 0 when the answer carried none
    QByteArray body;
    QUrl url; // where the body came from, at the end of its redirects
    QByteArray contentType; // the Content-Type header as sent, empty when none
};

// Bodies held in memory (feeds, playlists, directory answers) are capped at this size.
inline constexpr qint64 kMaxInMemoryBody = 100LL * 1024 * 1024;

// Sends the request and returns the whole body, whatever the status. Transport failures are
// thrown (the network's own text; "The request timed out." after the inactivity timeout), an
// http(s)-less URL fails before anything is sent, and a cancelled token aborts the transfer
// and throws the cancellation error.
QCoro::Task<HttpBody> fetchBody(QNetworkAccessManager& session, QNetworkRequest request,
                                Platform::CancellationToken token = {});

using ProgressHandler = std::function<void(double)>;

// Streams the body into an open file. An answer outside 2xx fails with statusError(status)
// ("HTTP <status>" unless the caller names its own) before anything is written. Progress (bytes
// over the announced length) is reported only when the length is known. A cancelled token
// aborts the transfer at once and throws the cancellation error.
QCoro::Task<void> downloadToFile(QNetworkAccessManager& session, QNetworkRequest request, QFile& file,
                                 ProgressHandler progress, Platform::CancellationToken token,
                                 std::function<Platform::Error(int status)> statusError = httpStatusError);

} // namespace Wavelore

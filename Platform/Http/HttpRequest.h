#pragma once

#include "Platform/Async/CancellationToken.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QList>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QFile;
class QNetworkAccessManager;

namespace Platform {

class Error;

// One request as every client of the program sends it. The helper adds the program's
// User-Agent, gives up when the transfer stays silent for `timeout`, refuses anything but http
// and https, stops reading a body above `maxBodyBytes`, and never carries credentials across a
// redirect: a request with an Authorization header, or marked as carrying credentials in
// another header, does not follow redirects at all (the 3xx answer comes back to the caller,
// who judges the status).
struct HttpRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
    std::chrono::milliseconds timeout{60'000};
    qint64 maxBodyBytes = 100LL * 1024 * 1024;
    // A header other than Authorization holds a secret (an API key).
    bool carriesCredentials = false;
};

struct HttpAnswer {
    int status = 0; // 0 when the answer carried none
    QByteArray body;
    QUrl url; // where the answer came from, at the end of its redirects
    QByteArray contentType; // the Content-Type header as sent, empty when none
};

// The User-Agent of every request of the program's own.
QByteArray httpUserAgent();

// Only web links are fetched: http and https (any letter case), with a host.
bool isWebURL(const QUrl& url);

// What a transfer that failed before its answer was whole says to a person: the socket's own
// words ("Connection closed", "Host example.org not found") name neither what happened nor
// where. `answerBegan`: the answer's head had come. Codes without words of ours keep the
// network's text.
QString transportFailureText(QNetworkReply::NetworkError code, const QUrl& url, bool answerBegan,
                             const QString& networkText);

// Loads the secure-transport library and its settings on the work pool. The first request of a
// process otherwise does it on the thread that sends it, the window's: plugins are looked for
// and the library read from disk, tens of milliseconds, far more on a cold disk. A request sent
// while it is under way waits for it as it would have done the work itself.
void prepareForRequests();

// Sends the request and returns the status and whole body, whatever the status. Throws for a
// URL that is not a web link (before anything is sent), for a transfer that failed (told
// in transportFailureText's words; "The request timed out." after the silence timeout), for a body above
// the cap ("The answer from <host> is too large."), and the cancellation error when the token
// is cancelled (the transfer is aborted).
QCoro::Task<HttpAnswer> sendHttpRequest(QNetworkAccessManager& session, HttpRequest request,
                                        CancellationToken token = {});

// Streams a GET answer's body into an open file. An answer outside 2xx fails with
// statusError(status) before anything is written; a write failure stops the transfer.
// Progress (bytes over the announced length) is reported only when the length is known. A
// cancelled token aborts the transfer at once and throws the cancellation error; what reached
// the file stays there for the caller to remove.
QCoro::Task<void> downloadHttpToFile(QNetworkAccessManager& session, HttpRequest request, QFile& file,
                                     std::function<void(double)> progress, CancellationToken token,
                                     std::function<Error(int status)> statusError);

} // namespace Platform

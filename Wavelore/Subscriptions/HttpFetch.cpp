/*
 * Puts the program's rules around the platform's HTTP helper. A caller builds a request with
 * makeRequest and passes it to fetchBody or downloadToFile, which check the address, translate the
 * request and wait for the helper. No state is kept between calls; session and file are held by
 * reference, so they must outlive the task.
 */
#include "Wavelore/Subscriptions/HttpFetch.h"

#include "Platform/Http/HttpRequest.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"

#include <QFile>

namespace Wavelore {

namespace {

// The program's request helper takes the request's address, timeout and headers.
Platform::HttpRequest helperRequest(const QNetworkRequest& request)
{
    Platform::HttpRequest made;
    made.url = request.url();
    made.timeout = std::chrono::milliseconds(request.transferTimeout());
    made.maxBodyBytes = kMaxInMemoryBody;
    // A User-Agent set through setHeader is also listed among the raw headers, so this loop is
    // what carries it to the helper.
    for (const QByteArray& name : request.rawHeaderList()) {
        made.headers.append({name, request.rawHeader(name)});
    }
    return made;
}

} // namespace

QByteArray userAgent()
{
    return Platform::httpUserAgent();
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
    // This runs inside the coroutine, so a refused address is thrown to whoever awaits the task,
    // before the helper is called.
    requireFetchableURL(request.url());
    Platform::HttpAnswer answer = co_await Platform::sendHttpRequest(session, helperRequest(request), std::move(token));
    co_return HttpBody{answer.status, std::move(answer.body), std::move(answer.url), std::move(answer.contentType)};
}

QCoro::Task<void> downloadToFile(QNetworkAccessManager& session, QNetworkRequest request, QFile& file,
                                 ProgressHandler progress, Platform::CancellationToken token,
                                 std::function<Platform::Error(int status)> statusError)
{
    requireFetchableURL(request.url());
    co_await Platform::downloadHttpToFile(session, helperRequest(request), file, std::move(progress), std::move(token),
                                          std::move(statusError));
}

} // namespace Wavelore

#include "Wavelore/Subscriptions/RSSService.h"

#include "Platform/ErrorDetail.h"
#include "Platform/Async/Concurrent.h"
#include "Wavelore/Subscriptions/FeedEncodings.h"
#include "Wavelore/Subscriptions/RSSFeedParser.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QStringDecoder>

namespace Wavelore {

namespace {

Platform::Error webPageError()
{
    return subscriptionError(SubscriptionErrorCode::corruptFeed,
                             QStringLiteral("The address answers with a web page, not a podcast feed."));
}

// Whether a document is a web page: its root element, as written, is html in any letter case,
// or it has an HTML doctype and its root is not rss (a page that is not well-formed may break
// before its first element is read, and a feed may carry an XHTML doctype). Read from the
// bytes, because such a page is not always XML.
bool isWebPage(const QByteArray& body)
{
    const QByteArray start =
        QByteArray::fromRawData(body.constData(), std::min<qsizetype>(body.size(), 4096)).toLower();
    qsizetype at = start.startsWith("\xef\xbb\xbf") ? 3 : 0;
    bool htmlDoctype = false;
    while (at < start.size()) {
        at = start.indexOf('<', at);
        if (at < 0) {
            break;
        }
        if (start.mid(at, 14) == "<!doctype html") {
            htmlDoctype = true;
        }
        if (start.mid(at, 4) == "<!--") {
            const qsizetype end = start.indexOf("-->", at + 4);
            at = end < 0 ? start.size() : end + 3;
        } else if (start.mid(at, 2) == "<?" || start.mid(at, 2) == "<!") {
            const qsizetype end = start.indexOf('>', at);
            at = end < 0 ? start.size() : end + 1;
        } else {
            qsizetype end = at + 1;
            while (end < start.size() && !QByteArrayView(" \t\r\n/>").contains(start.at(end))) {
                ++end;
            }
            const QByteArray root = start.mid(at + 1, end - at - 1);
            return root == "html" || (htmlDoctype && root != "rss");
        }
    }
    return htmlDoctype;
}

} // namespace

RSSService::RSSService(QNetworkAccessManager& session, QObject* parent) : QObject(parent), m_session(&session) {}

QCoro::Task<RSSChannel> RSSService::fetchFeed(QUrl url, Platform::CancellationToken token)
{
    HttpBody answer = co_await fetchBody(session(), makeRequest(url), token);
    token.throwIfCancelled();
    const int status = answer.status;
    co_return co_await Platform::runInBackground([body = std::move(answer.body), url, foundAt = answer.url, status,
                                                  charset = FeedEncodings::charsetOf(answer.contentType)] {
        RSSFeedParser parser;
        RSSChannel channel;
        try {
            channel = parser.parse(body, url, foundAt, charset);
        } catch (Platform::Error& error) {
            // A page served as the document is no feed; an error page that is no feed keeps the
            // reader's kind of failure, but is told by the status the server answered with,
            // which says far more to a person than the reader's words about an error page.
            if (status < 400 && isWebPage(body)) {
                throw webPageError();
            }
            if (status >= 400) {
                throw Platform::DetailedError(
                    Platform::Error(error.domain(), error.code(),
                                    QStringLiteral("The server answered HTTP %1 instead of a feed.").arg(status)),
                    error.message());
            }
            throw;
        }
        // An error page that happens to be readable XML fails with its status, and a web page
        // is never a feed: subscribing to it would make an empty feed named after the host.
        if (status >= 400) {
            throw httpStatusError(status);
        }
        if (isWebPage(body)) {
            throw webPageError();
        }
        return channel;
    });
}

QCoro::Task<QString> RSSService::fetchText(QUrl url, Platform::CancellationToken token)
{
    const HttpBody answer = co_await fetchBody(session(), makeRequest(url), token);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(answer.body);
    if (decoder.hasError()) {
        throw corruptFileError(QStringLiteral("The playlist at %1 is not UTF-8 text.").arg(url.host()));
    }
    co_return text;
}

QCoro::Task<void> RSSService::streamDownload(QNetworkRequest request, QString partPath, ProgressHandler progress,
                                             Platform::CancellationToken token)
{
    QFile file(partPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw Platform::waveloreError(QStringLiteral("Could not create %1: %2").arg(partPath, file.errorString()));
    }
    try {
        co_await downloadToFile(session(), request, file, progress, token, mediaStatusError);
        file.close();
    } catch (...) {
        file.close();
        QFile::remove(partPath);
        throw;
    }
}

QString RSSService::fileExtensionForMIME(const QString& mimeType, const QString& path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (!extension.isEmpty() && extension.size() < 5) {
        return extension;
    }
    static const QList<std::pair<QLatin1StringView, QLatin1StringView>> table = {
        {QLatin1StringView("audio/mpeg"), QLatin1StringView("mp3")},
        {QLatin1StringView("audio/mp3"), QLatin1StringView("mp3")},
        {QLatin1StringView("audio/mp4"), QLatin1StringView("m4a")},
        {QLatin1StringView("audio/x-m4a"), QLatin1StringView("m4a")},
        {QLatin1StringView("audio/aac"), QLatin1StringView("aac")},
        {QLatin1StringView("audio/ogg"), QLatin1StringView("ogg")},
        {QLatin1StringView("audio/wav"), QLatin1StringView("wav")},
        {QLatin1StringView("audio/x-wav"), QLatin1StringView("wav")},
        {QLatin1StringView("video/mp4"), QLatin1StringView("mp4")},
        {QLatin1StringView("video/quicktime"), QLatin1StringView("mov")},
        {QLatin1StringView("video/x-m4v"), QLatin1StringView("m4v")},
    };
    const QString mime = mimeType.toLower();
    for (const auto& [type, ext] : table) {
        if (mime == type) {
            return ext;
        }
    }
    return QStringLiteral("bin");
}

} // namespace Wavelore

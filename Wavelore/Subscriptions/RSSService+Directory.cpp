/*
 * Searches a podcast directory over HTTP, at a base address the settings can replace.
 * directorySearchURL builds the address, queryDirectory fetches and decodes one answer, and the
 * podcast and episode searches differ only in the entity they pass to it. searchDirectory runs
 * both under one child token, so a failure in the podcast half can stop the other without
 * cancelling the caller's own token.
 */
#include "Wavelore/Subscriptions/RSSService.h"

#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/Subscriptions/HttpFetch.h"

#include <QNetworkAccessManager>

namespace Wavelore {

namespace {

// Cancels a child token when the parent is cancelled, for as long as it lives.
class LinkedToken {
public:
    explicit LinkedToken(Platform::CancellationToken parent) : m_parent(std::move(parent))
    {
        m_id = m_parent.onCancel([child = m_child]() mutable { child.cancel(); });
    }
    // Without this, a parent token that outlives the search would keep a handler for a search
    // already over.
    ~LinkedToken() { m_parent.removeHandler(m_id); }
    LinkedToken(const LinkedToken&) = delete;
    LinkedToken& operator=(const LinkedToken&) = delete;

    Platform::CancellationToken& token() { return m_child; }

private:
    Platform::CancellationToken m_parent;
    Platform::CancellationToken m_child;
    int m_id = 0;
};

QString queryComponent(const QString& text)
{
    // Encodes all but letters, digits and - . _ ~, so a term cannot split the query: "a&b" becomes
    // "a%26b". The result is ASCII, so Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

const QString RSSService::kDirectoryBaseURLKey = QStringLiteral("podcastDirectoryBaseURL");

QUrl RSSService::directorySearchURL(const QString& entity, const QString& term, int limit)
{
    const QString base = Platform::SettingsStore::shared()
                             .stringValue(kDirectoryBaseURLKey)
                             .value_or(QStringLiteral("https://itunes.apple.com"));
    QUrl url(base);
    // A stored base without a host gives an empty URL, not the default address; queryDirectory
    // then returns no results and sends no request.
    if (!url.isValid() || url.host().isEmpty()) {
        return QUrl();
    }
    QString path = url.path();
    // A base path of "/api/" gives "/api/search", and an empty one gives "/search".
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/search"));
    const QList<std::pair<QString, QString>> items = {
        {QStringLiteral("term"), term},
        {QStringLiteral("media"), QStringLiteral("podcast")},
        {QStringLiteral("entity"), entity},
        {QStringLiteral("limit"), QString::number(limit)},
    };
    QStringList query;
    for (const auto& [name, value] : items) {
        query << queryComponent(name) + u'=' + queryComponent(value);
    }
    url.setQuery(query.join(u'&'), QUrl::TolerantMode);
    return url;
}

QCoro::Task<QList<RSSSearchResult>> RSSService::queryDirectory(QString entity, QString term, int limit,
                                                               Platform::CancellationToken token)
{
    const QUrl url = directorySearchURL(entity, term, limit);
    if (!url.isValid()) {
        co_return QList<RSSSearchResult>();
    }
    const HttpBody answer = co_await fetchBody(session(), makeRequest(url), token);
    token.throwIfCancelled();
    co_return decodeSearchResults(answer.body);
}

QCoro::Task<QList<RSSSearchResult>> RSSService::searchDirectoryPodcasts(QString term, int limit,
                                                                        Platform::CancellationToken token)
{
    co_return co_await queryDirectory(QStringLiteral("podcast"), term, limit, token);
}

QCoro::Task<QList<RSSSearchResult>> RSSService::searchDirectoryEpisodes(QString term, int limit,
                                                                        Platform::CancellationToken token)
{
    co_return co_await queryDirectory(QStringLiteral("podcastEpisode"), term, limit, token);
}

QCoro::Task<QList<RSSSearchResult>> RSSService::searchDirectory(QString query, int podcastLimit, int episodeLimit,
                                                                Platform::CancellationToken token)
{
    const QString term = query.trimmed();
    if (term.isEmpty()) {
        co_return QList<RSSSearchResult>();
    }
    LinkedToken children(token);
    // A QCoro task starts running when called, so both requests are under way before the first is
    // awaited.
    auto podcastHalf = searchDirectoryPodcasts(term, podcastLimit, children.token());
    auto episodeHalf = searchDirectoryEpisodes(term, episodeLimit, children.token());
    QList<RSSSearchResult> results;
    std::exception_ptr failure;
    try {
        results = co_await std::move(podcastHalf);
    } catch (...) {
        // co_await is not allowed inside a handler, so the error is kept and the other half is
        // dealt with after the block.
        failure = std::current_exception();
    }
    if (failure) {
        // The other half is stopped and waited for before the error goes on.
        children.token().cancel();
        // Whatever the stopped half throws is dropped, so the caller sees the first error and not
        // the cancellation it led to.
        try {
            co_await std::move(episodeHalf);
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    // Podcasts stay ahead of episodes in the list. An error here can leave directly, because the
    // podcast half has already finished.
    results += co_await std::move(episodeHalf);
    token.throwIfCancelled();
    co_return results;
}

} // namespace Wavelore

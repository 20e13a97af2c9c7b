#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace Platform {
class AsyncSemaphore;
}

namespace Wavelore {

// The client of the online feed-hosting service, which keeps one copy of each published feed
// document under its file name and serves it to podcast applications. Only the document is
// hosted; its enclosures still point at the local server.
//
// The service's base URL is the setting baseURLSettingKey() and its access token the keyring
// secret tokenSecretName(); the program has no built-in value for either, and until both are
// set every request fails with notConfiguredMessage(). The token is sent only over https (plain
// http only to this machine's loopback address), never across a redirect, and never logged.
//
// Requests for one document are sent one after another in the order they were made, so the
// newest upload of a feed always reaches the service last. Main thread only.
class OnlineHostingClient : public QObject {
    Q_OBJECT
public:
    // Gives the access token, or none when none is stored.
    using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;

    // The token from the keyring (Platform::Secrets under tokenSecretName()) unless another
    // source is given.
    explicit OnlineHostingClient(TokenSource tokenSource = keyringToken(), QObject* parent = nullptr);
    ~OnlineHostingClient() override;

    static TokenSource keyringToken();

    static QString baseURLSettingKey();
    static QString tokenSecretName();
    static QString notConfiguredMessage();

    // The configured base URL (without a trailing "/"); none when it is not set, is not an
    // absolute http(s) URL with a host, or is plain http to anything but the loopback address.
    static std::optional<QUrl> baseURL();
    // The base URL a typed address gives under the same rules; none when the client would refuse it.
    static std::optional<QUrl> usableBaseURL(const QString& address);
    // The host named in the podcast GUID of every feed: the base URL's host, else a fixed name,
    // so a feed's GUID does not depend on whether it has ever been published.
    static QString guidHost();
    // baseURL + "/" + the feed document's file name; none without a configured base URL.
    static std::optional<QUrl> publicURL(const QString& fileName);

    // Sends method (PUT or DELETE) for the document `path` (a file name, one path component)
    // with the bearer token and the body when one is given. Succeeds only on status 200;
    // every other answer, a redirect included, throws a Platform::Error with its status (a refused
    // token, an unknown address and a failing service said as such, with what to do), and a
    // failed transfer throws the network's error.
    QCoro::Task<> request(QString method, QString path, std::optional<QByteArray> body);
    // As request with a body, made on the thread pool once this request's turn has come: a feed
    // document with long notes never holds the window, and keeps its place among the requests
    // for its document (an upload asked for before a removal still goes before it).
    QCoro::Task<> request(QString method, QString path, std::function<QByteArray()> makeBody);

private:
    QCoro::Task<> requestInTurn(QString method, QString path, std::optional<QByteArray> body,
                                std::function<QByteArray()> makeBody);
    QCoro::Task<> send(QString method, QUrl url, QString token, std::optional<QByteArray> body);
    std::shared_ptr<Platform::AsyncSemaphore> queueFor(const QString& path);

    TokenSource m_tokenSource;
    QNetworkAccessManager* m_network = nullptr;
    QHash<QString, std::shared_ptr<Platform::AsyncSemaphore>> m_queues;
};

} // namespace Wavelore

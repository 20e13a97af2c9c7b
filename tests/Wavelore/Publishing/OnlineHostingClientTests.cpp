/*
 * Drives the online hosting client against a fake HTTP server and checks what reaches the wire,
 * which errors come back and in what order requests leave. The fixture installs its own settings
 * store as the shared one and points the base URL setting at the fake, so the client's static
 * address lookup finds the test's values. Where one request has one outcome, failure() awaits it
 * and turns a thrown Platform::Error into a return value. The tests then read the requests the
 * fake recorded; an empty record shows that a refusal came before anything was sent.
 */
#include "Wavelore/Publishing/OnlineHostingClient.h"

#include "Platform/Error.h"
#include "Platform/Secrets.h"
#include "Platform/Settings/SettingsStore.h"

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Wavelore;
using TestSupport::FakeHttpServer;

namespace {

const QString kDocument = QStringLiteral("0A1B2C3D-4E5.xml");
// Pure ASCII, so the toLatin1() in the header check loses nothing.
const QString kToken = QStringLiteral("abcdefghij0123456789");

class OnlineHosting : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before any client is used, because the client looks its address up through
        // static functions that take no store.
        Platform::SettingsStore::setSharedForTesting(&m_settings);
        setBaseURL(m_service.baseUrl());
    }
    // The shared pointer refers to a member of this fixture, so it is cleared before the members
    // are destroyed.
    void TearDown() override { Platform::SettingsStore::setSharedForTesting(nullptr); }

    // May be called again within a test: a later lookup of the address sees the new value.
    void setBaseURL(const QString& url) { m_settings.setString(OnlineHostingClient::baseURLSettingKey(), url); }

    // The lambda reads m_token when the client asks for it, not when the client is built. It holds
    // the fixture's this pointer, so a client must not ask after the fixture is gone.
    OnlineHostingClient::TokenSource tokenSource()
    {
        // QCoro moves from an lvalue given to co_return, so the member goes out as a copy.
        return [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(m_token); };
    }

    // The error a request ends with, or none when it succeeds.
    std::optional<Platform::Error> failure(OnlineHostingClient& client, const QString& method,
                                           std::optional<QByteArray> body = std::nullopt,
                                           const QString& path = kDocument)
    {
        // Only Platform::Error becomes a value; an exception of another type escapes and fails the
        // test by itself.
        try {
            TestSupport::await(client.request(method, path, std::move(body)));
            return std::nullopt;
        } catch (const Platform::Error& error) {
            return error;
        }
    }

    // The order of these two members matters: the store's path is built from the folder, and on
    // destruction the store goes before the folder is removed.
    QTemporaryDir m_config;
    Platform::SettingsStore m_settings{m_config.filePath(QStringLiteral("settings.json"))};
    FakeHttpServer m_service;
    // An empty optional means that no token is stored.
    std::optional<QString> m_token = kToken;
};

} // namespace

TEST_F(OnlineHosting, PutSendsTheDocumentWithTheBearerTokenAndNoContentType)
{
    m_service.setHandler([](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, "stored"); });
    OnlineHostingClient client(tokenSource());
    // The two bytes after the tag are one UTF-8 character; a body that passed through another text
    // encoding on its way would not compare equal.
    const QByteArray document = QByteArrayLiteral("<?xml version=\"1.0\"?>\n<rss>\xC3\xA9</rss>");
    // No error returned means that the request succeeded.
    EXPECT_FALSE(failure(client, QStringLiteral("PUT"), document));
    EXPECT_FALSE(failure(client, QStringLiteral("DELETE")));

    // ASSERT and not EXPECT, because the next lines index into the list.
    ASSERT_EQ(m_service.requests().size(), 2);
    const FakeHttpServer::Request& put = m_service.requests()[0];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, "/0A1B2C3D-4E5.xml");
    EXPECT_EQ(put.headers.value("authorization"), "Bearer " + kToken.toLatin1());
    // The fake keeps header names in lower case, so they are looked up that way.
    EXPECT_FALSE(put.headers.contains("content-type"));
    EXPECT_EQ(put.body, document);
    const FakeHttpServer::Request& remove = m_service.requests()[1];
    EXPECT_EQ(remove.method, "DELETE");
    EXPECT_EQ(remove.target, "/0A1B2C3D-4E5.xml");
    EXPECT_TRUE(remove.body.isEmpty());
}

TEST_F(OnlineHosting, TokenComesFromTheKeyringByDefault)
{
    Platform::Secrets secrets(QStringLiteral("WaveloreTests"), false);
    // A client built without a token source reads the shared secrets. The object is a local, so
    // the shared pointer is cleared again before the test ends.
    Platform::Secrets::setSharedForTesting(&secrets);
    m_service.setHandler([](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, "ok"); });
    OnlineHostingClient client;
    // Nothing is stored under the token's name yet. The request ends before it is sent, which is
    // why one request is counted at the end and not two.
    const std::optional<Platform::Error> missing = failure(client, QStringLiteral("DELETE"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), OnlineHostingClient::notConfiguredMessage());

    // The same client succeeds after the write, so a token that was missing once is looked up
    // again at the next request.
    TestSupport::await(secrets.write(OnlineHostingClient::tokenSecretName(), QStringLiteral("from-the-keyring")));
    EXPECT_FALSE(failure(client, QStringLiteral("DELETE")));
    Platform::Secrets::setSharedForTesting(nullptr);
    ASSERT_EQ(m_service.requests().size(), 1);
    EXPECT_EQ(m_service.requests()[0].headers.value("authorization"), "Bearer from-the-keyring");
}

TEST_F(OnlineHosting, OnlyStatus200Succeeds)
{
    // 201 and 204 are successes in HTTP, yet here they count as failures just as 404 and 500 do.
    for (const int status : {201, 204, 404, 500}) {
        m_service.setHandler([status](const FakeHttpServer::Request&) { return FakeHttpServer::text(status, "x"); });
        OnlineHostingClient client(tokenSource());
        const std::optional<Platform::Error> error = failure(client, QStringLiteral("PUT"), QByteArrayLiteral("doc"));
        ASSERT_TRUE(error) << status;
        EXPECT_TRUE(error->message().contains(QStringLiteral("(HTTP %1)").arg(status))) << error->message().toStdString();
        // The message may be shown to a person, so it names the status but must not carry the
        // token.
        EXPECT_FALSE(error->message().contains(kToken));
    }
}

TEST_F(OnlineHosting, DroppedConnectionIsATransferFailure)
{
    m_service.setHandler([](const FakeHttpServer::Request&) {
        FakeHttpServer::Response response;
        response.drop = true;
        return response;
    });
    OnlineHostingClient client(tokenSource());
    const std::optional<Platform::Error> error = failure(client, QStringLiteral("DELETE"));
    ASSERT_TRUE(error);
    // Without an answer there is no status to name, so the error is told apart by its domain.
    EXPECT_EQ(error->domain(), QStringLiteral("Network"));
}

TEST_F(OnlineHosting, RedirectIsNeitherFollowedNorSuccess)
{
    // Answers 200, so a client that followed the redirect would report success and leave a request
    // in this server's record.
    FakeHttpServer elsewhere([](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, "ok"); });
    m_service.setHandler([&elsewhere](const FakeHttpServer::Request&) {
        // 307 asks for the same method and body at the new address, so following it would repeat
        // the whole upload there.
        FakeHttpServer::Response response = FakeHttpServer::text(307, "moved");
        response.headers.append({"Location", (elsewhere.baseUrl() + QStringLiteral("/0A1B2C3D-4E5.xml")).toUtf8()});
        return response;
    });
    OnlineHostingClient client(tokenSource());
    EXPECT_TRUE(failure(client, QStringLiteral("PUT"), QByteArrayLiteral("doc")));
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(OnlineHosting, WithoutAddressOrTokenNothingIsSent)
{
    struct Case {
        const char* name;
        std::optional<QString> baseURL;
        std::optional<QString> token;
    };
    // A missing address removes the setting. The marker text "use the fake" stands for the fake
    // server's URL, which is known only at run time; in those rows the address works, so the token
    // alone causes the refusal.
    const std::vector<Case> cases{
        {"no address", std::nullopt, kToken},
        {"no token", QStringLiteral("use the fake"), std::nullopt},
        {"blank token", QStringLiteral("use the fake"), QStringLiteral("  ")},
        {"plain http to another machine", QStringLiteral("http://192.0.2.1"), kToken},
        {"not a URL", QStringLiteral("feeds example"), kToken},
        {"credentials in the address", QStringLiteral("https://user:pw@feeds.example"), kToken},
    };
    for (const Case& testCase : cases) {
        if (!testCase.baseURL) {
            m_settings.remove(OnlineHostingClient::baseURLSettingKey());
        } else {
            setBaseURL(*testCase.baseURL == QStringLiteral("use the fake") ? m_service.baseUrl() : *testCase.baseURL);
        }
        m_token = testCase.token;
        OnlineHostingClient client(tokenSource());
        const std::optional<Platform::Error> error = failure(client, QStringLiteral("PUT"), QByteArrayLiteral("doc"));
        ASSERT_TRUE(error) << testCase.name;
        EXPECT_EQ(error->message(), OnlineHostingClient::notConfiguredMessage()) << testCase.name;
    }
    // One server serves the whole loop, so this single check covers each case.
    EXPECT_TRUE(m_service.requests().isEmpty());
}

TEST_F(OnlineHosting, BaseURLAcceptsHttpsAndLoopbackOnly)
{
    // Text of the setting and the URL read from it. Outer blanks and trailing slashes go, so a
    // path written as "podcasts// " ends in "podcasts". Plain http passes for loopback hosts only;
    // another scheme, a query or a missing host gives no address at all.
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {QStringLiteral("https://feeds.example/"), QStringLiteral("https://feeds.example")},
        {QStringLiteral(" https://feeds.example/podcasts// "), QStringLiteral("https://feeds.example/podcasts")},
        {QStringLiteral("http://127.0.0.1:9000"), QStringLiteral("http://127.0.0.1:9000")},
        {QStringLiteral("http://localhost"), QStringLiteral("http://localhost")},
        {QStringLiteral("http://feeds.example"), std::nullopt},
        {QStringLiteral("ftp://feeds.example"), std::nullopt},
        {QStringLiteral("https://feeds.example/?q=1"), std::nullopt},
        {QStringLiteral("https:///nohost"), std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        setBaseURL(text);
        const std::optional<QUrl> url = OnlineHostingClient::baseURL();
        EXPECT_EQ(url ? std::optional<QString>(url->toString()) : std::nullopt, expected) << text.toStdString();
    }
    setBaseURL(QStringLiteral("https://feeds.example"));
    // The base has no trailing slash after normalising, so the document name is joined with
    // exactly one.
    EXPECT_EQ(OnlineHostingClient::publicURL(kDocument)->toString(),
              QStringLiteral("https://feeds.example/0A1B2C3D-4E5.xml"));
    EXPECT_EQ(OnlineHostingClient::guidHost(), QStringLiteral("feeds.example"));
}

TEST_F(OnlineHosting, RefusesPathsThatAreNotOneDocumentName)
{
    OnlineHostingClient client(tokenSource());
    // A folder, a step upwards and an empty name would each address something other than one
    // document directly under the base. Address and token are valid here, so the path alone causes
    // the refusal.
    for (const QString& path :
         {QStringLiteral("../x.xml"), QStringLiteral("a/b.xml"), QStringLiteral(".."), QString()}) {
        EXPECT_TRUE(failure(client, QStringLiteral("DELETE"), std::nullopt, path)) << path.toStdString();
    }
    EXPECT_TRUE(m_service.requests().isEmpty());
}

TEST_F(OnlineHosting, UploadsOfOneDocumentAreSentOneAfterAnother)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> arrivals;
    m_service.setHandler([&arrivals, &clock](const FakeHttpServer::Request&) {
        arrivals.push_back(clock.elapsed());
        FakeHttpServer::Response response = FakeHttpServer::text(200, "ok");
        // The arrival is recorded first, so the size is 1 during the first request: that one is
        // answered after 300 ms and the next at once.
        response.delayMs = arrivals.size() == 1 ? 300 : 0;
        return response;
    });
    OnlineHostingClient client(tokenSource());
    // Both requests exist before either is awaited. A QCoro task starts running when it is
    // created, so the older one takes its place first.
    QCoro::Task<> older = client.request(QStringLiteral("PUT"), kDocument, QByteArrayLiteral("older"));
    QCoro::Task<> newer = client.request(QStringLiteral("PUT"), kDocument, QByteArrayLiteral("newer"));
    TestSupport::await(std::move(older));
    TestSupport::await(std::move(newer));

    ASSERT_EQ(m_service.requests().size(), 2);
    EXPECT_EQ(m_service.requests()[0].body, "older");
    EXPECT_EQ(m_service.requests()[1].body, "newer");
    // The newer upload left only once the older one had its answer.
    EXPECT_GE(arrivals[1] - arrivals[0], 250);
}

// A document made on the pool (a feed with long notes) must not let a later removal of the
// same document overtake its upload, nor be made on the main thread.
TEST_F(OnlineHosting, ADocumentMadeOnThePoolKeepsItsPlaceBeforeALaterRemoval)
{
    m_service.setHandler([](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, "ok"); });
    OnlineHostingClient client(tokenSource());
    // Starts at zero, so the maker waits until this thread has asked for the removal and released
    // it. That makes the order certain and not a matter of timing.
    QSemaphore removalAsked;
    // Starts as true, so a maker that never ran fails the check too. Atomic because the pool
    // writes it and this thread reads it.
    std::atomic<bool> madeOnMainThread = true;
    QThread* const mainThread = QThread::currentThread();
    QCoro::Task<> upload = client.request(QStringLiteral("PUT"), kDocument, [&] {
        madeOnMainThread = QThread::currentThread() == mainThread;
        removalAsked.acquire(); // still being made when the removal is asked for
        return QByteArrayLiteral("made on the pool");
    });
    QCoro::Task<> removal = client.request(QStringLiteral("DELETE"), kDocument, std::nullopt);
    removalAsked.release();
    TestSupport::await(std::move(upload));
    TestSupport::await(std::move(removal));

    EXPECT_FALSE(madeOnMainThread);
    ASSERT_EQ(m_service.requests().size(), 2);
    EXPECT_EQ(m_service.requests()[0].method, "PUT");
    EXPECT_EQ(m_service.requests()[0].body, "made on the pool");
    EXPECT_EQ(m_service.requests()[1].method, "DELETE");
}

TEST_F(OnlineHosting, WithoutAddressOrTokenNoDocumentIsMade)
{
    // Only the token is missing; the address from SetUp stays valid. The refusal has to come
    // before the maker is called, so no work is spent on a document that cannot be sent.
    m_token.reset();
    OnlineHostingClient client(tokenSource());
    bool made = false;
    EXPECT_THROW(TestSupport::await(client.request(QStringLiteral("PUT"), kDocument,
                                                   [&made] {
                                                       made = true;
                                                       return QByteArray();
                                                   })),
                 Platform::Error);
    EXPECT_FALSE(made);
    EXPECT_TRUE(m_service.requests().isEmpty());
}

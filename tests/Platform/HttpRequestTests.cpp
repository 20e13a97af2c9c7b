#include "Platform/Error.h"
#include "Platform/Http/HttpRequest.h"

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using TestSupport::FakeHttpServer;

namespace {

// Answers with a redirect to `target`.
FakeHttpServer::Response redirectTo(const QString& target)
{
    FakeHttpServer::Response response = FakeHttpServer::text(307, "");
    response.headers.append({"Location", target.toUtf8()});
    return response;
}

} // namespace

TEST(HttpRequest, CredentialsNeverFollowARedirectAndPlainRequestsDo)
{
    FakeHttpServer elsewhere([](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, "collected"); });
    FakeHttpServer server([&elsewhere](const FakeHttpServer::Request&) {
        return redirectTo(elsewhere.baseUrl() + QStringLiteral("/collect"));
    });
    QNetworkAccessManager session;
    struct Case {
        const char* name;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool markedSecret;
        int status;
    };
    const std::vector<Case> cases = {
        {"bearer token", {{"Authorization", "Bearer secret"}}, false, 307},
        {"API key header", {{"x-api-key", "secret"}}, true, 307},
        {"no secret", {}, false, 200},
    };
    for (const Case& c : cases) {
        const qsizetype before = elsewhere.requests().size();
        Platform::HttpRequest request;
        request.url = QUrl(server.baseUrl() + QStringLiteral("/feed"));
        request.headers = c.headers;
        request.carriesCredentials = c.markedSecret;
        const Platform::HttpAnswer answer = TestSupport::await(Platform::sendHttpRequest(session, request));
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(elsewhere.requests().size(), before + (c.status == 200 ? 1 : 0)) << c.name;
        for (const FakeHttpServer::Request& seen : elsewhere.requests()) {
            EXPECT_FALSE(seen.headers.contains("authorization")) << c.name;
            EXPECT_FALSE(seen.headers.contains("x-api-key")) << c.name;
        }
    }
    EXPECT_EQ(server.requests().last().headers.value("user-agent"), Platform::httpUserAgent());
}

TEST(HttpRequest, RefusesOtherLinksAndCapsBodies)
{
    FakeHttpServer server([](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, QByteArray(4096, 'x')); });
    QNetworkAccessManager session;
    for (const QString& link : {QStringLiteral("file:///etc/passwd"), QStringLiteral("ftp://example.invalid/x"),
                                QStringLiteral("http:///no-host")}) {
        Platform::HttpRequest request;
        request.url = QUrl(link);
        EXPECT_THROW(TestSupport::await(Platform::sendHttpRequest(session, request)), Platform::Error) << link.toStdString();
    }
    EXPECT_TRUE(server.requests().isEmpty());

    Platform::HttpRequest capped;
    capped.url = QUrl(server.baseUrl());
    capped.maxBodyBytes = 1000;
    try {
        TestSupport::await(Platform::sendHttpRequest(session, capped));
        ADD_FAILURE() << "a body above the cap was accepted";
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The answer from 127.0.0.1 is too large."));
    }
    capped.maxBodyBytes = 4096;
    EXPECT_EQ(TestSupport::await(Platform::sendHttpRequest(session, capped)).body.size(), 4096);
}

TEST(HttpRequest, RefusesAnAnnouncedLengthAboveTheCapBeforeReadingTheBody)
{
    // The length is announced and a little of the body sent; the rest never comes.
    FakeHttpServer server([](const FakeHttpServer::Request&) {
        FakeHttpServer::Response response = FakeHttpServer::text(200, QByteArray(100, 'x'));
        response.headers.append({QByteArray("Content-Length"), QByteArray("1073741824")});
        return response;
    });
    QNetworkAccessManager session;
    Platform::HttpRequest request;
    request.url = QUrl(server.baseUrl() + QStringLiteral("/huge"));
    request.maxBodyBytes = 1024 * 1024;
    request.timeout = std::chrono::seconds(20);
    try {
        TestSupport::await(Platform::sendHttpRequest(session, request));
        ADD_FAILURE() << "an announced body above the cap was accepted";
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The answer from 127.0.0.1 is too large.")) << error.message().toStdString();
    }
}

TEST(HttpRequest, ACompressionBombFailsAsOneInsteadOfHandingOnItsFirstBytes)
{
    // 24 MiB of zeros, gzip-compressed to a few dozen kilobytes.
    const auto made = TestSupport::runProcess(
        TestSupport::python3(),
        {QStringLiteral("-c"),
         QStringLiteral("import gzip, sys; sys.stdout.buffer.write(gzip.compress(bytes(24 << 20), 6))")});
    ASSERT_EQ(made.exitCode, 0);
    const QByteArray bomb = made.standardOutput;
    FakeHttpServer server([&](const FakeHttpServer::Request&) {
        FakeHttpServer::Response response = FakeHttpServer::text(200, bomb, "application/rss+xml");
        response.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
        return response;
    });
    QNetworkAccessManager session;
    Platform::HttpRequest request;
    request.url = QUrl(server.baseUrl() + QStringLiteral("/feed.xml"));
    try {
        const Platform::HttpAnswer answer = TestSupport::await(Platform::sendHttpRequest(session, request));
        ADD_FAILURE() << "a compression bomb was accepted with " << answer.body.size() << " bytes";
    } catch (const Platform::Error& error) {
        EXPECT_TRUE(error.message().contains(QLatin1StringView("compression bomb"))
                    || error.message().contains(QLatin1StringView("too large")))
            << error.message().toStdString();
    }
}

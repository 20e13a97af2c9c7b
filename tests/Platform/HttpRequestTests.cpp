/*
 * Exercises sendHttpRequest and downloadHttpToFile against servers on the local machine, covering
 * redirects, size limits, compressed answers and broken connections. Handlers given to
 * FakeHttpServer decide the answers, and the list of requests it keeps shows what reached it.
 * TestSupport::await turns the asynchronous result into a plain value or a thrown Platform::Error,
 * so failures are caught where the call stands. Some of these handlers capture local objects by
 * reference, so those objects are declared before the server that uses them.
 */
#include "Platform/Error.h"
#include "Platform/Http/HttpRequest.h"

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using TestSupport::FakeHttpServer;

namespace {

// Answers with a redirect to `target`.
FakeHttpServer::Response redirectTo(const QString& target)
{
    // A 307 has the client repeat the same method at the new address, so a client that follows it
    // sends its request on unchanged.
    FakeHttpServer::Response response = FakeHttpServer::text(307, "");
    response.headers.append({"Location", target.toUtf8()});
    return response;
}

} // namespace

TEST(HttpRequest, CredentialsNeverFollowARedirectAndPlainRequestsDo)
{
    // The target is a server of its own, so following the redirect means leaving the one the
    // headers were meant for.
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
    // An Authorization header stops the redirect without being marked, while x-api-key is sent
    // with carriesCredentials set. In both cases the caller gets the 307 itself; without
    // credentials the redirect is followed and the 200 comes from the second server.
    const std::vector<Case> cases = {
        {"bearer token", {{"Authorization", "Bearer secret"}}, false, 307},
        {"API key header", {{"x-api-key", "secret"}}, true, 307},
        {"no secret", {}, false, 200},
    };
    for (const Case& c : cases) {
        // The request list grows through all cases, so the count is compared with its value before
        // this one: it rises by 1 when the redirect is followed and by 0 otherwise.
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
    // Two links have a scheme other than HTTP and the third has no host; all three must end in an
    // error.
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
    // The cap is inclusive: 4096 bytes pass with a cap of 4096, while the same body failed above
    // with 1000.
    capped.maxBodyBytes = 4096;
    EXPECT_EQ(TestSupport::await(Platform::sendHttpRequest(session, capped)).body.size(), 4096);
}

TEST(HttpRequest, RefusesAnAnnouncedLengthAboveTheCapBeforeReadingTheBody)
{
    // The length is announced and a little of the body sent; the rest never comes.
    FakeHttpServer server([](const FakeHttpServer::Request&) {
        FakeHttpServer::Response response = FakeHttpServer::text(200, QByteArray(100, 'x'));
        // Announces 1 GiB (1073741824 bytes) against a cap of 1 MiB, though the body handed over
        // has 100 bytes. Those alone would stay below the cap, so the refusal has to come from the
        // header.
        response.headers.append({QByteArray("Content-Length"), QByteArray("1073741824")});
        return response;
    });
    QNetworkAccessManager session;
    Platform::HttpRequest request;
    request.url = QUrl(server.baseUrl() + QStringLiteral("/huge"));
    request.maxBodyBytes = 1024 * 1024;
    // Bounds the wait: a client that ignored the header would otherwise sit waiting for bytes that
    // never arrive.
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
        // The header makes the network layer unpack the body, so the 25165824 bytes appear on the
        // client's side while the transfer itself stays small.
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
        // Either wording passes, because the decompression check or the cap on the body may be the
        // first to stop it.
        EXPECT_TRUE(error.message().contains(QLatin1StringView("compression bomb"))
                    || error.message().contains(QLatin1StringView("too large")))
            << error.message().toStdString();
    }
}

// A transfer that fails on the connection is told as what happened and where, in the same words
// for a body held in memory and one streamed to a file: a server that closes the connection
// without answering, one that closes it in the middle of its body, and a port where nothing
// listens. A name that no server answers to is worded in the same place (asked of the wording
// alone: looking a name up would reach the system's resolver).
TEST(HttpRequest, TransfersThatFailOnTheConnectionAreToldAsWhatHappenedAndWhere)
{
    // Sends the head of a 1,000-byte answer and 10 bytes of it, then closes the connection.
    QTcpServer cutShort;
    // Port 0 lets the system choose a free port, so parallel runs do not collide.
    ASSERT_TRUE(cutShort.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&cutShort, &QTcpServer::newConnection, &cutShort, [&cutShort] {
        QTcpSocket* socket = cutShort.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            // Reads the request away before closing, as closing a socket with unread input can
            // reset the connection, which the client would see as a different failure.
            socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 1000\r\n\r\n0123456789");
            socket->flush();
            socket->disconnectFromHost();
        });
    });
    FakeHttpServer dropping([](const FakeHttpServer::Request&) {
        FakeHttpServer::Response response;
        response.drop = true;
        return response;
    });
    // Takes a free port and gives it up again, which leaves a port number where nothing listens.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();

    const struct {
        const char* name;
        QString url;
        QString told;
    } cases[] = {
        {"closed without an answer", dropping.baseUrl() + QStringLiteral("/ep.mp3"),
         QStringLiteral("The server at 127.0.0.1 closed the connection without answering.")},
        {"closed in the middle of the body", QStringLiteral("http://127.0.0.1:%1/ep.mp3").arg(cutShort.serverPort()),
         QStringLiteral("The server at 127.0.0.1 closed the connection before its whole answer had come.")},
        {"refused", QStringLiteral("http://127.0.0.1:%1/ep.mp3").arg(closedPort),
         QStringLiteral("Could not connect to the server at 127.0.0.1: it refused the connection.")},
    };
    QNetworkAccessManager session;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::HttpRequest request;
        request.url = QUrl(c.url);
        try {
            TestSupport::await(Platform::sendHttpRequest(session, request));
            ADD_FAILURE() << "the transfer was taken as whole";
        } catch (const Platform::Error& error) {
            EXPECT_EQ(error.domain(), QStringLiteral("Network"));
            EXPECT_EQ(error.message().toStdString(), c.told.toStdString());
        }
        QFile file(folder.filePath(QStringLiteral("ep.mp3")));
        // Truncate empties what the previous case left in the same file.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        try {
            // Turns a status into an error reading "HTTP" and the number. The expected texts
            // differ from that, so a broken connection must be reported without it.
            TestSupport::await(Platform::downloadHttpToFile(session, request, file, {}, {}, [](int status) {
                return Platform::Error(QStringLiteral("Test"), status, QStringLiteral("HTTP %1").arg(status));
            }));
            ADD_FAILURE() << "the download was taken as whole";
        } catch (const Platform::Error& error) {
            EXPECT_EQ(error.message().toStdString(), c.told.toStdString());
        }
    }
    // The host name is taken from the URL, and the sentence differs from the library-style text
    // passed as the last argument.
    EXPECT_EQ(Platform::transportFailureText(QNetworkReply::HostNotFoundError, QUrl(QStringLiteral("https://feeds.example/show.xml")),
                                             false, QStringLiteral("Host feeds.example not found"))
                  .toStdString(),
              "No server named feeds.example could be found.");
}

#include "Wavelore/Publishing/LocalPodcastServer.h"
#include "Wavelore/Publishing/RSSGenerator.h"
#include "Wavelore/Storage/StorageManager.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <limits>
#include <optional>
#include <thread>

using namespace Wavelore;
using namespace std::chrono_literals;
using Response = LocalPodcastServer::Response;

namespace {

const QDateTime kModified = QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), QTimeZone::utc());

QByteArray bytes(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) {
        data[i] = static_cast<char>('a' + i % 26);
    }
    return data;
}

void writeFile(const QString& path, const QByteArray& data, const QDateTime& modified = kModified)
{
    TestSupport::writeFile(path, data);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.setFileTime(modified, QFileDevice::FileModificationTime);
}

// A library root with a feed document, media, the store, the tools folder and a few links.
struct Library {
    QTemporaryDir outside;
    QTemporaryDir root;
    QString feed = QStringLiteral("0A1B2C3D-4E5.xml");
    QString media = QStringLiteral("Feeds/show/EP/a.mp3");

    Library()
    {
        writeFile(path(feed), QByteArrayLiteral("<rss/>"));
        writeFile(path(media), bytes(300));
        writeFile(path(QStringLiteral("Feeds/My Show/a b.mp4")), bytes(10));
        writeFile(path(QStringLiteral("Feeds/show/empty.jpg")), QByteArray());
        writeFile(path(QStringLiteral("Feeds/show/notes.unknownext")), QByteArrayLiteral("x"));
        writeFile(path(QStringLiteral("Feeds/show/The End..mp3")), QByteArrayLiteral("x"));
        writeFile(path(QStringLiteral("Feeds/show/Wait... what?.m4a")), QByteArrayLiteral("x"));
        writeFile(path(QStringLiteral("Feeds/show/..hidden.mp3")), QByteArrayLiteral("x"));
        writeFile(path(QStringLiteral("Feeds/show/tab\there.mp3")), QByteArrayLiteral("x"));
        writeFile(path(QStringLiteral("x")), QByteArrayLiteral("x"));
        writeFile(path(QStringLiteral("Wavelore.store")), QByteArrayLiteral("SQLite format 3"));
        writeFile(path(QStringLiteral("Wavelore.store-wal")), QByteArrayLiteral("journal"));
        writeFile(path(QStringLiteral("Tools/yt-dlp")), QByteArrayLiteral("#!/bin/sh"));
        writeFile(path(QStringLiteral("0a1b2c3d-4e5.xml")), QByteArrayLiteral("lower"));
        writeFile(outside.filePath(QStringLiteral("secret.txt")), QByteArrayLiteral("secret"));
        QFile::link(outside.filePath(QStringLiteral("secret.txt")), path(QStringLiteral("Feeds/show/escape.txt")));
        QFile::link(outside.path(), path(QStringLiteral("Feeds/outside")));
        QFile::link(path(QStringLiteral("Wavelore.store")), path(QStringLiteral("Feeds/show/store.mp3")));
        QFile::link(path(media), path(QStringLiteral("Feeds/show/alias.mp3")));
        relativeLink("EP/a.mp3", "Feeds/show/near.mp3");
        relativeLink("EP", "Feeds/show/EP-again");
        relativeLink("../../Wavelore.store", "Feeds/show/near-store.mp3");
        relativeLink("../../../" + QFile::encodeName(QFileInfo(outside.path()).fileName()) + "/secret.txt",
                     "Feeds/show/near-escape.txt");
        ::mkfifo(QFile::encodeName(path(QStringLiteral("Feeds/show/pipe.mp3"))).constData(), 0600);
    }
    QString path(const QString& relative) const { return root.filePath(relative); }
    void relativeLink(const QByteArray& target, const char* name) const
    {
        ::symlink(target.constData(), QFile::encodeName(path(QString::fromUtf8(name))).constData());
    }
};

QString request(const QString& target, const QString& extraHeaders = {}, const QString& method = QStringLiteral("GET"))
{
    return method + QLatin1Char(' ') + target + QStringLiteral(" HTTP/1.1\r\nHost: x\r\n") + extraHeaders +
           QStringLiteral("\r\n");
}

QByteArray statusLine(const Response& response)
{
    return response.bytes.left(response.bytes.indexOf("\r\n"));
}

// The value of one header of an answer's head.
QByteArray header(const QByteArray& answer, const QByteArray& name)
{
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n"));
    for (const QByteArray& line : head.split('\n')) {
        if (line.startsWith(name + ": ")) {
            return line.mid(name.size() + 2).trimmed();
        }
    }
    return {};
}

QByteArray body(const QByteArray& answer)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : answer.mid(end + 4);
}

// Runs blocking client work on another thread while this thread's event loop serves it.
template <typename Fn> auto whileServing(Fn fn)
{
    auto future = std::async(std::launch::async, std::move(fn));
    while (future.wait_for(1ms) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return future.get();
}

struct Exchange {
    QByteArray received;
    bool closedByServer = false;
};

// Sends the pieces with a pause between them over a plain socket and reads until the server
// closes the connection or `wait` passes without anything arriving.
Exchange rawExchange(quint16 port, const QList<QByteArray>& pieces, std::chrono::milliseconds pause = 50ms,
                     std::chrono::milliseconds wait = 3000ms)
{
    Exchange exchange;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return exchange;
    }
    timeval timeout{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(pause);
        }
        ::send(fd, pieces[i].constData(), static_cast<size_t>(pieces[i].size()), MSG_NOSIGNAL);
    }
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count > 0) {
            exchange.received.append(buffer, count);
            continue;
        }
        exchange.closedByServer = count == 0 || errno == ECONNRESET;
        break;
    }
    ::close(fd);
    return exchange;
}

class LiveServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server = std::make_unique<LocalPodcastServer>(m_storage, 0, Platform::HostNameSources{});
        m_server->start();
        ASSERT_TRUE(m_server->isRunning());
    }

    Exchange exchange(const QList<QByteArray>& pieces, std::chrono::milliseconds pause = 50ms,
                      std::chrono::milliseconds wait = 3000ms)
    {
        const quint16 port = m_server->port();
        return whileServing([=] { return rawExchange(port, pieces, pause, wait); });
    }

    TestSupport::ProcessResult curl(const QStringList& arguments)
    {
        QStringList all{QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--max-time"),
                        QStringLiteral("10")};
        all += arguments;
        return whileServing([all] { return TestSupport::runProcess(QStringLiteral("curl"), all); });
    }

    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server->port()).arg(path);
    }

    // A file larger than the sockets between server and client hold, at Feeds/show/EP/long.mp3,
    // served with `timeout`.
    QByteArray serveLongFile(std::chrono::milliseconds timeout, int size)
    {
        m_server->setRequestTimeout(timeout);
        const QByteArray media = bytes(size);
        writeFile(m_library.path(QStringLiteral("Feeds/show/EP/long.mp3")), media);
        return media;
    }

    Library m_library;
    StorageManager m_storage{m_library.root.path()};
    std::unique_ptr<LocalPodcastServer> m_server;
};

// A TCP connection to the server's port on 127.0.0.1 from the given loopback address (so
// that it counts as another client); -1 when it cannot be made.
int connectFrom(quint32 localAddress, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(localAddress);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST(LocalPodcastServer, AnswersRequestLinesAndPathsAsServed)
{
    const Library library;
    struct Case {
        const char* request;
        QByteArray status;
        QByteArray body; // compared for inline answers
    };
    // A name longer than any file system takes names nothing, wherever it stands in the path.
    const std::string tooLong(300, 'a');
    const std::string tooLongFile = "GET /Feeds/show/EP/" + tooLong + ".mp3 HTTP/1.1\r\n\r\n";
    const std::string tooLongFolder = "GET /Feeds/show/" + tooLong + "/a.mp3 HTTP/1.1\r\n\r\n";
    const std::vector<Case> cases{
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "Wavelore Local Podcast Server"},
        {"GET /?feed=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "Wavelore Local Podcast Server"},
        {"GET ?only-query HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "Wavelore Local Podcast Server"},
        {"POST / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
        {"get / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
        {"GET\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
        {"GET\t/ HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
        {"", "HTTP/1.1 405 Method Not Allowed", ""},
        {"GET    /0A1B2C3D-4E5.xml   HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        {"GET /../x HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /Feeds/show/../../Wavelore.store HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /%2E%2E/0A1B2C3D-4E5.xml HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        {"GET /a..b/0A1B2C3D-4E5.xml HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /./0A1B2C3D-4E5.xml HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        // Dots inside a name belong to it; only whole "." and ".." pieces are dropped.
        {"GET /Feeds/show/The%20End..mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        {"GET /Feeds/show/Wait...%20what%3F.m4a HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        {"GET /Feeds/show/..hidden.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        {"GET /Feeds/show/tab%09here.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        {"GET /Feeds/show/%2E%2E/%2e%2E/Wavelore.store HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /Feeds/..%2F..%2FWavelore.store HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        // A target in absolute form names its path.
        {"GET http://studio.local:8976/0A1B2C3D-4E5.xml HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        {"GET HTTP://studio.local/Feeds/show/EP/a.mp3?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        {"GET https://studio.local HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "Wavelore Local Podcast Server"},
        {"GET http://studio.local/../Wavelore.store HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET ftp://studio.local/0A1B2C3D-4E5.xml HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET //Feeds//show/EP/a.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        {"GET /Feeds%2Fshow%2FEP%2Fa.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        {"GET /Feeds/My%20Show/a%20b.mp4 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        {"GET /Feeds/My+Show/a+b.mp4 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /Feeds/show/EP/a%ZZ.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /Feeds/show/EP/a.mp3%FF HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /Feeds/show/EP/a.mp3% HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /Feeds/show HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /Feeds HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /missing.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {tooLongFile.c_str(), "HTTP/1.1 404 Not Found", "Not found"},
        {tooLongFolder.c_str(), "HTTP/1.1 404 Not Found", "Not found"},
        // Only feed documents at the root and files below "Feeds" are served.
        {"GET /Wavelore.store HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /Wavelore.store-wal HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /Tools/yt-dlp HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /x HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /0a1b2c3d-4e5.xml HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        // Links are followed only to files that are served themselves.
        {"GET /Feeds/show/escape.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /Feeds/outside/secret.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /Feeds/show/store.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /Feeds/show/alias.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        {"GET /Feeds/show/near.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        {"GET /Feeds/show/EP-again/a.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}},
        {"GET /Feeds/show/near-store.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /Feeds/show/near-escape.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        // Only regular files: reading a pipe would wait for ever.
        {"GET /Feeds/show/pipe.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        // Control characters after decoding never reach the file system.
        {"GET /Feeds/show/EP/a.mp3%00 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /Feeds/show/EP/a.mp3%0A HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /0A1B2C3D-4E5.xml%09 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
    };
    for (const Case& testCase : cases) {
        const Response response =
            LocalPodcastServer::response(library.root.path(), QString::fromUtf8(testCase.request));
        EXPECT_EQ(statusLine(response), testCase.status) << testCase.request;
        if (!testCase.body.isNull()) {
            EXPECT_EQ(response.kind, Response::Kind::inlineBytes) << testCase.request;
            EXPECT_EQ(body(response.bytes), testCase.body) << testCase.request;
            EXPECT_EQ(header(response.bytes, "Content-Length"), QByteArray::number(testCase.body.size()))
                << testCase.request;
        } else {
            EXPECT_EQ(response.kind, Response::Kind::file) << testCase.request;
        }
        EXPECT_EQ(header(response.bytes, "Connection"), "close");
        EXPECT_EQ(header(response.bytes, "Cache-Control"), "no-cache");
    }
}

TEST(LocalPodcastServer, AnswersFileHeadersWithTagTypeAndLength)
{
    const Library library;
    const Response response =
        LocalPodcastServer::response(library.root.path(), request(QStringLiteral("/Feeds/show/EP/a.mp3")));
    ASSERT_EQ(response.kind, Response::Kind::file);
    EXPECT_EQ(header(response.bytes, "ETag"), "\"300-1700000000\"");
    EXPECT_EQ(header(response.bytes, "Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
    EXPECT_EQ(header(response.bytes, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(response.bytes, "Content-Type"), "audio/mpeg");
    EXPECT_EQ(header(response.bytes, "Content-Length"), "300");
    EXPECT_EQ(response.start, 0);
    EXPECT_EQ(response.end, 300);
    EXPECT_TRUE(response.sendsBody);
    EXPECT_EQ(response.filePath, QFileInfo(library.path(library.media)).canonicalFilePath());

    const std::vector<std::pair<QString, QByteArray>> types{
        {QStringLiteral("/0A1B2C3D-4E5.xml"), "application/xml"},
        {QStringLiteral("/Feeds/My%20Show/a%20b.mp4"), "video/mp4"},
        {QStringLiteral("/Feeds/show/empty.jpg"), "image/jpeg"},
        {QStringLiteral("/Feeds/show/notes.unknownext"), "application/octet-stream"}};
    for (const auto& [target, type] : types) {
        EXPECT_EQ(header(LocalPodcastServer::response(library.root.path(), request(target)).bytes, "Content-Type"),
                  type)
            << target.toStdString();
    }

    // A HEAD asks for the same head without a body. (Its Date tells when it was answered, which
    // on a busy machine may be a second later.)
    const Response head = LocalPodcastServer::response(
        library.root.path(), request(QStringLiteral("/Feeds/show/EP/a.mp3"), {}, QStringLiteral("HEAD")));
    const auto withoutDate = [](const QByteArray& head) {
        QList<QByteArray> lines = head.split('\n');
        lines.removeIf([](const QByteArray& line) { return line.startsWith("Date: "); });
        return lines.join('\n');
    };
    EXPECT_EQ(withoutDate(head.bytes).toStdString(), withoutDate(response.bytes).toStdString());
    EXPECT_FALSE(head.sendsBody);
    const Response missing = LocalPodcastServer::response(
        library.root.path(), request(QStringLiteral("/nothing"), {}, QStringLiteral("HEAD")));
    EXPECT_EQ(statusLine(missing), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(header(missing.bytes, "Content-Length"), "9");
    EXPECT_EQ(body(missing.bytes), QByteArray());
}

// The root folder is kept open between answers; a folder put at its path (a library restored
// from a copy, moved back) is what the very next answer reads, and one taken away answers 404.
TEST(LocalPodcastServer, AFolderPutInTheRootsPlaceIsServedFromTheNextAnswer)
{
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString root = parent.filePath(QStringLiteral("library"));
    const auto writeEpisode = [](const QString& folder, const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Feeds/show")));
        QFile file(folder + QStringLiteral("/Feeds/show/a.mp3"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const auto servedLength = [&root] {
        const Response answer = LocalPodcastServer::response(root, request(QStringLiteral("/Feeds/show/a.mp3")));
        return answer.kind == Response::Kind::file ? header(answer.bytes, "Content-Length") : statusLine(answer);
    };
    writeEpisode(root, QByteArray(100, 'a'));
    EXPECT_EQ(servedLength(), "100");

    ASSERT_TRUE(QDir().rename(root, parent.filePath(QStringLiteral("moved away"))));
    writeEpisode(root, QByteArray(250, 'b'));
    EXPECT_EQ(servedLength(), "250");

    ASSERT_TRUE(QDir().rename(root, parent.filePath(QStringLiteral("moved again"))));
    EXPECT_EQ(servedLength(), "HTTP/1.1 404 Not Found");
    ASSERT_TRUE(QDir().rename(parent.filePath(QStringLiteral("moved away")), root));
    EXPECT_EQ(servedLength(), "100");
}

// A root that is a link to a folder (made only after the server answered once) is read, and
// told, where the link leads at the time of each answer.
TEST(LocalPodcastServer, ARootThatIsALinkIsServedAndToldFromTheFolderItNowLeadsTo)
{
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString root = parent.filePath(QStringLiteral("library"));
    const QString episode = QStringLiteral("Feeds/show/a.mp3");
    const auto answer = [&root, &episode] {
        return LocalPodcastServer::response(root, request(QLatin1Char('/') + episode));
    };
    EXPECT_EQ(statusLine(answer()), "HTTP/1.1 404 Not Found");

    for (const auto& [folder, length] : {std::pair{QStringLiteral("first"), 100}, {QStringLiteral("second"), 250}}) {
        SCOPED_TRACE(folder.toStdString());
        writeFile(parent.filePath(folder + QLatin1Char('/') + episode), bytes(length));
        // The link is put in the root's place at once, as a program replacing it would.
        const QString link = parent.filePath(QStringLiteral("next link"));
        ASSERT_TRUE(QFile::link(parent.filePath(folder), link));
        ASSERT_EQ(::rename(QFile::encodeName(link).constData(), QFile::encodeName(root).constData()), 0);

        const Response served = answer();
        ASSERT_EQ(served.kind, Response::Kind::file) << served.bytes.constData();
        EXPECT_EQ(header(served.bytes, "Content-Length"), QByteArray::number(length));
        EXPECT_EQ(served.filePath.toStdString(),
                  QFileInfo(parent.filePath(folder + QLatin1Char('/') + episode)).canonicalFilePath().toStdString());
    }
}

TEST(LocalPodcastServer, ParsesRangesLikeTheTableSays)
{
    struct Case {
        const char* line;
        qint64 size;
        std::optional<std::pair<qint64, qint64>> span;
    };
    const std::vector<Case> cases{
        {"Range: bytes=0-", 300, std::pair<qint64, qint64>{0, 300}},
        {"Range: bytes=0-0", 300, std::pair<qint64, qint64>{0, 1}},
        {"Range: bytes=-500", 300, std::pair<qint64, qint64>{0, 300}},
        {"Range: bytes=-100", 300, std::pair<qint64, qint64>{200, 300}},
        {"Range: bytes=100-199", 300, std::pair<qint64, qint64>{100, 200}},
        {"Range: bytes=+5-+6", 300, std::pair<qint64, qint64>{5, 7}},
        {"Range: bytes=0-1,4", 300, std::pair<qint64, qint64>{0, 300}},
        {"Range: bytes=10-abc", 300, std::pair<qint64, qint64>{10, 300}},
        {"Range: bytes=0-9223372036854775807", 300, std::pair<qint64, qint64>{0, 300}},
        {"Range: bytes=0-99999999999999999999999", 300, std::pair<qint64, qint64>{0, 300}},
        {"Range: BYTES=2-3", 300, std::pair<qint64, qint64>{2, 4}},
        {"Range:\tbytes=2-3 ", 300, std::pair<qint64, qint64>{2, 4}},
        // Other units are ignored: the whole body goes.
        {"Range: items=a=2-3", 300, std::nullopt},
        {"Range: items=0-5", 300, std::nullopt},
        {"Range: bytes=a=b=1-2", 300, std::nullopt},
        {"Range: =1-2", 300, std::nullopt},
        {"Range: 1-2", 300, std::nullopt},
        {"Range: bytesx=1-2", 300, std::nullopt},
        {"Range: bytes=500-", 300, std::nullopt},
        {"Range: bytes=300-", 300, std::nullopt},
        {"Range: bytes=5-2", 300, std::nullopt},
        {"Range: bytes=-0", 300, std::nullopt},
        {"Range: bytes=abc-5", 300, std::nullopt},
        {"Range: bytes=0-1,4-5", 300, std::nullopt},
        {"Range: bytes=-5", 0, std::nullopt},
        {"Range: bytes=0-", 0, std::nullopt},
        {"Range: bytes=-", 300, std::nullopt},
        {"Range: bytes= 0-5", 300, std::nullopt},
        {"Range: bytes=99999999999999999999-", 300, std::nullopt},
        {"Range: bytes=-99999999999999999999", 300, std::nullopt},
        {"Range: bytes=9223372036854775807-9223372036854775807", 300, std::nullopt},
        {"Range: bytes=9223372036854775806-", std::numeric_limits<qint64>::max(),
         std::pair<qint64, qint64>{9223372036854775806, std::numeric_limits<qint64>::max()}},
        {"Range: bytes=-9223372036854775807", 10, std::pair<qint64, qint64>{0, 10}},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(LocalPodcastServer::parseRange(QString::fromLatin1(testCase.line), testCase.size), testCase.span)
            << testCase.line;
    }
}

TEST(LocalPodcastServer, AnswersRangeWith206AndContentRange)
{
    const Library library;
    const QString target = QStringLiteral("/Feeds/show/EP/a.mp3");
    const Response first =
        LocalPodcastServer::response(library.root.path(), request(target, QStringLiteral("Range: bytes=0-0\r\n")));
    EXPECT_EQ(statusLine(first), "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(header(first.bytes, "Content-Range"), "bytes 0-0/300");
    EXPECT_EQ(header(first.bytes, "Content-Length"), "1");
    EXPECT_EQ(first.start, 0);
    EXPECT_EQ(first.end, 1);

    const Response suffix =
        LocalPodcastServer::response(library.root.path(), request(target, QStringLiteral("RANGE: bytes=-500\r\n")));
    EXPECT_EQ(header(suffix.bytes, "Content-Range"), "bytes 0-299/300");

    // Only the first range line counts; one with a blank before its name is no range line.
    const Response twoLines = LocalPodcastServer::response(
        library.root.path(),
        request(target, QStringLiteral(" Range: bytes=1-1\r\nrange: bytes=5-9\r\nRange: bytes=0-0\r\n")));
    EXPECT_EQ(header(twoLines.bytes, "Content-Range"), "bytes 5-9/300");

    const Response unusable =
        LocalPodcastServer::response(library.root.path(), request(target, QStringLiteral("Range: bytes=500-\r\n")));
    EXPECT_EQ(statusLine(unusable), "HTTP/1.1 200 OK");
    EXPECT_EQ(header(unusable.bytes, "Content-Length"), "300");

    const Response empty = LocalPodcastServer::response(
        library.root.path(), request(QStringLiteral("/Feeds/show/empty.jpg"), QStringLiteral("Range: bytes=-5\r\n")));
    EXPECT_EQ(statusLine(empty), "HTTP/1.1 200 OK");
    EXPECT_EQ(header(empty.bytes, "Content-Length"), "0");
}

// A resume sends the validator of the copy it holds; a range of a file that has changed since
// would splice old and new bytes.
TEST(LocalPodcastServer, IfRangeHonoursTheRangeOnlyForTheSameFile)
{
    const Library library;
    const QString target = QStringLiteral("/Feeds/show/EP/a.mp3");
    const std::vector<std::pair<QString, QByteArray>> cases{
        {QStringLiteral("If-Range: \"300-1700000000\"\r\n"), "HTTP/1.1 206 Partial Content"},
        {QStringLiteral("If-Range: Tue, 14 Nov 2023 22:13:20 GMT\r\n"), "HTTP/1.1 206 Partial Content"},
        {QStringLiteral("If-Range: \"299-1700000000\"\r\n"), "HTTP/1.1 200 OK"},
        {QStringLiteral("If-Range: W/\"300-1700000000\"\r\n"), "HTTP/1.1 200 OK"},
        {QStringLiteral("If-Range: Tue, 14 Nov 2023 22:13:19 GMT\r\n"), "HTTP/1.1 200 OK"},
        {QStringLiteral("If-Range: garbage\r\n"), "HTTP/1.1 200 OK"},
    };
    for (const auto& [validator, status] : cases) {
        const Response response = LocalPodcastServer::response(
            library.root.path(), request(target, QStringLiteral("Range: bytes=10-19\r\n") + validator));
        EXPECT_EQ(statusLine(response), status) << validator.toStdString();
        const bool partial = status.contains("206");
        EXPECT_EQ(response.start, partial ? 10 : 0);
        EXPECT_EQ(response.end, partial ? 20 : 300);
        EXPECT_EQ(header(response.bytes, "Content-Length"), partial ? "10" : "300");
        EXPECT_EQ(header(response.bytes, "Content-Range").isEmpty(), !partial);
    }
}

TEST(LocalPodcastServer, ConditionalRequestsAnswer304)
{
    const Library library;
    const QString target = QStringLiteral("/Feeds/show/EP/a.mp3");
    const QString tag = QStringLiteral("\"300-1700000000\"");
    struct Case {
        QString headers;
        bool notModified;
    };
    const std::vector<Case> cases{
        {QStringLiteral("If-None-Match: \"other\", ") + tag + QStringLiteral("\r\n"), true},
        {QStringLiteral("if-none-match:\t") + tag + QStringLiteral(" \r\n"), true},
        {QStringLiteral("If-None-Match: \"nope\"\r\nIf-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\n"), false},
        {QStringLiteral("If-None-Match: *\r\n"), false},
        {QStringLiteral("If-None-Match: W/") + tag + QStringLiteral("\r\n"), false},
        {QStringLiteral("If-None-Match: 300-1700000000\r\n"), false},
        {QStringLiteral("If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\n"), true},
        {QStringLiteral("If-Modified-Since: Tue, 14 Nov 2023 22:13:19 GMT\r\n"), true},
        {QStringLiteral("If-Modified-Since: Tue, 14 Nov 2023 22:13:18 GMT\r\n"), false},
        {QStringLiteral("If-Modified-Since: Tuesday, 14-Nov-23 22:13:20 GMT\r\n"), false},
        {QStringLiteral("If-Modified-Since: garbage\r\n"), false},
        {QStringLiteral("If-None-Match: ") + tag + QStringLiteral("\r\nRange: bytes=0-0\r\n"), true},
    };
    for (const Case& testCase : cases) {
        const Response response = LocalPodcastServer::response(library.root.path(), request(target, testCase.headers));
        if (testCase.notModified) {
            EXPECT_EQ(statusLine(response), "HTTP/1.1 304 Not Modified") << testCase.headers.toStdString();
            EXPECT_EQ(response.kind, Response::Kind::inlineBytes);
            EXPECT_EQ(header(response.bytes, "Content-Length"), "0");
            EXPECT_EQ(header(response.bytes, "Content-Type"), "audio/mpeg");
            EXPECT_EQ(header(response.bytes, "ETag"), tag.toLatin1());
            EXPECT_FALSE(header(response.bytes, "Last-Modified").isEmpty());
            EXPECT_EQ(header(response.bytes, "Accept-Ranges"), "bytes");
            EXPECT_EQ(body(response.bytes), QByteArray());
        } else {
            EXPECT_EQ(statusLine(response), "HTTP/1.1 200 OK") << testCase.headers.toStdString();
        }
    }
}

TEST(LocalPodcastServer, BaseURLFollowsTheHostNameRule)
{
    using Platform::InterfaceAddress;
    const QList<InterfaceAddress> interfaces{
        {QStringLiteral("lo"), true, true, QHostAddress(QStringLiteral("127.0.0.1"))},
        {QStringLiteral("eth1"), true, false, QHostAddress(QStringLiteral("fe80::1"))},
        {QStringLiteral("eth9"), false, false, QHostAddress(QStringLiteral("10.9.9.9"))},
        {QStringLiteral("wlan0"), true, false, QHostAddress(QStringLiteral("192.168.1.20"))},
        {QStringLiteral("eth0"), true, false, QHostAddress(QStringLiteral("192.168.1.10"))},
    };
    struct Case {
        const char* name;
        std::optional<QString> hostName;
        QList<InterfaceAddress> addresses;
        QString expected;
    };
    const std::vector<Case> cases{
        {"host name", QStringLiteral("studio"), interfaces, QStringLiteral("http://studio.local:8976")},
        {"empty host name", QString(), interfaces, QStringLiteral("http://192.168.1.20:8976")},
        {"first usable address", std::nullopt, interfaces, QStringLiteral("http://192.168.1.20:8976")},
        {"nothing usable", std::nullopt, interfaces.mid(0, 3), QStringLiteral("http://127.0.0.1:8976")},
    };
    const StorageManager storage(QDir::tempPath());
    for (const Case& testCase : cases) {
        const LocalPodcastServer server(
            storage, 8976,
            Platform::HostNameSources{[&] { return testCase.hostName; }, [&] { return testCase.addresses; }});
        EXPECT_EQ(server.baseURL().toString(), testCase.expected) << testCase.name;
    }
    EXPECT_EQ(LocalPodcastServer(storage, 8976, Platform::HostNameSources{}).baseURL().toString(),
              QStringLiteral("http://127.0.0.1:8976"));
}

TEST(LocalPodcastServer, ListenerThatCannotStartLogsAndStaysStopped)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, 0));
    const StorageManager storage(QDir::tempPath());
    LocalPodcastServer server(storage, occupant.serverPort(), Platform::HostNameSources{});
    QSignalSpy changes(&server, &LocalPodcastServer::isRunningChanged);
    server.start();
    EXPECT_FALSE(server.isRunning());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(server.baseURL().port(), occupant.serverPort());

    occupant.close();
    server.start();
    EXPECT_TRUE(server.isRunning());
    EXPECT_EQ(changes.count(), 1);
    server.start(); // a second start changes nothing
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(LiveServer, CurlReadsFilesRangesAndConditionalAnswers)
{
    const auto whole = curl({QStringLiteral("--include"), url(QStringLiteral("Feeds/show/EP/a.mp3"))});
    ASSERT_EQ(whole.exitCode, 0) << whole.standardError.toStdString();
    EXPECT_TRUE(whole.standardOutput.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(body(whole.standardOutput), bytes(300));

    const auto range = curl({QStringLiteral("--include"), QStringLiteral("--range"), QStringLiteral("100-109"),
                             url(QStringLiteral("Feeds/show/EP/a.mp3"))});
    EXPECT_TRUE(range.standardOutput.startsWith("HTTP/1.1 206 Partial Content\r\n"));
    EXPECT_EQ(header(range.standardOutput, "Content-Range"), "bytes 100-109/300");
    EXPECT_EQ(body(range.standardOutput), bytes(300).mid(100, 10));

    const auto head = curl({QStringLiteral("--head"), url(QStringLiteral("Feeds/My%20Show/a%20b.mp4"))});
    EXPECT_TRUE(head.standardOutput.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(header(head.standardOutput, "Content-Length"), "10");
    EXPECT_EQ(body(head.standardOutput), QByteArray());

    const QByteArray feedTag = header(curl({QStringLiteral("--include"), url(m_library.feed)}).standardOutput, "ETag");
    ASSERT_FALSE(feedTag.isEmpty());
    const auto notModified = curl({QStringLiteral("--include"), QStringLiteral("--header"),
                                   QStringLiteral("If-None-Match: ") + QString::fromLatin1(feedTag), url(m_library.feed)});
    EXPECT_TRUE(notModified.standardOutput.startsWith("HTTP/1.1 304 Not Modified\r\n"));
    const auto since = curl({QStringLiteral("--include"), QStringLiteral("--header"),
                             QStringLiteral("If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT"), url(m_library.feed)});
    EXPECT_TRUE(since.standardOutput.startsWith("HTTP/1.1 304 Not Modified\r\n"));

    const auto missing = curl({QStringLiteral("--include"), url(QStringLiteral("Wavelore.store"))});
    EXPECT_TRUE(missing.standardOutput.startsWith("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_EQ(body(missing.standardOutput), "Not found");

    const auto post =
        curl({QStringLiteral("--include"), QStringLiteral("--data"), QStringLiteral("x"), url(QString())});
    EXPECT_TRUE(post.standardOutput.startsWith("HTTP/1.1 405 Method Not Allowed\r\n"));
}

namespace {

// The time an answer's header of that name (an HTTP date) names, as curl received it.
std::optional<QDateTime> timeIn(const TestSupport::ProcessResult& answer, const char* name)
{
    QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(header(answer.standardOutput, name)),
                                             QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!date.isValid()) {
        return std::nullopt;
    }
    date.setTimeZone(QTimeZone::utc());
    return date;
}

// The answer carries the time it was made (Date), and its Last-Modified is never after it nor
// after the moment curl received it.
void expectLastModifiedNotAfterTheAnswer(const TestSupport::ProcessResult& answer, const QDateTime& received)
{
    const std::optional<QDateTime> lastModified = timeIn(answer, "Last-Modified");
    const std::optional<QDateTime> date = timeIn(answer, "Date");
    ASSERT_TRUE(lastModified && date) << answer.standardOutput.toStdString();
    EXPECT_LE(*lastModified, *date) << answer.standardOutput.toStdString();
    EXPECT_LE(*date, received);
}

} // namespace

// A file whose time lies ahead of the clock (a clock once set wrong) is never told as changed
// in the future, and a feed document left there comes back with its next edit: the edit's
// time is not pushed past the old one, and clients holding the old validators get the new
// document while the new ones keep answering 304.
// Each answering thread keeps the root folder open between answers; a server that has stopped
// holds nothing below the root open any more (a library on a drive can then be taken out).
TEST_F(LiveServer, AStoppedServerHoldsNothingOfItsRootOpen)
{
    const QString root = QFileInfo(m_library.root.path()).canonicalFilePath();
    const auto openBelowRoot = [&root] {
        int count = 0;
        const QDir descriptors(QStringLiteral("/proc/self/fd"));
        for (const QString& name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFile::symLinkTarget(descriptors.filePath(name));
            count += target == root || target.startsWith(root + QLatin1Char('/')) ? 1 : 0;
        }
        return count;
    };
    for (int round = 0; round < 24; ++round) {
        EXPECT_TRUE(exchange({"GET /Feeds/show/EP/a.mp3 HTTP/1.1\r\n\r\n"}).received.startsWith("HTTP/1.1 200 OK"));
    }
    m_server.reset();
    EXPECT_EQ(openBelowRoot(), 0);
}

TEST_F(LiveServer, LastModifiedNeverLiesAfterTheAnswerAndAFeedDocumentAheadComesBackWithAnEdit)
{
    const QDateTime ahead(QDate(2100, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QString feedPath = m_library.root.filePath(m_library.feed);
    const QString media = QStringLiteral("Feeds/show/EP/ahead.mp3");
    writeFile(feedPath, QByteArrayLiteral("<rss>before</rss>"), ahead);
    writeFile(m_library.root.filePath(media), bytes(50), ahead);
    const auto fetch = [&](const QString& path, const QStringList& extra = {}) {
        TestSupport::ProcessResult answer =
            curl(QStringList{QStringLiteral("--include")} + extra + QStringList{url(path)});
        EXPECT_EQ(answer.exitCode, 0) << answer.standardError.toStdString();
        return std::make_pair(answer, QDateTime::currentDateTimeUtc());
    };
    for (const QString& path : {m_library.feed, media}) {
        SCOPED_TRACE(path.toStdString());
        const auto [answer, answered] = fetch(path);
        expectLastModifiedNotAfterTheAnswer(answer, answered);
        const auto [unchanged, unchangedAt] =
            fetch(path, {QStringLiteral("--header"), QStringLiteral("If-None-Match: ") +
                                                         QString::fromLatin1(header(answer.standardOutput, "ETag"))});
        EXPECT_TRUE(unchanged.standardOutput.startsWith("HTTP/1.1 304 Not Modified\r\n"));
        expectLastModifiedNotAfterTheAnswer(unchanged, unchangedAt);
    }
    const auto [before, beforeAnswered] = fetch(m_library.feed);
    const QByteArray beforeTag = header(before.standardOutput, "ETag");
    const QByteArray beforeModified = header(before.standardOutput, "Last-Modified");

    // Two edits, the feed's update time in the past each time.
    const QDateTime updatedAt(QDate(2026, 3, 3), QTime(7, 5, 9), QTimeZone::utc());
    for (const QByteArray& document :
         {QByteArrayLiteral("<rss>an edit</rss>"), QByteArrayLiteral("<rss>another</rss>")}) {
        SCOPED_TRACE(document.toStdString());
        writeFeedDocument(feedPath, document, updatedAt);
        const QDateTime written = QDateTime::currentDateTimeUtc();
        // At most the second a client's If-Modified-Since needs to tell the new bytes.
        EXPECT_LE(QFileInfo(feedPath).lastModified().toUTC(), written.addMSecs(1001));

        const auto [answer, answered] = fetch(m_library.feed);
        expectLastModifiedNotAfterTheAnswer(answer, answered);
        EXPECT_EQ(body(answer.standardOutput), document);
        for (const QString& conditional :
             {QStringLiteral("If-None-Match: ") + QString::fromLatin1(beforeTag),
              QStringLiteral("If-Modified-Since: ") + QString::fromLatin1(beforeModified)}) {
            const auto [renewed, renewedAt] = fetch(m_library.feed, {QStringLiteral("--header"), conditional});
            EXPECT_TRUE(renewed.standardOutput.startsWith("HTTP/1.1 200 OK\r\n")) << conditional.toStdString();
            EXPECT_EQ(body(renewed.standardOutput), document) << conditional.toStdString();
        }
        const QString current =
            QStringLiteral("If-None-Match: ") + QString::fromLatin1(header(answer.standardOutput, "ETag"));
        const auto [unchanged, unchangedAt] = fetch(m_library.feed, {QStringLiteral("--header"), current});
        EXPECT_TRUE(unchanged.standardOutput.startsWith("HTTP/1.1 304 Not Modified\r\n"));
    }
}

TEST_F(LiveServer, StreamsLargeFilesWhole)
{
    const QByteArray large = bytes(3 * 262144 + 12345);
    writeFile(m_library.path(QStringLiteral("Feeds/show/EP/large.mp4")), large);
    const auto whole = curl({url(QStringLiteral("Feeds/show/EP/large.mp4"))});
    ASSERT_EQ(whole.exitCode, 0) << whole.standardError.toStdString();
    EXPECT_TRUE(whole.standardOutput == large);
    const auto tail =
        curl({QStringLiteral("--range"), QStringLiteral("262140-"), url(QStringLiteral("Feeds/show/EP/large.mp4"))});
    EXPECT_TRUE(tail.standardOutput == large.mid(262140));
}

namespace {

// The most bytes the sockets between the server and one client can hold at once: the largest
// send and receive buffers the system lets TCP grow to.
qint64 socketBufferCeiling()
{
    qint64 total = 0;
    for (const char* path : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"}) {
        qint64 largest = 64 * 1024 * 1024; // when the system does not say
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> values = file.readAll().simplified().split(' ');
            largest = values.size() == 3 ? values[2].toLongLong() : largest;
        }
        total += largest;
    }
    return total;
}

// curl downloading into a pipe that the test reads when it chooses: while the test does not
// read, curl stops once the pipe is full, and the server once the sockets are.
class PipedCurl {
public:
    PipedCurl(const QStringList& arguments, const QString& errorPath)
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            return;
        }
        m_output = pipe[0];
        std::vector<QByteArray> words{"curl"};
        for (const QString& argument : arguments) {
            words.push_back(argument.toLocal8Bit());
        }
        std::vector<char*> argv;
        for (QByteArray& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const QByteArray errorFile = QFile::encodeName(errorPath);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawnp(&m_pid, "curl", &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
    }
    ~PipedCurl()
    {
        if (m_output >= 0) {
            ::close(m_output);
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    PipedCurl(const PipedCurl&) = delete;
    PipedCurl& operator=(const PipedCurl&) = delete;

    bool started() const { return m_pid > 0 && m_output >= 0; }
    // Reads until at least that many bytes have come in all, or the output ends.
    void readAtLeast(qint64 count)
    {
        char buffer[65536];
        while (received.size() < count) {
            const ssize_t read = ::read(m_output, buffer, sizeof buffer);
            if (read < 0 && errno == EINTR) {
                continue;
            }
            if (read <= 0) {
                return;
            }
            received.append(buffer, read);
        }
    }
    // Reads to the end and waits for curl: its exit code.
    int finish()
    {
        readAtLeast(std::numeric_limits<qint64>::max());
        int status = 0;
        const pid_t ended = ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    QByteArray received;

private:
    pid_t m_pid = -1;
    int m_output = -1;
};

} // namespace

// Another program rewriting a file in place while it is sent (a tagger writing over it, or
// cutting it and writing it anew, rsync --inplace) must not reach the client as the old file's
// start and the new file's rest under the old length, which no client can tell from a whole
// download: the body ends short and curl reports the broken transfer, and what arrived is the
// old file's bytes. A write under times put back shows only in the change time, and a new mode,
// owner, link or name moves that time too without telling whether a write came first: whatever
// moved it, nothing proves the bytes kept, and the body ends short.
TEST_F(LiveServer, AFileWhoseChangeTimeMovesWhileSentEndsTheTransferShort)
{
    // Larger than anything the pipe, curl and the sockets can take in while the test does not
    // read, so the server is still sending when the file changes. Its old bytes are zeros.
    const qint64 held = socketBufferCeiling() + 4 * 1024 * 1024;
    const qint64 size = held + 8 * 1024 * 1024;
    const QByteArray pattern = bytes(1024 * 1024);
    const auto writePattern = [&pattern](int fd, qint64 from, qint64 to) {
        for (qint64 at = from; at < to; at += pattern.size()) {
            const qint64 length = std::min<qint64>(pattern.size(), to - at);
            ASSERT_EQ(::pwrite(fd, pattern.constData(), size_t(length), off_t(at)), length);
        }
    };
    const QString relative = QStringLiteral("Feeds/show/EP/rewritten.mp3");
    const QString path = m_library.path(relative);
    const QByteArray file = QFile::encodeName(path);
    const QString elsewhere = m_library.path(QStringLiteral("Feeds/show/EP2/rewritten.mp3"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(elsewhere).path()));
    // A tagger keeping file times, or touch -r after an edit: size and modification time are as
    // before, only the change time tells.
    const auto writeKeepingTimes = [&](int fd) {
        struct stat before {};
        ASSERT_EQ(::fstat(fd, &before), 0);
        writePattern(fd, held, size);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
    };
    // Another owner: root gives the file away, anyone else another of their groups.
    const auto giveAway = [](int fd) {
        if (::geteuid() == 0) {
            ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
            return;
        }
        gid_t groups[64];
        const int count = ::getgroups(64, groups);
        for (int i = 0; i < count; ++i) {
            if (groups[i] != ::getegid()) {
                ASSERT_EQ(::fchown(fd, uid_t(-1), groups[i]), 0);
                return;
            }
        }
        std::cout << "No other owner to give the file to: only its times are put back." << std::endl;
    };
    const QTemporaryDir sources;
    struct Case {
        const char* name;
        std::function<void(int fd)> rewrite;
    };
    const QList<Case> cases = {
        {"written over at its length", [&](int fd) { writePattern(fd, held, size); }},
        {"written over at its length, its times put back", writeKeepingTimes},
        {"written over, its times put back, then made read-only",
         [&](int fd) {
             writeKeepingTimes(fd);
             ASSERT_EQ(::fchmod(fd, 0400), 0);
         }},
        {"written over, its times put back, then given to another owner",
         [&](int fd) {
             writeKeepingTimes(fd);
             giveAway(fd);
         }},
        {"written over, its times put back, then linked under another name",
         [&](int fd) {
             writeKeepingTimes(fd);
             ASSERT_EQ(::link(file.constData(), QFile::encodeName(elsewhere).constData()), 0);
         }},
        {"written over, its times put back, then renamed",
         [&](int fd) {
             writeKeepingTimes(fd);
             ASSERT_EQ(::rename(file.constData(), QFile::encodeName(elsewhere).constData()), 0);
         }},
        // rsync -a --inplace -I copies a source of the same size and modification time into the
        // file itself, then gives it the source's times and mode.
        {"copied over by rsync --inplace from a source of another mode",
         [&](int) {
             const QString source = sources.filePath(QStringLiteral("rewritten.mp3"));
             QFile::remove(source);
             const int sourceFd = ::open(QFile::encodeName(source).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             ASSERT_GE(sourceFd, 0);
             ASSERT_EQ(::ftruncate(sourceFd, off_t(size)), 0);
             writePattern(sourceFd, held, size);
             struct stat served {};
             ASSERT_EQ(::stat(file.constData(), &served), 0);
             // Whatever mode the served file got under this process's umask.
             ASSERT_EQ(::fchmod(sourceFd, (served.st_mode & 0777) == 0600 ? 0640 : 0600), 0);
             const timespec times[2] = {served.st_atim, served.st_mtim};
             ASSERT_EQ(::futimens(sourceFd, times), 0);
             ::close(sourceFd);
             const TestSupport::ProcessResult copied = TestSupport::runProcess(
                 QStringLiteral("rsync"), {QStringLiteral("-a"), QStringLiteral("--inplace"), QStringLiteral("-I"),
                                           QStringLiteral("--"), source, path});
             ASSERT_EQ(copied.exitCode, 0) << copied.standardError.toStdString();
             struct stat after {};
             ASSERT_EQ(::stat(file.constData(), &after), 0);
             ASSERT_EQ(after.st_size, served.st_size);
             ASSERT_EQ(after.st_mtim.tv_sec, served.st_mtim.tv_sec);
             ASSERT_EQ(after.st_mtim.tv_nsec, served.st_mtim.tv_nsec);
             ASSERT_NE(after.st_mode, served.st_mode);
         }},
        {"cut and written anew, shorter",
         [&](int fd) {
             ASSERT_EQ(::ftruncate(fd, 0), 0);
             ASSERT_EQ(::ftruncate(fd, off_t(size - 1024 * 1024)), 0);
             writePattern(fd, held, size - 1024 * 1024);
         }},
        // Without any write: these say nothing of the bytes either.
        {"moved to another episode's folder",
         [&](int) { ASSERT_EQ(::rename(file.constData(), QFile::encodeName(elsewhere).constData()), 0); }},
        {"deleted", [&](int) { ASSERT_EQ(::unlink(file.constData()), 0); }},
        {"made read-only", [&](int fd) { ASSERT_EQ(::fchmod(fd, 0400), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(elsewhere);
        QFile::remove(path);
        writeFile(path, QByteArray());
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.resize(size));
            file.setFileTime(kModified, QFileDevice::FileModificationTime);
        }
        const QTemporaryDir scratch;
        const QString headers = scratch.filePath(QStringLiteral("headers.txt"));
        const QString errors = scratch.filePath(QStringLiteral("errors.txt"));
        PipedCurl curl({QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--max-time"),
                        QStringLiteral("300"), QStringLiteral("--dump-header"), headers, QStringLiteral("--output"),
                        QStringLiteral("-"), url(relative)},
                       errors);
        ASSERT_TRUE(curl.started());
        curl.readAtLeast(1);
        ASSERT_FALSE(curl.received.isEmpty()) << TestSupport::readFile(errors).toStdString();

        const int fd = ::open(file.constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        c.rewrite(fd);
        ::close(fd);
        ASSERT_FALSE(HasFatalFailure());

        const int exitCode = curl.finish();
        const QByteArray said = TestSupport::readFile(errors);
        EXPECT_EQ(exitCode, 18) << "curl's partial-transfer error: " << said.toStdString();
        EXPECT_TRUE(said.contains("transfer closed with")) << said.toStdString();
        EXPECT_EQ(header(TestSupport::readFile(headers), "Content-Length"), QByteArray::number(size));
        EXPECT_LT(curl.received.size(), size);
        EXPECT_GE(curl.received.size(), 1);
        EXPECT_TRUE(std::all_of(curl.received.begin(), curl.received.end(), [](char byte) { return byte == 0; }))
            << "only the old file's bytes arrive";
    }
}

// Reading a file moves its access time and nothing else: a file that other programs (and the
// server itself) read while it is sent goes out whole. Its access time lies before its
// modification time, so the system moves it on the first read, as it does for a file just made.
TEST_F(LiveServer, AFileOnlyReadWhileSentIsSentWhole)
{
    const qint64 size = socketBufferCeiling() + 12 * 1024 * 1024;
    const QString relative = QStringLiteral("Feeds/show/EP/read.mp3");
    const QString path = m_library.path(relative);
    const QByteArray file = QFile::encodeName(path);
    writeFile(path, QByteArray());
    {
        QFile media(path);
        ASSERT_TRUE(media.open(QIODevice::ReadWrite));
        ASSERT_TRUE(media.resize(size));
    }
    struct stat before {};
    ASSERT_EQ(::stat(file.constData(), &before), 0);
    const timespec times[2] = {{before.st_mtim.tv_sec - 86400, 0}, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.constData(), times, 0), 0);
    ASSERT_EQ(::stat(file.constData(), &before), 0);

    const QTemporaryDir scratch;
    const QString errors = scratch.filePath(QStringLiteral("errors.txt"));
    PipedCurl curl({QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--max-time"),
                    QStringLiteral("300"), QStringLiteral("--output"), QStringLiteral("-"), url(relative)},
                   errors);
    ASSERT_TRUE(curl.started());
    curl.readAtLeast(1);
    ASSERT_FALSE(curl.received.isEmpty()) << TestSupport::readFile(errors).toStdString();
    const TestSupport::ProcessResult read =
        TestSupport::runProcess(QStringLiteral("cmp"), {path, QStringLiteral("/dev/zero")});
    EXPECT_EQ(read.exitCode, 1) << "cmp reads to the file's end: " << read.standardError.toStdString();

    EXPECT_EQ(curl.finish(), 0) << TestSupport::readFile(errors).toStdString();
    EXPECT_EQ(curl.received.size(), size);
    struct stat after {};
    ASSERT_EQ(::stat(file.constData(), &after), 0);
    EXPECT_NE(after.st_atim.tv_sec, before.st_atim.tv_sec) << "the reads moved the access time";
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

namespace {

// Bytes this process has handed to files and sockets through calls that write from the page
// cache or from files (write, sendfile), as the system counts them; sending from the program's
// own memory (send, sendmsg) does not count.
qint64 bytesWrittenThroughFiles()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:")) {
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return -1;
}

} // namespace

// A whole media file goes from the file to the socket in the kernel, not read into the program
// and copied out again: only its last stretch, longer than all the sockets can hold, goes copied.
TEST_F(LiveServer, AWholeFileGoesFromTheKernelSaveItsCopiedLastStretch)
{
    const qint64 copiedAtMost = socketBufferCeiling() + 16 * 1024 * 1024;
    const qint64 size = copiedAtMost + 32 * 1024 * 1024;
    const QString relative = QStringLiteral("Feeds/show/EP/long.mp3");
    const QString path = m_library.path(relative);
    writeFile(path, QByteArray());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(size));
    }
    const qint64 before = bytesWrittenThroughFiles();
    ASSERT_GE(before, 0);
    // Read here, from the socket, so that no child's writes add to the count.
    const int client = connectFrom(INADDR_LOOPBACK, m_server->port());
    ASSERT_GE(client, 0);
    const QByteArray asked = "GET /" + relative.toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(client, asked.constData(), size_t(asked.size()), MSG_NOSIGNAL), asked.size());
    QByteArray head;
    qint64 received = 0;
    char buffer[65536];
    for (ssize_t count = 0; (count = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
        if (head.size() < 4096) {
            head.append(buffer, std::min<ssize_t>(count, 4096));
        }
        received += count;
    }
    ::close(client);
    const qsizetype headLength = head.indexOf("\r\n\r\n") + 4;
    ASSERT_GT(headLength, 4);
    EXPECT_EQ(header(head, "Content-Length"), QByteArray::number(size));
    EXPECT_EQ(received - headLength, size);
    EXPECT_GE(bytesWrittenThroughFiles() - before, size - copiedAtMost);
}

// The fault that copying every piece guarded against: bytes handed to the socket by reference
// to the file's pages are read from those pages when the client reads them. A body that the
// sockets hold whole while the client does not read, its file then rewritten in place with its
// times put back, still reaches the client as the old file's bytes, whole.
TEST_F(LiveServer, ABodyHeldInTheSocketsReachesTheClientAsTheBytesSentWhenItsFileIsRewrittenAfter)
{
    const QString relative = QStringLiteral("Feeds/show/EP/held.mp3");
    const QString path = m_library.path(relative);
    const qint64 size = 48 * 1024;
    writeFile(path, QByteArray(size, 'o'));
    const int client = connectFrom(INADDR_LOOPBACK, m_server->port());
    ASSERT_GE(client, 0);
    const QByteArray asked = "GET /" + relative.toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(client, asked.constData(), size_t(asked.size()), MSG_NOSIGNAL), asked.size());
    // Waits, without reading, until the whole answer has arrived in the client's socket.
    int waiting = 0;
    for (int i = 0; i < 60'000 && waiting < size; ++i) {
        std::this_thread::sleep_for(1ms);
        ASSERT_EQ(::ioctl(client, FIONREAD, &waiting), 0);
    }
    ASSERT_GT(waiting, size) << "the head and the whole body wait in the client's socket";

    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat before {};
    ASSERT_EQ(::fstat(fd, &before), 0);
    const QByteArray rewritten(size, 'n');
    ASSERT_EQ(::pwrite(fd, rewritten.constData(), size_t(size), 0), size);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);

    QByteArray received;
    char buffer[65536];
    for (ssize_t count = 0; (count = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
        received.append(buffer, count);
    }
    ::close(client);
    EXPECT_EQ(header(received, "Content-Length"), QByteArray::number(size));
    EXPECT_EQ(body(received), QByteArray(size, 'o'));
}

// A date names a whole second. A file written, fetched and rewritten within one second keeps
// its Last-Modified, so a resume that sends that date back as If-Range gets the whole new file,
// not the new file's bytes as the rest of the old one: a date tells files apart only once the
// file has stood unmodified for a second before the answer (a file of 2023 gets its range).
TEST_F(LiveServer, AnIfRangeDateCountsOnlyForAFileThatStoodUnmodifiedForASecond)
{
    const QString relative = QStringLiteral("Feeds/show/EP/fresh.mp3");
    const QString path = m_library.path(relative);
    const QByteArray first(100, 'o');
    const QByteArray second(100, 'n');
    const auto ask = [&](const QByteArray& headers) {
        return exchange({"GET /" + relative.toUtf8() + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n"}).received;
    };
    // All within a second of the first write; a try that a busy machine drew out is made again.
    bool triedWithinASecond = false;
    for (int attempt = 0; attempt < 20 && !triedWithinASecond; ++attempt) {
        const auto started = std::chrono::steady_clock::now();
        QFile::remove(path);
        TestSupport::writeFile(path, first);
        const QByteArray lastModified = header(ask({}), "Last-Modified");
        ASSERT_FALSE(lastModified.isEmpty());

        // Rewritten within the same second: its modification time stays in that second.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat before {};
        ASSERT_EQ(::fstat(fd, &before), 0);
        ASSERT_EQ(::pwrite(fd, second.constData(), size_t(second.size()), 0), second.size());
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);

        const QByteArray resumed = ask("Range: bytes=0-9\r\nIf-Range: " + lastModified + "\r\n");
        if (std::chrono::steady_clock::now() - started > 900ms) {
            continue;
        }
        triedWithinASecond = true;
        EXPECT_TRUE(resumed.startsWith("HTTP/1.1 200 OK\r\n")) << resumed.left(200).toStdString();
        EXPECT_EQ(header(resumed, "Content-Range"), QByteArray());
        EXPECT_EQ(body(resumed), second);
    }
    EXPECT_TRUE(triedWithinASecond);

    const QByteArray media = exchange({"GET /Feeds/show/EP/a.mp3 HTTP/1.1\r\nRange: bytes=0-9\r\n"
                                       "If-Range: Tue, 14 Nov 2023 22:13:20 GMT\r\n\r\n"})
                                 .received;
    EXPECT_TRUE(media.startsWith("HTTP/1.1 206 Partial Content\r\n")) << media.left(200).toStdString();
    EXPECT_EQ(body(media), bytes(10));
}

namespace {

// Bytes the program holds from the allocator, in every thread's arena and in mapped blocks.
qint64 allocatedBytes()
{
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

} // namespace

// A download waits on its client for as long as the client likes (a phone on a weak network, a
// player that pauses): while it waits it holds none of its file in the program's memory, so
// many such downloads, or one client opening many, cost no more than a few that run.
TEST_F(LiveServer, DownloadsThatWaitOnTheirClientsHoldNoPieceOfTheFile)
{
    const QString relative = QStringLiteral("Feeds/show/EP/long.mp3");
    {
        writeFile(m_library.path(relative), QByteArray());
        QFile file(m_library.path(relative));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(16 * 1024 * 1024));
    }
    // Nearly as many downloads as one client may keep open, each read to its first byte and no
    // further, so that it waits; the server's threads together hold at most a piece each.
    static_assert(LocalPodcastServer::kMaxConnectionsPerClient >= 30);
    constexpr int kClients = 30;
    constexpr qint64 kPiece = LocalPodcastServer::kChunkBytes;
    const qint64 before = allocatedBytes();
    const quint16 port = m_server->port();
    const std::vector<int> sockets = whileServing([port] {
        std::vector<int> opened;
        for (int i = 0; i < kClients; ++i) {
            const int fd = connectFrom(INADDR_LOOPBACK, port);
            if (fd < 0) {
                continue;
            }
            const QByteArray get = "GET /Feeds/show/EP/long.mp3 HTTP/1.1\r\nHost: x\r\n\r\n";
            ::send(fd, get.constData(), size_t(get.size()), MSG_NOSIGNAL);
            QByteArray received;
            char buffer[512];
            while (received.indexOf("\r\n\r\n") < 0 || received.size() <= received.indexOf("\r\n\r\n") + 4) {
                const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
                if (count <= 0) {
                    break;
                }
                received.append(buffer, count);
            }
            if (received.startsWith("HTTP/1.1 200 OK\r\n")) {
                opened.push_back(fd);
            } else {
                ::close(fd);
            }
        }
        return opened;
    });
    const qint64 held = allocatedBytes() - before;
    for (const int fd : sockets) {
        ::close(fd);
    }
    ASSERT_EQ(int(sockets.size()), kClients) << "every download started";
    EXPECT_LT(held, 8 * kPiece + 1024 * 1024) << "held by " << kClients << " waiting downloads";
}

TEST_F(LiveServer, RequestSplitAcrossPacketsIsReadToItsEnd)
{
    const Exchange split = exchange({"GE", "T /Feeds/show/EP/a.mp3 HTTP/1.1\r\nRan", "ge: bytes=0-4\r\n", "\r\n"});
    EXPECT_TRUE(split.received.startsWith("HTTP/1.1 206 Partial Content\r\n"));
    EXPECT_EQ(body(split.received), "abcde");
    EXPECT_TRUE(split.closedByServer);

    // Lines ended by a bare line feed still end the header block.
    const Exchange bare = exchange({"HEAD /0A1B2C3D-4E5.xml HTTP/1.0\n", "\n"});
    EXPECT_EQ(bare.received.left(17), "HTTP/1.1 200 OK\r\n");

    // Whatever follows the header block is not taken as part of the request.
    const Exchange trailing = exchange({"HEAD / HTTP/1.1\r\n\r\nGARBAGE"});
    EXPECT_EQ(trailing.received.left(17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(body(trailing.received), QByteArray());
}

TEST_F(LiveServer, RefusesSilentAndUndecodableRequests)
{
    m_server->setRequestTimeout(300ms);
    const quint16 port = m_server->port();

    const auto started = std::chrono::steady_clock::now();
    const Exchange silent = whileServing([port] { return rawExchange(port, {}); });
    EXPECT_TRUE(silent.closedByServer);
    EXPECT_TRUE(silent.received.isEmpty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);

    const Exchange unfinished = whileServing([port] { return rawExchange(port, {"GET / HTTP/1.1\r\nHost: x\r\n"}); });
    EXPECT_TRUE(unfinished.closedByServer);
    EXPECT_TRUE(unfinished.received.isEmpty());

    const Exchange notText = whileServing([port] { return rawExchange(port, {"GET /\xff\xfe HTTP/1.1\r\n\r\n"}); });
    EXPECT_TRUE(notText.closedByServer);
    EXPECT_TRUE(notText.received.isEmpty());

    // Just under the limit is still answered.
    const QByteArray large = "GET / HTTP/1.1\r\nX-Filler: " + QByteArray(65000, 'a') + "\r\n\r\n";
    const Exchange fits = whileServing([port, large] { return rawExchange(port, {large}); });
    EXPECT_TRUE(fits.received.startsWith("HTTP/1.1 200 OK\r\n"));
}

TEST_F(LiveServer, OversizedHeaderBlocksAreAnsweredFromTheirFirst64KiB)
{
    const quint16 port = m_server->port();
    QByteArray manyHeaders;
    for (int i = 0; i < 10000; ++i) {
        manyHeaders += "X-Header-" + QByteArray::number(i) + ": v\r\n";
    }
    // A range line that the limit cuts in half counts for nothing (cut, it would ask for less).
    const QByteArray start = "GET /Feeds/show/EP/a.mp3 HTTP/1.1\r\nHost: x\r\nX-Filler: ";
    const QByteArray rangeLine = "Range: bytes=0-99\r\n";
    const qsizetype fillerToCut = LocalPodcastServer::kMaxRequestBytes - start.size() - 2 - 10;
    const QByteArray cutRange = start + QByteArray(fillerToCut, 'a') + "\r\n" + rangeLine + QByteArray(100000, 'b');
    ASSERT_LT(cutRange.indexOf("Range:"), LocalPodcastServer::kMaxRequestBytes);
    ASSERT_GT(cutRange.indexOf("Range:") + rangeLine.size(), LocalPodcastServer::kMaxRequestBytes);
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray body;
    };
    const std::vector<Case> cases{
        {"one 1 MB header", "GET /0A1B2C3D-4E5.xml HTTP/1.1\r\nX-Big: " + QByteArray(1 << 20, 'a') + "\r\n\r\n",
         "<rss/>"},
        {"10,000 headers", "GET /0A1B2C3D-4E5.xml HTTP/1.1\r\n" + manyHeaders + "\r\n", "<rss/>"},
        {"a range line cut by the limit", cutRange, bytes(300)},
    };
    for (const Case& testCase : cases) {
        const QByteArray request = testCase.request;
        const Exchange exchange = whileServing([port, request] { return rawExchange(port, {request}); });
        EXPECT_TRUE(exchange.received.startsWith("HTTP/1.1 200 OK\r\n")) << testCase.name;
        EXPECT_EQ(body(exchange.received), testCase.body) << testCase.name;
        EXPECT_TRUE(exchange.closedByServer) << testCase.name;
    }
}

namespace {

// A running server over a library of its own that takes at most `capacity` connections at once.
struct CappedServer {
    explicit CappedServer(int capacity)
    {
        server.setMaxConnections(capacity);
        server.start();
    }
    Library library;
    StorageManager storage{library.root.path()};
    LocalPodcastServer server{storage, 0, Platform::HostNameSources{}};
};

} // namespace

TEST(LocalPodcastServer, IdleConnectionsOfManyClientsMakeRoomForANewOne)
{
    const int capacity = 8;
    CappedServer capped(capacity);
    ASSERT_TRUE(capped.server.isRunning());
    const quint16 port = capped.server.port();

    // Four other loopback addresses, each well under the cap of one client, hold more idle
    // connections together than the server takes in all.
    const int perAddress = 3;
    const int hoarded = 4 * perAddress;
    const auto hoard = whileServing([port] {
        std::vector<int> sockets;
        for (int i = 0; i < hoarded; ++i) {
            const int fd = connectFrom(0x7F000002 + i / perAddress, port); // 127.0.0.2 to 127.0.0.5
            if (fd < 0) {
                continue;
            }
            sockets.push_back(fd);
            std::this_thread::sleep_for(20ms); // so each is idle a little longer than the next
        }
        return sockets;
    });
    ASSERT_EQ(int(hoard.size()), hoarded);
    const auto closedByServer = [&hoard] {
        int closed = 0;
        for (const int fd : hoard) {
            char byte = 0;
            closed += ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0 ? 1 : 0;
        }
        return closed;
    };
    const auto waitForClosed = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (closedByServer() < count && std::chrono::steady_clock::now() < deadline) {
            whileServing([] { std::this_thread::sleep_for(20ms); });
        }
        return closedByServer();
    };
    EXPECT_EQ(waitForClosed(hoarded - capacity), hoarded - capacity);

    // A new client is answered at once, and the oldest idle connection made room for it.
    const Exchange newcomer =
        whileServing([port] { return rawExchange(port, {"GET /0A1B2C3D-4E5.xml HTTP/1.1\r\n\r\n"}); });
    EXPECT_TRUE(newcomer.received.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(body(newcomer.received), "<rss/>");
    EXPECT_EQ(waitForClosed(hoarded - capacity + 1), hoarded - capacity + 1);
    char byte = 0;
    EXPECT_EQ(::recv(hoard.front(), &byte, 1, MSG_DONTWAIT | MSG_PEEK), 0) << "the longest idle was closed";
    EXPECT_NE(::recv(hoard.back(), &byte, 1, MSG_DONTWAIT | MSG_PEEK), 0) << "the newest stays";
    for (const int fd : hoard) {
        ::close(fd);
    }
}

TEST_F(LiveServer, ManyClientsAtOnceAllGetTheirAnswers)
{
    const quint16 port = m_server->port();
    const auto results = whileServing([port] {
        std::vector<std::future<Exchange>> clients;
        for (int i = 0; i < 24; ++i) {
            clients.push_back(std::async(std::launch::async, [port, i] {
                return rawExchange(port, {QByteArray("GET /Feeds/show/EP/a.mp3 HTTP/1.1\r\nRange: bytes=") +
                                          QByteArray::number(i) + "-" + QByteArray::number(i + 9) + "\r\n\r\n"});
            }));
        }
        std::vector<Exchange> exchanges;
        for (auto& client : clients) {
            exchanges.push_back(client.get());
        }
        return exchanges;
    });
    for (int i = 0; i < static_cast<int>(results.size()); ++i) {
        EXPECT_EQ(body(results[i].received), bytes(300).mid(i, 10)) << i;
    }
}

TEST_F(LiveServer, ClientsThatHangUpDuringABodyLeaveTheProgramRunning)
{
    // The program must not depend on someone else having switched SIGPIPE off.
    struct sigaction previous {};
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaultAction, &previous);
    writeFile(m_library.path(QStringLiteral("Feeds/show/EP/large.mp4")), bytes(8 * 1024 * 1024));
    const quint16 port = m_server->port();
    whileServing([port] {
        for (int round = 0; round < 20; ++round) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            const QByteArray get = "GET /Feeds/show/EP/large.mp4 HTTP/1.1\r\n\r\n";
            ::send(fd, get.constData(), static_cast<size_t>(get.size()), MSG_NOSIGNAL);
            char buffer[1024];
            ::recv(fd, buffer, sizeof buffer, 0);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
        std::this_thread::sleep_for(200ms);
        return 0;
    });
    ::sigaction(SIGPIPE, &previous, nullptr);
    // Still alive, and still answering.
    const Exchange after = exchange({"HEAD / HTTP/1.1\r\n\r\n"});
    EXPECT_TRUE(after.received.startsWith("HTTP/1.1 200 OK\r\n"));
}

namespace {

// The sockets this process's event loops (the server's workers) are watching, by what
// /proc says of every epoll descriptor.
int watchedSockets()
{
    int watched = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[256];
        const QByteArray link = QFile::encodeName(descriptors.filePath(name));
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        if (length <= 0 || QByteArray(target, length) != "anon_inode:[eventpoll]") {
            continue;
        }
        QFile info(QStringLiteral("/proc/self/fdinfo/") + name);
        if (info.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : info.readAll().split('\n')) {
                watched += line.startsWith("tfd:") ? 1 : 0;
            }
        }
    }
    return watched;
}

} // namespace

// A child process started while a connection is open holds a copy of its socket until it
// execs (or for good, when it never does). A connection the server has closed must still leave
// its worker's event loop then, or the loop reports its events for a freed connection.
TEST_F(LiveServer, AClosedConnectionLeavesItsEventLoopWhileAChildHoldsACopyOfItsSocket)
{
    const int before = watchedSockets();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_server->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return watchedSockets() == before + 1; })) << "the worker took it";

    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Holds every descriptor of the parent until the parent lets it go.
        char c;
        ::close(gate[1]);
        (void)::read(gate[0], &c, 1);
        ::_exit(0);
    }
    ::close(gate[0]);

    const QByteArray get = "GET /0A1B2C3D-4E5.xml HTTP/1.1\r\n\r\n";
    ::send(fd, get.constData(), static_cast<size_t>(get.size()), MSG_NOSIGNAL);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    QByteArray answer;
    char buffer[4096];
    // Read up to the answer's end only: the close reaches the client once the child lets go.
    for (ssize_t count; body(answer).size() < 6 && (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, count);
    }
    ::close(fd); // what the client does next reaches a socket the server no longer has
    EXPECT_EQ(body(answer), "<rss/>");
    EXPECT_TRUE(TestSupport::spinUntil([&] { return watchedSockets() == before; }))
        << "still watched: " << watchedSockets() - before;

    ::close(gate[1]);
    ::waitpid(child, nullptr, 0);
    // The server goes on answering.
    EXPECT_TRUE(exchange({"HEAD / HTTP/1.1\r\n\r\n"}).received.startsWith("HTTP/1.1 200 OK\r\n"));
}

TEST(LocalPodcastServer, ServesFeedDocumentsAtTheRootAndFilesBelowFeedsOnly)
{
    const std::vector<std::pair<const char*, bool>> cases{
        {"0A1B2C3D-4E5.xml", true},
        {"FFFFFFFF-000.xml", true},
        {"0a1b2c3d-4e5.xml", false},
        {"0A1B2C3D-4E5.xml.bak", false},
        {"0A1B2C3D_4E5.xml", false},
        {"0A1B2C3G-4E5.xml", false},
        {"0A1B2C3D-4E5.XML", false},
        {"Feeds/a", true},
        {"Feeds/show/EP/a.mp3", true},
        {"Feeds", false},
        {"Feeds/", false},
        {"feeds/a", false},
        {"Wavelore.store", false},
        {"Tools/yt-dlp", false},
        {"", false},
        {"Feeds/a\x01", false},
        {"Feeds/a\x7F", false},
    };
    for (const auto& [path, served] : cases) {
        EXPECT_EQ(LocalPodcastServer::isServedPath(QString::fromLatin1(path)), served) << path;
    }
}

// One client holding idle connections used to take every descriptor; its extra connections are
// now closed on arrival while other clients keep getting answers.
TEST_F(LiveServer, OneClientWithManyIdleConnectionsDoesNotShutOutOthers)
{
    const quint16 port = m_server->port();
    const int extra = 8;
    const int count = LocalPodcastServer::kMaxConnectionsPerClient + extra;
    // The hoarder connects from another loopback address, so it is another client.
    const auto closedByServer = whileServing([port, count] {
        std::vector<int> sockets;
        for (int i = 0; i < count; ++i) {
            const int fd = connectFrom(0x7F000002, port); // 127.0.0.2
            if (fd < 0) {
                continue;
            }
            sockets.push_back(fd);
        }
        // Wait (boundedly) until the server has closed the connections beyond the cap.
        int closed = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (closed < count - LocalPodcastServer::kMaxConnectionsPerClient &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            closed = 0;
            for (const int fd : sockets) {
                char byte = 0;
                closed += ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0 ? 1 : 0;
            }
        }
        return std::make_pair(closed, std::move(sockets));
    });
    EXPECT_EQ(closedByServer.first, extra);

    const auto feed = curl({QStringLiteral("--include"), url(m_library.feed)});
    EXPECT_EQ(feed.exitCode, 0) << feed.standardError.toStdString();
    EXPECT_TRUE(feed.standardOutput.startsWith("HTTP/1.1 200 OK\r\n"));
    for (const int fd : closedByServer.second) {
        ::close(fd);
    }
}

// An answered connection is over: it no longer counts against its client, even while the
// client has not yet closed its side, so a client asking one request after another is never
// turned away as if it held too many connections.
TEST_F(LiveServer, AnsweredConnectionsNoLongerCountAgainstTheirClient)
{
    const quint16 port = m_server->port();
    const int requests = LocalPodcastServer::kMaxConnectionsPerClient + 8;
    const auto answers = whileServing([port, requests] {
        std::vector<int> held;
        std::vector<QByteArray> received;
        for (int i = 0; i < requests; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            timeval timeout{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            QByteArray answer;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const QByteArray get = "GET /0A1B2C3D-4E5.xml HTTP/1.1\r\n\r\n";
                ::send(fd, get.constData(), static_cast<size_t>(get.size()), MSG_NOSIGNAL);
                char buffer[4096];
                for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                    answer.append(buffer, count);
                }
            }
            received.push_back(answer);
            held.push_back(fd); // the client is slow to close its side
        }
        for (const int fd : held) {
            ::close(fd);
        }
        return received;
    });
    for (int i = 0; i < requests; ++i) {
        EXPECT_TRUE(answers[i].startsWith("HTTP/1.1 200 OK\r\n")) << "request " << i;
        EXPECT_EQ(body(answers[i]), "<rss/>") << "request " << i;
    }
}

TEST_F(LiveServer, CurlResumesOnlyTheSameFileAndMayNameTheServer)
{
    const QString media = url(QStringLiteral("Feeds/show/EP/a.mp3"));
    const auto first = curl({QStringLiteral("--include"), media});
    const QByteArray tag = header(first.standardOutput, "ETag");
    ASSERT_FALSE(tag.isEmpty());
    const auto resume =
        curl({QStringLiteral("--include"), QStringLiteral("--range"), QStringLiteral("290-"),
              QStringLiteral("--header"), QStringLiteral("If-Range: ") + QString::fromLatin1(tag), media});
    EXPECT_TRUE(resume.standardOutput.startsWith("HTTP/1.1 206 Partial Content\r\n"));
    EXPECT_EQ(body(resume.standardOutput), bytes(300).mid(290));

    // The file is replaced: the old validator gets the whole new file, never a spliced range.
    const QByteArray replaced = bytes(320).toUpper();
    writeFile(m_library.path(m_library.media), replaced, kModified.addSecs(60));
    const auto stale =
        curl({QStringLiteral("--include"), QStringLiteral("--range"), QStringLiteral("290-"),
              QStringLiteral("--header"), QStringLiteral("If-Range: ") + QString::fromLatin1(tag), media});
    EXPECT_TRUE(stale.standardOutput.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(body(stale.standardOutput), replaced);

    // A target in absolute form, as proxies and some clients send it.
    const auto absolute =
        curl({QStringLiteral("--include"), QStringLiteral("--request-target"),
              QStringLiteral("http://studio.local:%1/%2").arg(m_server->port()).arg(m_library.feed), url(QString())});
    EXPECT_TRUE(absolute.standardOutput.startsWith("HTTP/1.1 200 OK\r\n")) << absolute.standardOutput.toStdString();
    EXPECT_EQ(body(absolute.standardOutput), "<rss/>");
}

// Whoever can write in the library can swap a served name for a link out of it at any moment.
// The name that was checked is the name that is opened and sent: swapped in a loop against the
// running server, a file or a whole episode folder never hands out what lies outside.
TEST_F(LiveServer, ANameSwappedForALinkOutNeverServesWhatLiesOutside)
{
    const QByteArray inside = QByteArrayLiteral("inside the library");
    const QByteArray secret = QByteArrayLiteral("outside the library");
    writeFile(m_library.path(QStringLiteral("Feeds/show/EP/m.mp3")), inside);
    writeFile(m_library.path(QStringLiteral("Feeds/show/EP2/m.mp3")), inside);
    writeFile(m_library.outside.filePath(QStringLiteral("m.mp3")), secret);
    QFile::link(m_library.outside.filePath(QStringLiteral("m.mp3")), m_library.path(QStringLiteral("Feeds/show/EP/.out")));
    QFile::link(m_library.outside.path(), m_library.path(QStringLiteral("Feeds/show/.out")));

    struct Case {
        const char* name;
        const char* target;   // what is asked for
        const char* swapped;  // exchanged with the link out, again and again
        const char* linkOut;
    };
    const std::vector<Case> cases{
        {"a file", "/Feeds/show/EP/m.mp3", "Feeds/show/EP/m.mp3", "Feeds/show/EP/.out"},
        {"an episode folder", "/Feeds/show/EP2/m.mp3", "Feeds/show/EP2", "Feeds/show/.out"},
    };
    const quint16 port = m_server->port();
    for (const Case& testCase : cases) {
        const QByteArray swapped = QFile::encodeName(m_library.path(QString::fromUtf8(testCase.swapped)));
        const QByteArray linkOut = QFile::encodeName(m_library.path(QString::fromUtf8(testCase.linkOut)));
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            for (int i = 0; i < 5'000'000 && !stop.load(); ++i) {
                ASSERT_EQ(::renameat2(AT_FDCWD, swapped.constData(), AT_FDCWD, linkOut.constData(), RENAME_EXCHANGE), 0)
                    << std::strerror(errno);
                swaps.fetch_add(1);
            }
        });
        int served = 0;
        int leaked = 0;
        const QByteArray get = QByteArray("GET ") + testCase.target + " HTTP/1.1\r\n\r\n";
        // Bounded, and ended at the first leak: nothing outside may ever go out.
        for (int i = 0; i < 3000 && leaked == 0; ++i) {
            const QByteArray answer = rawExchange(port, {get}).received;
            served += body(answer) == inside ? 1 : 0;
            leaked += body(answer) == secret ? 1 : 0;
        }
        stop.store(true);
        swapper.join();
        EXPECT_EQ(leaked, 0) << testCase.name;
        EXPECT_GT(served, 0) << testCase.name << ": the name was never there to serve";
        EXPECT_GT(swaps.load(), 0) << testCase.name;
        // Put back as it was, so the next case starts from a served name.
        if (swaps.load() % 2 != 0) {
            ::renameat2(AT_FDCWD, swapped.constData(), AT_FDCWD, linkOut.constData(), RENAME_EXCHANGE);
        }
    }
}

// A player that pauses reading leaves its download idle, for longer than connections that are
// opened afterwards and never send a request. Room for those is made among them, not by cutting
// the download.
TEST(LocalPodcastServer, APausedDownloadSurvivesAnIdleFloodPastTheCap)
{
    const int capacity = 8;
    CappedServer capped(capacity);
    ASSERT_TRUE(capped.server.isRunning());
    const quint16 port = capped.server.port();
    const QByteArray media = bytes(8 * 1024 * 1024);
    writeFile(capped.library.path(QStringLiteral("Feeds/show/EP/long.mp3")), media);

    // The download starts, and its reader stops after the first bytes.
    const int download = connectFrom(0x7F000001, port);
    ASSERT_GE(download, 0);
    const int smallBuffer = 16 * 1024;
    ::setsockopt(download, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer);
    timeval timeout{30, 0};
    ::setsockopt(download, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const QByteArray get = "GET /Feeds/show/EP/long.mp3 HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(download, get.constData(), size_t(get.size()), MSG_NOSIGNAL), get.size());
    QByteArray received;
    char buffer[65536];
    while (received.size() < 4096) {
        const ssize_t count = ::recv(download, buffer, sizeof buffer, 0);
        ASSERT_GT(count, 0);
        received.append(buffer, count);
    }
    // The server has filled what the sockets hold and waits for the reader: nothing more comes.
    const auto waiting = [download] {
        int queued = 0;
        ::ioctl(download, FIONREAD, &queued);
        return queued;
    };
    for (int last = -1, now = waiting(); now != last; last = now, now = waiting()) {
        std::this_thread::sleep_for(100ms);
    }

    // Twice as many connections as the server takes, from other loopback addresses, never
    // sending a request.
    std::vector<int> flood;
    for (int i = 0; i < 2 * capacity; ++i) {
        const int fd = connectFrom(0x7F000002 + i % 4, port);
        ASSERT_GE(fd, 0);
        flood.push_back(fd);
    }
    const auto closedByServer = [&flood] {
        int closed = 0;
        for (const int fd : flood) {
            char byte = 0;
            closed += ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0 ? 1 : 0;
        }
        return closed;
    };
    // All but the places left beside the download are taken back, the newest idle ones included
    // when it comes to that.
    EXPECT_TRUE(TestSupport::spinUntil([&] { return closedByServer() >= capacity; }, 60000)) << closedByServer();

    // The reader goes on, and the whole file arrives.
    for (ssize_t count; (count = ::recv(download, buffer, sizeof buffer, 0)) > 0;) {
        received.append(buffer, count);
    }
    EXPECT_TRUE(received.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(body(received).size(), media.size());
    EXPECT_TRUE(body(received) == media);
    ::close(download);
    for (const int fd : flood) {
        ::close(fd);
    }
}

namespace {

// A client reading a download as a player on a slow network does: 16 KB at a time at
// `bytesPerSecond`, with the receive buffer the system gives its socket, or `receiveBuffer` when
// asked. What it received before the server closed.
// A slow client's socket of `family`: with the system's receive buffer, or `receiveBuffer` when
// asked; a read that waits long on a server that went silent fails instead of hanging.
int slowClientSocket(int family, int receiveBuffer)
{
    const int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd >= 0 && receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    timeval timeout{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

QByteArray readSlowly(quint16 port, const QByteArray& path, qint64 bytesPerSecond, int receiveBuffer = 0)
{
    const int fd = slowClientSocket(AF_INET, receiveBuffer);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray received;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) {
        const QByteArray get = "GET /" + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(fd, get.constData(), size_t(get.size()), MSG_NOSIGNAL);
        const auto started = std::chrono::steady_clock::now();
        char piece[16384];
        for (ssize_t count; (count = ::recv(fd, piece, sizeof piece, 0)) > 0;) {
            received.append(piece, count);
            std::this_thread::sleep_until(started +
                                          std::chrono::microseconds(received.size() * 1'000'000 / bytesPerSecond));
        }
    }
    ::close(fd);
    return received;
}

// Whether the server still holds its side of the connection from the client's local port open.
bool serverHoldsConnection(quint16 serverPort, quint16 clientPort)
{
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "sl local_address rem_address st ...", addresses as hex "ADDRESS:PORT"; 01 is established.
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 4) {
                continue;
            }
            const auto portOf = [](const QByteArray& address) {
                return address.mid(address.lastIndexOf(':') + 1).toUInt(nullptr, 16);
            };
            if (portOf(fields[1]) == serverPort && portOf(fields[2]) == clientPort && fields[3] == "01") {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// A phone on slow Wi-Fi, or a player reading near its bit rate, takes a download at 32 KB/s. The
// sockets between it and the server hold megabytes, so once they are full the system reports room
// for more only after tens of seconds, longer than the server's timeout, while the client reads on
// all along. The client gets the whole file, with the receive buffer the system gives it and with
// a small one.
TEST_F(LiveServer, ASlowSteadyReaderGetsTheWholeFile)
{
    const QByteArray media = bytes(6 * 1024 * 1024);
    writeFile(m_library.path(QStringLiteral("Feeds/show/EP/long.mp3")), media);
    const quint16 port = m_server->port();
    constexpr qint64 kRate = 32 * 1024;
    const std::vector<int> receiveBuffers{0, 4096}; // the system's own, and a small one
    const std::vector<QByteArray> received = whileServing([&] {
        std::vector<std::future<QByteArray>> clients;
        for (const int receiveBuffer : receiveBuffers) {
            clients.push_back(std::async(
                std::launch::async, [=] { return readSlowly(port, "Feeds/show/EP/long.mp3", kRate, receiveBuffer); }));
        }
        std::vector<QByteArray> answers;
        for (auto& client : clients) {
            answers.push_back(client.get());
        }
        return answers;
    });
    for (size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(receiveBuffers[i] == 0 ? "the system's receive buffer" : "a 4 KB receive buffer");
        EXPECT_TRUE(received[i].startsWith("HTTP/1.1 200 OK\r\n")) << received[i].left(200).toStdString();
        EXPECT_EQ(header(received[i], "Content-Length"), QByteArray::number(media.size()));
        EXPECT_EQ(body(received[i]).size(), media.size());
        EXPECT_TRUE(body(received[i]) == media);
    }
}

// A client that stops reading takes nothing more: once no byte has left its socket for the
// timeout, the server closes the connection, and what the client reads afterwards ends short.
TEST_F(LiveServer, AReaderThatStopsIsClosedOnceNothingLeavesItsSocketForTheTimeout)
{
    constexpr auto kTimeout = 1s;
    const QByteArray media = serveLongFile(kTimeout, 12 * 1024 * 1024);
    const quint16 port = m_server->port();
    const int fd = connectFrom(INADDR_LOOPBACK, port);
    ASSERT_GE(fd, 0);
    timeval timeout{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength), 0);
    const quint16 clientPort = ntohs(local.sin_port);
    const QByteArray get = "GET /Feeds/show/EP/long.mp3 HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(fd, get.constData(), size_t(get.size()), MSG_NOSIGNAL), get.size());
    QByteArray received;
    char buffer[65536];
    while (received.indexOf("\r\n\r\n") < 0) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(count, 0);
        received.append(buffer, count);
    }

    // The client reads no further.
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(TestSupport::spinUntil([&] { return !serverHoldsConnection(port, clientPort); }, 60000))
        << "the server kept the connection of a client that reads nothing";
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, kTimeout);
    for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        received.append(buffer, count);
    }
    ::close(fd);
    EXPECT_LT(body(received).size(), media.size());
    EXPECT_TRUE(media.startsWith(body(received)));
}

// A client on IPv6 (a phone on the home network's IPv6) reading slowly is kept as long as bytes
// leave the server's socket for it, long past the timeout, though its full socket reports no room.
TEST_F(LiveServer, AClientOnIPv6ThatReadsSlowlyIsKeptPastTheTimeout)
{
    constexpr auto kTimeout = 3s;
    const QByteArray media = serveLongFile(kTimeout, 6 * 1024 * 1024);
    const quint16 port = m_server->port();
    const int fd = slowClientSocket(AF_INET6, 4096); // a small buffer: its window opens at every read
    ASSERT_GE(fd, 0);
    sockaddr_in6 server{};
    server.sin6_family = AF_INET6;
    server.sin6_port = htons(port);
    server.sin6_addr = in6addr_loopback;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    sockaddr_in6 local{};
    socklen_t localLength = sizeof local;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength), 0);
    const QByteArray get = "GET /Feeds/show/EP/long.mp3 HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(fd, get.constData(), size_t(get.size()), MSG_NOSIGNAL), get.size());

    // Four timeouts' worth at 32 KB/s.
    constexpr qint64 kRate = 32 * 1024;
    const qint64 enough = 4 * kRate * std::chrono::duration_cast<std::chrono::seconds>(kTimeout).count();
    const auto started = std::chrono::steady_clock::now();
    QByteArray received;
    char piece[16384];
    while (received.size() < enough) {
        const ssize_t count = ::recv(fd, piece, sizeof piece, 0);
        ASSERT_GT(count, 0) << "cut off after " << received.size() << " bytes";
        received.append(piece, count);
        std::this_thread::sleep_until(started + std::chrono::microseconds(received.size() * 1'000'000 / kRate));
    }
    EXPECT_TRUE(serverHoldsConnection(port, ntohs(local.sin6_port)))
        << "the server closed a connection whose client was reading";
    ::close(fd);
    EXPECT_TRUE(received.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(media.startsWith(body(received)));
}

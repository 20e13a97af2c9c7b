/*
 * Checks how ToolManager installs, verifies, replaces and finds the yt-dlp program, using a local
 * fake HTTP server in place of the real release. The fixture points the release address setting at
 * that server, which answers from fields a test may change between calls: the program bytes, the
 * checksum list and the status. Each test then runs a ToolManager coroutine to its end and
 * compares the returned path, the files on disk and the number of program downloads. ToolManager
 * and the settings are shared across tests, so the setup clears the tools folder and sets the
 * address anew each time.
 */
#include "Platform/Error.h"
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/Acquisition/ToolManager.h"

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Wavelore;
using TestSupport::FakeHttpServer;

namespace {

const QByteArray kTool = "#!/bin/sh\necho fake downloader\n";

class ToolManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A tool left by an earlier test would satisfy ensureExecutable without a download, and
        // the request counts below would no longer hold.
        QDir(ToolManager::shared().toolsDirectory()).removeRecursively();
        Platform::SettingsStore::shared().setString(ToolManager::releaseBaseURLKey(), server.baseUrl() + QStringLiteral("/download"));
        server.setHandler([this](const FakeHttpServer::Request& request) { return answer(request); });
    }
    void TearDown() override { Platform::SettingsStore::shared().remove(ToolManager::releaseBaseURLKey()); }

    FakeHttpServer::Response answer(const FakeHttpServer::Request& request)
    {
        if (request.target == "/download/yt-dlp_linux") {
            // Counted before the status is looked at, so a refused download counts too. Requests
            // for the checksum list are not counted.
            ++assetRequests;
            if (assetStatus != 200) {
                return FakeHttpServer::text(assetStatus, "nope");
            }
            FakeHttpServer::Response response = FakeHttpServer::text(200, served, "application/octet-stream");
            response.delayMs = 50; // long enough for a second caller to arrive
            return response;
        }
        if (request.target == "/download/SHA2-256SUMS") {
            return FakeHttpServer::text(200, sums);
        }
        return FakeHttpServer::text(404, "missing");
    }

    // Builds a list in the layout of hex digest, two spaces, file name. The macOS line comes first
    // with a digest that fits nothing, so taking the first entry instead of matching the name
    // would fail the check.
    static QByteArray sumsFor(const QByteArray& content)
    {
        return "0123  yt-dlp_macos\n" + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() +
               "  yt-dlp_linux\n";
    }

    FakeHttpServer server;
    QByteArray served = kTool;
    // Independent of the served bytes: changing only one of the two produces a mismatch.
    QByteArray sums = sumsFor(kTool);
    int assetStatus = 200;
    int assetRequests = 0;
};

} // namespace

TEST_F(ToolManagerTest, ConcurrentCallersShareOneVerifiedDownload)
{
    auto& tools = ToolManager::shared();
    QString first;
    QString second;
    // The coroutine reaches its captures through the lambda object, so that object must live until
    // the coroutine ends; a named local does.
    auto both = [&]() -> QCoro::Task<> {
        // Both calls are made before either result is awaited. Awaiting the first one straight
        // away would let the second find an installed tool, and a count of one would say nothing
        // about sharing.
        auto a = tools.ensureExecutable();
        auto b = tools.ensureExecutable();
        first = co_await std::move(a);
        second = co_await std::move(b);
    };
    TestSupport::await(both());
    EXPECT_EQ(assetRequests, 1);
    EXPECT_EQ(first, tools.toolLocation());
    EXPECT_EQ(second, first);
    EXPECT_EQ(TestSupport::readFile(first), kTool);
    // Mode 755 is read, write and execute for the owner (7), and read and execute for group and
    // others (5).
    EXPECT_EQ(TestSupport::runProcess(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), first})
                  .standardOutput.trimmed(),
              QByteArray("755"));
    EXPECT_FALSE(QFile::exists(tools.stagingLocation()));

    // Present and executable: no network at all.
    TestSupport::await(tools.ensureExecutable());
    EXPECT_EQ(assetRequests, 1);
}

TEST_F(ToolManagerTest, ReplacesANonExecutableToolAndLeftoverStaging)
{
    auto& tools = ToolManager::shared();
    TestSupport::writeFile(tools.toolLocation(), "old");
    // Owner read and write only, so the file exists but cannot run. Presence alone must not count
    // as installed.
    QFile::setPermissions(tools.toolLocation(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    TestSupport::writeFile(tools.stagingLocation(), "half a download");
    TestSupport::await(tools.ensureExecutable());
    EXPECT_EQ(TestSupport::readFile(tools.toolLocation()), kTool);
    EXPECT_TRUE(QFileInfo(tools.toolLocation()).isExecutable());
}

TEST_F(ToolManagerTest, ChecksumMismatchOrMissingSumKeepsTheOldTool)
{
    auto& tools = ToolManager::shared();
    TestSupport::writeFile(tools.toolLocation(), "old");
    // Without the execute bit the old file does not pass as ready, so each call below really
    // attempts a download.
    QFile::setPermissions(tools.toolLocation(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The first list names yt-dlp_linux with the digest of other content; the second has no
    // yt-dlp_linux line at all. Both must end in the same kind of error.
    for (const QByteArray& list : {sumsFor("something else"), QByteArray("abcd  yt-dlp_macos\n")}) {
        sums = list;
        try {
            TestSupport::await(tools.ensureExecutable());
            FAIL() << "expected a refusal";
        } catch (const Platform::Error& error) {
            EXPECT_EQ(error.domain(), QStringLiteral("Wavelore"));
            EXPECT_TRUE(error.message().contains(QStringLiteral("checksum"))) << error.message().toStdString();
        }
        EXPECT_EQ(TestSupport::readFile(tools.toolLocation()), QByteArray("old"));
        EXPECT_FALSE(QFile::exists(tools.stagingLocation()));
    }
}

TEST_F(ToolManagerTest, HttpErrorCarriesTheStatusAndTheNextRequestTriesAgain)
{
    auto& tools = ToolManager::shared();
    assetStatus = 404;
    try {
        TestSupport::await(tools.ensureExecutable());
        FAIL() << "expected HTTP 404";
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("yt-dlp"));
        EXPECT_EQ(error.code(), 404);
        EXPECT_EQ(error.message(), QStringLiteral("HTTP 404"));
    }
    // The failure must not be remembered: one refused request plus one successful request gives
    // the count of 2.
    assetStatus = 200;
    EXPECT_EQ(TestSupport::await(tools.ensureExecutable()), tools.toolLocation());
    EXPECT_EQ(assetRequests, 2);
}

TEST_F(ToolManagerTest, AToolsFolderThatCannotBeMadeFailsEveryCallerAlike)
{
    auto& tools = ToolManager::shared();
    // A plain file where the folder should be: the failure comes before any network access.
    TestSupport::writeFile(tools.toolsDirectory(), "in the way");
    // The second attempt shows that a failed call leaves nothing behind that would make the next
    // one hang or appear to succeed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(TestSupport::await(tools.ensureExecutable()), Platform::Error) << "attempt " << attempt;
    }
    // With the obstacle gone the folder can be created, and the same shared manager must recover.
    QFile::remove(tools.toolsDirectory());
    EXPECT_EQ(assetRequests, 0);
    EXPECT_EQ(TestSupport::await(tools.ensureExecutable()), tools.toolLocation());
}

// The release and its checksum list come from one address, so anything but an encrypted link
// could hand over a changed program with a matching checksum. Plain http reaches only this
// machine's loopback address (the fake release above).
TEST_F(ToolManagerTest, FetchesTheReleaseOnlyOverHttpsAndRefusesPlainHttpWithTheReason)
{
    auto& tools = ToolManager::shared();
    QTemporaryDir release;
    TestSupport::writeFile(release.filePath(QStringLiteral("yt-dlp_linux")), kTool);
    TestSupport::writeFile(release.filePath(QStringLiteral("SHA2-256SUMS")), sumsFor(kTool));
    // 0.0.0.0 reaches the fake server on this machine without being a loopback address: a plain
    // http release anywhere else.
    const QString plainHttp = QStringLiteral("http://0.0.0.0:%1/download").arg(server.port());
    // The other three cases: a local folder holding a valid tool and matching list, so only its
    // scheme can rule it out; ftp to loopback, since the loopback exception covers plain http
    // alone; and https without a host.
    for (const QString& base : {plainHttp, QUrl::fromLocalFile(release.path()).toString(),
                                QStringLiteral("ftp://127.0.0.1/download"), QStringLiteral("https:///download")}) {
        // Ensures that a file found after the attempt can only come from this address.
        QFile::remove(tools.toolLocation());
        Platform::SettingsStore::shared().setString(ToolManager::releaseBaseURLKey(), base);
        try {
            TestSupport::await(tools.ensureExecutable());
            ADD_FAILURE() << "installed from " << base.toStdString();
        } catch (const Platform::Error& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("must be an https link")))
                << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(base)) << error.message().toStdString();
        }
        EXPECT_FALSE(QFile::exists(tools.toolLocation())) << base.toStdString();
    }
    EXPECT_EQ(assetRequests, 0);
}

// Without an own copy and without a release to install from, the system's yt-dlp on PATH runs;
// with neither, the error says what to install.
TEST_F(ToolManagerTest, FallsBackToTheSystemDownloaderOnPathAndNamesWhatToInstallWithout)
{
    auto& tools = ToolManager::shared();
    assetStatus = 404;
    const QByteArray savedPath = qgetenv("PATH");
    QTemporaryDir bin;
    // An empty folder as the whole PATH hides any yt-dlp installed on the machine running the
    // test.
    qputenv("PATH", bin.path().toUtf8());
    try {
        TestSupport::await(tools.locateExecutable());
        ADD_FAILURE() << "expected the missing downloader";
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.message(), ToolManager::missingToolMessage());
        EXPECT_FALSE(error.message().contains(QStringLiteral("bundled")));
        EXPECT_TRUE(error.message().contains(QStringLiteral("apt install yt-dlp")));
    }
    const QString system = bin.filePath(QStringLiteral("yt-dlp"));
    TestSupport::writeFile(system, kTool);
    // The execute bit makes this file a program that a PATH search can accept.
    QFile::setPermissions(system, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The release still answers 404 here, so the only thing changed since the failed call is the
    // file on PATH.
    const QString located = TestSupport::await(tools.locateExecutable());
    // PATH belongs to the whole process, so it is put back before later code needs it.
    qputenv("PATH", savedPath);
    EXPECT_EQ(located, system);

    // An own copy, once it can be installed, wins over the system's.
    assetStatus = 200;
    EXPECT_EQ(TestSupport::await(tools.locateExecutable()), tools.toolLocation());
}

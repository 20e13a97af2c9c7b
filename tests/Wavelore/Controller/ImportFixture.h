/*
 * Supplies the base for tests that import or download media without reaching the network.
 * ImportTest puts a scripted downloader where ToolManager expects its tool and tells it through an
 * environment variable which scenario file to obey. setScenario writes that file, and the metadata
 * it carries points at a picture server run by the fixture. Tests set a scenario, start work
 * through the controller, wait with spinUntil and then look at the queue, the models or the files
 * on disk. The queue helpers use the controller, so one has to be made first.
 */
#pragma once

#include "ControllerFixture.h"

#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/ToolManager.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"

#include "support/FakeHttpServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>

#include <functional>
#include <future>

namespace ImportFixture {

// Generous by default: a busy machine may take many seconds to start ffmpeg or a helper program.
inline bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    return TestSupport::spinUntil(condition, timeoutMs);
}

// Runs a program on another thread while this thread's event loop keeps serving the program.
inline TestSupport::ProcessResult runWhileServing(const QString& program, const QStringList& arguments)
{
    return TestSupport::runProcessWhileServing(program, arguments);
}

// The "wavelore" log lines written while it lives.
class LogCapture {
public:
    // Clears the shared list, so a capture starts empty and also drops what an earlier one
    // collected.
    LogCapture() { m_previous = qInstallMessageHandler(&LogCapture::handle); lines().clear(); }
    // Puts the earlier handler back, so captures have to end in the reverse order of their start.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList& lines()
    {
        // Qt's message handler is a plain function without an object, so the lines live in a
        // static list shared by all captures. They stay readable after a capture ends.
        static QStringList captured;
        return captured;
    }

private:
    // Takes the text of every message, whatever its category or type, and does not pass it on to
    // the previous handler.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { lines().append(message); }
    QtMessageHandler m_previous = nullptr;
};

inline QByteArray jpegBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; filling it gives the picture defined content.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

inline QString sineM4a()
{
    // The sound comes from ffmpeg's lavfi generator, three seconds of a 440 Hz tone, so no
    // recording is needed as input.
    return TestSupport::fixtureMedia(QStringLiteral("import-sine.m4a"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=440:sample_rate=44100:duration=3"),
                                      QStringLiteral("-c:a"), QStringLiteral("aac")});
}

inline QString smallMkv()
{
    // Video and sound come from two generated inputs of two seconds each, and -shortest ends the
    // file with the shorter one.
    return TestSupport::fixtureMedia(QStringLiteral("import-clip.mkv"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc=size=160x96:rate=25:duration=2"), QStringLiteral("-f"),
                                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=300:duration=2"), QStringLiteral("-c:v"),
                                      QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                      QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest")});
}

// A controller over a temporary library, with the test support's fake downloader installed as
// the library's tool and a picture server on 127.0.0.1 for thumbnails and avatars.
class ImportTest : public ControllerFixture::ControllerTest {
protected:
    void SetUp() override
    {
        const QString tool = Wavelore::ToolManager::shared().toolLocation();
        QDir().mkpath(QFileInfo(tool).path());
        // QFile::copy does not overwrite, so a tool that is already there would make the assertion
        // below fail.
        QFile::remove(tool);
        ASSERT_TRUE(QFile::copy(TestSupport::sourceDir() + QStringLiteral("/tests/fixtures/fake-yt-dlp.py"), tool));
        // The script is started as a program, so the owner's execute permission is set here
        // whatever the copied file had.
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        scenarioPath = scratch.filePath(QStringLiteral("scenario.json"));
        // Child processes inherit the environment, which is how the downloader learns the path.
        // The file itself exists only after setScenario.
        qputenv("WAVELORE_FAKE_SCENARIO", scenarioPath.toUtf8());
        pictures.setHandler([this](const TestSupport::FakeHttpServer::Request& request) {
            TestSupport::FakeHttpServer::Response response;
            const QString path = request.url().path();
            if (path == QStringLiteral("/missing.jpg")) {
                return TestSupport::FakeHttpServer::text(404, "<html>Not Found</html>", "text/html");
            }
            // Avatars are square and thumbnails 16:9, so a test can tell from a picture's size
            // which of the two it got.
            response.body = path.startsWith(QStringLiteral("/avatar")) ? jpegBytes(64, 64) : jpegBytes(320, 180);
            response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/jpeg")));
            // Read at each request, so a test can change the delay after the set-up and it applies
            // from the next picture on.
            response.delayMs = pictureDelayMs;
            return response;
        });
    }
    // The variable belongs to the whole process; left set, it would point later tests at a
    // scenario in a deleted folder.
    void TearDown() override { qunsetenv("WAVELORE_FAKE_SCENARIO"); }

    // The downloader answers every run with `metadata` on its output; runs that download copy
    // `media` under the output template with the extension `extension`.
    void setScenario(const QJsonObject& metadata, const QString& media = {}, const QString& extension = {},
                     QJsonObject extra = {})
    {
        // Replaces any "stdout" entry the caller put in `extra`; its other entries reach the
        // downloader unchanged.
        extra.insert(QStringLiteral("stdout"), QJsonArray{QString::fromUtf8(QJsonDocument(metadata).toJson())});
        if (!media.isEmpty()) {
            extra.insert(QStringLiteral("copy"),
                         QJsonArray{QJsonObject{{QStringLiteral("from"), media}, {QStringLiteral("ext"), extension}}});
        }
        // The scenario is written under another name and then renamed, so a downloader that is
        // just starting does not read half of it. The old file is removed first because
        // QFile::rename does not replace an existing one.
        const QString staging = scenarioPath + QStringLiteral(".new");
        TestSupport::writeFile(staging, QJsonDocument(extra).toJson());
        QFile::remove(scenarioPath);
        QFile::rename(staging, scenarioPath);
    }

    QString pictureURL(const QString& name) const { return pictures.baseUrl() + QLatin1Char('/') + name; }

    QJsonObject videoMetadata(const QString& title = QStringLiteral("Test Video")) const
    {
        return {{QStringLiteral("id"), QStringLiteral("abcdefghijk")},
                {QStringLiteral("title"), title},
                {QStringLiteral("description"), QStringLiteral("About the test")},
                {QStringLiteral("duration"), 0},
                {QStringLiteral("thumbnail"), pictureURL(QStringLiteral("thumb.jpg"))},
                {QStringLiteral("channel"), QStringLiteral("Test Channel")},
                {QStringLiteral("channel_id"), QStringLiteral("UCtestchannel01")},
                {QStringLiteral("channel_thumbnails"),
                 QJsonArray{QJsonObject{{QStringLiteral("url"), pictureURL(QStringLiteral("avatar.jpg"))},
                                        {QStringLiteral("width"), 64}}}},
                {QStringLiteral("timestamp"), 1760000000}};
    }

    Wavelore::DownloadQueue& queue() { return controller->downloads().downloadQueue(); }
    // True once no job of the queue is queued or downloading.
    bool jobsSettled() { return controller->downloads().activeJobCount() == 0 && !controller->downloads().isWorkerRunning(); }

    std::vector<Wavelore::Episode*> episodes() { return context().fetch<Wavelore::Episode>(); }
    Wavelore::PodcastFeed* feedTitled(const QString& title)
    {
        for (Wavelore::PodcastFeed* feed : context().fetch<Wavelore::PodcastFeed>()) {
            // The first match wins if several feeds share the title; with no match the result is
            // null.
            if (feed->title() == title) {
                return feed;
            }
        }
        return nullptr;
    }
    // Every file below the library's "Feeds" folder, relative to it.
    // With `hidden`, also what lies in hidden files and folders, such as a download's work folder.
    QStringList filesUnderFeeds(bool hidden = false) const
    {
        QStringList files;
        const QDir root(library.filePath(QStringLiteral("Feeds")));
        QDirIterator it(root.path(), hidden ? QDir::Files | QDir::Hidden : QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files.append(root.relativeFilePath(it.next()));
        }
        // QDirIterator promises no order, so the list is sorted to let tests compare it with a
        // fixed one.
        files.sort();
        return files;
    }

    // A folder apart from the library, deleted with the fixture. It holds the scenario, so that
    // file does not show up in filesUnderFeeds.
    QTemporaryDir scratch;
    QString scenarioPath;
    TestSupport::FakeHttpServer pictures;
    int pictureDelayMs = 0;
};

} // namespace ImportFixture

// The real downloader from Debian's package judges our format selectors and shows that our
// progress parsing understands its actual output. Nothing here leaves 127.0.0.1.
#include "Wavelore/Acquisition/ToolManager.h"
#include "Wavelore/Acquisition/YouTubeService.h"

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Wavelore;

namespace {

// The list is built so that each selector has one right answer. Format 251 has the higher audio
// bitrate and 313 the greatest height, but both are webm and must lose to the m4a and avc tracks.
// Format 18 already holds both tracks and must lose to a separate pair.
const char* kFormats = R"({"id":"abcdefghijk","title":"t","extractor":"generic","extractor_key":"Generic",
"webpage_url":"http://127.0.0.1/x","formats":[
{"format_id":"140","ext":"m4a","vcodec":"none","acodec":"mp4a.40.2","abr":128,"url":"http://127.0.0.1/140"},
{"format_id":"251","ext":"webm","vcodec":"none","acodec":"opus","abr":160,"url":"http://127.0.0.1/251"},
{"format_id":"134","ext":"mp4","vcodec":"avc1.4d401e","acodec":"none","height":360,"width":640,"url":"http://127.0.0.1/134"},
{"format_id":"136","ext":"mp4","vcodec":"avc1.4d401f","acodec":"none","height":720,"width":1280,"url":"http://127.0.0.1/136"},
{"format_id":"137","ext":"mp4","vcodec":"avc1.640028","acodec":"none","height":1080,"width":1920,"url":"http://127.0.0.1/137"},
{"format_id":"313","ext":"webm","vcodec":"vp9","acodec":"none","height":2160,"width":3840,"url":"http://127.0.0.1/313"},
{"format_id":"18","ext":"mp4","vcodec":"avc1.42001E","acodec":"mp4a.40.2","height":360,"width":640,"url":"http://127.0.0.1/18"}]})";

bool haveRealTool()
{
    // Looks at the same fixed path that both tests run, so a downloader installed elsewhere leads
    // to a skip.
    return QFileInfo(QStringLiteral("/usr/bin/yt-dlp")).isExecutable();
}

} // namespace

TEST(RealDownloader, PicksTheFormatsOurSelectorsMeanToPick)
{
    if (!haveRealTool()) {
        GTEST_SKIP() << "yt-dlp is not installed";
    }
    QTemporaryDir dir;
    const QString info = dir.filePath(QStringLiteral("info.json"));
    // The prepared description takes the place of asking a site; with "--simulate" the downloader
    // only chooses formats and fetches no media.
    TestSupport::writeFile(info, kFormats);
    // For 480 no format has exactly that height, so the tallest one below it, 134 with 360 lines,
    // is expected. "best" stops at 137 because the taller 313 is not avc in mp4.
    const std::vector<std::pair<QString, QString>> cases = {
        {YouTubeService::audioFormatSelector(), QStringLiteral("140")},
        {YouTubeService::formatSelector(YouTubeResolution::best), QStringLiteral("137+140")},
        {YouTubeService::formatSelector(YouTubeResolution::p1080), QStringLiteral("137+140")},
        {YouTubeService::formatSelector(YouTubeResolution::p720), QStringLiteral("136+140")},
        {YouTubeService::formatSelector(YouTubeResolution::p480), QStringLiteral("134+140")},
    };
    for (const auto& [selector, expected] : cases) {
        // "--ignore-config" keeps the machine's own downloader settings from changing the choice.
        const auto result = TestSupport::runProcess(
            QStringLiteral("/usr/bin/yt-dlp"),
            {QStringLiteral("--ignore-config"), QStringLiteral("--load-info-json"), info, QStringLiteral("--simulate"),
             QStringLiteral("--print"), QStringLiteral("format_id"), QStringLiteral("-f"), selector});
        EXPECT_EQ(QString::fromUtf8(result.standardOutput).trimmed(), expected)
            << selector.toStdString() << "\n" << result.standardError.toStdString();
    }
}

TEST(RealDownloader, OurArgumentsDownloadAndReportProgress)
{
    if (!haveRealTool()) {
        GTEST_SKIP() << "yt-dlp is not installed";
    }
    // Four seconds of generated picture and tone, so the test needs no media file of its own.
    const QString media = TestSupport::fixtureMedia(
        QStringLiteral("served.mp4"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc=size=320x240:rate=25:duration=4"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("sine=duration=4"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
         QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-c:a"), QStringLiteral("aac"),
         QStringLiteral("-shortest")});
    // The server's handler holds this by reference, so it must be declared before the server and
    // outlive it. Each request gets the same bytes.
    const QByteArray body = TestSupport::readFile(media);
    TestSupport::FakeHttpServer server([&](const TestSupport::FakeHttpServer::Request&) {
        return TestSupport::FakeHttpServer::text(200, body, "video/mp4");
    });

    // The library's tool is a wrapper that runs the installed downloader.
    const QString tool = ToolManager::shared().toolLocation();
    QDir().mkpath(QFileInfo(tool).path());
    QFile::remove(tool);
    // "exec" replaces the shell with the downloader, so the process that the service started is
    // the downloader itself. The quoted "$@" passes on arguments with blanks, such as the output
    // path, in one piece.
    TestSupport::writeFile(tool, "#!/bin/sh\nexec /usr/bin/yt-dlp --ignore-config \"$@\"\n");
    // A newly written script is not executable by itself, and the service could not start it.
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QTemporaryDir dir;
    YouTubeService service;
    QList<double> progress;
    // The downloader expands "$NAME" of its environment in a template: a title must not.
    const QList<StoredFile> files = TestSupport::await(service.runDownload(
        server.baseUrl() + QStringLiteral("/clip.mp4"), YouTubeService::formatSelector(YouTubeResolution::p720),
        YouTubeService::outputTemplatePath(dir.path(), QStringLiteral("Clip 100% $HOME ${PATH}")),
        [&](double value) { progress.append(value); }, {}));
    ASSERT_EQ(files.size(), 1);
    // Each "$" has become "_", while the percent sign survives because it was escaped for the
    // template and the downloader turned it back into a single one.
    EXPECT_EQ(files.first().fileName, QStringLiteral("Clip 100% _HOME _{PATH}.mp4"));
    // One entry in total means that no partial file or other leftover stayed beside the media.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    // The length equals that of the served body, so the whole of it arrived.
    EXPECT_EQ(files.first().byteLength, body.size());
    ASSERT_FALSE(progress.isEmpty());
    // The last report must be exactly 1.0; a run whose final progress line was missed would end
    // lower.
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    // The location belongs to the shared ToolManager, so a wrapper left there would be found by
    // whatever uses it next.
    QFile::remove(tool);
}

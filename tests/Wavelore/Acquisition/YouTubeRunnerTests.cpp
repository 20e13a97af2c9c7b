#include "Platform/Error.h"
#include "Platform/ErrorDetail.h"
#include "Wavelore/Acquisition/ToolManager.h"
#include "Wavelore/Acquisition/YouTubeService.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Storage/StorageManager.h"

#include "support/MediaFixtures.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <csignal>

using namespace Wavelore;
using namespace std::chrono_literals;

namespace {

// Installs the fake downloader as the library's tool and points it at a scenario file.
class FakeDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString tool = ToolManager::shared().toolLocation();
        QDir().mkpath(QFileInfo(tool).path());
        // QFile::copy does not overwrite, so a tool left by an earlier test would make the copy
        // below fail.
        QFile::remove(tool);
        ASSERT_TRUE(QFile::copy(TestSupport::sourceDir() + QStringLiteral("/tests/fixtures/fake-yt-dlp.py"), tool));
        // Sets the execute bit explicitly, so that it does not depend on the permissions the
        // fixture has in the source tree.
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        scenarioPath = dir.filePath(QStringLiteral("scenario.json"));
        recordPath = dir.filePath(QStringLiteral("record.json"));
        // The service starts the tool with a filtered copy of this process's environment; this
        // variable has to pass the filter, or the tool would not find its scenario.
        qputenv("WAVELORE_FAKE_SCENARIO", scenarioPath.toUtf8());
    }
    // The environment belongs to the whole process, so the path must not outlive the directory it
    // points into.
    void TearDown() override { qunsetenv("WAVELORE_FAKE_SCENARIO"); }

    void setScenario(QJsonObject scenario)
    {
        // Every scenario gets the record path, even an empty one, so tests can take a missing
        // record as the sign that the tool never ran.
        scenario.insert(QStringLiteral("record"), recordPath);
        TestSupport::writeFile(scenarioPath, QJsonDocument(scenario).toJson());
    }
    // Text that is not a JSON object gives an empty object here, so a broken record shows up as
    // missing values in the checks and not as a parse error.
    QJsonObject record() const { return QJsonDocument::fromJson(TestSupport::readFile(recordPath)).object(); }

    QString failureOf(QCoro::Task<QByteArray>&& task)
    {
        try {
            TestSupport::await(std::move(task));
        } catch (const Platform::Error& error) {
            return error.message();
        }
        return QStringLiteral("<no error>");
    }

    // Each test has its own fixture object and so its own directory; a record from one test cannot
    // be mistaken for that of another. The directory is deleted with the fixture.
    QTemporaryDir dir;
    QString scenarioPath;
    QString recordPath;
    YouTubeService service;
};

// Lets a scenario mix plain strings and objects with hex bytes in one list, which the progress
// test needs to split a character.
QJsonArray chunks(std::initializer_list<QJsonValue> values)
{
    return QJsonArray(values);
}

} // namespace

// A person reads what went wrong as a sentence; the exit status and the raw output stay for the
// log.
TEST_F(FakeDownloaderTest, AFailureReadsAsTheDownloadersReasonAndKeepsTheRawOutputForTheLog)
{
    struct Case {
        const char* name;
        QJsonObject scenario;
        QString message;
        // Left empty where a case checks only the sentence for the person.
        QString logged;
    };
    // The expected sentence is the error line without "ERROR:", the site in brackets and the
    // video's identifier, with a capital and a full stop added: "bad" becomes "Bad.". Warnings
    // before the error are left out of the sentence but stay in the log text. A run without any
    // output gets a general sentence with its exit status, and death by signal 9 is worded the
    // same way as status 9.
    const QList<Case> cases{
        {"no output", {{QStringLiteral("exit"), 1}},
         QStringLiteral("The downloader (yt-dlp) stopped with an error (exit status 1)."),
         QStringLiteral("The downloader (yt-dlp) stopped with an error (exit status 1). (yt-dlp exit 1)")},
        {"a bare error", {{QStringLiteral("exit"), 2}, {QStringLiteral("stderr"), QStringLiteral("  ERROR: bad\n")}},
         QStringLiteral("Bad."), QStringLiteral("Bad. (yt-dlp exit 2, stderr: ERROR: bad)")},
        {"a site's error after warnings",
         {{QStringLiteral("exit"), 1},
          {QStringLiteral("stderr"), QStringLiteral("WARNING: slow\nERROR: [youtube] abcdefghijk: Private video")}},
         QStringLiteral("Private video."),
         QStringLiteral("Private video. (yt-dlp exit 1, stderr: WARNING: slow\nERROR: [youtube] abcdefghijk: "
                        "Private video)")},
        {"a listing's error", {{QStringLiteral("exit"), 1},
          {QStringLiteral("stderr"), QStringLiteral("ERROR: [youtube:tab] PLprivate001: This playlist is private")}},
         QStringLiteral("This playlist is private."), {}},
        // A site that cannot be reached is told as what happened, not in the network library's words.
        {"a refused connection",
         {{QStringLiteral("exit"), 1},
          {QStringLiteral("stderr"),
           QStringLiteral("ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection "
                          "refused> (caused by URLError(ConnectionRefusedError(111, 'Connection refused')))")}},
         QStringLiteral("Could not connect to the video’s site: it refused the connection."), {}},
        {"an unreachable network",
         {{QStringLiteral("exit"), 1},
          {QStringLiteral("stderr"),
           QStringLiteral("ERROR: unable to download video data: <urlopen error [Errno 101] Network is unreachable>")}},
         QStringLiteral("Could not reach the video’s site: the network is unreachable. This computer may be offline."),
         {}},
        {"a connection cut off",
         {{QStringLiteral("exit"), 1},
          {QStringLiteral("stderr"), QStringLiteral("ERROR: [youtube] abcdefghijk: Connection reset by peer")}},
         QStringLiteral("The video’s site closed the connection before its whole answer had come."), {}},
        {"killed", {{QStringLiteral("signal"), SIGKILL}},
         QStringLiteral("The downloader (yt-dlp) stopped with an error (exit status 9)."), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setScenario(c.scenario);
        try {
            // The argument has no meaning; the scenario alone decides how the run ends.
            TestSupport::await(service.runTool({QStringLiteral("x")}));
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& error) {
            EXPECT_EQ(Platform::errorText(error), c.message);
            // The sentence must not carry the raw output along; that belongs only in the log text.
            EXPECT_FALSE(Platform::errorText(error).contains(QStringLiteral("stderr")));
            if (!c.logged.isEmpty()) {
                EXPECT_EQ(Platform::errorLogText(error), c.logged);
            }
        }
    }
}

TEST_F(FakeDownloaderTest, PassesArgumentsAndAFilteredEnvironment)
{
    // The flag tells whether the tool may see the variable. The last two pairs show that lower
    // case does not match and that "DYLD" in the middle of a name does no harm.
    const std::vector<std::pair<QByteArray, bool>> variables = {
        {"DYLD_LIBRARY_PATH", false}, {"DYLD_INSERT_LIBRARIES", false}, {"LD_PRELOAD", false},
        {"LD_LIBRARY_PATH", false},   {"dyld_x", true},               {"MY_DYLD_VAR", true}};
    // These variables change for the whole test process, so their former values are kept to be put
    // back.
    QMap<QByteArray, QByteArray> saved;
    for (const auto& [name, kept] : variables) {
        saved.insert(name, qgetenv(name.constData()));
        // LD_PRELOAD is set but empty, because with "1" the dynamic loader would look for a
        // library of that name in any process that inherits it.
        qputenv(name.constData(), name == "LD_PRELOAD" ? QByteArray() : QByteArray("1"));
    }
    setScenario({{QStringLiteral("stdout"), chunks({QStringLiteral("{\"ok\": true}")})}});
    // The blank inside the second argument shows that arguments reach the tool as a list and are
    // not split again.
    const QByteArray output = TestSupport::await(service.runTool({QStringLiteral("-a"), QStringLiteral("b c")}));
    // Restoring comes before the checks, so a failed check cannot leave the changed variables to
    // later tests.
    for (const auto& [name, value] : saved.asKeyValueRange()) {
        // qgetenv gives an empty value for an unset variable too, so one that was set but empty is
        // removed here.
        if (value.isEmpty()) {
            qunsetenv(name.constData());
        } else {
            qputenv(name.constData(), value);
        }
    }
    EXPECT_EQ(output, QByteArray("{\"ok\": true}"));
    const QJsonObject recorded = record();
    EXPECT_EQ(recorded.value(QStringLiteral("args")).toArray(), (QJsonArray{QStringLiteral("-a"), QStringLiteral("b c")}));
    const QJsonObject environment = recorded.value(QStringLiteral("env")).toObject();
    for (const auto& [name, kept] : variables) {
        EXPECT_EQ(environment.contains(QString::fromUtf8(name)), kept) << name.constData();
    }
}

// The output must be cut into lines while it is still bytes. Decoding each chunk on its arrival
// would break the character whose two bytes come in different chunks, and the line around it with
// it.
TEST_F(FakeDownloaderTest, ProgressLinesSplitOnBytesAndDecodedAfterwards)
{
    // "é" (C3 A9) is split across two chunks; CR and LF each end a line; "c" never ends.
    setScenario({{QStringLiteral("stdout"),
                  chunks({QStringLiteral("[download]  10.0% of 1MiB\r[download]  45.3% of caf"),
                          QJsonObject{{QStringLiteral("hex"), QStringLiteral("c3")}},
                          QJsonObject{{QStringLiteral("hex"), QStringLiteral("a92e6d7034200a")}},
                          QStringLiteral("[download] 100% of 10.00MiB\r\nc 50%")})}});
    QList<double> values;
    const QByteArray output =
        TestSupport::await(service.runTool({QStringLiteral("x")}, [&](double value) { values.append(value); }));
    // Four percentages are sent but three reported: the final "c 50%" has no line end and is not
    // treated as a progress line. The empty piece between CR and LF adds no value either.
    ASSERT_EQ(values.size(), 3);
    EXPECT_DOUBLE_EQ(values[0], 0.10);
    EXPECT_DOUBLE_EQ(values[1], 0.453);
    EXPECT_DOUBLE_EQ(values[2], 1.0);
    // The unfinished last line is still part of the returned output, although it gave no progress.
    EXPECT_TRUE(output.endsWith("c 50%"));
    EXPECT_TRUE(output.contains("caf\xc3\xa9.mp4"));
}

TEST_F(FakeDownloaderTest, CancelBeforeStartNeverRunsTheTool)
{
    setScenario({});
    Platform::CancellationToken token;
    // The token is cancelled before it is handed over, so the service has to look at its state
    // first and cannot rely on being notified of a change.
    token.cancel();
    try {
        TestSupport::await(service.runTool({QStringLiteral("x")}, {}, token));
        // FAIL returns from the test, so the check for the record below is reached only after an
        // error was caught.
        FAIL() << "expected a cancellation";
    } catch (const Platform::Error& error) {
        EXPECT_TRUE(error.isCancellation());
    }
    // An error alone would not prove that the tool was never started; the missing record does.
    EXPECT_FALSE(QFile::exists(recordPath));
}

TEST_F(FakeDownloaderTest, CancelStopsTheToolAndItsChildren)
{
    const QString childPidPath = dir.filePath(QStringLiteral("child.pid"));
    // The tool starts a child, writes the child's process number to a file and sleeps far longer
    // than the cancel needs, so a normal end cannot pass for a cancelled one.
    setScenario({{QStringLiteral("child"), true}, {QStringLiteral("childpid"), childPidPath}, {QStringLiteral("sleep"), 30}});
    Platform::CancellationToken token;
    bool cancelled = false;
    // The error is caught inside the coroutine, so waiting for it ends normally and the test can
    // go on to look at the child. The lambda is a named local because a coroutine reaches its
    // captures through the lambda object, which has to outlive it.
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await service.runTool({QStringLiteral("x")}, {}, token);
        } catch (const Platform::Error& error) {
            cancelled = error.isCancellation();
        }
    };
    auto cancelSoon = [&]() -> QCoro::Task<> {
        // The file can exist before the number is in it, so the loop also waits for content.
        // Cancelling earlier could stop the tool before it has a child to leave behind.
        while (!QFile::exists(childPidPath) || TestSupport::readFile(childPidPath).isEmpty()) {
            co_await QCoro::sleepFor(10ms);
        }
        token.cancel();
    };
    // Started before the run is awaited: it goes as far as its first sleep and carries on polling
    // while the run is in progress.
    auto canceller = cancelSoon();
    TestSupport::await(run());
    EXPECT_TRUE(cancelled);
    const pid_t child = TestSupport::readFile(childPidPath).toInt();
    // toInt gives 0 for text that is no number. There is no process 0 under /proc, so without this
    // check a bad file would count as a child that is gone.
    ASSERT_GT(child, 0);
    // The child (in the tool's process group) is gone, or a zombie about to be reaped by init. The
    // wait ends when it is; the deadline only keeps a fault from hanging the test.
    bool gone = false;
    const QDeadlineTimer deadline(60000);
    while (!gone && !deadline.hasExpired()) {
        const QByteArray status = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(child));
        // An empty status means that the process has left /proc. The state letter follows the
        // command name, which is in parentheses and may hold blanks itself, so the closing
        // parenthesis is part of the search.
        gone = status.isEmpty() || status.contains(") Z ");
        if (!gone) {
            QThread::msleep(20);
        }
    }
    EXPECT_TRUE(gone) << "the tool's child still runs a minute after the cancel";
}

namespace {
// Three seconds of tone without a picture. Tests also hand it out under other extensions, since
// the scenario names the copy itself.
QString audioOnly()
{
    return TestSupport::fixtureMedia(QStringLiteral("track.m4a"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=300:duration=3"), QStringLiteral("-c:a"),
                                      QStringLiteral("aac")});
}
// Three seconds of picture without sound, the same length as the tone, so a join has no reason to
// end early on either track.
QString videoOnly()
{
    return TestSupport::fixtureMedia(QStringLiteral("track.mp4"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc=size=160x96:rate=25:duration=3"), QStringLiteral("-c:v"),
                                      QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast")});
}
} // namespace

// Adds what a whole download needs to the scripted downloader: a library in the temporary
// directory, a feed, an episode and metadata. Tests adjust the title or scenario, call download
// and then compare the episode's folder with what came back. The folder is asked of the storage,
// so no test has to know the library's layout.
class DownloadMediaTest : public FakeDownloaderTest {
protected:
    // The base class and its directory are complete before the members of this class are built,
    // which is what allows the library's path to be taken from it here.
    DownloadMediaTest() : storage(dir.filePath(QStringLiteral("library")))
    {
        feed.setSlug(QStringLiteral("my-feed"));
        // The title holds a percent sign and text that looks like a template field, so an
        // unescaped title would change the file name.
        metadata.title = QStringLiteral("100% Talk %(title)s");
        // Equal to the length of the generated tracks, so a join has nothing to cut.
        metadata.durationSeconds = 3;
    }

    // Waits for the whole download and lets its error through, so tests can check the result or
    // the failure. The identifier is fixed, which is why one test can expect the exact watch link.
    DownloadedMedia download(ImportFormat format)
    {
        return TestSupport::await(service.downloadMedia(QStringLiteral("abcdefghijk"), metadata, format, feed, episodeID,
                                                        storage, [](double) {}));
    }
    // Both this path and the download use the same feed and episode, so the tests look exactly
    // where the service should have put the files.
    QString folder() const { return storage.episodeDirectory(feed, episodeID); }

    StorageManager storage;
    PodcastFeed feed;
    QUuid episodeID = QUuid::createUuid();
    YouTubeMetadata metadata;
};

TEST_F(DownloadMediaTest, AudioPrefersM4aAndTheTemplateNeverExpandsATitle)
{
    // The webm file comes first in the scenario, so choosing the m4a cannot be a matter of order.
    // The info file stands for the extra files a run leaves behind.
    setScenario({{QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), audioOnly()}, {QStringLiteral("ext"), QStringLiteral("webm")}},
                                                     QJsonObject{{QStringLiteral("from"), audioOnly()}, {QStringLiteral("ext"), QStringLiteral("m4a")}}}},
                 {QStringLiteral("write"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("info.json")}, {QStringLiteral("text"), QStringLiteral("{}")}}}}});
    const DownloadedMedia media = download(ImportFormat::audio);
    ASSERT_TRUE(media.audio);
    EXPECT_EQ(media.audio->fileName, QStringLiteral("100% Talk %(title)s.m4a"));
    EXPECT_FALSE(media.video);
    const QJsonArray args = record().value(QStringLiteral("args")).toArray();
    // The positions follow the list that downloadArguments builds: 16 general options, then "-f",
    // the selector at 17, "-o", the template at 19, "--" and the link at 21.
    EXPECT_EQ(args.at(17).toString(), YouTubeService::audioFormatSelector());
    // The downloader writes into a work folder of the episode's folder; what it hands back is
    // moved out under its own name, and the rest (the other format, its info) goes with it.
    const QString templatePath = args.at(19).toString();
    // In the template the title's percent signs are doubled, while the extension field keeps its
    // single one because the downloader has to fill it in.
    EXPECT_EQ(QFileInfo(templatePath).fileName(), QStringLiteral("100%% Talk %%(title)s.%(ext)s"));
    const QFileInfo work(QFileInfo(templatePath).path());
    EXPECT_EQ(work.path(), folder());
    EXPECT_TRUE(StorageLayout::isWorkFolderName(work.fileName())) << work.fileName().toStdString();
    // Hidden entries are listed as well, so a work folder whose name starts with a dot could not
    // go unnoticed.
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("100% Talk %(title)s.m4a")});
    EXPECT_EQ(args.at(20).toString(), QStringLiteral("--"));
    EXPECT_EQ(args.at(21).toString(), QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
}

TEST_F(DownloadMediaTest, SeparateTracksAreJoinedAndBothAddsAnMp3Copy)
{
    metadata.title = QStringLiteral("Joined");
    // The two names imitate a downloader that fetched picture and sound but did not merge them,
    // which leaves the join to the service.
    setScenario({{QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), videoOnly()}, {QStringLiteral("ext"), QStringLiteral("f1.mp4")}},
                                                     QJsonObject{{QStringLiteral("from"), audioOnly()}, {QStringLiteral("ext"), QStringLiteral("f2.m4a")}}}}});
    const DownloadedMedia media = download(ImportFormat::both);
    ASSERT_TRUE(media.video);
    EXPECT_EQ(media.video->fileName, QStringLiteral("Joined.mp4"));
    // Both stream types in one file prove that a real join took place and that the video file was
    // not just renamed.
    EXPECT_EQ(TestSupport::ffprobeStreamTypes(folder() + QStringLiteral("/Joined.mp4")), (QStringList{QStringLiteral("video"), QStringLiteral("audio")}));
    ASSERT_TRUE(media.audio);
    // The extra audio is an mp3, not the m4a track that was downloaded for the join.
    EXPECT_EQ(media.audio->fileName, QStringLiteral("Joined.mp3"));
    QStringList names = QDir(folder()).entryList(QDir::Files);
    // Sorting makes the comparison independent of the order in which the directory is listed.
    names.sort();
    // The two separate tracks must be gone after the join.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Joined.mp3"), QStringLiteral("Joined.mp4")}));
}

TEST_F(DownloadMediaTest, AFailedJoinFallsBackToTheVideoFile)
{
    metadata.title = QStringLiteral("Broken");
    // The "audio" file holds only video, so the join cannot find an audio track.
    setScenario({{QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), videoOnly()}, {QStringLiteral("ext"), QStringLiteral("f1.mp4")}},
                                                     QJsonObject{{QStringLiteral("from"), videoOnly()}, {QStringLiteral("ext"), QStringLiteral("f2.m4a")}}}}});
    const DownloadedMedia media = download(ImportFormat::video);
    ASSERT_TRUE(media.video);
    // The unjoined video keeps its own name with "f1" in it, which tells it apart from a joined
    // file, which would be "Broken.mp4".
    EXPECT_EQ(media.video->fileName, QStringLiteral("Broken.f1.mp4"));
    // A failed join must not leave its half-written output beside the video.
    EXPECT_FALSE(QFile::exists(folder() + QStringLiteral("/Broken.muxed.mp4")));
}

TEST_F(DownloadMediaTest, NoMediaFileIsAnError)
{
    // The tool ends without an error but writes only an info file, so success has to be judged by
    // the files and not by the exit status alone.
    setScenario({{QStringLiteral("write"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("x.info.json")}, {QStringLiteral("text"), QStringLiteral("{}")}}}}});
    try {
        download(ImportFormat::video);
        FAIL() << "expected an error";
    } catch (const Platform::Error& error) {
        // The message names the selector that was used. It is built here from the current
        // preference, so the check holds whatever resolution is set.
        EXPECT_EQ(error.message(), QStringLiteral("No compatible media was downloaded. No file was produced for ") +
                                       YouTubeService::formatSelector(Preferences::shared().youtubeResolution()) +
                                       QStringLiteral("."));
    }
}

// However a run ends without its media, what it wrote goes with it: the episode's folder holds
// nothing of it, hidden or not.
TEST_F(DownloadMediaTest, ARunThatEndsWithoutItsMediaLeavesNothingInTheEpisodesFolder)
{
    // The copy itself is a complete, playable file. Only the failed end of the run tells that it
    // must not be kept.
    const QJsonArray halfFile{QJsonObject{{QStringLiteral("from"), videoOnly()}, {QStringLiteral("ext"), QStringLiteral("mp4")}}};
    // Names such as a fragment and a state file have endings of their own, so clearing up only
    // known media extensions would miss them.
    const QJsonArray ownFiles{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Talk.f137.mp4.part-Frag3")}, {QStringLiteral("text"), QStringLiteral("x")}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Talk.f137.mp4.ytdl")}, {QStringLiteral("text"), QStringLiteral("{}")}}};
    struct Case {
        const char* name;
        QJsonObject scenario;
    };
    const QList<Case> cases{
        {"only its info", {{QStringLiteral("write"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("x.info.json")}, {QStringLiteral("text"), QStringLiteral("{}")}}}}}},
        {"an error after a half file", {{QStringLiteral("copy"), halfFile}, {QStringLiteral("write"), ownFiles}, {QStringLiteral("exit"), 1}}},
        {"killed after a half file", {{QStringLiteral("copy"), halfFile}, {QStringLiteral("write"), ownFiles}, {QStringLiteral("signal"), SIGKILL}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setScenario(c.scenario);
        // All cases use the same episode, so each run also starts in the folder that the one
        // before had to leave empty.
        EXPECT_THROW(download(ImportFormat::video), Platform::Error);
        // The filter takes in hidden and system entries too, so that an empty list really means an
        // empty folder.
        EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

TEST_F(DownloadMediaTest, RefusesInvalidIdentifiersAndForeignLinksBeforeRunning)
{
    setScenario({});
    // This identifier would read as an option of the downloader. It is refused for its "=", which
    // is outside the alphabet of identifiers.
    EXPECT_THROW(TestSupport::await(service.downloadMedia(QStringLiteral("--exec=x"), metadata, ImportFormat::audio, feed,
                                                          episodeID, storage, [](double) {})),
                 Platform::Error);
    EXPECT_THROW(TestSupport::await(service.fetchChannelInfo(QUrl(QStringLiteral("https://evil.example/@x")))),
                 Platform::Error);
    // One check covers both calls, since either of them would have left a record by starting the
    // tool.
    EXPECT_FALSE(QFile::exists(recordPath));
}

TEST(YouTubeMux, CapsALengthFarBeyondTheExpectedOneAndKeepsRotation)
{
    // Both tracks last 3 s. Only a length more than 15 % beyond a known duration is cut.
    const std::vector<std::pair<double, double>> cases = {{2.0, 2.0}, {2.7, 3.0}, {1.0, 3.0}, {0, 3.0}};
    QTemporaryDir dir;
    YouTubeService service;
    // For an expected 2.0 the limit is 2.3, so 3 s are cut down to 2.0. For 2.7 it is 3.105, so
    // the full length stays. An expected 1.0 gives the full 3 s, just as the unknown duration 0
    // does.
    for (const auto& [expected, length] : cases) {
        const QString output = dir.filePath(QStringLiteral("joined-%1.mp4").arg(expected));
        TestSupport::await(service.muxVideoAndAudio(videoOnly(), audioOnly(), output, expected));
        EXPECT_EQ(TestSupport::ffprobeStreamTypes(output), (QStringList{QStringLiteral("video"), QStringLiteral("audio")}));
        // A file's length rarely matches to the digit because it ends on whole frames and audio
        // packets; one picture at 25 per second already lasts 0.04 s.
        EXPECT_NEAR(TestSupport::ffprobeDuration(output), length, 0.1) << "expected duration " << expected;
    }

    const QString rotated = dir.filePath(QStringLiteral("rotated.mp4"));
    ASSERT_TRUE(TestSupport::makeRotatedCopy(videoOnly(), rotated, 90));
    const QString output = dir.filePath(QStringLiteral("turned.mp4"));
    // The duration 0 means that nothing is cut, so this run is about rotation alone.
    TestSupport::await(service.muxVideoAndAudio(rotated, audioOnly(), output, 0));
    const auto rotation = [](const QString& path) {
        return TestSupport::runProcess(QStringLiteral("ffprobe"),
                                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                        QStringLiteral("v"), QStringLiteral("-show_entries"),
                                        QStringLiteral("stream_side_data=rotation"), QStringLiteral("-of"),
                                        QStringLiteral("csv=p=0"), path})
            .standardOutput.trimmed();
    };
    // Two empty answers would be equal too, so the source must first be shown to carry a rotation
    // at all.
    EXPECT_FALSE(rotation(rotated).isEmpty());
    EXPECT_EQ(rotation(output), rotation(rotated));
}

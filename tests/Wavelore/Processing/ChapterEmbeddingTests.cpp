#include "ProcessingFixture.h"

#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/CuemarkChapter.h"
#include "CuemarkKit/ID3Service.h"
#include "Platform/Media/MediaInput.h"
#include "Platform/Media/MediaProbe.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "Wavelore/Processing/ChapterEmbedding.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "support/MediaFixtures.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QScopeGuard>

using ProcessingFixture::audioMd5;
using ProcessingFixture::ffprobeChapters;
using ProcessingFixture::toneMp3;
using TestSupport::pngOfColour;
using TestSupport::readFile;
using TestSupport::runProcess;
namespace ChapterEmbedding = Wavelore::ChapterEmbedding;

namespace {

const QString kDescription = QStringLiteral("Show notes for today.\n0:00 Intro\n0:02 Part two\n0:04 Ending\nThanks!");

QJsonObject judge(const QString& command, const QString& path)
{
    const auto result =
        runProcess(TestSupport::python3(),
                   {TestSupport::sourceDir() + QStringLiteral("/tests/CuemarkKit/id3_judge.py"), command, path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QJsonDocument::fromJson(result.standardOutput).object();
}

QStringList titles(const QJsonObject& judged)
{
    QStringList found;
    for (const QJsonValue& chapter : judged[QStringLiteral("chapters")].toArray()) {
        found.append(chapter[QStringLiteral("title")].toString());
    }
    return found;
}

class ChapterEmbeddingTest : public ProcessingFixture::ProcessingTest {
protected:
    bool detect(Wavelore::Episode& episode)
    {
        return TestSupport::await(processor->detectOriginalChapters(episode.id()));
    }
    // Gives the file chapters of its own, as a download that brings a chapter tag would.
    void giveOwnChapters(const QString& path, const QString& text)
    {
        ASSERT_TRUE(ChapterEmbedding::writeChapterTextNow(path, std::nullopt, text).hasChapters);
    }
};

TEST_F(ChapterEmbeddingTest, DescriptionChaptersAndThumbnailGoIntoTheMp3WithItsAudioUntouched)
{
    makeProcessor();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
    episode->setEpisodeDescription(kDescription);
    addThumbnail(*episode);
    const QString path = mediaPath(*episode);
    const QByteArray audioBefore = audioMd5(path);

    EXPECT_TRUE(detect(*episode));
    EXPECT_TRUE(episode->hasOriginalChapters());
    EXPECT_EQ(episode->audioByteLength(), QFileInfo(path).size());
    EXPECT_EQ(audioMd5(path), audioBefore);

    const QJsonObject mutagen = judge(QStringLiteral("mutagen-read"), path);
    EXPECT_EQ(titles(mutagen),
              (QStringList{QStringLiteral("Intro"), QStringLiteral("Part two"), QStringLiteral("Ending")}));
    for (const QJsonValue& chapter : mutagen[QStringLiteral("chapters")].toArray()) {
        EXPECT_EQ(chapter[QStringLiteral("pictures")].toArray().size(), 1);
    }
    EXPECT_EQ(mutagen[QStringLiteral("tocs")].toArray().size(), 1);
    EXPECT_EQ(mutagen[QStringLiteral("pictures")].toArray().size(), 1);
    EXPECT_EQ(mutagen[QStringLiteral("chapters")].toArray()[1][QStringLiteral("start")].toInt(), 2000);

    const QJsonObject eyed3 = judge(QStringLiteral("eyed3-read"), path);
    EXPECT_EQ(titles(eyed3), titles(mutagen));
    EXPECT_TRUE(eyed3[QStringLiteral("chapters")].toArray()[0][QStringLiteral("hasPicture")].toBool());
    EXPECT_EQ(eyed3[QStringLiteral("images")].toInt(), 1);
}

TEST_F(ChapterEmbeddingTest, ChaptersTheFileBringsWinOverTheDescription)
{
    makeProcessor();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
    giveOwnChapters(mediaPath(*episode), QStringLiteral("0:00 Own start\n0:03 Own end"));
    episode->setEpisodeDescription(kDescription);
    addThumbnail(*episode);

    EXPECT_TRUE(detect(*episode));
    EXPECT_TRUE(episode->hasOriginalChapters());
    const auto chapters = ffprobeChapters(mediaPath(*episode));
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[1].first, 3.0);
    EXPECT_EQ(chapters[1].second, QStringLiteral("Own end"));
    EXPECT_EQ(judge(QStringLiteral("mutagen-read"), mediaPath(*episode))[QStringLiteral("pictures")].toArray().size(),
              1);
}

TEST_F(ChapterEmbeddingTest, WithoutDescriptionChaptersTheFileDecidesAndIsRewrittenOnlyForAThumbnail)
{
    makeProcessor();
    struct Case {
        const char* name;
        bool ownChapters;
        bool thumbnail;
        bool rewritten;
        bool hasOriginalChapters;
    };
    const std::vector<Case> cases = {
        {"thumbnail, no chapters: an empty table of contents and the picture", false, true, true, false},
        {"chapters, no thumbnail: nothing written", true, false, false, true},
        {"chapters and a thumbnail: the picture added, the chapters kept", true, true, true, true},
        {"neither", false, false, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
        episode->setHasOriginalChapters(!test.hasOriginalChapters);
        if (test.ownChapters) {
            giveOwnChapters(mediaPath(*episode), QStringLiteral("0:00 One\n0:03 Two"));
        }
        if (test.thumbnail) {
            addThumbnail(*episode);
        }
        const QByteArray before = readFile(mediaPath(*episode));
        EXPECT_FALSE(detect(*episode));
        EXPECT_EQ(episode->hasOriginalChapters(), test.hasOriginalChapters);
        EXPECT_EQ(readFile(mediaPath(*episode)) != before, test.rewritten);
        if (test.thumbnail) {
            const QJsonObject judged = judge(QStringLiteral("mutagen-read"), mediaPath(*episode));
            EXPECT_EQ(judged[QStringLiteral("pictures")].toArray().size(), 1);
            EXPECT_EQ(judged[QStringLiteral("chapters")].toArray().size(), test.ownChapters ? 2 : 0);
        }
    }
}

TEST_F(ChapterEmbeddingTest, FilesOtherThanMp3AreNeverRewritten)
{
    makeProcessor();
    const QString m4a =
        TestSupport::fixtureMedia(QStringLiteral("processing-tone-3s.m4a"),
                                  {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("sine=duration=3"), QStringLiteral("-c:a"), QStringLiteral("aac")});
    Wavelore::PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    Wavelore::Episode* audio = addMediaEpisode(feed, m4a, QStringLiteral("episode.m4a"));
    audio->setEpisodeDescription(kDescription);
    addThumbnail(*audio);
    const QByteArray before = readFile(mediaPath(*audio));
    EXPECT_TRUE(detect(*audio));
    EXPECT_FALSE(audio->hasOriginalChapters());
    EXPECT_EQ(readFile(mediaPath(*audio)), before);

    // Upper-case MP3 is an MP3.
    Wavelore::Episode* upper = addMediaEpisode(feed, toneMp3(6), QStringLiteral("EPISODE.MP3"));
    upper->setEpisodeDescription(kDescription);
    EXPECT_TRUE(detect(*upper));
    EXPECT_EQ(ffprobeChapters(mediaPath(*upper)).size(), 3);

    // A video-only episode takes its finding from the description alone.
    Wavelore::Episode* video = addEpisode(feed, QStringLiteral("Video"));
    video->setAudioFileName(std::nullopt);
    video->setVideoFileName(QStringLiteral("video.mp4"));
    video->setEpisodeDescription(kDescription);
    EXPECT_TRUE(detect(*video));
    EXPECT_TRUE(video->hasOriginalChapters());
}

TEST_F(ChapterEmbeddingTest, GeneratedChaptersInACutFileDoNotCountAsTheEpisodesOwn)
{
    makeProcessor();
    for (bool thumbnail : {false, true}) {
        SCOPED_TRACE(thumbnail ? "with thumbnail" : "without thumbnail");
        Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
        const QString path = mediaPath(*episode);
        // The uncut original has no chapters; the cut copy carries chapters generated earlier.
        ASSERT_TRUE(QFile::copy(path, Wavelore::keptOriginalPath(path)));
        giveOwnChapters(path, QStringLiteral("0:00 Generated one\n0:03 Generated two"));
        if (thumbnail) {
            addThumbnail(*episode);
        }
        episode->setHasOriginalChapters(true);
        EXPECT_FALSE(detect(*episode));
        EXPECT_FALSE(episode->hasOriginalChapters());
        EXPECT_EQ(ffprobeChapters(path).size(), 2);
    }
}

TEST_F(ChapterEmbeddingTest, TheFileIsTakenFromThePlayerBeforeItIsRewritten)
{
    makeProcessor();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
    playback.url = QUrl::fromLocalFile(mediaPath(*episode));
    playback.time = 2.5;
    playback.length = 6;
    EXPECT_TRUE(TestSupport::await(processor->embedChapters(episode->id(), QStringLiteral("0:00 A\n0:03 B"))));
    EXPECT_EQ(playerReleases, 1);
    EXPECT_EQ(episode->playbackPositionSeconds(), 2.5);
}

// Makes the file refuse to be written (read-only, and immutable where read-only is not enough);
// false when neither holds here.
bool refuseWrites(const QString& path)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QFile probe(path);
    if (!probe.open(QIODevice::ReadWrite)) {
        return true;
    }
    probe.close();
    return runProcess(QStringLiteral("chattr"), {QStringLiteral("+i"), path}).exitCode == 0 &&
           !probe.open(QIODevice::ReadWrite);
}

void allowWrites(const QString& path)
{
    runProcess(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// A file whose rewrite fails still counts the chapters it came with as its own, with or without
// chapter lines in the description, so nothing later takes them for chapters the program wrote.
TEST_F(ChapterEmbeddingTest, ChaptersOfAFileThatCannotBeRewrittenStillCountAsItsOwn)
{
    makeProcessor();
    for (const bool descriptionChapters : {false, true}) {
        SCOPED_TRACE(descriptionChapters ? "description chapters" : "no description chapters");
        Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
        const QString path = mediaPath(*episode);
        giveOwnChapters(path, QStringLiteral("0:00 One\n0:03 Two"));
        addThumbnail(*episode);
        if (descriptionChapters) {
            episode->setEpisodeDescription(kDescription);
        }
        const auto restore = qScopeGuard([&path] { allowWrites(path); });
        if (!refuseWrites(path)) {
            GTEST_SKIP() << "no way to make a file refuse writes here";
        }
        ProcessingFixture::LogCapture log;
        detect(*episode);
        EXPECT_EQ(log.lines().filter(QStringLiteral("chapter embedding")).size(), 1) << "the rewrite failed";
        EXPECT_TRUE(episode->hasOriginalChapters());
        EXPECT_EQ(ChapterEmbedding::readChapterTextNow(path), QStringLiteral("00:00 One\n00:03 Two"));
    }
}

TEST_F(ChapterEmbeddingTest, AnUnreadableFileIsLoggedOnceAndLeftAsItWas)
{
    makeProcessor();
    Wavelore::Episode* episode = addEpisode(addFeed(QStringLiteral("Feed")), QStringLiteral("Broken «one»"));
    episode->setAudioFileName(QStringLiteral("broken.mp3"));
    const QString path = QDir(episodeFolder(*episode)).filePath(QStringLiteral("broken.mp3"));
    TestSupport::writeFile(path, QByteArray(4096, 'x'));
    ProcessingFixture::LogCapture log;
    EXPECT_FALSE(TestSupport::await(processor->embedChapters(episode->id(), QStringLiteral("0:00 A"))));
    const QStringList lines = log.lines().filter(QStringLiteral("chapter embedding"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Wavelore chapter embedding failed for Broken «one»: ")));
    EXPECT_EQ(readFile(path), QByteArray(4096, 'x'));
}

// Taking a file's chapters out keeps its audio and its picture; afterwards the file reads as one
// without chapters, which is told from a file that cannot be read or is no MP3 file.
TEST_F(ChapterEmbeddingTest, ChaptersTakenOutLeaveAFileWithoutChaptersItsAudioAndPicture)
{
    makeProcessor();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
    episode->setEpisodeDescription(kDescription);
    addThumbnail(*episode);
    const QString path = mediaPath(*episode);
    ASSERT_TRUE(detect(*episode));
    ASSERT_EQ(ChapterEmbedding::readableChapterTextNow(path),
              std::optional<QString>(QStringLiteral("00:00 Intro\n00:02 Part two\n00:04 Ending")));
    const QByteArray audioBefore = audioMd5(path);

    EXPECT_TRUE(TestSupport::await(ChapterEmbedding::removeChapters(path, episode->title())));

    EXPECT_EQ(ChapterEmbedding::readableChapterTextNow(path), std::optional<QString>(QString()));
    EXPECT_TRUE(ffprobeChapters(path).isEmpty());
    const QJsonObject mutagen = judge(QStringLiteral("mutagen-read"), path);
    EXPECT_TRUE(mutagen[QStringLiteral("chapters")].toArray().isEmpty());
    EXPECT_EQ(mutagen[QStringLiteral("pictures")].toArray().size(), 1);
    EXPECT_EQ(audioMd5(path), audioBefore);

    const QString notMp3 = QDir(episodeFolder(*episode)).filePath(QStringLiteral("notes.m4a"));
    ASSERT_TRUE(QFile::copy(path, notMp3));
    for (const QString& unreadable : {notMp3, path + QStringLiteral(".missing.mp3")}) {
        EXPECT_EQ(ChapterEmbedding::readableChapterTextNow(unreadable), std::nullopt) << unreadable.toStdString();
        EXPECT_EQ(ChapterEmbedding::readChapterTextNow(unreadable), QString());
    }
}

TEST(ChapterTextForEmbedding, TitlesWithLineBreaksStayOnTheirOwnLine)
{
    const Tallyloom::TallyloomSegments chapters{Tallyloom::TallyloomSegment(0, QStringLiteral("Intro")),
                                                Tallyloom::TallyloomSegment(65, QStringLiteral("Part\n1:30 two\r\n")),
                                                Tallyloom::TallyloomSegment(3725, QStringLiteral("End\u2028note"))};
    EXPECT_EQ(ChapterEmbedding::chapterTextFromSegmentsNow(chapters),
              QStringLiteral("00:00 Intro\n01:05 Part 1:30 two\n01:02:05 End note"));
    EXPECT_EQ(ChapterEmbedding::chapterTextFromSegmentsNow({}), QString());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("titled.mp3"));
    ASSERT_TRUE(QFile::copy(toneMp3(6), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // A tag written elsewhere may hold a line break inside a title.
    const auto written = runProcess(
        TestSupport::python3(), {QStringLiteral("-c"),
                                 QStringLiteral("import sys\nfrom mutagen.id3 import ID3, CHAP, CTOC, TIT2, CTOCFlags\n"
                                                "t = ID3()\nt.add(CHAP(element_id='a', start_time=0, end_time=3000, "
                                                "sub_frames=[TIT2(text=['First\\n0:05 Fake'])]))\n"
                                                "t.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL, "
                                                "child_element_ids=['a'], sub_frames=[]))\nt.save(sys.argv[1])"),
                                 path});
    ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();
    EXPECT_EQ(ChapterEmbedding::readChapterTextNow(path), QStringLiteral("00:00 First 0:05 Fake"));
}

// The colour at the middle of each chapter's own picture; "none" for a chapter without one.
QStringList chapterPictureColours(const QString& path)
{
    const Cuemark::ChapterStore store =
        Cuemark::ChapterLoader::load(readFile(path), Platform::Media::playbackDurationSeconds(path));
    QStringList colours;
    for (const Cuemark::CuemarkChapter& chapter : store.chapters) {
        const std::optional<Cuemark::ChapterImage> picture = store.imageForChapter(chapter);
        if (!picture) {
            colours.append(QStringLiteral("none"));
            continue;
        }
        const QImage image = QImage::fromData(picture->data);
        const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
        colours.append(middle.red() > 128 ? QStringLiteral("red")
                       : middle.blue() > 128 ? QStringLiteral("blue")
                       : middle.green() > 128 ? QStringLiteral("green")
                                              : QStringLiteral("other"));
    }
    return colours;
}

// A file rewritten from elsewhere gets back the pictures its chapters had, matched by title; a
// title used twice gives its second chapter the second chapter's picture, and a chapter of that
// title that had no picture gets none.
TEST(ChapterPicturesByTitle, EachChapterOfARepeatedTitleGetsBackItsOwnPicture)
{
    QTemporaryDir dir;
    const QString before = dir.filePath(QStringLiteral("before.mp3"));
    const QString rewritten = dir.filePath(QStringLiteral("rewritten.mp3"));
    for (const QString& path : {before, rewritten}) {
        ASSERT_TRUE(QFile::copy(toneMp3(8), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
    const QString text = QStringLiteral("0:00 Ad\n0:02 Talk\n0:04 Ad\n0:06 Talk");
    Cuemark::ChapterStore store =
        Cuemark::ChapterLoader::load(readFile(before), Platform::Media::playbackDurationSeconds(before));
    store.replaceChapters(Cuemark::parseChapterText(text));
    ASSERT_EQ(store.chapters.size(), 4);
    store.chapters[0].imageId = store.addImage(pngOfColour(QSize(64, 64), Qt::red));
    store.chapters[2].imageId = store.addImage(pngOfColour(QSize(64, 64), Qt::blue));
    store.chapters[3].imageId = store.addImage(pngOfColour(QSize(64, 64), Qt::green));
    ASSERT_TRUE(store.exportToFile(before));
    const QStringList expected{QStringLiteral("red"), QStringLiteral("none"), QStringLiteral("blue"),
                               QStringLiteral("green")};
    ASSERT_EQ(chapterPictureColours(before), expected);

    const ChapterEmbedding::ChapterPictures pictures = TestSupport::await(ChapterEmbedding::chapterPictures(before));
    ASSERT_TRUE(ChapterEmbedding::writeChapterTextNow(rewritten, std::nullopt, text, std::nullopt, true, pictures)
                    .hasChapters);

    EXPECT_EQ(chapterPictureColours(rewritten), expected);
}

TEST(ChapterTextForEmbedding, CutsRecordedBesideTheSourceMoveTheChapters)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("source.mp3"));
    ASSERT_TRUE(QFile::copy(toneMp3(60), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QString text = QStringLiteral("Intro words\n0:00 Start\n0:20 Sponsor\n0:35 Rest");
    EXPECT_EQ(TestSupport::await(ChapterEmbedding::chapterTextWithoutSponsors(text, std::nullopt)), text);
    EXPECT_EQ(TestSupport::await(ChapterEmbedding::chapterTextWithoutSponsors(text, path)), text);

    Snipwise::SnipwiseSegment sponsor;
    sponsor.id = QStringLiteral("s1");
    sponsor.segment = {20, 35};
    sponsor.isEnabled = false;
    Snipwise::SnipwiseStore::writeRecord({{sponsor}, {}}, {path});
    EXPECT_EQ(TestSupport::await(ChapterEmbedding::chapterTextWithoutSponsors(text, path)), text);

    sponsor.isEnabled = true;
    Snipwise::SnipwiseStore::writeRecord({{sponsor}, {}}, {path});
    EXPECT_EQ(TestSupport::await(ChapterEmbedding::chapterTextWithoutSponsors(text, path)),
              QStringLiteral("00:00 Start\n00:20 Rest"));
}

} // namespace

// A variable-bitrate MP3 without a header that states its length: the container guesses the
// length from the first bit rate, the frames tell the real one. The pipeline's embedding and the
// chapter editor both end the last chapter where the audio ends.
TEST(ChapterDuration, BothWritingPathsEndTheLastChapterWhereTheAudioEnds)
{
    const QString source = TestSupport::fixtureMedia(
        QStringLiteral("vbr-no-header.mp3"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:duration=3"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("anoisesrc=d=3:a=0.5"), QStringLiteral("-filter_complex"),
         QStringLiteral("[0][1]concat=n=2:v=0:a=1"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
         QStringLiteral("-q:a"), QStringLiteral("9"), QStringLiteral("-write_xing"), QStringLiteral("0")});
    const double audio = Platform::Media::playbackDurationSeconds(source);
    const double estimate = Platform::Media::MediaInput::open(source).durationSeconds();
    ASSERT_GT(estimate - audio, 0.1) << "the fixture no longer shows the difference";
    const qint64 audioEndMs = qint64(audio * 1000);

    const QTemporaryDir folder;
    const QString embedded = folder.filePath(QStringLiteral("embedded.mp3"));
    const QString edited = folder.filePath(QStringLiteral("edited.mp3"));
    ASSERT_TRUE(QFile::copy(source, embedded));
    ASSERT_TRUE(QFile::copy(source, edited));

    ASSERT_TRUE(ChapterEmbedding::writeChapterTextNow(embedded, std::nullopt, QStringLiteral("0:00 One\n0:02 Two"))
                    .hasChapters);
    Cuemark::ChapterStore store = TestSupport::await(Cuemark::ChapterLoader::load(readFile(edited), edited));
    store.replaceChapters(Cuemark::parseChapterText(QStringLiteral("0:00 One\n0:02 Two")));
    store.exportToFile(edited);

    for (const QString& path : {embedded, edited}) {
        SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
        const Cuemark::ID3Service::ParsedTag tag = Cuemark::ID3Service::parseTag(readFile(path));
        ASSERT_EQ(tag.chapters.size(), 2);
        EXPECT_EQ(tag.chapters[1].endMs, audioEndMs);
    }
}

// Sound files whose cover another program put in them, imported as a person's own files: an M4A
// whose cover mutagen wrote into its "covr" atom (a JPEG, a PNG, or two pictures), and the same
// sound saved with the extension .mp4, as recorders and download tools save sound alone. The
// episode shows the cover, the served MP3 carries it, and it outlasts the chapters the
// processing writes and a sponsor cut made in the cut editor; mutagen, eyeD3 and ffprobe read
// the served file's cover, chapters and length.
#include "RoadFixture.h"

#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterEditorWindow.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodePane/EpisodePlayer.h"
#include "support/MediaFixtures.h"

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

const QColor kRed(0xd0, 0x20, 0x20);
const QColor kBlue(0x20, 0x30, 0xd0);

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

QColor middleColour(const QImage& image)
{
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// What mutagen and eyeD3 read of an MP3: both readers' length, the tag's pictures (the first one's
// bytes written to `picturePath`) and the chapters' titles.
struct OutsideRead {
    double mutagenSeconds = 0;
    double eyed3Seconds = 0;
    QStringList pictures; // "mime type"
    QStringList chapters;
    QList<qint64> chapterStarts; // milliseconds
};

OutsideRead readOutside(const QString& path, const QString& picturePath)
{
    const auto judged = TestSupport::runProcess(
        TestSupport::python3(),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, json, logging\n"
                        "import eyed3\n"
                        "from mutagen.mp3 import MP3\n"
                        "logging.disable(logging.CRITICAL)\n"
                        "path, picture = sys.argv[1], sys.argv[2]\n"
                        "f = MP3(path)\n"
                        "tags = f.tags\n"
                        "pictures = tags.getall('APIC') if tags else []\n"
                        "if pictures:\n"
                        "    open(picture, 'wb').write(pictures[0].data)\n"
                        "chapters = sorted(tags.getall('CHAP') if tags else [], key=lambda c: c.start_time)\n"
                        "print(json.dumps({'mutagen': f.info.length, 'eyed3': eyed3.load(path).info.time_secs,\n"
                        "    'pictures': ['%s %d' % (p.mime, p.type) for p in pictures],\n"
                        "    'chapters': [''.join(str(t) for t in c.sub_frames.getall('TIT2')) for c in chapters],\n"
                        "    'starts': [c.start_time for c in chapters]}))\n"),
         path, picturePath});
    EXPECT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    const QJsonObject read = QJsonDocument::fromJson(judged.standardOutput).object();
    OutsideRead out;
    out.mutagenSeconds = read[QStringLiteral("mutagen")].toDouble();
    out.eyed3Seconds = read[QStringLiteral("eyed3")].toDouble();
    for (const QJsonValue& picture : read[QStringLiteral("pictures")].toArray()) {
        out.pictures.append(picture.toString());
    }
    for (const QJsonValue& chapter : read[QStringLiteral("chapters")].toArray()) {
        out.chapters.append(chapter.toString());
    }
    for (const QJsonValue& start : read[QStringLiteral("starts")].toArray()) {
        out.chapterStarts.append(qint64(start.toDouble()));
    }
    return out;
}

} // namespace

class RoadCoveredSound : public RoadTest {
protected:
    // A picture of one colour in the format its name ends in.
    QString picture(const QString& name, QColor colour, int side)
    {
        const QString path = scratch.filePath(name);
        TestSupport::writeFile(path, name.endsWith(QLatin1String(".png")) ? TestSupport::pngOfColour({side, side}, colour)
                                                                         : TestSupport::jpegOfColour({side, side}, colour));
        return path;
    }

    // How an MPEG-4 file lists its chapters: in a QuickTime chapter track (a text track the sound
    // track refers to, as ffmpeg writes it), or in a Nero chapter list ("chpl" in the movie's
    // user data, written here byte by byte, as taggers other than ffmpeg write it).
    enum class ChapterForm { none, chapterTrack, neroList };

    struct Chapter {
        qint64 startMs;
        QString title;
    };

    // 40 s of a tone encoded as AAC by ffmpeg, saved under `fileName` (an .m4a or .mp4 name) with
    // `chapters` in the given form, its title, artist and cover pictures ("jpeg": red, "png":
    // blue, in the order given) written by mutagen.
    QString coveredSound(const QString& fileName, const QStringList& covers, ChapterForm form = ChapterForm::none,
                         const QList<Chapter>& chapters = {})
    {
        const QString path = scratch.filePath(fileName);
        QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                              QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=440:duration=40")};
        if (form == ChapterForm::chapterTrack) {
            QString metadata = QStringLiteral(";FFMETADATA1\n");
            for (qsizetype i = 0; i < chapters.size(); ++i) {
                const qint64 end = i + 1 < chapters.size() ? chapters[i + 1].startMs : chapters[i].startMs + 5000;
                metadata += QStringLiteral("[CHAPTER]\nTIMEBASE=1/1000\nSTART=%1\nEND=%2\ntitle=%3\n")
                                .arg(chapters[i].startMs)
                                .arg(end)
                                .arg(chapters[i].title);
            }
            const QString metadataPath = scratch.filePath(QStringLiteral("chapters.txt"));
            TestSupport::writeFile(metadataPath, metadata.toUtf8());
            // The chapter track alone, without the Nero list ffmpeg writes beside it.
            arguments << QStringLiteral("-i") << metadataPath << QStringLiteral("-map_chapters") << QStringLiteral("1")
                      << QStringLiteral("-movflags") << QStringLiteral("disable_chpl");
        }
        arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("64k")
                  << QStringLiteral("-f") << QStringLiteral("mp4") << path;
        const auto encoded = TestSupport::runProcess(QStringLiteral("ffmpeg"), arguments);
        EXPECT_EQ(encoded.exitCode, 0) << encoded.standardError.toStdString();
        QJsonArray listed;
        for (const Chapter& chapter : chapters) {
            listed.append(QJsonArray{chapter.startMs, chapter.title});
        }
        const auto tagged = TestSupport::runProcess(
            TestSupport::python3(),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, json, struct\n"
                            "from mutagen.mp4 import MP4, MP4Cover\n"
                            "path, covers, jpeg, png = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]\n"
                            "f = MP4(path)\n"
                            "f['\\xa9nam'] = ['G\\u00e4rten']\n"
                            "f['\\xa9ART'] = ['\\u00c4rtist']\n"
                            "kinds = {'jpeg': (jpeg, MP4Cover.FORMAT_JPEG), 'png': (png, MP4Cover.FORMAT_PNG)}\n"
                            "f['covr'] = [MP4Cover(open(kinds[c][0], 'rb').read(), imageformat=kinds[c][1])\n"
                            "             for c in covers.split(',')]\n"
                            "f.save()\n"
                            "if sys.argv[5] != 'nero':\n"
                            "    sys.exit(0)\n"
                            "def boxes(data, at, end):\n"
                            "    while at < end:\n"
                            "        size, kind = struct.unpack('>I4s', data[at:at + 8])\n"
                            "        assert size >= 8\n"
                            "        yield kind, data[at:at + size]\n"
                            "        at += size\n"
                            "def box(kind, body):\n"
                            "    return struct.pack('>I4s', 8 + len(body), kind) + body\n"
                            "data = open(path, 'rb').read()\n"
                            "top = list(boxes(data, 0, len(data)))\n"
                            "kinds = [kind for kind, _ in top]\n"
                            "# Behind the sound's samples, the movie box grows without moving any of them.\n"
                            "assert kinds[-1] == b'moov' and b'mdat' in kinds, kinds\n"
                            "moov = top[-1][1]\n"
                            "chapters = json.loads(sys.argv[6])\n"
                            "body = bytes([1, 0, 0, 0, 0, 0, 0, 0, len(chapters)])\n"
                            "for start, title in chapters:\n"
                            "    text = title.encode('utf-8')\n"
                            "    body += struct.pack('>QB', start * 10000, len(text)) + text\n"
                            "chpl = box(b'chpl', body)\n"
                            "children, placed = b'', False\n"
                            "for kind, child in boxes(moov, 8, len(moov)):\n"
                            "    if kind == b'udta' and not placed:\n"
                            "        child, placed = box(b'udta', child[8:] + chpl), True\n"
                            "    children += child\n"
                            "if not placed:\n"
                            "    children += box(b'udta', chpl)\n"
                            "open(path, 'wb').write(data[:len(data) - len(moov)] + box(b'moov', children))\n"
                            "read = MP4(path).chapters\n"
                            "assert [(round(c.start * 1000), c.title) for c in read] == [tuple(c) for c in chapters], read\n"),
             path, covers.join(QLatin1Char(',')), picture(QStringLiteral("red.jpg"), kRed, 300),
             picture(QStringLiteral("blue.png"), kBlue, 200),
             form == ChapterForm::neroList ? QStringLiteral("nero") : QStringLiteral("-"),
             QString::fromUtf8(QJsonDocument(listed).toJson(QJsonDocument::Compact))});
        EXPECT_EQ(tagged.exitCode, 0) << tagged.standardError.toStdString();
        return path;
    }

    // The chapter editor opened from the episode pane's button on the file, once it has read it.
    Cuemark::ChapterEditorWindow* openChapterEditor(const QString& audio)
    {
        QTest::mouseClick(mainWindow()->episodePane().toolButton(kChapterEditorWindowID), Qt::LeftButton);
        settle();
        auto* editor = openWindow<Cuemark::ChapterEditorWindow>(kChapterEditorWindowID, audio);
        return editor && runUntil([&] { return editor->isLoaded(); }) ? editor : nullptr;
    }

    Episode* episodeTitled(const QString& title)
    {
        for (Episode* episode : episodes()) {
            if (episode->title() == title) {
                return episode;
            }
        }
        return nullptr;
    }

    // The served enclosure of the episode's item, fetched as a podcast app fetches it, once the
    // served item holds; the path it was saved at (empty when the feed never served it).
    QString fetchServed(const Episode& episode, const std::function<bool(const RoadFixture::ServedItem&)>& holds)
    {
        RoadFixture::ServedItem item;
        servedFeedOnce(*episode.feed(), [&](const QList<RoadFixture::ServedItem>& items) {
            for (const RoadFixture::ServedItem& served : items) {
                if (served.title == episode.title() && holds(served)) {
                    item = served;
                    return true;
                }
            }
            return false;
        });
        if (item.enclosureURL.isEmpty()) {
            return {};
        }
        EXPECT_EQ(item.enclosureType, QStringLiteral("audio/mpeg"));
        QUrl url(item.enclosureURL);
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(app().server().port());
        const QString path = scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".mp3"));
        const auto curl = ImportFixture::runWhileServing(
            QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("--max-time"), QStringLiteral("60"),
                                     QStringLiteral("-o"), path, url.toString(QUrl::FullyEncoded)});
        EXPECT_EQ(curl.exitCode, 0) << curl.standardError.toStdString();
        return path;
    }

    // Whether the file's first picture, as mutagen reads it, is a front cover JPEG of that colour.
    void expectCover(const OutsideRead& read, QColor colour, const QString& picturePath)
    {
        EXPECT_EQ(read.pictures, QStringList{QStringLiteral("image/jpeg 3")});
        const QColor shown = middleColour(QImage(picturePath));
        EXPECT_TRUE(near(shown, colour)) << shown.name().toStdString();
    }
};

// Sound alone in an MPEG-4 file, its cover a JPEG, a PNG or two pictures in the "covr" atom, named
// .m4a and .mp4: each becomes a sound episode whose thumbnail is the first cover, shown in the
// episode pane, and whose served MP3 carries that cover as its front cover, as mutagen and ffprobe
// read it.
TEST_F(RoadCoveredSound, SoundInAnMPEG4FileIsASoundEpisodeShowingAndServingItsCover)
{
    struct Case {
        const char* fileName;
        QStringList covers;
        QColor colour;
    };
    const QList<Case> cases = {
        {"Covered in JPEG.m4a", {QStringLiteral("jpeg")}, kRed},
        {"Covered in PNG.m4a", {QStringLiteral("png")}, kBlue},
        {"Covered Twice.m4a", {QStringLiteral("png"), QStringLiteral("jpeg")}, kBlue},
        {"Recorded Sound.mp4", {QStringLiteral("jpeg")}, kRed},
    };
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        const QString source = coveredSound(QString::fromUtf8(c.fileName), c.covers);
        importThroughFileChooser({source});
        Episode* episode = episodeTitled(QFileInfo(source).completeBaseName());
        ASSERT_NE(episode, nullptr);
        const QUuid id = episode->id();
        ASSERT_TRUE(runUntil([&] { return processingIdle(id); }));
        EXPECT_TRUE(episode->audioFileName().has_value());
        EXPECT_FALSE(episode->videoFileName().has_value()) << "sound alone is no video";
        const std::optional<QUrl> thumbnail = app().episodeThumbnailURL(*episode);
        ASSERT_TRUE(thumbnail.has_value()) << "the cover is the episode's thumbnail";
        const QColor thumbnailColour = middleColour(QImage(thumbnail->toLocalFile()));
        EXPECT_TRUE(near(thumbnailColour, c.colour)) << thumbnailColour.name().toStdString();

        app().setSelectedFeedID(episode->feed()->id());
        app().setSelectedEpisodeIDs({id});
        settle();
        EpisodePlayer& player = *mainWindow()->episodePane().player();
        EXPECT_TRUE(runUntil([&] { return player.mediaKind() == QStringLiteral("thumbnail"); }))
            << "the pane shows " << player.mediaKind().toStdString();

        const QString served = fetchServed(*episode, [](const RoadFixture::ServedItem&) { return true; });
        ASSERT_FALSE(served.isEmpty());
        const QString cover = scratch.filePath(QStringLiteral("served-cover"));
        QFile::remove(cover);
        ASSERT_NO_FATAL_FAILURE(expectCover(readOutside(served, cover), c.colour, cover));
        const auto probed = TestSupport::runProcess(
            QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=codec_name:stream_disposition=attached_pic"), QStringLiteral("-of"),
             QStringLiteral("csv=p=0"), served});
        EXPECT_EQ(QString::fromUtf8(probed.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                  (QStringList{QStringLiteral("mp3,0"), QStringLiteral("mjpeg,1")}));
    }
}

// An M4A whose cover is in its "covr" atom, imported: the chapter editor opened from the pane holds
// the cover as the chapters' default picture; the chapters of its description are written into
// the served MP3 beside the cover, and a sponsor read of 10 s cut in the cut editor leaves a file
// of 30 s with the cover and the chapters, whose length mutagen, eyeD3 and ffprobe all read.
TEST_F(RoadCoveredSound, TheCoverOutlastsChaptersAndASponsorCutAndEveryReaderTakesTheCutsLength)
{
    const QString source = coveredSound(QStringLiteral("Garden Talk.m4a"), {QStringLiteral("jpeg")});
    Episode* episode = importAndSelect(source);
    ASSERT_NE(episode, nullptr);
    const QUuid id = episode->id();
    const QString audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();

    Cuemark::ChapterEditorWindow* editor = openChapterEditor(audio);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->binding()->store().defaultImage.has_value()) << "the chapter editor holds the cover";
    editor->close();
    settle();

    episode->setEpisodeDescription(QStringLiteral("Flowers.\n00:00 Intro\n00:20 Roses\n00:30 Tulips"));
    app().saveContext();
    TestSupport::await(program->processor().processEpisode(id));
    ASSERT_NO_FATAL_FAILURE(makeCutInTheCutEditor(id, QStringLiteral("0:00 Intro\n0:10 Sponsor\n0:20 Roses\n0:30 Tulips")));

    const QString served =
        fetchServed(*episode, [](const RoadFixture::ServedItem& item) { return item.duration == QLatin1String("30"); });
    ASSERT_FALSE(served.isEmpty());
    const QString cover = scratch.filePath(QStringLiteral("served-cover"));
    const OutsideRead read = readOutside(served, cover);
    expectCover(read, kRed, cover);
    EXPECT_EQ(read.chapters, (QStringList{QStringLiteral("Intro"), QStringLiteral("Roses"), QStringLiteral("Tulips")}));
    EXPECT_NEAR(read.mutagenSeconds, 30, 0.2);
    EXPECT_NEAR(read.eyed3Seconds, 30, 1) << "eyeD3 takes the file for a constant bit rate at its first frame's";
    EXPECT_NEAR(TestSupport::ffprobeDuration(served), 30, 0.2);
    EXPECT_EQ(TestSupport::mp3valProblems(served), QStringList());
}

// An MPEG-4 sound with a chapter list of its own, in a QuickTime chapter track or in a Nero
// chapter list, named .m4a or .mp4, with a cover: a chapter at 0, one without a title, titles
// with an accent and a character beyond the Basic Multilingual Plane, one shortly before the
// sound's end and one past it. The MP3 it becomes holds the chapters within the sound, as a
// sound's own chapters: the chapter editor opened from the pane lists them, and the served file
// carries them beside the cover, as mutagen and ffprobe read it. The one past the end, which no
// chapter of the sound can stand for, is left out.
TEST_F(RoadCoveredSound, AnMPEG4SoundsOwnChaptersWithinItAreTheChaptersOfTheSoundItBecomes)
{
    struct Case {
        const char* fileName;
        ChapterForm form;
    };
    const QList<Case> cases = {
        {"Chapter Track Talk.m4a", ChapterForm::chapterTrack},
        {"Nero List Talk.m4a", ChapterForm::neroList},
        {"Recorded Nero Talk.mp4", ChapterForm::neroList},
    };
    const QList<Chapter> chapters = {{0, QStringLiteral("\u00c9inleitung")},
                                     {10000, QString()},
                                     {20000, QStringLiteral("Rosen \U0001F339")},
                                     {39500, QStringLiteral("Schluss")},
                                     {45000, QStringLiteral("Nachwort")}};
    const QStringList titles{QStringLiteral("\u00c9inleitung"), QString(), QStringLiteral("Rosen \U0001F339"),
                             QStringLiteral("Schluss")};
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        const QString source = coveredSound(QString::fromUtf8(c.fileName), {QStringLiteral("jpeg")}, c.form, chapters);
        QStringList made;
        for (const QJsonValue& chapter : RoadFixture::ffprobeChapterArray(source)) {
            made.append(chapter[QStringLiteral("tags")][QStringLiteral("title")].toString());
        }
        ASSERT_EQ(made, titles + QStringList{QStringLiteral("Nachwort")}) << "the file holds its chapters";
        importThroughFileChooser({source});
        Episode* episode = episodeTitled(QFileInfo(source).completeBaseName());
        ASSERT_NE(episode, nullptr);
        const QUuid id = episode->id();
        ASSERT_TRUE(runUntil([&] { return processingIdle(id); }));
        app().setSelectedFeedID(episode->feed()->id());
        app().setSelectedEpisodeIDs({id});
        settle();
        EXPECT_FALSE(episode->videoFileName().has_value());
        const QString audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
        EXPECT_TRUE(episode->hasOriginalChapters());

        Cuemark::ChapterEditorWindow* editor = openChapterEditor(audio);
        ASSERT_NE(editor, nullptr);
        QStringList listed;
        QList<qint64> starts;
        for (const Cuemark::CuemarkChapter& chapter : editor->binding()->store().chapters) {
            listed.append(chapter.title);
            starts.append(chapter.startMs);
        }
        EXPECT_EQ(listed, titles);
        EXPECT_EQ(starts, (QList<qint64>{0, 10000, 20000, 39500}));
        editor->close();
        settle();

        const QString served = fetchServed(*episode, [](const RoadFixture::ServedItem&) { return true; });
        ASSERT_FALSE(served.isEmpty());
        const QString cover = scratch.filePath(QStringLiteral("served-cover"));
        QFile::remove(cover);
        const OutsideRead read = readOutside(served, cover);
        expectCover(read, kRed, cover);
        EXPECT_EQ(read.chapters, titles);
        QStringList probed;
        QList<qint64> probedStarts;
        for (const QJsonValue& chapter : RoadFixture::ffprobeChapterArray(served)) {
            probed.append(chapter[QStringLiteral("tags")][QStringLiteral("title")].toString());
            probedStarts.append(qint64(std::llround(chapter[QStringLiteral("start_time")].toString().toDouble() * 1000)));
        }
        // FFmpeg names a chapter without a title after its element.
        ASSERT_EQ(probed.size(), titles.size());
        EXPECT_TRUE(probed[1].isEmpty() || probed[1].startsWith(QLatin1String("chp"))) << probed[1].toStdString();
        probed[1].clear();
        EXPECT_EQ(probed, titles);
        EXPECT_EQ(probedStarts, (QList<qint64>{0, 10000, 20000, 39500}));
        EXPECT_EQ(TestSupport::mp3valProblems(served), QStringList());
    }
}

// A publisher's episode whose enclosure is an M4A with its own cover (mutagen's "covr") and
// chapters (a chapter track), in a feed that has no artwork, neither the channel nor the item:
// the episode shows that cover, and the MP3 it becomes carries it beside the chapters. Cut in the
// cut editor, once (10–20 s), then again with that segment switched off and another on (30–35 s
// of the sound as published), the served file keeps the cover and the chapters follow each cut,
// as mutagen reads them; feedparser and podcastparser read the served feed, whose enclosure is
// the file's size.
TEST_F(RoadCoveredSound, APublishersSoundKeepsItsOwnCoverWithoutArtworkInTheFeedThroughTwoCuts)
{
    const QString source = coveredSound(QStringLiteral("Garden Hour.m4a"), {QStringLiteral("jpeg")},
                                        ChapterForm::chapterTrack,
                                        {{0, QStringLiteral("Intro")}, {20000, QStringLiteral("Roses")}});
    TestSupport::FakeHttpServer publisher;
    publisher.setHandler([&](const TestSupport::FakeHttpServer::Request& request) {
        if (request.url().path() == QLatin1String("/feed.xml")) {
            const QString item = QStringLiteral("<item><guid>garden-1</guid><title>Garden Hour</title>"
                                                "<pubDate>Mon, 07 Dec 2026 10:00:00 +0000</pubDate>"
                                                "<enclosure url=\"%1/media/garden.m4a\" type=\"audio/x-m4a\" "
                                                "length=\"%2\"/></item>")
                                     .arg(publisher.baseUrl())
                                     .arg(QFileInfo(source).size());
            return TestSupport::FakeHttpServer::text(200, RoadFixture::podcastFeedXML(QStringLiteral("Garden Radio"), item),
                                                     "application/rss+xml");
        }
        if (request.url().path() == QLatin1String("/media/garden.m4a")) {
            return TestSupport::FakeHttpServer::text(200, TestSupport::readFile(source), "audio/x-m4a");
        }
        return TestSupport::FakeHttpServer::text(404, "Not Found");
    });
    preferences.setHasCompletedOnboarding(true);
    preferences.setDefaultImportFormat(ImportFormat::audio);
    startProgram();
    app().setImportFormat(ImportFormat::audio);
    TestSupport::await(app().subscribeToFeedURL(QUrl(publisher.baseUrl() + QStringLiteral("/feed.xml")), std::nullopt));
    ASSERT_TRUE(runUntil([&] {
        return episodes().size() == 1 && jobsSettled() && processingIdle(episodes().front()->id());
    })) << "the episode never came";
    Episode* episode = episodes().front();
    const QUuid id = episode->id();
    app().setSelectedFeedID(episode->feed()->id());
    app().setSelectedEpisodeIDs({id});
    settle();
    const std::optional<QUrl> thumbnail = app().episodeThumbnailURL(*episode);
    ASSERT_TRUE(thumbnail.has_value()) << "the sound's cover is the episode's picture";
    EXPECT_TRUE(near(middleColour(QImage(thumbnail->toLocalFile())), kRed));
    EpisodePlayer& player = *mainWindow()->episodePane().player();
    EXPECT_TRUE(runUntil([&] { return player.mediaKind() == QStringLiteral("thumbnail"); }))
        << "the pane shows " << player.mediaKind().toStdString();

    struct Step {
        const char* name;
        QString duration;
        QStringList chapters;
        QList<qint64> starts;
    };
    const QList<Step> steps = {
        {"as published", QStringLiteral("40"), {QStringLiteral("Intro"), QStringLiteral("Roses")}, {0, 20000}},
        // Intro keeps exactly 10 s and stays.
        {"cut once", QStringLiteral("30"), {QStringLiteral("Intro"), QStringLiteral("Roses")}, {0, 10000}},
        {"cut again", QStringLiteral("35"), {QStringLiteral("Intro"), QStringLiteral("Roses")}, {0, 20000}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.duration == QLatin1String("30")) {
            ASSERT_NO_FATAL_FAILURE(makeCutInTheCutEditor(id, QStringLiteral("0:00 Intro\n0:10 Sponsor\n0:20 Roses")));
        } else if (step.duration == QLatin1String("35")) {
            ASSERT_NO_FATAL_FAILURE(makeCutInTheCutEditor(
                id, QStringLiteral("0:00 Intro\n0:10 Sponsor\n0:20 Roses\n0:30 Sponsor\n0:35 Roses again"),
                [](Snipwise::AppModel& model) {
                    for (const Snipwise::SnipwiseSegment& segment : model.segments()) {
                        model.setSegmentEnabled(segment.id, segment.start() > 25);
                    }
                }));
        }
        const QString served = fetchServed(*episode, [&](const RoadFixture::ServedItem& item) {
            return item.duration == step.duration;
        });
        ASSERT_FALSE(served.isEmpty());
        const QString cover = scratch.filePath(QStringLiteral("served-cover"));
        QFile::remove(cover);
        const OutsideRead read = readOutside(served, cover);
        expectCover(read, kRed, cover);
        EXPECT_EQ(read.chapters, step.chapters);
        EXPECT_EQ(read.chapterStarts, step.starts);
        EXPECT_NEAR(read.mutagenSeconds, step.duration.toDouble(), 0.2);
        EXPECT_EQ(TestSupport::mp3valProblems(served), QStringList());

        const QString document = scratch.filePath(QStringLiteral("served.xml"));
        TestSupport::writeFile(document, servedFeed(*episode->feed()));
        const TestSupport::ProcessResult parsed = TestSupport::runProcess(
            TestSupport::python3(),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, feedparser, podcastparser\n"
                            "f = feedparser.parse(sys.argv[1])\n"
                            "assert not f.bozo, f.bozo_exception\n"
                            "p = podcastparser.parse('http://127.0.0.1/feed.xml', open(sys.argv[1], 'rb'))\n"
                            "for e in p['episodes']:\n"
                            "    for enc in e['enclosures']:\n"
                            "        print(enc['file_size'], e['total_time'], enc['mime_type'])\n"),
             document});
        EXPECT_EQ(parsed.exitCode, 0) << parsed.standardError.toStdString();
        EXPECT_EQ(QString::fromUtf8(parsed.standardOutput).trimmed(),
                  QStringLiteral("%1 %2 audio/mpeg").arg(QFileInfo(served).size()).arg(step.duration));
    }
}

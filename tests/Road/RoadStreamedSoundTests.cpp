// A publisher's episode whose enclosure is a stream of sound alone (an HLS playlist of MPEG-TS
// segments, AAC or MP3, as radio shows publish them): it is stored as a sound, and the person
// cuts it twice in the cut editor. The cuts take what they name and nothing else, as
// silencedetect hears the served file, and the served feed and file say the cut's length.
#include "RoadFixture.h"

#include "SnipwiseKit/SnipwiseStore.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Storage/KeptOriginal.h"

#include <QDir>
#include <QHash>
#include <QTemporaryDir>

using namespace Wavelore;
using RoadFixture::RoadTest;

class RoadStreamedSound : public RoadTest {
protected:
    // How a publisher offers the stream: its media playlist, or a master playlist beside it that
    // names the sound as a variant, as a rendition of its own its variant points at, or as the
    // rendition that goes with a variant of pictures alone (ffmpeg's -var_stream_map).
    enum class Offer { mediaPlaylist, master, soundGroup, soundGroupBesidePictures };

    // A minute of a 300 Hz tone, quiet at 10–20 s and at 42–43 s, cut into HLS segments of 4 s
    // by ffmpeg with the sound coded by `codec`, and served under "/<form>/" with a feed named
    // "Talk Radio <form>" whose one item names the playlist as its enclosure: the media playlist
    // "talk.m3u8", or the master playlist "master.m3u8" that ffmpeg writes beside it.
    void publish(const QString& form, const QString& codec, Offer offer, const QStringList& segmentFlags = {})
    {
        const QString stream = work.filePath(form);
        ASSERT_TRUE(QDir().mkpath(stream));
        QStringList arguments = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=frequency=300:sample_rate=44100:duration=60")};
        if (offer == Offer::soundGroupBesidePictures) {
            arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                      << QStringLiteral("testsrc=size=96x64:rate=10:duration=60") << QStringLiteral("-map")
                      << QStringLiteral("1:v") << QStringLiteral("-map") << QStringLiteral("0:a")
                      << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
                      << QStringLiteral("ultrafast");
        }
        arguments << QStringLiteral("-af") << QStringLiteral("volume=enable='between(t,10,20)+between(t,42,43)':volume=0")
                  << QStringLiteral("-c:a") << codec << QStringLiteral("-b:a") << QStringLiteral("96k")
                  << QStringLiteral("-f") << QStringLiteral("hls") << QStringLiteral("-hls_time") << QStringLiteral("4")
                  << QStringLiteral("-hls_list_size") << QStringLiteral("0") << QStringLiteral("-master_pl_name")
                  << QStringLiteral("master.m3u8") << segmentFlags;
        if (offer == Offer::soundGroup) {
            arguments << QStringLiteral("-var_stream_map") << QStringLiteral("a:0,agroup:talk,default:yes");
        } else if (offer == Offer::soundGroupBesidePictures) {
            arguments << QStringLiteral("-var_stream_map")
                      << QStringLiteral("v:0,agroup:talk a:0,agroup:talk,default:yes");
        }
        const bool grouped = offer == Offer::soundGroup || offer == Offer::soundGroupBesidePictures;
        arguments << QDir(stream).filePath(grouped ? QStringLiteral("talk_%v.m3u8") : QStringLiteral("talk.m3u8"));
        const TestSupport::ProcessResult made = TestSupport::runProcess(QStringLiteral("ffmpeg"), arguments);
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        offers[form] = offer;
    }

    void SetUp() override
    {
        RoadTest::SetUp();
        publisher.setHandler([this](const TestSupport::FakeHttpServer::Request& request) {
            const QString path = request.url().path();
            const QString form = path.section(QLatin1Char('/'), 1, 1);
            const QString name = path.section(QLatin1Char('/'), 2);
            if (name == QLatin1String("feed.xml")) {
                const QString item = QStringLiteral(
                                         "<item><guid>talk-1</guid><title>Streamed Talk</title>"
                                         "<pubDate>Mon, 07 Dec 2026 10:00:00 +0000</pubDate>"
                                         "<description>Garden talk.\n0:00 Welcome\n0:20 Roses\n0:43 Tulips</description>"
                                         "<enclosure url=\"%1/%2/%3\" type=\"application/x-mpegURL\" "
                                         "length=\"1000\"/></item>")
                                         .arg(publisher.baseUrl(), form,
                                              offers.value(form) == Offer::mediaPlaylist ? QStringLiteral("talk.m3u8")
                                                                                         : QStringLiteral("master.m3u8"));
                return TestSupport::FakeHttpServer::text(
                    200, RoadFixture::podcastFeedXML(QStringLiteral("Talk Radio ") + form, item),
                    "application/rss+xml");
            }
            const QString file = QDir(work.filePath(form)).filePath(name);
            if (!form.isEmpty() && !name.contains(QLatin1Char('/')) && QFileInfo::exists(file)) {
                return TestSupport::FakeHttpServer::text(200, TestSupport::readFile(file),
                                                         name.endsWith(QLatin1String(".m3u8"))
                                                             ? "application/vnd.apple.mpegurl"
                                                             : "video/mp2t");
            }
            return TestSupport::FakeHttpServer::text(404, "Not Found");
        });
    }

    QString soundPath() { return app().mediaURL(*context().object<Episode>(id), MediaKind::audio)->toLocalFile(); }

    // Names these chapters in the cut editor opened from the pane, one or more of them sponsors,
    // and saves; returns once the cut is made and the episode's chapters follow it.
    void cutInTheCutEditor(const QString& chapters)
    {
        ASSERT_NO_FATAL_FAILURE(makeCutInTheCutEditor(id, chapters));
        TestSupport::await(app().feedWritesFinished());
    }

    // The served item's file, fetched whole and by a range as a podcast app fetches it, once the
    // served item says `duration`: the whole file is the library's, the range its bytes, and the
    // enclosure's length its size. Gives the path of the whole file fetched.
    QString fetchServed(const QString& duration)
    {
        RoadFixture::ServedItem item;
        servedFeedOnce(*context().object<Episode>(id)->feed(), [&](const QList<RoadFixture::ServedItem>& items) {
            item = items.value(0);
            return items.size() == 1 && item.duration == duration;
        });
        EXPECT_EQ(item.enclosureType, QStringLiteral("audio/mpeg"));
        const QString whole = work.filePath(QStringLiteral("served-%1.mp3").arg(duration));
        expectServedAsStored(item, soundPath(), whole);
        return whole;
    }

    // The quiet stretches of at least a second in the file, as silencedetect hears them, in
    // tenths of a second: "start-end".
    static QStringList quiet(const QString& path)
    {
        QStringList stretches;
        for (const RoadFixture::Silence& silence : RoadFixture::silences(path, 0.8)) {
            stretches.append(QStringLiteral("%1-%2").arg(silence.start, 0, 'f', 1).arg(silence.end, 0, 'f', 1));
        }
        return stretches;
    }

    // The chapters of the file's tag as ffprobe reads them: "start title", start in seconds.
    static QStringList taggedChapters(const QString& path)
    {
        QStringList chapters;
        for (const QJsonValue& chapter : RoadFixture::ffprobeChapterArray(path)) {
            chapters.append(QStringLiteral("%1 %2")
                                .arg(chapter[QStringLiteral("start_time")].toString().toDouble(), 0, 'f', 1)
                                .arg(chapter[QStringLiteral("tags")][QStringLiteral("title")].toString()));
        }
        return chapters;
    }

    QTemporaryDir work;
    QHash<QString, Offer> offers;
    TestSupport::FakeHttpServer publisher;
    QUuid id;
};

// The segments' sound as AAC and as MP3; as AAC named by ffmpeg's master playlist as a variant,
// as a rendition of its own, and as the rendition that goes with a variant of pictures alone; as
// fragmented MPEG-4 segments behind their initialisation section, and as byte ranges of one file.
// Subscribed with sound as the format, the episode is a sound of 60 s, quiet where the publisher's
// is, and nothing of the stream is left beside it. The person cuts 10–20 s, then also 40–45 s:
// each cut takes just that (the quiet read goes, the second quiet stretch moves to 32–33 s), the
// chapters follow (Tulips, which started inside the second cut, where it ends), and the served
// feed and file say 50 s, then 45 s.
TEST_F(RoadStreamedSound, ASoundOfferedAsAStreamIsStoredAsASoundAndEachCutTakesJustWhatItNames)
{
    preferences.setHasCompletedOnboarding(true);
    preferences.setDefaultImportFormat(ImportFormat::audio);
    startProgram();
    app().setImportFormat(ImportFormat::audio);
    struct Form {
        QString name;
        QString codec;
        Offer offer;
        QStringList segmentFlags;
    };
    const QList<Form> forms = {{QStringLiteral("aac"), QStringLiteral("aac"), Offer::mediaPlaylist},
                               {QStringLiteral("mp3"), QStringLiteral("libmp3lame"), Offer::mediaPlaylist},
                               {QStringLiteral("aac-master"), QStringLiteral("aac"), Offer::master},
                               {QStringLiteral("aac-group"), QStringLiteral("aac"), Offer::soundGroup},
                               {QStringLiteral("aac-beside-pictures"), QStringLiteral("aac"),
                                Offer::soundGroupBesidePictures},
                               {QStringLiteral("aac-fragments"), QStringLiteral("aac"), Offer::soundGroup,
                                {QStringLiteral("-hls_segment_type"), QStringLiteral("fmp4")}},
                               {QStringLiteral("aac-one-file"), QStringLiteral("aac"), Offer::mediaPlaylist,
                                {QStringLiteral("-hls_flags"), QStringLiteral("single_file")}}};
    for (const Form& published : forms) {
        const QString& form = published.name;
        SCOPED_TRACE(form.toStdString());
        ASSERT_NO_FATAL_FAILURE(publish(form, published.codec, published.offer, published.segmentFlags));
        TestSupport::await(app().subscribeToFeedURL(
            QUrl(publisher.baseUrl() + QLatin1Char('/') + form + QStringLiteral("/feed.xml")), std::nullopt));
        PodcastFeed* feed = nullptr;
        ASSERT_TRUE(runUntil([&] {
            const std::vector<Episode*> all = episodes();
            const auto found = std::find_if(all.begin(), all.end(), [&](const Episode* episode) {
                return episode->feed() && episode->feed()->title() == QStringLiteral("Talk Radio ") + form;
            });
            if (found == all.end() || !jobsSettled() || !processingIdle((*found)->id())) {
                return false;
            }
            id = (*found)->id();
            feed = (*found)->feed();
            return true;
        })) << "the episode never came";
        Episode* episode = context().object<Episode>(id);
        ASSERT_TRUE(episode->audioFileName().has_value());
        EXPECT_FALSE(episode->videoFileName().has_value());
        EXPECT_EQ(RoadFixture::everythingIn(QFileInfo(soundPath()).path()), QStringList{QStringLiteral("Streamed Talk.mp3")})
            << "nothing of the stream is left beside the sound";
        app().setSelectedFeedID(feed->id());
        app().setSelectedEpisodeIDs({id});
        settle();

        const QString stored = fetchServed(QStringLiteral("60"));
        EXPECT_NEAR(TestSupport::ffprobeDuration(stored), 60, 0.1);
        EXPECT_EQ(quiet(stored), (QStringList{QStringLiteral("10.0-20.0"), QStringLiteral("42.0-43.0")}));

        ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:43 Tulips")));
        const QString once = fetchServed(QStringLiteral("50"));
        EXPECT_NEAR(TestSupport::ffprobeDuration(once), 50, 0.1);
        EXPECT_EQ(quiet(once), QStringList{QStringLiteral("32.0-33.0")});
        EXPECT_EQ(taggedChapters(once),
                  (QStringList{QStringLiteral("0.0 Welcome"), QStringLiteral("10.0 Roses"), QStringLiteral("33.0 Tulips")}));

        ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(
            QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Sponsor\n0:45 Tulips")));
        const QString twice = fetchServed(QStringLiteral("45"));
        EXPECT_NEAR(TestSupport::ffprobeDuration(twice), 45, 0.1);
        EXPECT_EQ(quiet(twice), QStringList());
        EXPECT_EQ(taggedChapters(twice),
                  (QStringList{QStringLiteral("0.0 Welcome"), QStringLiteral("10.0 Roses"), QStringLiteral("30.0 Tulips")}));
        EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(soundPath())),
                  (Snipwise::TimeRanges{{10, 20}, {40, 45}}));
        EXPECT_EQ(TestSupport::mp3valProblems(twice), QStringList());
    }
}

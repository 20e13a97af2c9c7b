/*
 * Checks how HLS playlists are read and how the streams behind them become stored files, in two
 * layers. Plain tests feed literal playlist text to the HLS functions and compare the chosen
 * addresses with expected ones or with a Python script's answers. Fixture tests run whole
 * downloads through RSSService against a local server that hands out segments made by ffmpeg, then
 * judge the result with ffprobe, the folder by its listing and the route by the server's request
 * log. The server's handler reads the fixture's fields at each request, so a test sets its
 * playlist text before it starts a download.
 */
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Subscriptions/HLSPlaylist.h"
#include "Wavelore/Subscriptions/RSSService.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"

#include "SubscriptionTestSupport.h"
#include "support/FakeHttpServer.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace Wavelore;
using namespace SubscriptionTests;
using TestSupport::FakeHttpServer;

namespace {

// Renditions made with ffmpeg once per build: 2 s of video alone, of audio alone and of both
// muxed, each cut into 1 s transport-stream segments with its media playlist.
QString hlsFixtureFolder()
{
    // The static makes the lambda run once per process, at the first call; later calls return the
    // same path without looking at the disk again.
    static const QString folder = [] {
        const QString cache = TestSupport::fixtureCacheFolder();
        // A folder found under this name is used without a look at how it was made. Whoever
        // changes the ffmpeg commands below has to change the name too, or an existing cache goes
        // on serving the old renditions.
        const QString done = cache + QStringLiteral("/hls-renditions-v2");
        // One file can stand for the whole set because the folder gets its final name only after
        // the commands have run.
        if (QFileInfo::exists(done + QStringLiteral("/av.m3u8"))) {
            return done;
        }
        // The process id keeps test programs that build the renditions at the same time out of
        // each other's folder. Process ids come round again, so a leftover folder of the same name
        // is cleared first.
        const QString staging = cache + QStringLiteral("/hls-staging-%1").arg(QCoreApplication::applicationPid());
        QDir(staging).removeRecursively();
        QDir().mkpath(staging);
        const QStringList video = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("testsrc=size=192x108:rate=25:duration=2")};
        const QStringList audio = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("sine=frequency=440:duration=2")};
        // HLS segments are cut at key frames. At 25 frames a second, -g 25 puts one at the start
        // of each second, so 2 s of video yields video0.ts and video1.ts.
        const QStringList videoCodec = {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                        QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("25"),
                                        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
        const QStringList audioCodec = {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                                        QStringLiteral("48k")};
        // Builds the output half of a command, which has to come last because ffmpeg applies
        // options to the output file that follows them. The name "video" gives segments video0.ts,
        // video1.ts and the playlist video.m3u8; a list size of 0 keeps every segment in the
        // playlist.
        const auto hls = [&](const QString& name, const QString& segments = QStringLiteral("%d.ts")) {
            return QStringList{QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("1"),
                               QStringLiteral("-hls_list_size"), QStringLiteral("0"),
                               QStringLiteral("-hls_segment_filename"), staging + u'/' + name + segments,
                               staging + u'/' + name + QStringLiteral(".m3u8")};
        };
        // With two inputs the streams are picked by hand: pictures from the first, sound from the
        // second.
        const QStringList both = video + audio
            + QStringList{QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a")}
            + videoCodec + audioCodec;
        // Names used by the tests come from here: the pattern ".ts" without a number makes the one
        // file single.ts, and "-%d.m4s" gives fmp4-0.m4s and so on.
        const QList<QStringList> commands = {
            video + videoCodec + hls(QStringLiteral("video")),
            audio + audioCodec + hls(QStringLiteral("audio")),
            both + hls(QStringLiteral("av")),
            // One file whose byte ranges are the segments, and fragmented MPEG-4 segments behind
            // an initialisation section, as ffmpeg writes them when asked.
            both + QStringList{QStringLiteral("-hls_flags"), QStringLiteral("single_file")}
                + hls(QStringLiteral("single"), QStringLiteral(".ts")),
            both + QStringList{QStringLiteral("-hls_segment_type"), QStringLiteral("fmp4"),
                               QStringLiteral("-hls_fmp4_init_filename"), QStringLiteral("fmp4-init.mp4")}
                + hls(QStringLiteral("fmp4"), QStringLiteral("-%d.m4s")),
        };
        for (const QStringList& arguments : commands) {
            const auto result = TestSupport::runProcess(QStringLiteral("ffmpeg"),
                                                        QStringList{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")} + arguments);
            // A failed command is reported without stopping, since gtest's fatal assertions work
            // only in functions that return nothing and this lambda returns the path.
            EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        }
        // Staging and final folder share a parent, so the rename puts the full set in place in one
        // step and no other program sees it half made.
        if (!QDir().rename(staging, done)) {
            QDir(staging).removeRecursively(); // another test program made it meanwhile
        }
        return done;
    }();
    return folder;
}

// Returns ffprobe's report with its "streams" array and "format" object. Times and counts come as
// JSON strings, which is why callers go through toString() before they convert to a number.
// nb_read_packets is filled in only when extra holds -count_packets.
QJsonObject probe(const QString& path, const QStringList& extra = {})
{
    const auto result = TestSupport::runProcess(
        QStringLiteral("ffprobe"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                               QStringLiteral("stream=codec_type,codec_name,start_time,nb_read_packets:format=duration"),
                                               QStringLiteral("-of"), QStringLiteral("json")}
                                       + extra + QStringList{path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QJsonDocument::fromJson(result.standardOutput).object();
}

// Gives the first stream of the type, or an empty object when there is none. Tests use that
// emptiness to prove that a file has no pictures or no sound.
QJsonObject streamOf(const QJsonObject& probed, const QString& type)
{
    for (const auto& stream : probed[QStringLiteral("streams")].toArray()) {
        if (stream.toObject()[QStringLiteral("codec_type")].toString() == type) {
            return stream.toObject();
        }
    }
    return {};
}

// Has the Python script read the playlist as a second opinion on our own parser. The text passes
// through a temporary file that is gone when the function returns; the answer's "video", "audio"
// and "segments" entries are what the caller compares.
QJsonObject judgePlaylist(const QString& text, const QString& base)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("playlist.m3u8"));
    TestSupport::writeFile(path, text.toUtf8());
    const auto result = TestSupport::runProcess(TestSupport::python3(), {fixturePath(QStringLiteral("judge_m3u8.py")), path, base});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QJsonDocument::fromJson(result.standardOutput).object();
}

// Gives each test its own server, service and output folder. A download asks for /master.m3u8,
// gets the text in master, and follows its addresses to /hls/, where the handler serves files from
// the rendition folder. What went wrong or right is read afterwards from folderEntries() and
// requestedPaths().
class HLSDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixtures = hlsFixtureFolder();
        // Requests are matched by path alone, so an address with a query such as
        // /master.m3u8?token=1 gets the same answer. The handler captures this and not copies,
        // which lets a test change master, missing or servesRanges between two downloads.
        server.setHandler([this](const FakeHttpServer::Request& request) {
            const QString path = request.url().path();
            if (path == QStringLiteral("/master.m3u8")) {
                return FakeHttpServer::text(200, master.toUtf8(), "application/vnd.apple.mpegurl");
            }
            // A playlist behind an address and a type that do not say so.
            if (path == QStringLiteral("/episode-media")) {
                return FakeHttpServer::text(200, master.toUtf8(), "audio/mpeg");
            }
            // The five characters of "/hls/" are cut off to get the file name. A path listed in
            // missing skips this block and ends at the 404 below, as does one whose file yields no
            // bytes.
            if (path.startsWith(QStringLiteral("/hls/")) && !missing.contains(path)) {
                const QByteArray body = TestSupport::readFile(fixtures + u'/' + path.mid(5));
                const QByteArray range = request.headers.value("range");
                if (!body.isEmpty() && range.startsWith("bytes=") && servesRanges) {
                    // Both ends of a byte range are included: "bytes=0-99" gives first 0 and last
                    // 99, hence 100 bytes, and for a file of 5000 bytes the header "bytes
                    // 0-99/5000". The branch counts on a request that names both ends.
                    const QList<QByteArray> ends = range.mid(6).split('-');
                    const qint64 first = ends.value(0).toLongLong();
                    const qint64 last = ends.value(1).toLongLong();
                    FakeHttpServer::Response part =
                        FakeHttpServer::text(206, body.mid(first, last - first + 1), "video/mp2t");
                    part.reason = "Partial Content";
                    part.headers.append(
                        {"Content-Range", QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(body.size()).toLatin1()});
                    return part;
                }
                if (!body.isEmpty()) {
                    return FakeHttpServer::text(200, body, "video/mp2t");
                }
            }
            return FakeHttpServer::text(404, "<html>Not Found</html>", "text/html");
        });
    }

    QString base() const { return server.baseUrl(); }
    QString output() const { return folder.filePath(QStringLiteral("Episode.mp4")); }
    // Hidden entries are listed too, so a leftover under a dotted name also counts as something
    // left behind.
    QStringList folderEntries() const
    {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Paths come without their queries and in the order of the server's log, which lets tests
    // check what was asked for first and what was not asked for at all.
    QStringList requestedPaths() const
    {
        QStringList paths;
        for (const auto& request : server.requests()) {
            paths << request.url().path();
        }
        return paths;
    }
    // Downloads the current master and expects a Platform::Error of the given code; the message is
    // compared only when one is passed. Afterwards the output folder must be empty, so a test that
    // keeps a library inside that folder cannot use this helper.
    void expectFailure(SubscriptionErrorCode code, const QString& message = {})
    {
        try {
            TestSupport::await(service.downloadHLSVideo(QUrl(base() + QStringLiteral("/master.m3u8")), output()));
            ADD_FAILURE() << "no error";
        } catch (const Platform::Error& error) {
            EXPECT_TRUE(hasSubscriptionErrorCode(error, code)) << error.message().toStdString();
            if (!message.isEmpty()) {
                EXPECT_EQ(error.message(), message);
            }
        }
        EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(u',').toStdString();
    }

    // A radio show's item whose enclosure is the master playlist served here.
    RSSItem streamedItem() const
    {
        RSSItem item;
        item.setTitle(QStringLiteral("On Air"));
        item.setEnclosureURL(QUrl(base() + QStringLiteral("/master.m3u8")));
        item.setEnclosureMime(QStringLiteral("application/x-mpegURL"));
        return item;
    }

    // The item downloaded as a sound into a new episode's folder is stored as an MPEG-4 sound
    // named for it: AAC, no pictures, 2 s, alone in the folder.
    void expectStoredAsSoundAlone(const RSSItem& item, const StorageManager& storage, const PodcastFeed& feed)
    {
        // A new id gives the download an episode folder of its own, so the listing at the end
        // shows this download and nothing from an earlier case.
        const QUuid soundID = QUuid::createUuid();
        const StoredFile sound =
            TestSupport::await(service.downloadItemMedia(item, feed, soundID, storage, ImportFormat::audio));
        EXPECT_EQ(sound.fileName, QStringLiteral("On Air.m4a"));
        const QJsonObject probed = probe(sound.url.toLocalFile());
        EXPECT_EQ(streamOf(probed, QStringLiteral("audio"))[QStringLiteral("codec_name")].toString(),
                  QStringLiteral("aac"));
        EXPECT_TRUE(streamOf(probed, QStringLiteral("video")).isEmpty());
        // AAC sound comes in frames of fixed length, so the file need not be exactly 2 s long; a
        // tenth of a second is allowed either way.
        EXPECT_NEAR(probed[QStringLiteral("format")][QStringLiteral("duration")].toString().toDouble(), 2, 0.1);
        EXPECT_EQ(QDir(storage.episodeDirectory(feed, soundID))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("On Air.m4a")});
    }

    QString fixtures;
    // Text served at /master.m3u8 and /episode-media. Despite the name, several tests put a media
    // playlist with segments here.
    QString master;
    // Full request paths answered with 404 although the file exists, for example /hls/av1.ts.
    QStringList missing;
    // When false, a Range header is ignored and the whole file goes out with status 200, as HTTP
    // allows a server to do.
    bool servesRanges = true;
    FakeHttpServer server;
    // Has to be declared before service, which is built from it: members are initialised in the
    // order of their declaration and destroyed in reverse.
    QNetworkAccessManager session;
    RSSService service{session};
    QTemporaryDir folder;
};

} // namespace

TEST(HLSPlaylist, ResolvesRenditionsAndSegmentsAsPythonM3u8Does)
{
    const QString base = QStringLiteral("https://video.example/shows/ep1/master.m3u8?token=abc");
    // In the first master the tallest variant stands between two lower ones, so neither "first"
    // nor "last" gives the right answer. The second has CRLF line ends and lists its sound
    // rendition after the variant, which names no group.
    const QStringList masters = {
        QStringLiteral("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"audio/en.m3u8\"\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"a\"\n360/index.m3u8\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080,AUDIO=\"a\"\n../hd/1080.m3u8?x=1\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720,AUDIO=\"a\"\nhttps://cdn.example/720.m3u8\n"),
        QStringLiteral("#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=426x240\r\n/abs/240.m3u8\r\n"
                       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",NAME=\"x\",URI=\"https://audio.example/a.m3u8\"\r\n"),
    };
    for (const QString& text : masters) {
        const QJsonObject judged = judgePlaylist(text, base);
        const HLS::Renditions ours = HLS::chooseRenditions(text, QUrl(base));
        EXPECT_EQ(ours.videoPlaylist.toString(), judged[QStringLiteral("video")].toString());
        // A missing audio playlist becomes an empty URL and so an empty string, the same value
        // that an absent or null entry in the script's JSON turns into.
        EXPECT_EQ(ours.audioPlaylist.value_or(QUrl()).toString(), judged[QStringLiteral("audio")].toString());
    }
    // Three segments with three kinds of address: beside the playlist, in a neighbouring folder
    // with a query, and absolute on another host.
    const QString media = QStringLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg0.ts\n#EXTINF:2.0,\n"
                                         "../other/seg1.ts?sig=1\n#EXTINF:2.0,\nhttps://cdn.example/seg2.ts\n#EXT-X-ENDLIST\n");
    QStringList ours;
    for (const QUrl& url : HLS::segmentURLs(media, QUrl(base))) {
        ours << url.toString();
    }
    QStringList judged;
    for (const auto& segment : judgePlaylist(media, base)[QStringLiteral("segments")].toArray()) {
        judged << segment.toString();
    }
    // Comparing whole lists checks number and order as well as addresses. Order matters because
    // segments are joined as listed.
    EXPECT_EQ(ours, judged);
}

TEST(HLSPlaylist, FollowsTheRenditionRules)
{
    const QUrl base(QStringLiteral("https://v.example/m/master.m3u8"));
    EXPECT_EQ(HLS::playlistLines(QStringLiteral("a\r\nb\rc\n\nd\u2028e\u000bf ")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                           QStringLiteral("e"), QStringLiteral("f ")}));

    // Equal heights: the first listed wins. A variant without RESOLUTION is ignored.
    const HLS::Renditions tie = HLS::chooseRenditions(
        QStringLiteral("#EXT-X-STREAM-INF:BANDWIDTH=1\nnores.m3u8\n#EXT-X-STREAM-INF:RESOLUTION=1920x1080\nfirst.m3u8\n"
                       "#EXT-X-STREAM-INF:RESOLUTION=1440x1080\nsecond.m3u8\n"
                       "#EXT-X-MEDIA:GROUP-ID=\"a\",TYPE=AUDIO,URI=\"late-type.m3u8\"\n"),
        base);
    // Both sized variants are 1080 high, so the greater width of 1920 is not what decides; the
    // order of listing is.
    EXPECT_EQ(tie.videoPlaylist, QUrl(QStringLiteral("https://v.example/m/first.m3u8")));
    EXPECT_FALSE(tie.audioPlaylist); // TYPE=AUDIO must follow the colon directly

    // The first text has a variant but no RESOLUTION to rank it by, the second has a ranked
    // variant with no address line after it. Either way there is nothing to download, and the
    // choice throws instead of returning an empty address.
    const QList<QString> corrupt = {
        QStringLiteral("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nonly.m3u8\n"),
        QStringLiteral("#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=640x360\n"),
    };
    for (const QString& text : corrupt) {
        EXPECT_THROW(HLS::chooseRenditions(text, base), Platform::Error);
    }
    // A playlist that lists segments itself is its own video playlist.
    EXPECT_EQ(HLS::chooseRenditions(QStringLiteral("#EXT-X-STREAM-INF:BANDWIDTH=1\nx.m3u8\n#EXTINF:1,\ns.ts\n"), base).videoPlaylist, base);

    // A key tag is refused even with METHOD=NONE, which means that nothing is encrypted: its
    // presence alone is enough.
    EXPECT_THROW(HLS::segmentURLs(QStringLiteral("#EXTM3U\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\ns.ts\n"), base), Platform::Error);
    // A playlist without segments is an error and not an empty list, so a caller never goes on to
    // join nothing.
    EXPECT_THROW(HLS::segmentURLs(QStringLiteral("#EXTM3U\n#EXT-X-ENDLIST\n"), base), Platform::Error);
}

// Wanted as a sound, a master gives the sound rendition its richest variant plays with, the
// group's default, else its first; one without a playlist of its own means the sound is in the
// variants' streams, which are then taken as they are.
TEST(HLSPlaylist, WantedAsASoundTheRenditionTheRichestVariantPlaysWithIsChosen)
{
    const QUrl base(QStringLiteral("https://r.example/show/master.m3u8"));
    struct Case {
        const char* name;
        QString master;
        QString sound;
    };
    // In the first case bandwidth decides, not height: 900 beats 100 although the other variant is
    // 1080 high. Its group b then gives b2.m3u8, the default, though b1.m3u8 comes first; the
    // comma inside the quoted name "x,y" must not split the attributes. In the last case the
    // default rendition has no URI, so the answer is the variant's own playlist, 720.m3u8, and not
    // the commentary that does have one.
    const QList<Case> cases = {
        {"the default of the richest variant's group",
         QStringLiteral("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",DEFAULT=YES,URI=\"a.m3u8\"\n"
                        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",NAME=\"x,y\",URI=\"b1.m3u8\"\n"
                        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",DEFAULT=YES,URI=\"b2.m3u8\"\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=900,AUDIO=\"b\",RESOLUTION=640x360\nv1.m3u8\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=100,AUDIO=\"a\",RESOLUTION=1920x1080\nv2.m3u8\n"),
         QStringLiteral("https://r.example/show/b2.m3u8")},
        {"the first when none is the default",
         QStringLiteral("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",DEFAULT=NO,URI=\"first.m3u8\"\n"
                        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"second.m3u8\"\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\nfirst.m3u8\n"),
         QStringLiteral("https://r.example/show/first.m3u8")},
        {"the default in the variants' streams",
         QStringLiteral("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Main\",DEFAULT=YES\n"
                        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Commentary\",URI=\"commentary.m3u8\"\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=900,RESOLUTION=1280x720,AUDIO=\"a\"\n720.m3u8\n"),
         QStringLiteral("https://r.example/show/720.m3u8")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The third argument asks for sound. The chosen playlist still comes back in
        // videoPlaylist, with audioPlaylist empty, so one stream is fetched and there is nothing
        // to pair it with.
        const HLS::Renditions chosen = HLS::chooseRenditions(c.master, base, true);
        EXPECT_EQ(chosen.videoPlaylist.toString(), c.sound);
        EXPECT_FALSE(chosen.audioPlaylist) << "the sound is taken alone";
    }
}

TEST_F(HLSDownloadTest, JoinsTheTallestVariantAndTheAudioRenditionIntoOneMP4)
{
    // The 1080 variant is listed between two lower ones whose playlists do not exist, so choosing
    // either would end in a 404. Its address is absolute and the others are relative, which puts
    // both forms through a real download.
    master = QStringLiteral("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",URI=\"hls/audio.m3u8\"\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=640x360,AUDIO=\"aud\"\nhls/missing-360.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=1920x1080,AUDIO=\"aud\"\n%1/hls/video.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=1280x720,AUDIO=\"aud\"\nhls/missing-720.m3u8\n")
                 .arg(base());
    QList<double> progress;
    const QString path = TestSupport::await(service.downloadHLSVideo(QUrl(base() + QStringLiteral("/master.m3u8")),
                                                                     output(), [&](double f) { progress << f; }));
    EXPECT_EQ(path, output());
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("Episode.mp4")});

    // Counting packets makes ffprobe read through the whole file, so the count shows what is
    // really stored and not what a header claims.
    const QJsonObject probed = probe(path, {QStringLiteral("-count_packets")});
    const QJsonArray streams = probed[QStringLiteral("streams")].toArray();
    ASSERT_EQ(streams.size(), 2);
    const QJsonObject video = streamOf(probed, QStringLiteral("video"));
    const QJsonObject audio = streamOf(probed, QStringLiteral("audio"));
    // The first segment of each rendition tells which codecs went in. The joined file has to have
    // the same ones.
    const QJsonObject sourceVideo = streamOf(probe(fixtures + QStringLiteral("/video0.ts")), QStringLiteral("video"));
    const QJsonObject sourceAudio = streamOf(probe(fixtures + QStringLiteral("/audio0.ts")), QStringLiteral("audio"));
    EXPECT_EQ(video[QStringLiteral("codec_name")], sourceVideo[QStringLiteral("codec_name")]);
    EXPECT_EQ(audio[QStringLiteral("codec_name")], sourceAudio[QStringLiteral("codec_name")]);
    // Transport-stream timestamps need not begin at zero. In the joined file both streams have to
    // start there, within a millisecond, or picture and sound would be apart.
    EXPECT_NEAR(video[QStringLiteral("start_time")].toString().toDouble(), 0.0, 0.001);
    EXPECT_NEAR(audio[QStringLiteral("start_time")].toString().toDouble(), 0.0, 0.001);
    // 25 frames a second for 2 s make 50, one packet for each frame.
    EXPECT_EQ(video[QStringLiteral("nb_read_packets")].toString().toInt(), 50); // every frame copied
    EXPECT_NEAR(probed[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble(), 2.0, 0.1);

    const QStringList paths = requestedPaths();
    EXPECT_FALSE(paths.contains(QStringLiteral("/hls/missing-360.m3u8")));
    EXPECT_FALSE(paths.contains(QStringLiteral("/hls/missing-720.m3u8")));
    // The variant's playlist is the second request, straight after the master.
    EXPECT_EQ(paths.mid(0, 2), (QStringList{QStringLiteral("/master.m3u8"), QStringLiteral("/hls/video.m3u8")}));
    for (const auto& request : server.requests()) {
        // The log holds playlists and segments alike, so both kinds of request have to carry the
        // program's own user agent.
        EXPECT_EQ(request.headers.value("user-agent"), userAgent());
    }
    // Video segments cover 0 to 0.9, audio segments 0.9 to 0.98, the export ends at 1.
    const auto segmentCount = [&](const QString& name) {
        // The segments are counted from the playlists themselves, so the expected progress follows
        // whatever number of pieces ffmpeg has cut. Only the count is used, and any web address
        // will do as the base.
        return HLS::segmentURLs(QString::fromUtf8(TestSupport::readFile(fixtures + u'/' + name)), QUrl(base())).size();
    };
    QList<double> expected;
    const qsizetype videoSegments = segmentCount(QStringLiteral("video.m3u8"));
    const qsizetype audioSegments = segmentCount(QStringLiteral("audio.m3u8"));
    // Counting starts at 1 because progress is told once a segment is done; there is no report of
    // 0. Two video segments give 0.45 and 0.9, three audio segments then give about 0.927, 0.953
    // and 0.98, and the finished file gives 1.
    for (qsizetype i = 1; i <= videoSegments; ++i) {
        expected << double(i) / double(videoSegments) * 0.9;
    }
    for (qsizetype i = 1; i <= audioSegments; ++i) {
        expected << 0.9 + double(i) / double(audioSegments) * 0.08;
    }
    expected << 1.0;
    // Has to be fatal: the loop below indexes progress by the length of expected and would run
    // past its end if reports were missing.
    ASSERT_EQ(progress.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(progress[i], expected[i], 1e-9);
    }
}

// A stream whose segments are byte ranges of one file (ffmpeg's single_file), served by a server
// that answers ranges and by one that sends the whole file, and one of fragmented MPEG-4
// segments behind the initialisation section its playlist names: each is joined into an MP4
// holding every frame of the pictures once and the sound, 2 s long.
TEST_F(HLSDownloadTest, SegmentsThatAreRangesOfOneFileOrFragmentsBehindAnInitialisationSectionAreJoinedWhole)
{
    struct Case {
        const char* name;
        QString playlist;
        bool ranges;
    };
    // In the second case each request for a range is answered with all of single.ts. The download
    // has to cut out its own part, or the frames would be in the result more than once and the
    // count of 50 would not hold.
    const Case cases[] = {
        {"ranges of one file, answered as ranges", QStringLiteral("single.m3u8"), true},
        {"ranges of one file, answered whole", QStringLiteral("single.m3u8"), false},
        {"fragments behind an initialisation section", QStringLiteral("fmp4.m3u8"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        servesRanges = c.ranges;
        // The playlist as ffmpeg wrote it, its references moved under /hls/.
        master = QString::fromUtf8(TestSupport::readFile(fixtures + u'/' + c.playlist));
        // The playlist is served from the root while its files lie under /hls/. With (?m) the
        // anchors match at each line, and a line that is neither empty nor a tag gets the prefix:
        // single.ts becomes hls/single.ts.
        master.replace(QRegularExpression(QStringLiteral("(?m)^([^#\\n].*)$")), QStringLiteral("hls/\\1"));
        // The initialisation section is named inside a tag, which the expression above leaves
        // alone, so URI="fmp4-init.mp4" is moved on its own.
        master.replace(QStringLiteral("URI=\""), QStringLiteral("URI=\"hls/"));
        // Makes sure ffmpeg wrote the tags this test is about. Without them the download could
        // succeed and prove nothing about ranges or initialisation sections.
        ASSERT_TRUE(master.contains(QStringLiteral("#EXT-X-BYTERANGE")) || master.contains(QStringLiteral("#EXT-X-MAP")))
            << master.toStdString();
        // Takes away the file of the case before, so what is probed next can only come from this
        // download.
        QFile::remove(output());
        const QString path =
            TestSupport::await(service.downloadHLSVideo(QUrl(base() + QStringLiteral("/master.m3u8")), output()));
        const QJsonObject probed = probe(path, {QStringLiteral("-count_packets")});
        EXPECT_EQ(streamOf(probed, QStringLiteral("video"))[QStringLiteral("nb_read_packets")].toString().toInt(), 50)
            << "every frame once";
        EXPECT_EQ(streamOf(probed, QStringLiteral("audio"))[QStringLiteral("codec_name")].toString(),
                  QStringLiteral("aac"));
        EXPECT_NEAR(probed[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble(), 2.0,
                    0.1);
        EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("Episode.mp4")});
    }
}

// While a stream comes in, its segments and the file it makes lie under names that a start
// after an interrupted run knows as the program's unfinished work, and no person's file has.
TEST_F(HLSDownloadTest, WhileAStreamComesInItsWorkLiesUnderNamesAStartSweepsAway)
{
    master =
        QStringLiteral("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",URI=\"hls/audio.m3u8\"\n"
                       "#EXT-X-STREAM-INF:RESOLUTION=1920x1080,AUDIO=\"aud\"\nhls/video.m3u8\n");
    QSet<QString> seen;
    // Runs at each progress report, that is, in the middle of the download, and looks at what lies
    // in the folder at that moment.
    const auto look = [&](double) {
        for (const QFileInfo& entry :
             QDir(folder.path()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            // The finished file may already be in place when the last report comes, and its name
            // is not a working name.
            if (entry.fileName() == QStringLiteral("Episode.mp4")) {
                continue;
            }
            seen.insert(entry.fileName());
            // Folders and files follow different naming rules, so each entry is held against the
            // rule for its kind.
            EXPECT_TRUE(entry.isDir() ? StorageLayout::isWorkFolderName(entry.fileName())
                                      : StorageLayout::isWorkInProgressName(entry.fileName()))
                << entry.fileName().toStdString();
        }
    };
    TestSupport::await(service.downloadHLSVideo(QUrl(base() + QStringLiteral("/master.m3u8")), output(), look));
    // Without this the test would also pass if no report had come or nothing had been lying in the
    // folder, since the checks in look would not have run.
    EXPECT_FALSE(seen.isEmpty());
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("Episode.mp4")});
}

TEST_F(HLSDownloadTest, AMediaPlaylistIsDownloadedAsTheVideoItself)
{
    // Turns av0.ts into a full address under /hls/. The replacement is case-sensitive and the
    // playlist's tags are in capitals, so only segment names change.
    master = QString::fromUtf8(TestSupport::readFile(fixtures + QStringLiteral("/av.m3u8")))
                 .replace(QStringLiteral("av"), base() + QStringLiteral("/hls/av"));
    const QString path = TestSupport::await(service.downloadHLSVideo(QUrl(base() + QStringLiteral("/master.m3u8")), output()));
    const QJsonObject probed = probe(path);
    EXPECT_EQ(probed[QStringLiteral("streams")].toArray().size(), 2);
    EXPECT_FALSE(streamOf(probed, QStringLiteral("video")).isEmpty());
    EXPECT_FALSE(streamOf(probed, QStringLiteral("audio")).isEmpty());
    // The same address is fetched twice: once to choose the renditions, and again as the video
    // playlist, because a playlist that lists segments is chosen as its own.
    EXPECT_EQ(requestedPaths().count(QStringLiteral("/master.m3u8")), 2);
}

TEST_F(HLSDownloadTest, ASegmentAnsweredWith404FailsAndLeavesNothing)
{
    master = QStringLiteral("#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=640x360\nhls/av.m3u8\n");
    // The first segment, av0.ts, is still served, so the failure comes in the middle of the stream
    // and not at its first piece.
    missing = {QStringLiteral("/hls/av1.ts")};
    expectFailure(SubscriptionErrorCode::httpStatus,
                  QStringLiteral("The server answered HTTP 404 instead of the episode’s file. The publisher may have "
                                 "moved or removed it. Retry later; if it keeps failing, the episode is no longer "
                                 "available."));
}

// A stream whose pieces fit on the disk but whose joined file does not, as on a disk that fills
// up while it is joined: the failure says where the file could not be written and why, and
// nothing of it stays.
TEST_F(HLSDownloadTest, AJoinTheDiskTakesNoMoreOfIsToldAsAFailedWriteIntoItsFolder)
{
    master = QStringLiteral("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",URI=\"hls/audio.m3u8\"\n"
                            "#EXT-X-STREAM-INF:RESOLUTION=1920x1080,AUDIO=\"aud\"\nhls/video.m3u8\n");
    // Adds up the sizes of the rendition files, so the limit below follows the pieces ffmpeg
    // really made and no fixed number has to be kept up to date.
    const auto sizeOf = [&](const QStringList& names) {
        qint64 size = 0;
        for (const QString& name : names) {
            size += QFileInfo(fixtures + u'/' + name).size();
        }
        return size;
    };
    const qint64 videoPieces = sizeOf({QStringLiteral("video0.ts"), QStringLiteral("video1.ts")});
    const qint64 soundPieces =
        sizeOf({QStringLiteral("audio0.ts"), QStringLiteral("audio1.ts"), QStringLiteral("audio2.ts")});
    // The joined file holds the picture and the sound: more than the picture's pieces alone.
    const qint64 room = videoPieces + 1000;
    // The sound has to outweigh the 1000 spare bytes by far, because MP4 packs the same data more
    // tightly than transport-stream pieces do and the joined file is smaller than their sum.
    ASSERT_GT(soundPieces, 8000) << "the joined file could fit";
    // The limit holds for the size of a single file, not for the folder. Video and audio pieces
    // fit under it, while the file that joins both grows past it. It has to stay in scope until
    // the download has failed.
    const TestSupport::FileSizeLimit limit{rlim_t(room)};
    // The message names the folder and not the file, in the platform's notation, followed by the
    // system's own text for EFBIG, the error for a file grown beyond its limit.
    expectFailure(SubscriptionErrorCode::writeFailed,
                  QStringLiteral("Could not write to %1: %2.")
                      .arg(QDir::toNativeSeparators(folder.path()), QString::fromLocal8Bit(std::strerror(EFBIG))));
}

TEST_F(HLSDownloadTest, ACancelledStreamDownloadStopsAndLeavesNothing)
{
    master = QStringLiteral("#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=640x360\nhls/av.m3u8\n");
    // The handler below cancels through its own copy of the token, so this test rests on copies
    // sharing one state with the token given to the download.
    Platform::CancellationToken token;
    // Replaces the fixture's handler for this test; missing and servesRanges have no effect here.
    server.setHandler([this, token](const FakeHttpServer::Request& request) mutable {
        const QString path = request.url().path();
        if (path == QStringLiteral("/master.m3u8")) {
            return FakeHttpServer::text(200, master.toUtf8());
        }
        // Cancels while the first segment is being answered, so the download is under way but has
        // not asked for the second. That makes the moment the same in each run, with no timer
        // involved.
        if (path == QStringLiteral("/hls/av0.ts")) {
            token.cancel();
        }
        return FakeHttpServer::text(200, TestSupport::readFile(fixtures + u'/' + path.mid(5)), "video/mp2t");
    });
    try {
        TestSupport::await(service.downloadHLSVideo(QUrl(base() + QStringLiteral("/master.m3u8")), output(), {}, token));
        ADD_FAILURE() << "no error";
    } catch (const Platform::Error& error) {
        // A cancellation has to be recognisable as one, so that a caller can tell it from a failed
        // download.
        EXPECT_TRUE(error.isCancellation()) << error.message().toStdString();
    }
    EXPECT_FALSE(requestedPaths().contains(QStringLiteral("/hls/av1.ts")));
    EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(u',').toStdString();
}

TEST_F(HLSDownloadTest, VideoSegmentsWithoutAudioNeedAnAudioRendition)
{
    // The variant leads to pictures alone and the master lists no sound rendition. Such a stream
    // is refused as corrupt and not stored as a silent video.
    master = QStringLiteral("#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=640x360\nhls/video.m3u8\n");
    expectFailure(SubscriptionErrorCode::corruptFile);
}

TEST_F(HLSDownloadTest, RefusesMastersWithoutVariantsAndLinksThatAreNotWeb)
{
    // The playlist behind the variant exists and would play; it is the missing RESOLUTION that
    // leaves the master without a usable variant.
    master = QStringLiteral("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhls/av.m3u8\n");
    expectFailure(SubscriptionErrorCode::corruptFile);
    // The list of segments is read without complaint and the segment's address is then refused for
    // its scheme, which gives a different error code from a playlist that cannot be used.
    master = QStringLiteral("#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n");
    expectFailure(SubscriptionErrorCode::unsupportedScheme);
}

TEST_F(HLSDownloadTest, ItemMediaTakesTheHLSRouteOnlyForVideo)
{
    master = QStringLiteral("#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=192x108\nhls/av.m3u8\n");
    StorageManager storage(folder.filePath(QStringLiteral("library")));
    PodcastFeed feed;
    feed.setSlug(QStringLiteral("show"));
    // The item offers both routes: an ordinary enclosure, audio0.ts, and an HLS address. The
    // wanted format decides between them.
    RSSItem item;
    item.setTitle(QStringLiteral("Ep. 1: Lathes"));
    item.setEnclosureURL(QUrl(base() + QStringLiteral("/hls/audio0.ts")));
    item.setHlsVideoURL(QUrl(base() + QStringLiteral("/master.m3u8")));
    const QUuid episodeID = QUuid::createUuid();

    const StoredFile video = TestSupport::await(
        service.downloadItemMedia(item, feed, episodeID, storage, ImportFormat::video));
    // The colon in the title is left out of the file name, and the joined stream gets the ending
    // mp4.
    EXPECT_EQ(video.fileName, QStringLiteral("Ep. 1 Lathes.mp4"));
    EXPECT_EQ(QFileInfo(video.url.toLocalFile()).dir().path(), storage.episodeDirectory(feed, episodeID));
    EXPECT_EQ(video.byteLength, QFileInfo(video.url.toLocalFile()).size());
    EXPECT_EQ(streamOf(probe(video.url.toLocalFile()), QStringLiteral("video"))[QStringLiteral("codec_name")].toString(),
              QStringLiteral("h264"));

    const qsizetype requestsBefore = server.requests().size();
    const StoredFile both = TestSupport::await(service.downloadItemMedia(item, feed, episodeID, storage, ImportFormat::both));
    EXPECT_EQ(both.fileName, QStringLiteral("Ep. 1 Lathes.ts"));
    // Exactly one more request means that the enclosure was fetched directly. The HLS route would
    // have asked for the master, its playlist and the segments.
    EXPECT_EQ(server.requests().size(), requestsBefore + 1);
    EXPECT_EQ(TestSupport::readFile(both.url.toLocalFile()), TestSupport::readFile(fixtures + QStringLiteral("/audio0.ts")));
    // Both downloads used the same episode id, so the second file lies beside the first. Their
    // endings differ, so neither replaces the other, and QDir lists them by name, mp4 before ts.
    EXPECT_EQ(QDir(storage.episodeDirectory(feed, episodeID)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Ep. 1 Lathes.mp4"), QStringLiteral("Ep. 1 Lathes.ts")}));
}

// An enclosure that is itself an HLS playlist, known by its type, its name or its content, is
// joined from its segments instead of being saved as a playlist file.
TEST_F(HLSDownloadTest, AnEnclosureThatIsAPlaylistTakesTheHLSRouteByTypeNameOrContent)
{
    master = QStringLiteral("#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=192x108\nhls/av.m3u8\n");
    StorageManager storage(folder.filePath(QStringLiteral("library")));
    PodcastFeed feed;
    feed.setSlug(QStringLiteral("show"));
    struct Case {
        const char* name;
        QString path;
        QString type;
    };
    // In the last case neither the item's type, nor the name in the address, nor the type the
    // server sends points to a playlist; only the text that arrives does.
    const Case cases[] = {
        {"mpegurl type", QStringLiteral("/master.m3u8?token=1"), QStringLiteral("application/x-mpegURL")},
        {"m3u8 name", QStringLiteral("/master.m3u8"), QStringLiteral("audio/mpeg")},
        {"playlist content", QStringLiteral("/episode-media"), QStringLiteral("audio/mpeg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RSSItem item;
        item.setTitle(QStringLiteral("Streamed"));
        item.setEnclosureURL(QUrl(base() + c.path));
        item.setEnclosureMime(c.type);
        const QUuid episodeID = QUuid::createUuid();
        const StoredFile file =
            TestSupport::await(service.downloadItemMedia(item, feed, episodeID, storage, ImportFormat::audio));
        // Although a sound was asked for, the name ends in mp4: the one variant has pictures and
        // sound in the same segments. Streams of sound alone get m4a, as the next test shows.
        EXPECT_EQ(file.fileName, QStringLiteral("Streamed.mp4"));
        const QJsonObject probed = probe(file.url.toLocalFile());
        EXPECT_EQ(streamOf(probed, QStringLiteral("audio"))[QStringLiteral("codec_name")].toString(),
                  QStringLiteral("aac"));
        EXPECT_EQ(QDir(storage.episodeDirectory(feed, episodeID))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Streamed.mp4")});
    }
}

// An enclosure that is a stream of sound alone (a radio show's), as a media playlist or behind a
// master whose variants are the sound at two bit rates (the richer one is taken; the poorer one's
// playlist is not there) or whose one variant points at the sound's own rendition: wanted as a sound, its segments are joined into an MPEG-4 sound file
// named for the item, which the job converts as any sound it downloads; wanted as a video, it is
// refused as a stream without pictures, and nothing is left.
TEST_F(HLSDownloadTest, AnEnclosureStreamOfSoundAloneIsStoredAsAnMPEG4SoundOnlyWhenWantedAsASound)
{
    struct Case {
        const char* name;
        QString master;
    };
    // The segment durations in the first case are written by hand. In the last, rendition and
    // variant name the same playlist; its segments have to be joined once, which the check for a
    // length of 2 s would show if they were joined twice.
    const Case cases[] = {
        {"media playlist",
         QStringLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhls/audio0.ts\n#EXTINF:1,\nhls/audio1.ts\n"
                        "#EXTINF:0.02,\nhls/audio2.ts\n")},
        {"master of sound variants",
         QStringLiteral("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=32000,CODECS=\"mp4a.40.2\"\nhls/poorer.m3u8\n"
                        "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=90000,BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\nhls/audio.m3u8\n")},
        // As ffmpeg's -var_stream_map writes it: the sound a rendition of its own, its variant
        // naming no picture and pointing at its group.
        {"master of a sound rendition",
         QStringLiteral("#EXTM3U\n#EXT-X-VERSION:3\n"
                        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"group_aud\",NAME=\"audio_0\",DEFAULT=YES,URI=\"hls/audio.m3u8\"\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=140800,CODECS=\"mp4a.40.2\",AUDIO=\"group_aud\"\nhls/audio.m3u8\n")},
    };
    StorageManager storage(folder.filePath(QStringLiteral("library")));
    PodcastFeed feed;
    feed.setSlug(QStringLiteral("radio"));
    // One item serves for each case, since its address stays the same and only the text behind it
    // changes.
    const RSSItem item = streamedItem();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        master = c.master;
        ASSERT_NO_FATAL_FAILURE(expectStoredAsSoundAlone(item, storage, feed));

        // A second id keeps the refused video away from the sound stored just before, so the
        // listing below can expect nothing at all.
        const QUuid videoID = QUuid::createUuid();
        try {
            TestSupport::await(service.downloadItemMedia(item, feed, videoID, storage, ImportFormat::video));
            ADD_FAILURE() << "a stream without pictures was stored as a video";
        } catch (const Platform::Error& error) {
            EXPECT_TRUE(hasSubscriptionErrorCode(error, SubscriptionErrorCode::corruptFile))
                << error.message().toStdString();
        }
        // QDir gives an empty list for a folder that does not exist, so this holds whether the
        // episode's folder was removed or never made.
        EXPECT_TRUE(QDir(storage.episodeDirectory(feed, videoID))
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                        .isEmpty());
    }
}

// A master whose variants carry pictures alone, each pointing at a group of sound renditions
// (#EXT-X-MEDIA of TYPE=AUDIO, in any order of attributes): wanted as a sound, the rendition the
// richest variant plays with (its group's default) is stored alone as an MPEG-4 sound, and no
// picture of the variants and no other rendition is fetched.
TEST_F(HLSDownloadTest, WantedAsASoundAMasterOfPicturesGivesTheAudioRenditionItsRichestVariantPlaysWith)
{
    // Bandwidth 900000 beats 300000, so group hi counts and the default of group lo does not.
    // Within hi, Main wins over the rendition listed before it. Its GROUP-ID comes before TYPE, an
    // order that the choice of a rendition to go with a video does not accept but the choice of a
    // sound does. The other two renditions point at playlists that do not exist.
    master = QStringLiteral("#EXTM3U\n"
                            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"lo\",NAME=\"Low\",DEFAULT=YES,URI=\"hls/missing-low.m3u8\"\n"
                            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"Talk, with guests\",DEFAULT=NO,"
                            "URI=\"hls/missing-guests.m3u8\"\n"
                            "#EXT-X-MEDIA:GROUP-ID=\"hi\",TYPE=AUDIO,NAME=\"Main\",DEFAULT=YES,URI=\"hls/audio.m3u8\"\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=640x360,AUDIO=\"lo\"\nhls/video.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=1920x1080,AUDIO=\"hi\"\nhls/video.m3u8\n");
    StorageManager storage(folder.filePath(QStringLiteral("library")));
    PodcastFeed feed;
    feed.setSlug(QStringLiteral("radio"));
    ASSERT_NO_FATAL_FAILURE(expectStoredAsSoundAlone(streamedItem(), storage, feed));
    const QStringList paths = requestedPaths();
    // The sound's playlist is asked for straight after the master, with no variant's playlist in
    // between.
    EXPECT_EQ(paths.mid(0, 2), (QStringList{QStringLiteral("/master.m3u8"), QStringLiteral("/hls/audio.m3u8")}));
    // filter() matches parts of a path, so this rules out the video playlist and its segments at
    // once.
    EXPECT_TRUE(paths.filter(QStringLiteral("video")).isEmpty()) << paths.join(u' ').toStdString();
    EXPECT_TRUE(paths.filter(QStringLiteral("missing")).isEmpty()) << paths.join(u' ').toStdString();
}

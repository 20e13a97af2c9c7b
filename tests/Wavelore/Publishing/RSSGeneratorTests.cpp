/*
 * Checks the RSS documents made from a feed and its episodes: whole documents against golden
 * files, single rules against fragments, and the result as xmllint, feedparser and podcastparser
 * read it. FeedFixture builds models in memory and RSSGenerator turns them into bytes, which a
 * test compares directly, writes to a temporary folder for an outside reader, or asks back from
 * the local server's response function. Further tests cover documents written on the thread pool
 * from a detached copy, chapter lines moved to the timeline of a cut file, and the memory that
 * long notes take. The models are linked by plain pointers, so the fixture has to outlive whatever
 * uses its feed.
 */
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/DetachedFeed.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Publishing/HTMLSanitizer.h"
#include "Wavelore/Publishing/LocalPodcastServer.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Publishing/RSSGenerator.h"
#include "Wavelore/Publishing/RSSGenerator+Text.h"
#include "Wavelore/Support/UUID+Wavelore.h"
#include "Wavelore/Publishing/XMLText.h"
#include "Wavelore/Storage/StorageManager.h"

#include "CuemarkKit/CuemarkChapter.h"
#include "Platform/Settings/SettingsStore.h"
#include "SnipwiseKit/SnipwiseStore.h"

#include "support/TestSupport.h"
#include "HeldBytes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace Wavelore;

namespace {

// The golden documents are compared with output made for this address, so changing it means
// writing them anew.
const QUrl kBaseURL(QStringLiteral("http://studio.local:8976"));

// Dates are fixed in UTC, so the documents do not depend on the time zone of the machine.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// A feed with its episodes, kept alive together (the models are used without a store).
struct FeedFixture {
    // Members are destroyed in reverse order: the metadata first, then the episodes, and the feed
    // they are linked to last.
    std::unique_ptr<PodcastFeed> feed = std::make_unique<PodcastFeed>();
    // Holding pointers keeps the references that addEpisode() returned valid when the vector
    // grows.
    std::vector<std::unique_ptr<Episode>> episodes;
    std::vector<std::unique_ptr<RSSItemMetadata>> metadata;

    FeedFixture()
    {
        // The document's file name comes from this id: its first twelve characters in upper case,
        // which gives 0A1B2C3D-4E5.xml.
        feed->setId(QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d")));
        // Holds the ampersand, angle brackets and apostrophes, so each document made from the
        // fixture depends on correct escaping.
        feed->setTitle(QStringLiteral("Rock & Roll <Weekly> 'Live'"));
        feed->setFeedDescription(QStringLiteral("Talks about \"music\"."));
        feed->setSlug(QStringLiteral("rock-roll"));
        // A blank author and an empty type are the starting point; tests that need real values set
        // their own.
        feed->setAuthor(QStringLiteral("  "));
        feed->setItunesType(QString());
        feed->setLanguage(FeedLanguage::english);
        // Month, day, hour, minute and second are all single digits, so a date written without
        // leading zeros shows up at once.
        feed->setUpdatedAt(utc(2026, 3, 3, 7, 5, 9));
    }

    Episode& addEpisode(const QString& id, const QString& title, const QDateTime& publishedAt)
    {
        auto episode = std::make_unique<Episode>();
        episode->setId(QUuid::fromString(id));
        episode->setTitle(title);
        episode->setPublishedAt(publishedAt);
        // This link is what makes the episode appear in feed->episodes(); the vector below only
        // owns it.
        episode->setFeed(feed.get());
        episodes.push_back(std::move(episode));
        return *episodes.back();
    }

    RSSItemMetadata& addMetadata(Episode& episode)
    {
        metadata.push_back(std::make_unique<RSSItemMetadata>());
        // Links both ways: the metadata's episode() then gives this episode. The fixture keeps the
        // ownership.
        episode.setRssMetadata(metadata.back().get());
        return *metadata.back();
    }
};

QString golden(const QString& name)
{
    // Read from the source tree and not from the build folder, so a rewritten golden file is the
    // one under version control.
    return QString::fromUtf8(
        TestSupport::readFile(TestSupport::sourceDir() + QStringLiteral("/tests/fixtures/feeds/") + name));
}

// Writes a document where the outside judges can read it.
QString writeDocument(const QTemporaryDir& folder, const QByteArray& document)
{
    // The name is fixed, so a second document written to the same folder replaces the first.
    const QString path = folder.filePath(QStringLiteral("feed.xml"));
    TestSupport::writeFile(path, document);
    return path;
}

// Reads a feed with a Python feed library and prints what the test checks, one value a line.
TestSupport::ProcessResult judge(const QString& script, const QString& path)
{
    // With -c the script's own name takes argv[0], so the script finds the document's path in
    // sys.argv[1].
    return TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), script, path});
}

// Gives each golden document a fresh look when the writer changes on purpose:
// WAVELORE_UPDATE_GOLDEN=1 rewrites them from the current output.
void expectGolden(const QString& name, const QString& actual)
{
    if (qEnvironmentVariableIsSet("WAVELORE_UPDATE_GOLDEN")) {
        // After this the comparison below reads back what was just written and passes whatever the
        // output is. The change to the golden file is then what has to be read.
        TestSupport::writeFile(TestSupport::sourceDir() + QStringLiteral("/tests/fixtures/feeds/") + name,
                               actual.toUtf8());
    }
    // Compared as std::string because GoogleTest prints those as readable text when they differ.
    EXPECT_EQ(actual.toStdString(), golden(name).toStdString()) << name.toStdString();
}

} // namespace

TEST(RSSGenerator, FeedWithoutEpisodesMatchesItsGoldenDocument)
{
    FeedFixture fixture;
    // The test of hidden episodes reaches the same golden document without setting a category, so
    // a blank category must be written like one that was never set.
    fixture.feed->setItunesCategory(QStringLiteral("  "));
    // The root only has to be a valid path here, since feedXMLData() returns the bytes and the
    // test writes none under it.
    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);
    const QString document = QString::fromUtf8(generator.feedXMLData(*fixture.feed, kBaseURL));
    expectGolden(QStringLiteral("no-episodes.xml"), document);
    // Spelled out apart from the golden file: without items the channel still closes after an
    // empty line, and nothing follows the closing tag, not even a line break.
    EXPECT_TRUE(document.endsWith(QStringLiteral("</itunes:block>\n\n</channel>\n</rss>")));
}

TEST(RSSGenerator, HiddenEpisodesNeitherListNorDateTheChannel)
{
    FeedFixture fixture;
    Episode& hidden = fixture.addEpisode(QStringLiteral("11111111-1111-4111-8111-111111111111"),
                                         QStringLiteral("Secret"), utc(2026, 3, 1));
    // With a file and a date the episode would be listed, so only the hidden flag can keep it out.
    // Had its date reached the channel's dates, the document would differ from the one without
    // episodes.
    hidden.setAudioFileName(QStringLiteral("secret.mp3"));
    hidden.setIsHiddenFromRSS(true);
    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);
    EXPECT_EQ(generator.feedXMLData(*fixture.feed, kBaseURL).toStdString(),
              golden(QStringLiteral("no-episodes.xml")).toStdString());
}

TEST(RSSGenerator, FeedWithArtworkAudioAndVideoMatchesItsGoldenDocument)
{
    FeedFixture fixture;
    fixture.feed->setAuthor(QStringLiteral(" Jo "));
    fixture.feed->setItunesType(QStringLiteral("serial"));
    fixture.feed->setItunesCategory(QStringLiteral("Music & Talk"));
    fixture.feed->setLanguage(FeedLanguage::other);
    fixture.feed->setArtworkFileName(QStringLiteral("artwork.jpg"));
    // A source address and a custom local file are both set. The custom flag makes the local file
    // win, as the test of the artwork choice shows for the function alone.
    fixture.feed->setSourceArtworkURL(QStringLiteral("https://example.com/cover.jpg?a=1&b=2"));
    fixture.feed->setHasCustomArtwork(true);

    // One episode with two files gives two items, one for the sound and one for the video.
    Episode& both = fixture.addEpisode(QStringLiteral("22222222-2222-4222-8222-222222222222"),
                                       QStringLiteral("Both <kinds>"), utc(2026, 2, 1, 10));
    both.setAudioFileName(QStringLiteral("Both & more.mp3"));
    both.setAudioByteLength(1234);
    both.setVideoFileName(QStringLiteral("both video.mp4"));
    both.setVideoByteLength(98765);
    // Rounds up to 3600, just across the hour.
    both.setDurationSeconds(3599.5);
    both.setEpisodeDescription(QStringLiteral("Plain text & more"));
    both.setSourceURL(QStringLiteral("https://video.example/watch?v=1&t=2"));

    // Has no sound and no stored byte length, and it is newer than the episode added before it, so
    // the order of adding and the order of dates differ.
    Episode& videoOnly = fixture.addEpisode(QStringLiteral("33333333-3333-4333-8333-333333333333"),
                                            QStringLiteral("Newest"), utc(2026, 2, 20, 8, 30));
    videoOnly.setVideoFileName(QStringLiteral("clip.mp4"));
    videoOnly.setDurationSeconds(12.4);
    videoOnly.setSourceURL(QString());
    videoOnly.setYoutubeURL(QStringLiteral("https://never.example/used"));

    // No file name of either kind, so there is nothing that an enclosure could point to.
    Episode& noMedia = fixture.addEpisode(QStringLiteral("44444444-4444-4444-8444-444444444444"),
                                          QStringLiteral("Nothing yet"), utc(2026, 1, 1));
    noMedia.setYoutubeURL(QStringLiteral("https://video.example/watch?v=3"));

    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);
    expectGolden(QStringLiteral("audio-and-video.xml"),
                 QString::fromUtf8(generator.feedXMLData(*fixture.feed, kBaseURL)));
}

TEST(RSSGenerator, RSSMetadataMatchesItsGoldenDocument)
{
    FeedFixture fixture;
    // Without the custom flag this address is preferred to the local artwork file set on the next
    // line.
    fixture.feed->setSourceArtworkURL(QStringLiteral("https://publisher.example/art.png"));
    fixture.feed->setArtworkFileName(QStringLiteral("artwork.jpg"));
    Episode& episode = fixture.addEpisode(QStringLiteral("55555555-5555-4555-8555-555555555555"),
                                          QStringLiteral("From a publisher"), utc(2025, 12, 24, 18));
    episode.setAudioFileName(QStringLiteral("episode.mp3"));
    // Zero bytes and a negative duration are values that a model can hold without a measured file;
    // the golden document pins how they are written.
    episode.setAudioByteLength(0);
    episode.setDurationSeconds(-1.5);
    episode.setSourceURL(QStringLiteral("https://publisher.example/fallback"));
    RSSItemMetadata& metadata = fixture.addMetadata(episode);
    metadata.setLink(QStringLiteral("   "));
    // The capital letter matters: episode types are written in lower case.
    metadata.setItunesEpisodeType(QStringLiteral("Trailer"));
    // The closing sequence inside the notes would end the CDATA section early, so it has to be
    // spread over two sections.
    metadata.setHtmlDescription(QStringLiteral("<p>Notes ]]> with a closing sequence</p>"));
    metadata.setItunesTitle(QStringLiteral(" The <title> "));
    metadata.setItunesSubtitle(QStringLiteral(""));
    // Episode and season numbers below 1 are left out of the item; this covers zero, and the next
    // line a negative number.
    metadata.setItunesEpisodeNumber(0);
    metadata.setItunesSeasonNumber(-2);
    metadata.setAuthor(QStringLiteral("Ann & Bo"));
    metadata.setEpisodeImageURL(QStringLiteral("https://publisher.example/e.jpg?x=1&y=2"));

    Episode& plain = fixture.addEpisode(QStringLiteral("66666666-6666-4666-8666-666666666666"), QStringLiteral("Plain"),
                                        utc(2025, 12, 1));
    plain.setAudioFileName(QString());
    plain.setThumbnailFileName(QStringLiteral("thumbnail.jpg"));
    // Metadata that exists but holds only blanks, as opposed to an episode without metadata.
    RSSItemMetadata& blank = fixture.addMetadata(plain);
    blank.setHtmlDescription(QStringLiteral(" \n "));
    blank.setItunesEpisodeType(QStringLiteral("  "));

    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);
    expectGolden(QStringLiteral("rss-metadata.xml"), QString::fromUtf8(generator.feedXMLData(*fixture.feed, kBaseURL)));
}

TEST(RSSGenerator, HostedDocumentDiffersOnlyInItsSelfLinks)
{
    FeedFixture fixture;
    fixture.feed->setArtworkFileName(QStringLiteral("artwork.jpg"));
    Episode& episode = fixture.addEpisode(QStringLiteral("22222222-2222-4222-8222-222222222222"), QStringLiteral("One"),
                                          utc(2026, 2, 1));
    // Sound only, so the document has exactly one enclosure to count at the end.
    episode.setAudioFileName(QStringLiteral("one.mp3"));
    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);
    const QUrl hosted(QStringLiteral("https://hosting.example/0A1B2C3D-4E5.xml"));
    const QString local = QString::fromUtf8(generator.feedXMLData(*fixture.feed, kBaseURL));
    const QString online = QString::fromUtf8(generator.feedXMLData(*fixture.feed, kBaseURL, hosted));
    // The expected document is the local one with each self address exchanged. Comparing the whole
    // text shows that the hosting address changes nothing else.
    QString expected = local;
    expected.replace(QStringLiteral("http://studio.local:8976/0A1B2C3D-4E5.xml"), hosted.toString());
    EXPECT_EQ(online, expected);
    EXPECT_EQ(online.count(hosted.toString()), 3); // link, atom:link and the image block's link
    // The artwork (twice) and the enclosure still point at the local server.
    EXPECT_EQ(online.count(QStringLiteral("http://studio.local:8976/Feeds/rock-roll/")), 3);
}

// A document is written on the thread pool from a copy of the feed made on the main thread: it
// is the document of the feed as it was when copied, local and hosted, whatever happens to the
// feed, its episodes, their publisher's notes and its subscriptions afterwards.
TEST(RSSGenerator, ADocumentWrittenFromACopyIsTheFeedAsItWasCopied)
{
    FeedFixture fixture;
    fixture.feed->setArtworkFileName(QStringLiteral("artwork.jpg"));
    // Declared after the fixture, so it is destroyed before the feed it is linked to.
    auto subscription = std::make_unique<ChannelSubscription>();
    subscription->setSourceKindRaw(QStringLiteral("rss"));
    subscription->setChannelURL(QStringLiteral("https://publisher.example/shows/feed.xml"));
    subscription->setFeed(fixture.feed.get());
    Episode& described = fixture.addEpisode(QStringLiteral("11111111-1111-4111-8111-111111111111"),
                                            QStringLiteral("Described"), utc(2026, 1, 2));
    described.setAudioFileName(QStringLiteral("described.mp3"));
    described.setVideoFileName(QStringLiteral("described.mp4"));
    described.setDurationSeconds(600);
    described.setEpisodeDescription(QStringLiteral("Notes\n0:00 Welcome\n4:10 The lathe\n<b>bold</b>"));
    RSSItemMetadata& notes = fixture.addMetadata(described);
    // The relative link makes the served notes depend on an address that is not in the notes
    // themselves, and the script element has to be cleaned away. A document made from the copy
    // must do both just as one made from the feed does.
    notes.setHtmlDescription(QStringLiteral("<p>See <a href=\"episodes/1\">the page</a></p><script>x</script>"));
    notes.setAuthor(QStringLiteral("Ann"));
    Episode& hidden = fixture.addEpisode(QStringLiteral("22222222-2222-4222-8222-222222222222"),
                                         QStringLiteral("Hidden"), utc(2026, 1, 3));
    hidden.setAudioFileName(QStringLiteral("hidden.mp3"));
    hidden.setIsHiddenFromRSS(true);
    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);
    const QUrl hosted(QStringLiteral("https://hosting.example/0A1B2C3D-4E5.xml"));
    // Both documents are made from the live feed before the copy, as the references for the
    // comparison at the end.
    const QByteArray local = generator.feedXMLData(*fixture.feed, kBaseURL);
    const QByteArray online = generator.feedXMLData(*fixture.feed, kBaseURL, hosted);

    // Shared and const, because two document sources use the same copy and it is read on pool
    // threads.
    const auto copy = std::make_shared<const DetachedFeed>(*fixture.feed);
    const RSSGenerator::DocumentSource localSource = RSSGenerator::documentSource(copy, kBaseURL);
    const RSSGenerator::DocumentSource onlineSource = RSSGenerator::documentSource(copy, kBaseURL, hosted);
    // Everything the document reads changes after the copy was made.
    fixture.feed->setTitle(QStringLiteral("Renamed"));
    fixture.feed->setPodcastGuid(QStringLiteral("another-guid"));
    described.setEpisodeDescription(QStringLiteral("Other notes\n0:00 Start"));
    described.setTitle(QStringLiteral("Retitled"));
    notes.setHtmlDescription(QStringLiteral("<p>Changed</p>"));
    subscription->setChannelURL(QStringLiteral("https://elsewhere.example/feed.xml"));
    // The flag is copied along with the episode, so showing it now must not bring it into the
    // copy's document.
    hidden.setIsHiddenFromRSS(false);
    fixture.addEpisode(QStringLiteral("33333333-3333-4333-8333-333333333333"), QStringLiteral("Later"),
                       utc(2026, 1, 4))
        .setAudioFileName(QStringLiteral("later.mp3"));
    // Guards the comparisons below: if the changes had no effect on the live feed's document, an
    // unchanged copy would prove nothing.
    ASSERT_NE(generator.feedXMLData(*fixture.feed, kBaseURL), local) << "the feed itself did change";

    const auto onThePool = [](const RSSGenerator::DocumentSource& source) {
        // The source is captured by value, so the pool thread does not refer to this thread's
        // variables. result() waits until the document is done.
        return QtConcurrent::run([source] { return RSSGenerator::documentData(source); }).result();
    };
    EXPECT_EQ(onThePool(localSource).toStdString(), local.toStdString());
    EXPECT_EQ(onThePool(onlineSource).toStdString(), online.toStdString());
    EXPECT_EQ(copy->feed().title(), QStringLiteral("Rock & Roll <Weekly> 'Live'"));
    // The originals' links are their own: the copy's episodes belong to the copy alone.
    EXPECT_EQ(fixture.feed->episodes().size(), 3u);
    // The hidden episode is copied too: two episodes in the copy, although its document lists only
    // one.
    ASSERT_EQ(copy->feed().episodes().size(), 2u);
    // An episode of the copy must lead back to the copied feed. If it led to the live one, a pool
    // thread would read a model that the main thread may be changing.
    EXPECT_EQ(copy->feed().episodes().front()->feed(), &copy->feed());
    EXPECT_EQ(described.feed(), fixture.feed.get());
    EXPECT_EQ(notes.episode(), &described);
}

TEST(RSSGenerator, PodcastGuidFollowsTheHostingHostOnly)
{
    FeedFixture fixture;
    // Without a configured service the fixed name stands in.
    EXPECT_EQ(RSSGenerator::podcastGUID(*fixture.feed),
              lowercaseUuidText(uuidV5(QUuid::fromString(QStringLiteral("ead4c236-bf58-58c6-a2c6-a6b28d128cb6")),
                                       QStringLiteral("feeds.wavelore.invalid/0A1B2C3D-4E5.xml"))));

    QTemporaryDir config;
    Platform::SettingsStore settings(config.filePath(QStringLiteral("settings.json")));
    Platform::SettingsStore::setSharedForTesting(&settings);
    settings.setString(OnlineHostingClient::baseURLSettingKey(), QStringLiteral("https://feeds.example.org"));
    // The hashed name is the host of the hosting address, a slash and the document's name, without
    // the scheme. Another host therefore gives another GUID.
    const QString guid = RSSGenerator::podcastGUID(*fixture.feed);
    // The store is a local, so it is withdrawn as soon as the GUID has been read, before the
    // checks.
    Platform::SettingsStore::setSharedForTesting(nullptr);
    EXPECT_EQ(guid, lowercaseUuidText(uuidV5(QUuid::fromString(QStringLiteral("ead4c236-bf58-58c6-a2c6-a6b28d128cb6")),
                                             QStringLiteral("feeds.example.org/0A1B2C3D-4E5.xml"))));
    // 32 hexadecimal digits and four hyphens, without braces.
    EXPECT_EQ(guid.size(), 36);
    EXPECT_EQ(guid, guid.toLower());
}

TEST(RSSGenerator, ArtworkSourceAndLocalFileChoice)
{
    struct Case {
        const char* name;
        std::optional<QString> source;
        std::optional<QString> file;
        bool custom;
        std::optional<QString> expected;
    };
    // The blank in the file name has to be percent-encoded in the address.
    const QString local = QStringLiteral("http://studio.local:8976/Feeds/rock-roll/art%20work.jpg");
    // The result is trimmed and already escaped for XML: the ampersand in the first source comes
    // back as &amp;. The custom flag only turns the preference around, so a custom feed without a
    // file still falls back to its source.
    const std::vector<Case> cases{
        {"source wins without custom artwork", QStringLiteral(" https://x.example/a.jpg?a&b "),
         QStringLiteral("art work.jpg"), false, QStringLiteral("https://x.example/a.jpg?a&amp;b")},
        {"custom artwork wins", QStringLiteral("https://x.example/a.jpg"), QStringLiteral("art work.jpg"), true, local},
        {"blank source falls to the file", QStringLiteral("   "), QStringLiteral("art work.jpg"), false, local},
        {"custom without file falls back to the source", QStringLiteral("https://x.example/a.jpg"), std::nullopt, true,
         QStringLiteral("https://x.example/a.jpg")},
        {"neither", std::nullopt, std::nullopt, true, std::nullopt},
    };
    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);
    for (const Case& testCase : cases) {
        // A new feed for each case, so no value is left over from the case before.
        FeedFixture fixture;
        fixture.feed->setSourceArtworkURL(testCase.source);
        fixture.feed->setArtworkFileName(testCase.file);
        fixture.feed->setHasCustomArtwork(testCase.custom);
        // Optionals are compared, so having no artwork is told apart from having an empty address.
        EXPECT_EQ(generator.artworkURLString(*fixture.feed, kBaseURL), testCase.expected) << testCase.name;
    }
}

TEST(RSSGenerator, DurationsRoundHalfAwayFromZeroAndNonFiniteGiveZero)
{
    // Halves move away from zero on both sides: 61.5 gives 62 and -1.5 gives -2. The value 1e300
    // is finite but beyond a 64-bit integer, where a plain conversion would be undefined, so it
    // gives 0 like NaN and the infinities.
    const std::vector<std::pair<double, qint64>> cases{{3599.5, 3600},
                                                       {0, 0},
                                                       {12.4, 12},
                                                       {61.5, 62},
                                                       {-1.5, -2},
                                                       {std::numeric_limits<double>::quiet_NaN(), 0},
                                                       {std::numeric_limits<double>::infinity(), 0},
                                                       {-std::numeric_limits<double>::infinity(), 0},
                                                       {1e300, 0}};
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(roundedSeconds(seconds), expected) << seconds;
    }
}

// A video fetched after its sound was cut may be longer: each item states its own file's length.
TEST(RSSGenerator, EachItemStatesItsOwnFilesDuration)
{
    // The sound lasts 54.1 s, written as 54, and the measured video 69.56 s, written as 70. A
    // video duration of 0 means that it was not measured apart, so the video item takes the
    // episode's 54.
    const struct {
        const char* name;
        double videoDuration;
        QStringList expected; // feedparser's itunes_duration of the audio and the video item
    } cases[] = {
        {"the video measured apart", 69.56, {QStringLiteral("54"), QStringLiteral("70")}},
        {"the video as long as the episode", 0, {QStringLiteral("54"), QStringLiteral("54")}},
    };
    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeedFixture fixture;
        Episode& episode = fixture.addEpisode(QStringLiteral("22222222-2222-4222-8222-222222222222"),
                                              QStringLiteral("Talk"), utc(2026, 2, 1, 10));
        episode.setAudioFileName(QStringLiteral("talk.mp3"));
        episode.setVideoFileName(QStringLiteral("talk.mp4"));
        episode.setDurationSeconds(54.1);
        episode.setVideoDurationSeconds(c.videoDuration);
        QTemporaryDir folder;
        const QString path = writeDocument(folder, generator.feedXMLData(*fixture.feed, kBaseURL));
        QStringList durations;
        // The entries come in the order of the document, the sound before the video, which is the
        // order of the expected list.
        for (const QJsonValue& entry : TestSupport::feedparserEntries(path)) {
            durations.append(entry[QStringLiteral("duration")].toString());
        }
        EXPECT_EQ(durations, c.expected);
    }
}

TEST(RSSGenerator, CharactersXMLForbidsAreDroppedEverywhere)
{
    EXPECT_EQ(xmlEscaped(QStringLiteral("a&b<c>d\"e'f")), QStringLiteral("a&amp;b&lt;c&gt;d&quot;e&apos;f"));
    // Text is never taken as already escaped: the ampersand of an existing reference is escaped
    // once more.
    EXPECT_EQ(xmlEscaped(QStringLiteral("&amp;")), QStringLiteral("&amp;amp;"));
    // Tab, line feed and carriage return are the control characters XML 1.0 allows. The two
    // surrogate halves stand alone, each followed by something other than its partner, while the
    // note at the end is a complete pair and has to stay.
    const QString hostile = QStringLiteral("ok") + QChar(0x01) + QChar(0x0B) + QChar(0x1F) + QStringLiteral("\t\n\r") +
                            QChar(0xD800) + QStringLiteral("x") + QChar(0xFFFE) + QChar(0xFFFF) + QChar(0xDC00) +
                            QStringLiteral("é") + QString::fromUtf8("\xF0\x9F\x8E\xB5");
    EXPECT_EQ(xmlEscaped(hostile), QStringLiteral("ok\t\n\rxé") + QString::fromUtf8("\xF0\x9F\x8E\xB5"));
    EXPECT_EQ(xmlAllowedCharacters(QStringLiteral("a&b") + QChar(0x08) + QChar(0xDFFF)), QStringLiteral("a&b"));

    // A video description with control characters still gives a feed that parsers accept.
    FeedFixture fixture;
    // Only the escape character goes; the "[31m" that followed it is ordinary text and stays.
    fixture.feed->setTitle(QStringLiteral("Title") + QChar(0x1B) + QStringLiteral("[31m"));
    Episode& episode = fixture.addEpisode(QStringLiteral("22222222-2222-4222-8222-222222222222"),
                                          QStringLiteral("Ep") + QChar(0x00), utc(2026, 2, 1));
    // In a file name the control character is not dropped but encoded, as %07 below, because the
    // address must still name the file on disk.
    episode.setAudioFileName(QStringLiteral("one") + QChar(0x07) + QStringLiteral(".mp3"));
    episode.setEpisodeDescription(QStringLiteral("bell") + QChar(0x07) + QStringLiteral(" form feed") + QChar(0x0C));
    // A duration that is not a number has to come out as 0 and not as text that a reader cannot
    // parse.
    episode.setDurationSeconds(std::numeric_limits<double>::quiet_NaN());
    // Dropping the control character must not join a "]]>" that closes the section early.
    fixture.addMetadata(episode).setHtmlDescription(QStringLiteral("<b>x</b>]]") + QChar(0x02) + QStringLiteral(">"));
    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);
    QTemporaryDir folder;
    const QString path = writeDocument(folder, generator.feedXMLData(*fixture.feed, kBaseURL));
    // With --noout xmllint only parses, so exit code 0 means that the document is well formed.
    const auto lint = TestSupport::runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    EXPECT_EQ(lint.exitCode, 0) << lint.standardError.toStdString();
    const QString document = QString::fromUtf8(TestSupport::readFile(path));
    EXPECT_TRUE(document.contains(QStringLiteral("<itunes:duration>0</itunes:duration>")));
    EXPECT_TRUE(document.contains(QStringLiteral("one%07.mp3")));
    // Once the forbidden character is gone, "]]" and ">" meet. The first section therefore ends
    // after the two brackets, and a second one opens for the ">".
    EXPECT_TRUE(document.contains(QStringLiteral("<![CDATA[<b>x</b>]]]]><![CDATA[>]]>")));
}

TEST(RSSGenerator, FeedLibrariesReadTheGeneratedFeed)
{
    FeedFixture fixture;
    fixture.feed->setArtworkFileName(QStringLiteral("artwork.jpg"));
    Episode& episode = fixture.addEpisode(QStringLiteral("22222222-2222-4222-8222-222222222222"),
                                          QStringLiteral("Ünïcode & friends"), utc(2026, 2, 1, 10));
    episode.setAudioFileName(QStringLiteral("my episode.mp3"));
    episode.setAudioByteLength(1234567);
    episode.setVideoFileName(QStringLiteral("my episode.mp4"));
    episode.setVideoByteLength(7654321);
    episode.setDurationSeconds(3723.4);
    // The publisher's HTML below takes the place of this text as the item's content; the script's
    // last line prints that content.
    episode.setEpisodeDescription(QStringLiteral("Line one\nLine <two>"));
    fixture.addMetadata(episode).setHtmlDescription(QStringLiteral("<p>Show ]]> notes</p>"));
    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);
    QTemporaryDir folder;
    const QString path = writeDocument(folder, generator.feedXMLData(*fixture.feed, kBaseURL));

    // bozo is feedparser's mark for a feed that it could not read as well-formed XML, so False is
    // expected first.
    const QString feedparserScript = QStringLiteral(R"(
import sys, feedparser
d = feedparser.parse(sys.argv[1])
print(d.bozo)
print(d.feed.title)
print(len(d.entries))
for e in d.entries:
    enc = e.enclosures[0]
    print(enc.href, enc.length, enc.type)
    print(e.id, e.itunes_duration, e.title)
print(d.entries[0].content[0].value)
)");
    const auto parsed = judge(feedparserScript, path);
    ASSERT_EQ(parsed.exitCode, 0) << parsed.standardError.toStdString();
    // Both items belong to one episode, so the video's id carries the suffix "-video"; with equal
    // ids a reader could take the second item for the first. 3723.4 s is written as 3723.
    EXPECT_EQ(QString::fromUtf8(parsed.standardOutput),
              QStringLiteral("False\n"
                             "Rock & Roll <Weekly> 'Live'\n"
                             "2\n"
                             "http://studio.local:8976/Feeds/rock-roll/22222222-2222-4222-8222-222222222222/"
                             "my%20episode.mp3 1234567 audio/mpeg\n"
                             "22222222-2222-4222-8222-222222222222 3723 Ünïcode & friends\n"
                             "http://studio.local:8976/Feeds/rock-roll/22222222-2222-4222-8222-222222222222/"
                             "my%20episode.mp4 7654321 video/mp4\n"
                             "22222222-2222-4222-8222-222222222222-video 3723 Ünïcode & friends\n"
                             "<p>Show ]]> notes</p>\n"));

    // podcastparser takes the feed's address and an open stream; nothing is fetched, since the
    // stream is the local file.
    const QString podcastparserScript = QStringLiteral(R"(
import sys, podcastparser
with open(sys.argv[1], 'rb') as f:
    p = podcastparser.parse('http://studio.local:8976/0A1B2C3D-4E5.xml', f)
print(p['title'], '|', p.get('cover_url'))
for e in p['episodes']:
    enc = e['enclosures'][0]
    print(e['guid'], e['total_time'], e['published'], enc['url'], enc['file_size'], enc['mime_type'])
)");
    const auto podcast = judge(podcastparserScript, path);
    ASSERT_EQ(podcast.exitCode, 0) << podcast.standardError.toStdString();
    const qint64 published = utc(2026, 2, 1, 10).toSecsSinceEpoch();
    // arg() fills in each occurrence of the lowest-numbered marker, here both places of %1. The
    // %20 in the addresses would count as a marker too, but has a higher number and is left alone.
    EXPECT_EQ(QString::fromUtf8(podcast.standardOutput),
              QStringLiteral("Rock & Roll <Weekly> 'Live' | http://studio.local:8976/Feeds/rock-roll/artwork.jpg\n"
                             "22222222-2222-4222-8222-222222222222 3723 %1 "
                             "http://studio.local:8976/Feeds/rock-roll/22222222-2222-4222-8222-222222222222/"
                             "my%20episode.mp3 1234567 audio/mpeg\n"
                             "22222222-2222-4222-8222-222222222222-video 3723 %1 "
                             "http://studio.local:8976/Feeds/rock-roll/22222222-2222-4222-8222-222222222222/"
                             "my%20episode.mp4 7654321 video/mp4\n")
                  .arg(published));
}

TEST(RSSGenerator, WriteFeedIsRepeatableAndCarriesTheFeedsUpdateTime)
{
    QTemporaryDir root;
    FeedFixture fixture;
    Episode& episode = fixture.addEpisode(QStringLiteral("22222222-2222-4222-8222-222222222222"), QStringLiteral("One"),
                                          utc(2026, 2, 1));
    episode.setAudioFileName(QStringLiteral("one.mp3"));
    const StorageManager storage(root.path());
    const RSSGenerator generator(storage);
    // writeFeed() puts the document directly under the storage root, named after the feed's id.
    const QString path = root.filePath(QStringLiteral("0A1B2C3D-4E5.xml"));

    generator.writeFeed(*fixture.feed, kBaseURL);
    const QByteArray first = TestSupport::readFile(path);
    EXPECT_EQ(first, generator.feedXMLData(*fixture.feed, kBaseURL));
    // The file carries the feed's own update time and not the moment of writing, so writing an
    // unchanged feed again does not make it look new.
    EXPECT_EQ(QFileInfo(path).lastModified().toUTC(), fixture.feed->updatedAt());
    generator.writeFeed(*fixture.feed, kBaseURL);
    EXPECT_EQ(TestSupport::readFile(path), first);
    EXPECT_EQ(QFileInfo(path).lastModified().toUTC(), fixture.feed->updatedAt());
}

// The server's validators of a written document: podcast clients poll with them, and one that is
// told its copy is current keeps the old enclosure addresses.
TEST(RSSGenerator, ServedValidatorsChangeExactlyWhenTheDocumentsBytesDo)
{
    QTemporaryDir root;
    FeedFixture fixture;
    fixture.addEpisode(QStringLiteral("22222222-2222-4222-8222-222222222222"), QStringLiteral("One"), utc(2026, 2, 1))
        .setAudioFileName(QStringLiteral("one.mp3"));
    const StorageManager storage(root.path());
    const RSSGenerator generator(storage);
    const QString target = QStringLiteral("/0A1B2C3D-4E5.xml");
    // Builds the raw request and hands it straight to the server's response function, so no
    // connection is opened. A conditional header has to bring its own line end, since the empty
    // line that closes the head follows directly.
    const auto get = [&](const QString& conditional = {}) {
        return LocalPodcastServer::response(root.path(), QStringLiteral("GET ") + target +
                                                             QStringLiteral(" HTTP/1.1\r\nHost: x\r\n") + conditional +
                                                             QStringLiteral("\r\n"));
    };
    const auto header = [](const LocalPodcastServer::Response& response, const QByteArray& name) {
        // Looks only at the lines before the empty one, so text in the body cannot be taken for a
        // header. Splitting at the line feed leaves a carriage return on each line, which
        // trimmed() removes.
        for (const QByteArray& line : response.bytes.left(response.bytes.indexOf("\r\n\r\n")).split('\n')) {
            if (line.startsWith(name + ": ")) {
                return line.mid(name.size() + 2).trimmed();
            }
        }
        return QByteArray();
    };
    const auto status = [](const LocalPodcastServer::Response& response) {
        return response.bytes.left(response.bytes.indexOf("\r\n"));
    };

    generator.writeFeed(*fixture.feed, kBaseURL);
    const LocalPodcastServer::Response first = get();
    const QByteArray firstTag = header(first, "ETag");
    const QByteArray firstModified = header(first, "Last-Modified");
    ASSERT_FALSE(firstTag.isEmpty());
    // This is the update time set by the fixture, in the form of an HTTP date.
    EXPECT_EQ(firstModified, "Tue, 03 Mar 2026 07:05:09 GMT");

    // The same document again: the validators stay, and so does the client's copy.
    generator.writeFeed(*fixture.feed, kBaseURL);
    EXPECT_EQ(header(get(), "ETag"), firstTag);
    EXPECT_EQ(header(get(), "Last-Modified"), firstModified);
    EXPECT_EQ(status(get(QStringLiteral("If-None-Match: ") + QString::fromLatin1(firstTag) + QStringLiteral("\r\n"))),
              "HTTP/1.1 304 Not Modified");

    // The server's address changes (to one of the same length, so the size stays too) while the
    // feed itself does not: the document's bytes change, and each validator with them.
    const QUrl moved(QStringLiteral("http://studio.lokal:8976"));
    // Equal lengths make sure that the size of the document stays the same, so a tag built from
    // size and feed time alone would be caught.
    ASSERT_EQ(moved.toString().size(), kBaseURL.toString().size());
    generator.writeFeed(*fixture.feed, moved);
    const LocalPodcastServer::Response second = get();
    EXPECT_NE(header(second, "ETag"), firstTag);
    // The feed's update time has not moved, so the writer has to give the file a different time
    // when the bytes change.
    EXPECT_NE(header(second, "Last-Modified"), firstModified);
    // Each old validator is sent by itself, because a client may keep only one of the two.
    for (const QString& conditional :
         {QStringLiteral("If-None-Match: ") + QString::fromLatin1(firstTag),
          QStringLiteral("If-Modified-Since: ") + QString::fromLatin1(firstModified)}) {
        const LocalPodcastServer::Response answer = get(conditional + QStringLiteral("\r\n"));
        EXPECT_EQ(status(answer), "HTTP/1.1 200 OK") << conditional.toStdString();
        // The end of the answer's range equals the new document's length, so the whole document is
        // sent.
        EXPECT_EQ(answer.end, generator.feedXMLData(*fixture.feed, moved).size());
    }
    // ...and the new validators hold for the new bytes.
    for (const QString& conditional :
         {QStringLiteral("If-None-Match: ") + QString::fromLatin1(header(second, "ETag")),
          QStringLiteral("If-Modified-Since: ") + QString::fromLatin1(header(second, "Last-Modified"))}) {
        EXPECT_EQ(status(get(conditional + QStringLiteral("\r\n"))), "HTTP/1.1 304 Not Modified")
            << conditional.toStdString();
    }
}

TEST(RSSGenerator, FailedWriteThrowsAndKeepsThePreviousDocument)
{
    QTemporaryDir root;
    FeedFixture fixture;
    const StorageManager storage(root.path());
    const RSSGenerator generator(storage);
    const QString path = root.filePath(QStringLiteral("0A1B2C3D-4E5.xml"));
    generator.writeFeed(*fixture.feed, kBaseURL);
    const QByteArray before = TestSupport::readFile(path);

    // A write that cannot finish (its temporary sibling's place is taken by a folder) leaves
    // the document as it was.
    fixture.feed->setTitle(QStringLiteral("Changed"));
    const QDir folder(root.path());
    // A finished write leaves no helper file behind: the document is the only plain file in the
    // folder.
    for (const QString& name : folder.entryList(QDir::Files)) {
        ASSERT_EQ(name, QStringLiteral("0A1B2C3D-4E5.xml"));
    }
    QDir(root.path()).mkpath(QStringLiteral("blocked"));
    const StorageManager blockedStorage(root.filePath(QStringLiteral("blocked")));
    const RSSGenerator blocked(blockedStorage);
    // A folder stands under the document's own name, and a file cannot be moved into the place of
    // a folder.
    QDir(root.path()).mkpath(QStringLiteral("blocked/0A1B2C3D-4E5.xml"));
    EXPECT_THROW(blocked.writeFeed(*fixture.feed, kBaseURL), std::exception);
    EXPECT_EQ(TestSupport::readFile(path), before);
}

TEST(RSSGenerator, EncodedPathsMatchWhatTheURLTypeMakes)
{
    QString ascii;
    // The printable ASCII characters from the blank to the tilde, with the slash, question mark,
    // number sign and percent sign among them.
    for (char16_t c = 0x20; c < 0x7F; ++c) {
        ascii += QChar(c);
    }
    // The third name holds one percent sign that looks like an escape and one that does not.
    // Others bring characters of two, three and four UTF-8 bytes, a tab and the brackets.
    const QStringList names{ascii, QStringLiteral("Café – naïve 日本 🎵.mp3"), QStringLiteral("a%20b%zz.mp3"),
                            QStringLiteral("tab\there.mp4"), QStringLiteral("[x] {y} |z| ^ ` \\ #?.mp3")};
    // The bases bring an IPv6 host whose brackets have to stay, a trailing slash that must not be
    // doubled, and a base path with a blank of its own.
    const QList<QUrl> bases{QUrl(QStringLiteral("http://studio.local:8976")),
                            QUrl(QStringLiteral("http://[::1]:8976/")),
                            QUrl(QStringLiteral("http://127.0.0.1:8976/base path"))};
    for (const QUrl& base : bases) {
        for (const QString& name : names) {
            // The URL type leaves "[" and "]" in paths, which a path may not hold; we encode them.
            const QString path = QStringLiteral("Feeds/slug/") + name;
            const QString prefix = urlPrefix(base);
            QString expected = appendingPath(base, path).toString(QUrl::FullyEncoded);
            ASSERT_TRUE(expected.startsWith(prefix));
            // Only the part after the prefix is changed: replacing the brackets in the whole
            // address would also encode those around the IPv6 host.
            expected = prefix + expected.mid(prefix.size())
                                    .replace(QLatin1Char('['), QLatin1String("%5B"))
                                    .replace(QLatin1Char(']'), QLatin1String("%5D"));
            EXPECT_EQ(urlWithPath(prefix, path).toStdString(), expected.toStdString());
        }
    }
}

// A podcast application trusts the enclosure's type; it has to be the type the local server
// sends for the same file, and titles ending in a full stop must still make servable names.
TEST(RSSGenerator, EnclosureTypesAreTheTypesTheServerSends)
{
    QTemporaryDir root;
    const StorageManager storage(root.path());
    const RSSGenerator generator(storage);
    struct Case {
        const char* audio;
        const char* video;
        const char* audioType;
        const char* videoType;
    };
    // The names have two dots before the extension, question marks and dots inside the name, an
    // upper-case extension, and no extension at all, for which the feed states audio/mpeg.
    const std::vector<Case> cases{
        {"The End..m4a", "Wait... what?.mov", "audio/x-m4a", "video/quicktime"},
        {"episode.MP3", "clip.m4v", "audio/mpeg", "video/x-m4v"},
        {"no extension", "clip.webm", "audio/mpeg", "video/webm"},
    };
    // Captures the path and the type of each enclosure. The raw string needs its own delimiter,
    // because the pattern itself contains a closing parenthesis followed by a quotation mark.
    const QRegularExpression enclosure(
        QStringLiteral(R"re(<enclosure url="http://studio.local:8976/([^"]*)"[^>]*type="([^"]*)")re"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audio);
        FeedFixture fixture;
        Episode& episode = fixture.addEpisode(QStringLiteral("33333333-3333-4333-8333-333333333333"),
                                              QStringLiteral("Episode"), utc(2026, 2, 1, 10));
        episode.setAudioFileName(QString::fromUtf8(c.audio));
        episode.setVideoFileName(QString::fromUtf8(c.video));
        for (const char* name : {c.audio, c.video}) {
            // The files are put where the storage says they belong, so the addresses in the
            // document must lead the server to them.
            TestSupport::writeFile(
                root.path() + storage.mediaPath(*fixture.feed, QString::fromUtf8(name), episode.id()), "media");
        }
        const QString document = QString::fromUtf8(generator.feedXMLData(*fixture.feed, kBaseURL));
        QStringList types;
        for (auto match = enclosure.globalMatch(document); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            types.append(found.captured(2));
            // The path is sent exactly as the document gives it, still encoded, as a podcast
            // application would send it.
            const LocalPodcastServer::Response served = LocalPodcastServer::response(
                root.path(), QStringLiteral("GET /%1 HTTP/1.1\r\n\r\n").arg(found.captured(1)));
            const QByteArray head = served.bytes.left(served.bytes.indexOf("\r\n\r\n"));
            EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK")) << head.toStdString();
            // The sound without an extension is left out of this comparison: its audio/mpeg is
            // what the feed falls back to, and for it only the 200 is checked. Its video is still
            // compared.
            if (found.captured(2) != QLatin1String("audio/mpeg") || QString::fromUtf8(c.audio).contains(u'.')) {
                EXPECT_TRUE(head.contains("\r\nContent-Type: " + found.captured(2).toUtf8() + "\r\n"))
                    << head.toStdString();
            }
        }
        // Sound before video for each episode, as the items stand in the document.
        EXPECT_EQ(types, QStringList({QString::fromUtf8(c.audioType), QString::fromUtf8(c.videoType)}));
    }
}

// After sponsor segments were cut from an episode's file, its served description lists the
// chapter times of the file that is served, not of the uncut original; other lines stay.
TEST(RSSGenerator, DescriptionChaptersFollowTheCutTimelineOfTheServedFile)
{
    QTemporaryDir library;
    const StorageManager storage(library.path());
    FeedFixture fixture;
    Episode& cut = fixture.addEpisode(QStringLiteral("55555555-5555-4555-8555-555555555555"),
                                      QStringLiteral("Cut"), utc(2026, 2, 1, 10));
    cut.setAudioFileName(QStringLiteral("talk.mp3"));
    cut.setAudioByteLength(1000);
    cut.setDurationSeconds(360);
    const QString description =
        QStringLiteral("About the show\n0:00 Welcome\n1:00 Sponsor: Mattresses\n2:00 Main topic\n5:00 Questions\nBye");
    cut.setEpisodeDescription(description);
    const RSSGenerator generator(storage);
    // As a podcast app shows it.
    const auto servedDescription = [&] {
        QTemporaryDir folder;
        const QJsonArray shown =
            TestSupport::feedReadersShow(writeDocument(folder, generator.feedXMLData(*fixture.feed, kBaseURL)));
        EXPECT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0][QStringLiteral("feedparser")], shown[0][QStringLiteral("podcastparser")]);
        return shown[0][QStringLiteral("podcastparser")].toString();
    };
    // Not cut: as written.
    EXPECT_EQ(servedDescription(), description);

    // The episode's files lack the sponsor read (1:00 to 2:00).
    EpisodeChapters chapters;
    // Ranges in milliseconds on the uncut timeline. The sponsor's chapter lies wholly inside and
    // loses its line; Main topic moves from 2:00 to 1:00 and Questions from 5:00 to 4:00.
    chapters.removal = {{60000, 120000}};
    cut.setChapterList(chapters);
    // Each line keeps the form it was written in; only its time changes.
    EXPECT_EQ(servedDescription(), QStringLiteral("About the show\n0:00 Welcome\n1:00 Main topic\n4:00 Questions\nBye"));
}

// An episode served as sound and video: each item's description places the chapters on its own
// file. The video runs on past the sound's end, so its item names the last chapter at its place
// on the cut timeline, while the sound, which ends where that chapter starts, keeps the
// publisher's lines.
TEST(RSSGenerator, EachItemsDescriptionPlacesTheChaptersOnItsOwnFile)
{
    QTemporaryDir library;
    const StorageManager storage(library.path());
    FeedFixture fixture;
    Episode& both = fixture.addEpisode(QStringLiteral("66666666-6666-4666-8666-666666666666"),
                                       QStringLiteral("Both"), utc(2026, 2, 1, 10));
    both.setAudioFileName(QStringLiteral("talk.mp3"));
    both.setAudioByteLength(1000);
    both.setDurationSeconds(11);
    both.setVideoFileName(QStringLiteral("talk.mp4"));
    both.setVideoByteLength(5000);
    both.setVideoDurationSeconds(39);
    const QString description = QStringLiteral("0:00 Intro\n0:12 Outro");
    both.setEpisodeDescription(description);
    // Both files lack one second of the intro.
    EpisodeChapters chapters;
    // The second removed lies before the Outro, which moves from 0:12 to 0:11. That is exactly
    // where the sound ends, after 11 s, but well inside the 39 s of the video.
    chapters.removal = {{5000, 6000}};
    both.setChapterList(chapters);
    const RSSGenerator generator(storage);
    QTemporaryDir folder;
    const QJsonArray shown =
        TestSupport::feedReadersShow(writeDocument(folder, generator.feedXMLData(*fixture.feed, kBaseURL)));
    ASSERT_EQ(shown.size(), 2);
    // The first item is the sound. It keeps "0:12 Outro" as the publisher wrote it, with no line
    // moved or removed.
    EXPECT_EQ(shown[0][QStringLiteral("podcastparser")].toString(), description);
    EXPECT_EQ(shown[1][QStringLiteral("podcastparser")].toString(), QStringLiteral("0:00 Intro\n0:11 Outro"));
    EXPECT_EQ(shown[1][QStringLiteral("feedparser")], shown[1][QStringLiteral("podcastparser")]);
}

// A one-minute talk whose sponsor read (10–20 s) was cut: the cut file measures 49.99 s or
// 50.02 s, so its length plus the removed time misses the original's end by some milliseconds.
// The original's own measured end (60 s) keeps the last line: "00:50 Compost" lasts exactly
// 10 s, as it does where a cut shortened it to exactly 10 s (00:45 Compost, cut at 50–55 s; the
// 5 s of Tulips before it go). On an original measured to end at 59.99 s it keeps less than 10 s
// and goes.
TEST(RSSGenerator, ALastChapterOfExactlyTenSecondsOnTheOriginalsMeasuredEndStaysInTheServedDescription)
{
    const QString described = QStringLiteral("00:00 Welcome\n00:20 Roses\n00:40 Tulips\n00:50 Compost");
    // The ten seconds cut before Roses move each later line up by ten: 20 to 10, 40 to 30 and 50
    // to 40.
    const QString placed = QStringLiteral("00:00 Welcome\n00:10 Roses\n00:30 Tulips\n00:40 Compost");
    const struct {
        const char* name;
        QString described;
        // The measured length of the cut file. Arithmetic gives 60 - 10 = 50 s, or 45 s with the
        // second cut, and the measurements miss that by 10 or 20 ms.
        double cutFileSeconds;
        ChapterRemoval removal;
        // Where the uncut sound was measured to end, on the uncut timeline. For Compost at 50 s,
        // 60000 leaves 10 s and 59990 leaves 9.99 s, which decides whether its line stays.
        std::optional<qint64> uncutAudioEndMs;
        QString placed;
    } cases[] = {
        {"untouched, measured short", described, 49.99, {{10000, 20000}}, 60000, placed},
        {"untouched, measured long", described, 50.02, {{10000, 20000}}, 60000, placed},
        {"untouched, the original ending 10 ms sooner",
         described,
         49.99,
         {{10000, 20000}},
         59990,
         QStringLiteral("00:00 Welcome\n00:10 Roses\n00:30 Tulips")},
        {"shortened to 10 s, the original's end known; the 5 s of Tulips go",
         QStringLiteral("00:00 Welcome\n00:20 Roses\n00:40 Tulips\n00:45 Compost"),
         44.99,
         {{10000, 20000}, {50000, 55000}},
         60000,
         QStringLiteral("00:00 Welcome\n00:10 Roses\n00:35 Compost")},
    };
    // In the last case only the first cut lies before Compost, so its line moves from 45 to 35 s.
    // The second cut falls inside the chapter and shortens it from 15 s to 10 s without moving it.
    for (const auto& c : cases) {
        QTemporaryDir library;
        const StorageManager storage(library.path());
        FeedFixture fixture;
        Episode& talk = fixture.addEpisode(QStringLiteral("77777777-7777-4777-8777-777777777777"),
                                           QStringLiteral("Talk"), utc(2026, 2, 1, 10));
        talk.setAudioFileName(QStringLiteral("talk.mp3"));
        talk.setAudioByteLength(1000);
        talk.setDurationSeconds(c.cutFileSeconds);
        talk.setEpisodeDescription(QStringLiteral("Garden hour.\n") + c.described);
        EpisodeChapters chapters;
        chapters.removal = c.removal;
        chapters.uncutAudioEndMs = c.uncutAudioEndMs;
        talk.setChapterList(chapters);
        const RSSGenerator generator(storage);
        QTemporaryDir folder;
        const QJsonArray shown =
            TestSupport::feedReadersShow(writeDocument(folder, generator.feedXMLData(*fixture.feed, kBaseURL)));
        ASSERT_EQ(shown.size(), 1) << c.name;
        // The prose line in front is expected in each case, so a dropped chapter must not take
        // other text with it.
        EXPECT_EQ(shown[0][QStringLiteral("feedparser")].toString(), QStringLiteral("Garden hour.\n") + c.placed)
            << c.name;
    }
}

// Descriptions as publishers write them: bracketed lines, and lines of every form the chapter
// list reads, with a cut and without. Every line the list took is rewritten once, where its
// chapter is in the served file, in the form its line was written (only the time changes); a
// line whose chapter the file does not carry goes; prose stays. Both while the list is made from
// the description and before the processing has made it.
TEST(RSSGenerator, TheServedDescriptionRetimesEveryLineTheListTookOnceInItsOwnForm)
{
    // A line: as written, as served where its chapter is in the file (its title), or prose.
    struct Line {
        const char* written;
        const char* served;
        // Null marks prose, which is expected in the result whatever the cut does. A title is
        // looked up among the chapters that the file carries.
        const char* title;
    };
    // The served form only says how a line looks if it stays. An end time moves like a start time:
    // with 10 to 20 s cut, "0:00 – 0:20" becomes "0:00 – 0:10" and "{0:20 - 0:40}" becomes "{0:10
    // - 0:30}". In the case with carriage returns, those belong to the lines and make CR LF when
    // the lines are joined.
    const struct {
        const char* name;
        std::vector<Line> lines;
        ChapterRemoval removal;
    } cases[] = {
        {"bracketed only, sponsor 10-20 cut",
         {{"Bracketed only.", "Bracketed only.", nullptr},
          {"[00:00] Welcome", "[00:00] Welcome", "Welcome"},
          {"[00:20] Roses", "[00:10] Roses", "Roses"},
          {"[00:40] Tulips", "[00:30] Tulips", "Tulips"},
          {"[00:50] Compost", "[00:40] Compost", "Compost"}},
         {{10000, 20000}}},
        {"six forms, 10-15 cut",
         {{"0:00 Intro", "0:00 Intro", "Intro"},
          {"00:00:15 - Roses part", "00:00:10 - Roses part", "Roses part"},
          {"0:25 | Like part", "0:20 | Like part", "Like part"},
          {"[0:40] Tulips part", "[0:35] Tulips part", "Tulips part"},
          {"(0:45) Shop part", "(0:40) Shop part", "Shop part"},
          {"0:50 \u2013 Compost part", "0:45 \u2013 Compost part", "Compost part"}},
         {{10000, 15000}}},
        {"six forms, no cut",
         {{"0:00 Intro", "0:00 Intro", "Intro"},
          {"00:00:15 - Roses part", "00:00:15 - Roses part", "Roses part"},
          {"0:25 | Like part", "0:25 | Like part", "Like part"},
          {"[0:40] Tulips part", "[0:40] Tulips part", "Tulips part"},
          {"(0:45) Shop part", "(0:45) Shop part", "Shop part"},
          {"0:50 \u2013 Compost part", "0:50 \u2013 Compost part", "Compost part"}},
         {}},
        {"an end time, prose between, CR LF",
         {{"Garden hour.\r", "Garden hour.\r", nullptr},
          {"0:00 \u2013 0:20 Welcome\r", "0:00 \u2013 0:10 Welcome\r", "Welcome"},
          {"Then the roses:\r", "Then the roses:\r", nullptr},
          {"{0:20 - 0:40} Roses", "{0:10 - 0:30} Roses", "Roses"}},
         {{10000, 20000}}},
    };
    for (const auto& c : cases) {
        // The same description is served twice, from a list already made and from one that holds
        // only the cut. Both must give the same text.
        for (const bool listMade : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (listMade ? ", list made" : ", list not made yet"));
            QStringList written;
            for (const Line& line : c.lines) {
                written.append(QString::fromUtf8(line.written));
            }
            const QString description = written.join(QLatin1Char('\n'));
            QTemporaryDir library;
            const StorageManager storage(library.path());
            FeedFixture fixture;
            Episode& talk = fixture.addEpisode(QStringLiteral("88888888-8888-4888-8888-888888888888"),
                                               QStringLiteral("Talk"), utc(2026, 2, 1, 10));
            talk.setAudioFileName(QStringLiteral("talk.mp3"));
            talk.setAudioByteLength(1000);
            // The length of the cut file: 60 s less the removed time, so 50 s, 55 s or the full 60
            // s.
            talk.setDurationSeconds(60.0 - double(ChapterTimeline::removedLength(c.removal)) / 1000.0);
            talk.setEpisodeDescription(description);
            // The list as the processing makes it: the description's lines as its chapters.
            EpisodeChapters made;
            // Marks the list as already made from the episode's own chapters. notMade below leaves
            // this unset and has no chapters, so the lines must be read from the description
            // itself.
            made.ownChaptersTaken = true;
            // The project's own chapter reader decides which lines are chapters, so the list holds
            // what that reader finds and not what the table claims.
            for (const Cuemark::CuemarkChapter& chapter : Cuemark::parseChapterText(description)) {
                made.chapters.append({QUuid::createUuid(), chapter.startMs, chapter.title, std::nullopt,
                                      ChapterOrigin::description});
            }
            made.removal = c.removal;
            made.uncutAudioEndMs = 60000;
            EpisodeChapters notMade;
            notMade.removal = c.removal;
            notMade.uncutAudioEndMs = 60000;
            talk.setChapterList(listMade ? made : notMade);

            // What the file carries: the list's chapters placed after the cut.
            QStringList inFile;
            // Taken from the made list in both rounds, so the expectation does not depend on which
            // of the two lists the episode has.
            for (const PlacedChapter& chapter : made.placed(MediaKind::audio, 60000)) {
                inFile.append(chapter.title);
            }
            QStringList expected;
            for (const Line& line : c.lines) {
                // The placing decides whether a chapter's line is expected, not the table. In the
                // six forms with a cut, Tulips lasts only from 40 to 45 s, and its line is
                // expected only if placed() keeps such a chapter.
                if (!line.title || inFile.contains(QString::fromUtf8(line.title))) {
                    expected.append(QString::fromUtf8(line.served));
                }
            }
            const RSSGenerator generator(storage);
            QTemporaryDir folder;
            const QJsonArray shown =
                TestSupport::feedReadersShow(writeDocument(folder, generator.feedXMLData(*fixture.feed, kBaseURL)));
            ASSERT_EQ(shown.size(), 1);
            // The readers return plain line feeds, so the carriage returns are taken out of the
            // expected text before comparing.
            EXPECT_EQ(shown[0][QStringLiteral("feedparser")].toString().toStdString(),
                      expected.join(QLatin1Char('\n')).replace(QLatin1Char('\r'), QString()).toStdString())
                << "the file carries " << inFile.join(QStringLiteral(", ")).toStdString();
        }
    }
}

// Where the chapters in force are not the description's lines as written (the file came with
// chapters of its own, or the person deleted a line's chapter), they take the place of the first
// chapter line and the other chapter lines go; every other line stays. A description without
// chapter lines is served as written.
TEST(RSSGenerator, OtherChaptersThanTheLinesTakeThePlaceOfTheFirstLine)
{
    const auto chapter = [](qint64 startMs, const char* title, ChapterOrigin origin, bool deleted = false) {
        ListedChapter made;
        made.startMs = startMs;
        made.title = QString::fromUtf8(title);
        made.origin = origin;
        // A deletion counts as an edit by the person, so both flags are set together. The entry
        // stays in the list as deleted, which keeps it apart from a chapter that was never there.
        made.edited = deleted;
        made.deleted = deleted;
        return made;
    };
    // In the first case both listed chapters go where "00:00 Intro" stood, 70000 ms is written as
    // 01:10, and the Roses line goes. In the last case the only chapter is deleted, so nothing
    // takes the line's place and the line break before it goes as well.
    const struct {
        const char* description;
        QList<ListedChapter> chapters;
        const char* served;
    } cases[] = {
        {"About roses.\n00:00 Intro\n01:10 Roses\nThanks.",
         {chapter(0, "Intro", ChapterOrigin::file), chapter(70000, "Tulips", ChapterOrigin::file)},
         "About roses.\n00:00 Intro\n01:10 Tulips\nThanks."},
        {"00:00 Intro\nMiddle\n01:10 Roses", {chapter(0, "One", ChapterOrigin::file)}, "00:00 One\nMiddle"},
        {"No chapters here.", {chapter(0, "Intro", ChapterOrigin::file)}, "No chapters here."},
        {"Top\n00:00 Intro", {chapter(0, "Intro", ChapterOrigin::description, true)}, "Top"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        QTemporaryDir library;
        const StorageManager storage(library.path());
        FeedFixture fixture;
        Episode& talk = fixture.addEpisode(QStringLiteral("99999999-9999-4999-8999-999999999999"),
                                           QStringLiteral("Talk"), utc(2026, 2, 1, 10));
        talk.setAudioFileName(QStringLiteral("talk.mp3"));
        talk.setAudioByteLength(1000);
        talk.setDurationSeconds(120);
        talk.setEpisodeDescription(QString::fromUtf8(c.description));
        EpisodeChapters list;
        // Set, so the listed chapters are in force and the description's lines are not read as a
        // list still to be made.
        list.ownChaptersTaken = true;
        list.chapters = c.chapters;
        talk.setChapterList(list);
        const RSSGenerator generator(storage);
        QTemporaryDir folder;
        const QJsonArray shown =
            TestSupport::feedReadersShow(writeDocument(folder, generator.feedXMLData(*fixture.feed, kBaseURL)));
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0][QStringLiteral("feedparser")].toString().toStdString(), c.served);
    }
}

// A person's plain text reaches podcast readers as that text: markup characters shown, not
// taken for tags, and each line break kept.
TEST(RSSGenerator, PlainDescriptionsReadBackAsWrittenInFeedReaders)
{
    // Tags, quotation marks, ampersands, an empty line, both kinds of line break, text that needs
    // no markup at all, and no text.
    const std::vector<QString> texts{
        QStringLiteral("00:15 <Part> \"two\""),
        QStringLiteral("Video only <i>item</i>"),
        QStringLiteral("Rock & Roll, Q&A\n\n00:00 Intro\r\n01:30 Q&A <live>"),
        QStringLiteral("Plain words & more > less, written as they always were."),
        QString(),
    };
    FeedFixture fixture;
    for (size_t i = 0; i < texts.size(); ++i) {
        Episode& episode =
            fixture.addEpisode(QStringLiteral("22222222-2222-4222-8222-22222222222%1").arg(i),
                               QStringLiteral("Episode %1").arg(i), utc(2026, 2, 1).addDays(-qint64(i)));
        episode.setAudioFileName(QStringLiteral("one.mp3"));
        episode.setEpisodeDescription(texts[i]);
    }
    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);
    QTemporaryDir folder;
    const QByteArray document = generator.feedXMLData(*fixture.feed, kBaseURL);
    const QString path = writeDocument(folder, document);
    const QJsonArray shown = TestSupport::feedReadersShow(path);
    ASSERT_EQ(shown.size(), qsizetype(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        // XML parsers turn CR LF into a single line feed, so that is the most a reader can give
        // back.
        const QString expected = QString(texts[i]).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        EXPECT_EQ(shown[i][QStringLiteral("feedparser")].toString().toStdString(), expected.toStdString()) << i;
        EXPECT_EQ(shown[i][QStringLiteral("podcastparser")].toString().toStdString(), expected.toStdString()) << i;
    }
    // Text that no reader can take for markup is written as it always was.
    EXPECT_TRUE(document.contains("<description>Plain words &amp; more &gt; less, written as they always were.</description>"));
    const auto lint = TestSupport::runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    EXPECT_EQ(lint.exitCode, 0) << lint.standardError.toStdString();
}

// A person who writes "&amp;" means those five characters: the document escapes the "&" once
// more, so a reader that decodes once shows them as written. (podcastparser's plain-text
// description decodes the markup twice and shows "&"; its HTML description and feedparser
// read the document as written.)
TEST(RSSGenerator, ALiteralReferenceInATitleOrDescriptionReadsAsWritten)
{
    FeedFixture fixture;
    Episode& episode = fixture.addEpisode(QStringLiteral("33333333-3333-4333-8333-333333333333"),
                                          QStringLiteral("Tom &amp; Jerry"), utc(2026, 2, 1));
    episode.setAudioFileName(QStringLiteral("one.mp3"));
    episode.setEpisodeDescription(QStringLiteral("Write &amp; for an ampersand"));
    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);
    QTemporaryDir folder;
    const QByteArray document = generator.feedXMLData(*fixture.feed, kBaseURL);
    // Looks at the raw bytes: after any reader has decoded the title, a missing escape would show
    // only indirectly.
    EXPECT_TRUE(document.contains("<title>Tom &amp;amp; Jerry</title>")) << document.toStdString();
    const QString path = writeDocument(folder, document);
    const QJsonArray shown = TestSupport::feedReadersShow(path);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0][QStringLiteral("title")].toString(), QStringLiteral("Tom &amp; Jerry"));
    // Only feedparser's text is compared here, for the reason given above the test.
    EXPECT_EQ(shown[0][QStringLiteral("feedparser")].toString(), QStringLiteral("Write &amp; for an ampersand"));
    const auto lint = TestSupport::runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    EXPECT_EQ(lint.exitCode, 0) << lint.standardError.toStdString();
}

// Values a publisher wrote that podcast apps refuse are left out or put in the accepted form;
// the valid ones stay as they are.
TEST(RSSGenerator, PublisherValuesAreWrittenInTheFormsPodcastAppsAccept)
{
    struct Case {
        const char* name;
        // Sets one field on otherwise empty metadata, so the item's difference comes from that
        // field alone.
        std::function<void(RSSItemMetadata&)> set;
        const char* expected;    // in the item; empty when only the absence counts
        const char* notExpected; // not in the item
    };
    // An address that is already encoded keeps its %20 and is not encoded a second time, while its
    // ampersand is still escaped for the attribute. A relative image address has no host that an
    // application could ask, so the element is left out.
    const std::vector<Case> cases{
        {"episode 0 left out", [](RSSItemMetadata& m) { m.setItunesEpisodeNumber(0); }, "", "<itunes:episode>"},
        {"negative episode left out", [](RSSItemMetadata& m) { m.setItunesEpisodeNumber(-4); }, "",
         "<itunes:episode>"},
        {"positive episode kept", [](RSSItemMetadata& m) { m.setItunesEpisodeNumber(12); },
         "<itunes:episode>12</itunes:episode>", ""},
        {"season 0 left out", [](RSSItemMetadata& m) { m.setItunesSeasonNumber(0); }, "", "<itunes:season>"},
        {"positive season kept", [](RSSItemMetadata& m) { m.setItunesSeasonNumber(3); },
         "<itunes:season>3</itunes:season>", ""},
        {"Bonus lower-cased", [](RSSItemMetadata& m) { m.setItunesEpisodeType(QStringLiteral("Bonus")); },
         "<itunes:episodeType>bonus</itunes:episodeType>", ""},
        {"TRAILER lower-cased", [](RSSItemMetadata& m) { m.setItunesEpisodeType(QStringLiteral(" TRAILER ")); },
         "<itunes:episodeType>trailer</itunes:episodeType>", ""},
        {"unknown type is full", [](RSSItemMetadata& m) { m.setItunesEpisodeType(QStringLiteral("special")); },
         "<itunes:episodeType>full</itunes:episodeType>", "special"},
        {"decoded image address encoded",
         [](RSSItemMetadata& m) { m.setEpisodeImageURL(QStringLiteral("https://publisher.example/été/ep art.png")); },
         "<itunes:image href=\"https://publisher.example/%C3%A9t%C3%A9/ep%20art.png\" />", "ep art"},
        {"encoded image address kept",
         [](RSSItemMetadata& m) { m.setEpisodeImageURL(QStringLiteral("https://publisher.example/ep%20art.png?a=1&b=2")); },
         "<itunes:image href=\"https://publisher.example/ep%20art.png?a=1&amp;b=2\" />", ""},
        {"relative image address left out",
         [](RSSItemMetadata& m) { m.setEpisodeImageURL(QStringLiteral("/media/ep.png")); }, "", "<itunes:image"},
        {"link encoded", [](RSSItemMetadata& m) { m.setLink(QStringLiteral("https://publisher.example/a b")); },
         "<link>https://publisher.example/a%20b</link>", ""},
    };
    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);
    for (const Case& c : cases) {
        FeedFixture fixture;
        Episode& episode = fixture.addEpisode(QStringLiteral("22222222-2222-4222-8222-222222222222"),
                                              QStringLiteral("One"), utc(2026, 2, 1));
        episode.setAudioFileName(QStringLiteral("one.mp3"));
        c.set(fixture.addMetadata(episode));
        // itemsXML() gives one text for each of the episode's files. This episode has sound only,
        // so the first is the one to look at.
        const QString item = generator.itemsXML(episode, *fixture.feed, kBaseURL).value(0);
        // Tests the first character, so an empty string skips the check; the next condition works
        // the same way.
        if (*c.expected) {
            EXPECT_TRUE(item.contains(QString::fromUtf8(c.expected))) << c.name << "\n" << item.toStdString();
        }
        if (*c.notExpected) {
            EXPECT_FALSE(item.contains(QString::fromUtf8(c.notExpected))) << c.name << "\n" << item.toStdString();
        }
    }
}

// C1 control characters, a long channel description and a relative or decoded artwork address
// from a publisher: the feed still reads without a fault, with the subtitle cut at a word.
TEST(RSSGenerator, PublisherChannelValuesGiveAFeedStrictReadersAccept)
{
    FeedFixture fixture;
    // The two characters are C1 controls, which XML 1.0 permits but discourages. They are dropped,
    // so the title reads "Cafe talk".
    fixture.feed->setTitle(QStringLiteral("Caf") + QChar(0x82) + QStringLiteral("e talk") + QChar(0x9F));
    QString description;
    // Each round adds 12 characters, so the loop stops at exactly 300 with a trailing blank, well
    // above the 255 allowed for the subtitle.
    while (description.size() < 300) {
        description += QStringLiteral("wordy words ");
    }
    fixture.feed->setFeedDescription(description);
    Episode& episode = fixture.addEpisode(QStringLiteral("22222222-2222-4222-8222-222222222222"),
                                          QStringLiteral("One") + QChar(0x85), utc(2026, 2, 1));
    episode.setAudioFileName(QStringLiteral("one.mp3"));
    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);

    const QString document = QString::fromUtf8(generator.feedXMLData(*fixture.feed, kBaseURL));
    // Looks at the whole document, so the episode's title is covered as well as the channel's.
    for (const QChar c : document) {
        EXPECT_FALSE(c.unicode() >= 0x80 && c.unicode() < 0xA0) << "C1 character " << int(c.unicode());
    }
    EXPECT_TRUE(document.contains(QStringLiteral("<title>Cafe talk</title>")));
    const QRegularExpression subtitle(QStringLiteral("<itunes:subtitle>(.*)</itunes:subtitle>"));
    const QString cut = subtitle.match(document).captured(1);
    // Whole words fit up to 251 characters, 21 rounds of 12 less the last blank, since the next
    // word would end at 257. The lower bound makes sure that no more than the broken word is cut
    // off.
    EXPECT_LE(cut.size(), 255);
    EXPECT_GT(cut.size(), 240);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("words")) || cut.endsWith(QStringLiteral("wordy"))) << cut.toStdString();
    // In the description a blank follows the cut text, so it ends at the end of a word and nothing
    // such as an ellipsis was added.
    EXPECT_TRUE(description.startsWith(cut + QLatin1Char(' ')));
    EXPECT_TRUE(document.contains(QStringLiteral("<description>") + description + QStringLiteral("</description>")));

    // A short description is the whole subtitle.
    fixture.feed->setFeedDescription(QStringLiteral("Short & sweet"));
    EXPECT_TRUE(QString::fromUtf8(generator.feedXMLData(*fixture.feed, kBaseURL))
                    .contains(QStringLiteral("<itunes:subtitle>Short &amp; sweet</itunes:subtitle>")));

    // Source address and file name for a feed without the custom flag, so the source is preferred
    // whenever it can be used.
    struct ArtworkCase {
        const char* name;
        QString source;
        std::optional<QString> file;
        std::optional<QString> expected;
    };
    const std::vector<ArtworkCase> artwork{
        {"decoded source encoded", QStringLiteral("https://publisher.example/été/ep art.png"), std::nullopt,
         QStringLiteral("https://publisher.example/%C3%A9t%C3%A9/ep%20art.png")},
        {"relative source gives the local file", QStringLiteral("/media/show.jpg"), QStringLiteral("artwork.jpg"),
         QStringLiteral("http://studio.local:8976/Feeds/rock-roll/artwork.jpg")},
        {"relative source without a file gives none", QStringLiteral("/media/show.jpg"), std::nullopt, std::nullopt},
    };
    for (const ArtworkCase& c : artwork) {
        // The feed is reused from case to case, so both values are set each time, an empty
        // optional included.
        fixture.feed->setSourceArtworkURL(c.source);
        fixture.feed->setArtworkFileName(c.file);
        EXPECT_EQ(generator.artworkURLString(*fixture.feed, kBaseURL), c.expected) << c.name;
    }

    fixture.feed->setSourceArtworkURL(QStringLiteral("https://publisher.example/été/ep art.png"));
    QTemporaryDir folder;
    const QString path = writeDocument(folder, generator.feedXMLData(*fixture.feed, kBaseURL));
    // Both readers have to find the same encoded artwork address, and False says that feedparser
    // met no fault in the XML.
    const auto judged = judge(QStringLiteral(R"(
import sys, feedparser, podcastparser
d = feedparser.parse(sys.argv[1])
print(d.bozo, d.feed.image.href, d.feed.title)
with open(sys.argv[1], 'rb') as f:
    p = podcastparser.parse('http://studio.local:8976/0A1B2C3D-4E5.xml', f)
print(p['cover_url'])
)"),
                              path);
    ASSERT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    EXPECT_EQ(QString::fromUtf8(judged.standardOutput),
              QStringLiteral("False https://publisher.example/%C3%A9t%C3%A9/ep%20art.png Cafe talk\n"
                             "https://publisher.example/%C3%A9t%C3%A9/ep%20art.png\n"));
}

// The GUID a feed was first published with stays, whatever the hosting settings say later.
TEST(RSSGenerator, AStoredPodcastGuidIsTheOneWritten)
{
    FeedFixture fixture;
    // Not what the hosting address below would give: with that host configured, a feed without a
    // stored GUID gets a derived one. Finding this value in the document shows that the stored one
    // comes first.
    fixture.feed->setPodcastGuid(QStringLiteral("6e42f984-0000-5000-8000-000000000001"));
    QTemporaryDir config;
    Platform::SettingsStore settings(config.filePath(QStringLiteral("settings.json")));
    Platform::SettingsStore::setSharedForTesting(&settings);
    settings.setString(OnlineHostingClient::baseURLSettingKey(), QStringLiteral("https://feeds.example.org"));
    const StorageManager storage(QDir::tempPath());
    const RSSGenerator generator(storage);
    const QString document = QString::fromUtf8(generator.feedXMLData(*fixture.feed, kBaseURL));
    // Withdrawn only after the document is made, because the hosting address has to be in force
    // while the generator runs.
    Platform::SettingsStore::setSharedForTesting(nullptr);
    EXPECT_TRUE(document.contains(QStringLiteral("<podcast:guid>6e42f984-0000-5000-8000-000000000001</podcast:guid>")));
}

TEST(RSSGenerator, LongTextKeepsEveryCharacterOutsideTheBasicPlaneWhole)
{
    // Characters written as surrogate pairs, at every offset around where long text is handed to
    // the encoder in parts.
    QString text;
    for (int i = 0; i < 40000; ++i) {
        // Each seventh step adds a character of two UTF-16 units and the others a single letter,
        // so 40000 steps give 45715 units with 5715 pairs.
        text += (i % 7 == 0) ? QString::fromUtf8("\xF0\x9F\x8E\x99") : QStringLiteral("a");
    }
    FeedFixture fixture;
    Episode& plain = fixture.addEpisode(QStringLiteral("11111111-1111-4111-8111-111111111111"), QStringLiteral("Plain"),
                                        utc(2026, 1, 2));
    plain.setAudioFileName(QStringLiteral("plain.mp3"));
    // Has no markup and no line break, so it is written as plain text without a CDATA section.
    plain.setEpisodeDescription(text);
    Episode& lines = fixture.addEpisode(QStringLiteral("22222222-2222-4222-8222-222222222222"), QStringLiteral("Lines"),
                                        utc(2026, 1, 3));
    lines.setAudioFileName(QStringLiteral("lines.mp3"));
    // The line break makes this description HTML with a paragraph and a <br>, which goes into
    // CDATA. The two brackets are followed by the tag and not by ">", so nothing has to be split.
    lines.setEpisodeDescription(QStringLiteral("b]]\n") + text);
    const StorageManager storage(QDir::tempPath());
    const QString document = QString::fromUtf8(RSSGenerator(storage).feedXMLData(*fixture.feed, kBaseURL));

    // Encoding half of a pair by itself gives the replacement character, so a single one in the
    // document means that a pair was torn apart.
    EXPECT_FALSE(document.contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(document.contains(QStringLiteral("<description>") + text + QStringLiteral("</description>")));
    EXPECT_TRUE(document.contains(QStringLiteral("<description><![CDATA[<p>b]]<br>") + text +
                                  QStringLiteral("</p>]]></description>")));
}

TEST(RSSGenerator, ADocumentOfLongNotesIsBuiltInLittleMoreMemoryThanTheDocumentItself)
{
    // Measuring depends on counting allocations, so without the counter the test is skipped and
    // not passed.
    if (!WaveloreTests::heldBytesCounted()) {
        GTEST_SKIP() << "a sanitized build keeps its own allocator";
    }
    // 12 MB of a person's notes in short lines (written as HTML), and a publisher's long notes
    // ending in a line break, as notes pasted from a web page do.
    QString notes;
    // Reserves a little more than the loop fills, so the text does not have to be moved as it
    // grows; the last line may pass the limit.
    notes.reserve(12'100'000);
    for (int line = 0; notes.size() < 12'000'000; ++line) {
        notes += QStringLiteral("Line %1 of the notes, with a few words & a <tag> in it\n").arg(line);
    }
    QString html;
    for (int paragraph = 0; html.size() < 1'000'000; ++paragraph) {
        html += QStringLiteral("<p>Paragraph %1 of the <b>publisher's</b> notes.</p>").arg(paragraph);
    }
    html += QLatin1Char('\n');
    FeedFixture fixture;
    Episode& episode = fixture.addEpisode(QStringLiteral("11111111-1111-4111-8111-111111111111"),
                                          QStringLiteral("Long"), utc(2026, 1, 2));
    episode.setAudioFileName(QStringLiteral("long.mp3"));
    episode.setEpisodeDescription(notes);
    fixture.addMetadata(episode).setHtmlDescription(html);
    // Copy and source are made before the measurement, so their memory is not part of what the
    // peak is meant to show.
    const auto copy = std::make_shared<const DetachedFeed>(*fixture.feed);
    const RSSGenerator::DocumentSource source = RSSGenerator::documentSource(copy, kBaseURL);
    // The first document cleans the publisher's notes; later ones, as at every change of the
    // feed, find them cleaned.
    const QByteArray first = RSSGenerator::documentData(source);

    QByteArray document;
    const std::ptrdiff_t peak =
        WaveloreTests::peakHeldBytesWhile([&] { document = RSSGenerator::documentData(source); });

    // Compared inside ASSERT_TRUE, because ASSERT_EQ would print both documents, many megabytes of
    // them, on a difference.
    ASSERT_TRUE(document == first);
    // The document's own buffer, with room to grow once; no whole copy of the notes besides.
    EXPECT_LE(peak, 2 * document.size() + 4 * 1024 * 1024)
        << "peak " << peak << " bytes for a document of " << document.size();
}

// A publisher's long notes are cleaned once: later documents write the CDATA kept from that,
// which stays out of the program's memory, and every document, the first included, carries
// exactly the notes cleaned as they stand.
TEST(RSSGenerator, LongPublisherNotesAreCleanedOnceKeptOutOfMemoryAndServedAsCleanedAfresh)
{
    if (!WaveloreTests::heldBytesCounted()) {
        GTEST_SKIP() << "a sanitized build keeps its own allocator";
    }
    // Notes that no earlier document of this process has carried, with characters of every
    // width, CDATA's own closing text, a character XML forbids and a relative link.
    QString html = QStringLiteral("<p>Notes %1, <a href=\"more/notes\">read on</a>.</p>\n")
                       .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Each paragraph repeats the difficult parts, so wherever long notes are divided into pieces,
    // such characters and closing sequences lie near the division.
    for (int paragraph = 0; html.size() < 1'000'000; ++paragraph) {
        html += QStringLiteral("<p>Paragraph %1: caf\u00e9 \u6728\u5de5, \U0001F399 on a stand, a[1]]> b]]]]>c, "
                               "\u0001 gone.</p>\n")
                    .arg(paragraph);
    }
    // The base for the relative link. Its last part is replaced, so "more/notes" next to
    // "episodes/7" becomes "episodes/more/notes".
    const QString link = QStringLiteral("https://publisher.example/episodes/7");
    FeedFixture fixture;
    Episode& episode = fixture.addEpisode(QStringLiteral("11111111-1111-4111-8111-111111111111"),
                                          QStringLiteral("Long"), utc(2026, 1, 2));
    episode.setAudioFileName(QStringLiteral("long.mp3"));
    RSSItemMetadata& metadata = fixture.addMetadata(episode);
    metadata.setLink(link);
    metadata.setHtmlDescription(html);
    const auto copy = std::make_shared<const DetachedFeed>(*fixture.feed);
    const RSSGenerator::DocumentSource source = RSSGenerator::documentSource(copy, kBaseURL);

    QByteArray firstDigest;
    const std::ptrdiff_t kept = WaveloreTests::heldBytesAfter([&] {
        // Only the digest outlives the call. The document itself is freed, so it does not count as
        // memory left behind.
        firstDigest = QCryptographicHash::hash(RSSGenerator::documentData(source), QCryptographicHash::Sha256);
    });
    // 128 KiB is far below the million characters of the notes, so keeping the cleaned text in
    // memory would go over it.
    EXPECT_LT(kept, 128 * 1024) << "the first document left " << kept << " bytes in memory";

    QByteArray document;
    const std::ptrdiff_t peak =
        WaveloreTests::peakHeldBytesWhile([&] { document = RSSGenerator::documentData(source); });
    // The document's buffer grows from its estimate once, with a moment of both; cleaning the
    // notes holds many times their length (the text, its parse, the cleaned text).
    EXPECT_LE(peak, 4 * document.size() + 1024 * 1024)
        << "peak " << peak << " bytes for a document of " << document.size() << ": the notes were cleaned again";
    // The digest stands in for the first document, which was not kept, and shows that both have
    // the same bytes.
    EXPECT_EQ(QCryptographicHash::hash(document, QCryptographicHash::Sha256), firstDigest);

    RSSText::Writer cleaned;
    // Builds the expected section without any stored result. The notes are trimmed first, so their
    // last line break is not expected in the document.
    cleaned.cdata(sanitizedHTML(html.trimmed(), QUrl(link)));
    const QByteArray expected = "<content:encoded>" + cleaned.take() + "</content:encoded>";
    EXPECT_TRUE(document.contains(expected));
    // Checks the expectation itself: the link was resolved and the wide characters survived, so
    // the comparison above did not pass on two equally wrong texts.
    EXPECT_TRUE(expected.contains("<a href=\"https://publisher.example/episodes/more/notes\">"));
    EXPECT_TRUE(expected.contains("caf\xc3\xa9 \xe6\x9c\xa8\xe5\xb7\xa5, \xf0\x9f\x8e\x99 on a stand"));
}

namespace {

// CDATA as the whole text gives it: forbidden characters left out first, then every "]]>" closing
// the section and opening the next.
QByteArray wholeTextCDATA(const QString& text)
{
    // The order matters: "]]", a forbidden character and ">" become a closing sequence only once
    // the character is gone, so dropping must come before splitting.
    QString allowed = xmlAllowedCharacters(text);
    // The two brackets stay in the section that ends and the ">" starts the next, so neither
    // section contains the whole sequence.
    allowed.replace(QStringLiteral("]]>"), QStringLiteral("]]]]><![CDATA[>"));
    return (QStringLiteral("<![CDATA[") + allowed + QStringLiteral("]]>")).toUtf8();
}

// Pieces of text are never cut between the halves of a pair: they are cut at ASCII characters.
bool cutsPair(const QString& text, qsizetype cut)
{
    // True only for a high half directly before its low half. Beside a half that stands alone a
    // cut is allowed, since that half is dropped anyway.
    return cut > 0 && cut < text.size() && text[cut - 1].isHighSurrogate() && text[cut].isLowSurrogate();
}

// The cuts have to be in ascending order and within the text; two equal cuts give an empty piece.
// The writer has to remember trailing brackets from one cdataText() call to the next, because the
// ">" may only come with the next piece.
QByteArray piecewiseCDATA(const QString& text, const std::vector<qsizetype>& cuts)
{
    RSSText::Writer writer;
    writer.openCDATA();
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        writer.cdataText(QStringView(text).sliced(from, cut - from));
        from = cut;
    }
    writer.cdataText(QStringView(text).sliced(from));
    writer.closeCDATA();
    return writer.take();
}

} // namespace

TEST(RSSGenerator, CDATAWrittenInPiecesIsTheCDATAOfTheWholeText)
{
    const QChar high(0xD83C);
    const QChar low(0xDF99);
    const QString pair = QString(high) + low;
    // The slice's length places difficult text around position 16384. One letter less puts the
    // halves of a pair at 16383 and 16384; two less puts the brackets before that position and the
    // ">" on it.
    const QString slice(16 * 1024, QLatin1Char('a'));
    // Contains overlapping closing sequences, brackets that meet only after forbidden characters
    // or lone halves between them are dropped, and texts that end in a lone half.
    const std::vector<QString> texts = {
        QString(),
        QStringLiteral("]]>"),
        QStringLiteral("]]]>]]>>"),
        QStringLiteral("a]]>b]>c]]d>e]]]]>>"),
        QStringLiteral("]]") + QChar(0x01) + QStringLiteral(">") + QChar(0xFFFE) + QStringLiteral("]") + QChar(0xFFFF) +
            QStringLiteral("]>"),
        QStringLiteral("]") + QString(low) + QStringLiteral("]") + QString(high) + QStringLiteral(">x"),
        QStringLiteral("\r\n]]\r>\t") + pair + QStringLiteral("]]>") + pair,
        slice.first(slice.size() - 1) + pair + QStringLiteral("]]>"),
        slice.first(slice.size() - 2) + QStringLiteral("]]>") + pair + QChar(0x1F),
        slice + QStringLiteral("]]>") + slice + QString(high),
        slice + QString(low) + QStringLiteral("]") + slice + QStringLiteral("]>"),
    };
    for (const QString& text : texts) {
        const QByteArray expected = wholeTextCDATA(text);
        // No cuts: the whole text in one call, which the writer may still divide by itself.
        EXPECT_EQ(piecewiseCDATA(text, {}), expected) << text.size();
        // Cut once at every place near where it gets interesting, and twice at every pair of
        // places in the short texts.
        for (qsizetype cut = 0; cut <= text.size(); ++cut) {
            // A long text is cut only within four units of the slice's length and within eight of
            // either end, which keeps the number of rounds small. Short texts are cut at each
            // place.
            if ((text.size() > 64 && std::abs(cut - slice.size()) > 4 && cut > 8 && text.size() - cut > 8) ||
                cutsPair(text, cut)) {
                continue;
            }
            EXPECT_EQ(piecewiseCDATA(text, {cut}), expected) << text.size() << " cut at " << cut;
            // The size is part of the loop's condition, so long texts never enter it. Starting at
            // the first cut includes an empty piece between two equal cuts.
            for (qsizetype second = cut; text.size() <= 64 && second <= text.size(); ++second) {
                if (cutsPair(text, second)) {
                    continue;
                }
                EXPECT_EQ(piecewiseCDATA(text, {cut, second}), expected)
                    << text.size() << " cut at " << cut << " and " << second;
            }
        }
    }
    // Random texts of brackets, closers and forbidden characters, cut at random places.
    const QChar alphabet[] = {u']', u']', u'>', u'a', QChar(0x01), QChar(0xFFFE), high, low, u'\r', u'\n'};
    // A fixed start value makes each run produce the same texts, so the round named in a failure
    // can be reached again.
    std::uint32_t seed = 0x2545F491;
    const auto next = [&seed](std::uint32_t below) {
        // A linear congruential generator; unsigned arithmetic wraps around by definition. The
        // lowest eight bits are shifted out, because in such a generator the low bits repeat
        // soonest.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    for (int round = 0; round < 2000; ++round) {
        QString text;
        // Lengths from 0 to 23, so empty texts occur too.
        for (std::uint32_t length = next(24); length > 0; --length) {
            text += alphabet[next(std::size(alphabet))];
        }
        std::vector<qsizetype> cuts;
        for (std::uint32_t count = next(5); count > 0; --count) {
            // One more than the size, so a cut at the very end is possible. A cut that would split
            // a pair is left out and not drawn again, so a round may have fewer cuts than counted.
            if (const qsizetype cut = next(std::uint32_t(text.size()) + 1); !cutsPair(text, cut)) {
                cuts.push_back(cut);
            }
        }
        // The pieces are taken from one cut to the next, so the cuts have to be in ascending
        // order.
        std::sort(cuts.begin(), cuts.end());
        EXPECT_EQ(piecewiseCDATA(text, cuts), wholeTextCDATA(text)) << "round " << round;
    }
}

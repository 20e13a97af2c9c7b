#include "ImportFixture.h"
#include "Platform/Async/Concurrent.h"

#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Acquisition/MediaConverter.h"
#include "Wavelore/Acquisition/YouTubeService.h"
#include "Wavelore/Models/LibraryDates.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QProcess>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

using namespace Wavelore;
using namespace ImportFixture;

// Whatever number the retention settings hold, a new episode's expiry is a date the library
// keeps, after now and within a century: never 1970 (which the start-up pass would delete at
// once) nor millions of years away.
TEST_F(ImportTest, NewEpisodesGetAStorableExpiryWhateverTheRetentionSettingHolds)
{
    constexpr qint64 kCentury = 36'600;
    struct Case {
        qint64 days;
        qint64 expectedDays;
    };
    const QList<Case> cases{
        {100'000'000'000'000, kCentury},
        {106'751'991'167'301, kCentury},
        {3'000'000'000, kCentury},
        {std::numeric_limits<qint64>::max(), kCentury},
        {std::numeric_limits<qint64>::min(), 1},
        {-5, 1},
        {0, 1},
        {45, 45},
    };
    AppController& app = makeController();
    preferences.setDefaultAutoDeleteEnabled(true);
    preferences.setAutoDeletePolicy(AutoDeletePolicy::age);
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        settings.setInt(QStringLiteral("autoDeleteRetentionDays"), c.days);
        settings.setInt(QStringLiteral("originalRetentionDays"), c.days);
        Episode* episode = addEpisode(feed, QStringLiteral("New"));
        app.applyNewEpisodeDefaults(*episode);
        ASSERT_TRUE(episode->expiresAt().has_value());
        EXPECT_EQ(*episode->expiresAt(), clock.now().addDays(c.expectedDays));
        EXPECT_TRUE(isWithinLibraryRange(*episode->expiresAt()));
        EXPECT_EQ(preferences.originalExpiry(clock.now()), clock.now().addDays(c.expectedDays));
        app.saveContext();
        app.deleteExpiredEpisodes();
        EXPECT_FALSE(episode->isDeleted());
    }
    // The other numbers are held within their bounds too.
    settings.setInt(QStringLiteral("autoDeleteKeepCount"), -3);
    settings.setInt(QStringLiteral("autoSyncIntervalMinutes"), 0);
    settings.setInt(QStringLiteral("sponsorRefreshWindowHours"), std::numeric_limits<qint64>::max());
    settings.setInt(QStringLiteral("youtubeRSSDelayMinutes"), -60);
    EXPECT_EQ(preferences.autoDeleteKeepCount(), 1);
    EXPECT_EQ(preferences.autoSyncIntervalMinutes(), 1);
    EXPECT_EQ(preferences.sponsorRefreshWindowHours(), kCentury * 24);
    EXPECT_EQ(preferences.youtubeRSSDelayMinutes(), 0);
    // A deadline that cannot be kept is none at all.
    EXPECT_EQ(dateAfterDays(clock.now(), 3'000'000), std::nullopt);
    EXPECT_EQ(dateAfterDays(QDateTime(), 1), std::nullopt);
}

// Run by the test below as a process of its own, which it kills half-way through.
TEST(ConversionHelper, ConvertsAsAnImportDoes)
{
    const QString source = qEnvironmentVariable("WAVELORE_KILLED_CONVERSION_SOURCE");
    if (source.isEmpty()) {
        GTEST_SKIP() << "runs only as a helper process";
    }
    MediaConverter converter;
    std::printf("converting\n");
    std::fflush(stdout);
    const std::optional<QString> converted = TestSupport::await(converter.convertIfNeeded(
        source, QStringLiteral("mp3"),
        [&converter](QString from, QString to) { return converter.convertFileToMP3(std::move(from), std::move(to)); }));
    std::printf("%s\n", converted ? "converted" : "failed");
}

TEST_F(ImportTest, AStartAfterAKilledConversionRemovesItsUnfinishedOutputAndNothingElse)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* owner = addEpisode(feed, QStringLiteral("Kept"));
    context().save();
    // The episode's own files stay; what a staged writer or converter left beside them goes.
    const QString ownedFolder = storage.episodeDirectory(*feed, owner->id());
    TestSupport::writeFile(ownedFolder + QStringLiteral("/audio.mp3"), "the episode's sound");
    TestSupport::writeFile(ownedFolder + QStringLiteral("/.staged-0A1B2C3D-audio.mp3"), "half an encode");
    TestSupport::writeFile(ownedFolder + QStringLiteral("/.audio.mp3.0123456789ab.part"), "half a copy");
    // Things in the feed's folder that are not episode folders are not the sweep's.
    const QString feedFolder = QFileInfo(ownedFolder).path();
    TestSupport::writeFile(feedFolder + QStringLiteral("/Notes/read me.txt"), "mine");
    TestSupport::writeFile(feedFolder + QStringLiteral("/artwork.jpg"), "picture");
    const QString lowerCaseFolder = feedFolder + QLatin1Char('/') + uuidText(QUuid::createUuid()).toLower();
    TestSupport::writeFile(lowerCaseFolder + QStringLiteral("/file"), "not a name the program gives");

    // An import's folder before its episode exists: the copied source, then the conversion.
    const QString orphanFolder = storage.episodeDirectory(*feed, QUuid::createUuid());
    const QString longWav = TestSupport::fixtureMedia(
        QStringLiteral("killed-conversion.wav"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:sample_rate=22050:duration=600"), QStringLiteral("-ac"), QStringLiteral("1")});
    const QString source = orphanFolder + QStringLiteral("/Long Recording.wav");
    ASSERT_TRUE(QFile::copy(longWav, source));

    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAVELORE_KILLED_CONVERSION_SOURCE"), source);
    environment.insert(QStringLiteral("TMPDIR"), scratch.path());
    helper.setProcessEnvironment(environment);
    helper.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=ConversionHelper.ConvertsAsAnImportDoes")});
    ASSERT_TRUE(helper.waitForStarted());
    // Killed as soon as any MP3 output has bytes in it, whatever its name.
    const auto outputStarted = [&] {
        for (const QFileInfo& file : QDir(orphanFolder).entryInfoList(QDir::Files | QDir::Hidden)) {
            if (file.fileName().endsWith(QStringLiteral(".mp3")) && file.size() > 0) {
                return true;
            }
        }
        return helper.state() == QProcess::NotRunning;
    };
    QDeadlineTimer deadline(120000);
    while (!outputStarted() && !deadline.hasExpired()) {
        QThread::msleep(2);
    }
    helper.kill(); // SIGKILL: nothing of the program's own clean-up runs
    ASSERT_TRUE(helper.waitForFinished(30000));
    ASSERT_FALSE(helper.readAllStandardOutput().contains("converted")) << "the conversion ended before the kill";
    EXPECT_TRUE(QFileInfo::exists(source));

    // The next start. The copy of the person's recording is a file like any other: it stays,
    // and only the conversion's unfinished output goes.
    AppController& app = makeController();
    app.sweepLeftoversOfEarlierRuns();
    const auto unfinishedIn = [](const QString& folder) {
        QStringList names;
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            if (name.startsWith(QStringLiteral(".staged-")) || name.endsWith(QStringLiteral(".part"))) {
                names.append(name);
            }
        }
        return names;
    };
    ASSERT_TRUE(spinUntil([&] { return unfinishedIn(orphanFolder).isEmpty() && unfinishedIn(ownedFolder).isEmpty(); }))
        << unfinishedIn(orphanFolder).join(u' ').toStdString() << unfinishedIn(ownedFolder).join(u' ').toStdString();
    EXPECT_EQ(QDir(orphanFolder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Long Recording.wav")});
    EXPECT_EQ(TestSupport::readFile(ownedFolder + QStringLiteral("/audio.mp3")), QByteArray("the episode's sound"));
    EXPECT_TRUE(QFileInfo::exists(feedFolder + QStringLiteral("/Notes/read me.txt")));
    EXPECT_TRUE(QFileInfo::exists(feedFolder + QStringLiteral("/artwork.jpg")));
    EXPECT_TRUE(QFileInfo::exists(lowerCaseFolder + QStringLiteral("/file")));
}

// A file an episode refers to is the episode's, whatever its name: a download named after the
// episode's title and its address's extension can look like a partial download. A partial
// download of the program's own beside it goes.
TEST_F(ImportTest, AStartKeepsTheFilesAnEpisodeRefersToWhateverTheyAreCalled)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* owner = addEpisode(feed, QStringLiteral("Talk v1.2"));
    owner->setAudioFileName(QStringLiteral("Talk v1.2.part"));
    owner->setThumbnailFileName(QStringLiteral("cover.jpg.part"));
    context().save();
    const QString folder = storage.episodeDirectory(*feed, owner->id());
    TestSupport::writeFile(folder + QStringLiteral("/Talk v1.2.part"), "the episode's sound");
    TestSupport::writeFile(folder + QStringLiteral("/cover.jpg.part"), "the episode's picture");
    const QString partial = folder + QStringLiteral("/.staged-1A2B3C4D-Talk v1.3.mp3");
    TestSupport::writeFile(partial, "half a download");

    AppController& app = makeController();
    app.sweepLeftoversOfEarlierRuns();
    ASSERT_TRUE(spinUntil([&] { return !QFileInfo::exists(partial); }));
    Platform::workPool().waitForDone();
    EXPECT_EQ(TestSupport::readFile(folder + QStringLiteral("/Talk v1.2.part")), QByteArray("the episode's sound"));
    EXPECT_EQ(TestSupport::readFile(folder + QStringLiteral("/cover.jpg.part")), QByteArray("the episode's picture"));
}

// Earlier versions named a download's partial "<name>.<extension>.part", as a person may name a
// file ("Backup.tar.part", "Interview.wav.part"). A start removes such a file only from the
// folder of an episode that never came to be, beside nothing but what that download makes;
// wherever else it lies, it is the person's. The names the program writes partials under now
// go wherever they lie.
TEST_F(ImportTest, AStartTellsAnEarlierVersionsPartialDownloadOnlyWhereThatVersionWroteIt)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* owner = addEpisode(feed, QStringLiteral("Kept"));
    context().save();
    const QString ownedFolder = storage.episodeDirectory(*feed, owner->id());
    const QString feedFolder = QFileInfo(ownedFolder).path();
    const auto folderOfNoEpisode = [&] { return storage.episodeDirectory(*feed, QUuid::createUuid()); };
    struct Case {
        const char* name;
        QString folder;
        QStringList files;
        QStringList removed;
    };
    const QList<Case> cases{
        {"an interrupted download alone",
         folderOfNoEpisode(),
         {QStringLiteral("Episode 12.mp3.part")},
         {QStringLiteral("Episode 12.mp3.part")}},
        {"an interrupted download beside its picture and its other format",
         folderOfNoEpisode(),
         {QStringLiteral("thumbnail.jpg"), QStringLiteral("Episode 13.mp3"), QStringLiteral("Episode 13.mp4.part")},
         {QStringLiteral("Episode 13.mp4.part")}},
        {"a person's files in a folder of no episode",
         folderOfNoEpisode(),
         {QStringLiteral("mine.mp3"), QStringLiteral("Interview.wav.part")},
         {}},
        {"a person's file in an episode's folder",
         ownedFolder,
         {QStringLiteral("Interview.wav.part"), QStringLiteral(".staged-0A1B2C3D-Kept.mp3")},
         {QStringLiteral(".staged-0A1B2C3D-Kept.mp3")}},
        {"a person's file in the feed's folder", feedFolder, {QStringLiteral("Backup.tar.part")}, {}},
    };
    for (const Case& c : cases) {
        for (const QString& name : c.files) {
            TestSupport::writeFile(c.folder + QLatin1Char('/') + name, "bytes");
        }
    }

    AppController& app = makeController();
    app.sweepLeftoversOfEarlierRuns();
    const auto removedAll = [&] {
        return std::all_of(cases.begin(), cases.end(), [](const Case& c) {
            return std::none_of(c.removed.begin(), c.removed.end(), [&c](const QString& name) {
                return QFileInfo::exists(c.folder + QLatin1Char('/') + name);
            });
        });
    };
    ASSERT_TRUE(spinUntil(removedAll));
    // Whatever the sweep started on the thread pool has ended.
    Platform::workPool().waitForDone();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : c.files) {
            EXPECT_EQ(QFileInfo::exists(c.folder + QLatin1Char('/') + name), !c.removed.contains(name))
                << name.toStdString();
        }
    }
}

// A video downloaded for an episode that already has its sound was cut off when the program
// stopped: the downloader's unfinished files (its partials, their ".ytdl" state, its fragments,
// a half file under the final name) are in the download's work folder, which a start removes.
// Files beside the episode's own stay, however like the downloader's they are named: the
// episode's title is the person's to choose.
TEST_F(ImportTest, AStartRemovesADownloadsWorkFolderAndNoPersonsFileNamedLikeTheDownloadersOwn)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* owner = addEpisode(feed, QStringLiteral("Cost: $5 a week"));
    context().save();
    const QString folder = storage.episodeDirectory(*feed, owner->id());
    // The name the downloader gives the episode's files, as it is told it.
    const QString base = QFileInfo(YouTubeService::outputTemplatePath(folder, owner->title())).completeBaseName();
    owner->setAudioFileName(base + QStringLiteral(".mp3"));
    context().save();
    const QString work = StorageLayout::downloadWorkFolder(folder);
    ASSERT_TRUE(work.startsWith(folder + QLatin1Char('/')));
    const QStringList downloaders{base + QStringLiteral(".mp4"), base + QStringLiteral(".f137.mp4.part"),
                                  base + QStringLiteral(".f137.mp4.ytdl"),
                                  base + QStringLiteral(".f140.m4a.part-Frag3.part")};
    for (const QString& name : downloaders) {
        TestSupport::writeFile(work + QLatin1Char('/') + name, "bytes");
    }
    const QStringList persons{base + QStringLiteral(".mp3"),          base + QStringLiteral(".mp4.part"),
                              base + QStringLiteral(".f137.mp4.ytdl"), base + QStringLiteral(".f137.mp4.part-Frag12"),
                              QStringLiteral("Interview.wav.part"),   base + QStringLiteral(".mp4")};
    for (const QString& name : persons) {
        TestSupport::writeFile(folder + QLatin1Char('/') + name, "bytes");
    }
    // A new episode's download cut off before its episode existed: its folder holds nothing else.
    const QString newFolder = storage.episodeDirectory(*feed, QUuid::createUuid());
    TestSupport::writeFile(StorageLayout::downloadWorkFolder(newFolder) + QStringLiteral("/Slow Video.mp4"), "half");

    AppController& app = makeController();
    app.sweepLeftoversOfEarlierRuns();
    ASSERT_TRUE(spinUntil([&] { return !QFileInfo::exists(work) && !QFileInfo::exists(newFolder); }))
        << QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString();
    // Whatever the sweep started on the thread pool has ended.
    Platform::workPool().waitForDone();
    for (const QString& name : persons) {
        EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + name)) << name.toStdString();
    }
}

// A new episode's folder carries the unfinished mark until its episode is stored. A start removes
// a marked folder that no episode refers to, whatever else it holds (a download and its
// conversion under their final names). The mark never costs an episode its files, and a mark
// where no episode's folder is (the feed's own folder) removes nothing of what lies beside it.
TEST_F(ImportTest, AStartRemovesOnlyTheMarkedFolderOfAnEpisodeThatWasNeverStored)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* owner = addEpisode(feed, QStringLiteral("Kept"));
    owner->setAudioFileName(QStringLiteral("Kept.mp3"));
    context().save();
    const QString ownedFolder = storage.newEpisodeDirectory(*feed, owner->id());
    const QString feedFolder = QFileInfo(ownedFolder).path();
    const QString unstored = storage.newEpisodeDirectory(*feed, QUuid::createUuid());
    const QString unmarked = storage.episodeDirectory(*feed, QUuid::createUuid());
    for (const QString& path :
         {ownedFolder + QStringLiteral("/Kept.mp3"), ownedFolder + QStringLiteral("/notes.txt"),
          unstored + QStringLiteral("/Long Crossing.m4a"), unstored + QStringLiteral("/Long Crossing.mp3"),
          unmarked + QStringLiteral("/mine.mp3"), feedFolder + QStringLiteral("/cover.png"),
          feedFolder + QLatin1Char('/') + StorageLayout::kUnfinishedEpisodeMark}) {
        TestSupport::writeFile(path, "bytes");
    }

    AppController& app = makeController();
    app.sweepLeftoversOfEarlierRuns();
    ASSERT_TRUE(spinUntil([&] { return !QFileInfo::exists(unstored); }));
    // Whatever the sweep started on the thread pool has ended.
    Platform::workPool().waitForDone();
    for (const QString& kept : {ownedFolder + QStringLiteral("/Kept.mp3"), ownedFolder + QStringLiteral("/notes.txt"),
                                unmarked + QStringLiteral("/mine.mp3"), feedFolder + QStringLiteral("/cover.png")}) {
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    }
    // An episode that exists is no longer being made.
    EXPECT_FALSE(QFileInfo::exists(ownedFolder + QLatin1Char('/') + StorageLayout::kUnfinishedEpisodeMark));
}

// Work an earlier run left unfinished comes back as failed, with Retry, unless what it was to make
// reached the library just before the end: the video in the feed, the video version on its
// episode, the episode of an import. An import whose file has gone since says so.
TEST_F(ImportTest, AStartTellsCutShortWorkUnlessWhatItWasToMakeIsInTheLibrary)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* sound = addEpisode(feed, QStringLiteral("Sound only"));
    sound->setSourceKindRaw(QStringLiteral("youtube"));
    sound->setSourceIdentifier(QStringLiteral("soundonly01"));
    Episode* both = addEpisode(feed, QStringLiteral("Both tracks"));
    both->setSourceKindRaw(QStringLiteral("youtube"));
    both->setSourceIdentifier(QStringLiteral("bothtracks1"));
    both->setVideoFileName(QStringLiteral("video.mp4"));
    Episode* imported = addEpisode(feed, QStringLiteral("Imported"));
    context().save();
    const QString recording = scratch.filePath(QStringLiteral("Recording.m4a"));
    TestSupport::writeFile(recording, "sound");

    struct Case {
        QString title;
        SourceKind kind;
        QString sourceID;
        std::optional<QUuid> episodeID; // a video version's episode
        QString source;
        std::optional<QString> toldAs; // none: not told
    };
    const QString link = QStringLiteral("https://www.youtube.com/watch?v=");
    const QString gone = scratch.filePath(QStringLiteral("Gone.m4a"));
    const Case cases[] = {
        {QStringLiteral("download held"), SourceKind::youtube, QStringLiteral("soundonly01"), std::nullopt,
         link + QStringLiteral("soundonly01"), std::nullopt},
        {QStringLiteral("download"), SourceKind::youtube, QStringLiteral("notyethere1"), std::nullopt,
         link + QStringLiteral("notyethere1"), DownloadJob::interruptedMessage()},
        {QStringLiteral("video version"), SourceKind::youtube, QStringLiteral("soundonly01"), sound->id(),
         link + QStringLiteral("soundonly01"), DownloadJob::interruptedMessage()},
        {QStringLiteral("video version held"), SourceKind::youtube, QStringLiteral("bothtracks1"), both->id(),
         link + QStringLiteral("bothtracks1"), std::nullopt},
        {QStringLiteral("import held"), SourceKind::localFile, uuidText(imported->id()), std::nullopt, recording,
         std::nullopt},
        {QStringLiteral("import"), SourceKind::localFile, uuidText(QUuid::createUuid()), std::nullopt, recording,
         DownloadJob::interruptedImportMessage()},
        {QStringLiteral("import of a file gone"), SourceKind::localFile, uuidText(QUuid::createUuid()), std::nullopt,
         gone,
         QStringLiteral("“Gone.m4a” is no longer in %1. Put it back there and Retry, or import it again from where "
                        "it is now.")
             .arg(scratch.path())},
    };
    nlohmann::json records = nlohmann::json::array();
    for (const Case& c : cases) {
        DownloadJob job;
        job.setTitle(c.title);
        job.setSourceKind(c.kind);
        job.setSourceID(c.sourceID);
        job.setEpisodeID(c.episodeID);
        if (c.episodeID) {
            job.setFormat(ImportFormat::video); // as a video version is always asked for
        }
        job.setFeedID(feed->id());
        job.setSourceURL(c.kind == SourceKind::localFile ? QUrl::fromLocalFile(c.source) : QUrl(c.source));
        records.push_back(*job.unfinishedRecord());
    }
    TestSupport::writeFile(libraryPath(QStringLiteral("Failed Downloads.json")),
                           QByteArray::fromStdString(records.dump()));

    AppController& app = makeController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        DownloadJobPtr told;
        for (const DownloadJobPtr& job : app.downloads().downloadQueue().jobs()) {
            // A video version's row names its episode as the episode is titled now.
            if (c.episodeID ? job->episodeID() == c.episodeID : job->title() == c.title) {
                told = job;
            }
        }
        ASSERT_EQ(told != nullptr, c.toldAs.has_value());
        if (told) {
            EXPECT_EQ(told->phase().message, c.toldAs);
            EXPECT_TRUE(app.canRetryDownload(*told));
        }
    }
}

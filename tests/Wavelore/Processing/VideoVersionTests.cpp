#include "ProcessingFixture.h"

#include "SnipwiseKit/SnipwiseStore.h"
#include "Wavelore/Publishing/ServedChapters.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using ProcessingFixture::toneMp3;
using Wavelore::keptOriginalPath;

namespace {

class VideoVersionTest : public ProcessingFixture::ProcessingTest {
protected:
    // A minute of a video whose key frames lie 5 s apart, put into the episode's folder as the
    // downloader leaves it.
    QString downloadedVideo(const Wavelore::Episode& episode)
    {
        const QString source = work.filePath(QStringLiteral("download.mp4"));
        EXPECT_EQ(TestSupport::makeVideoWithKeyFrames(source, 60, 125, true), QString());
        const QString target = QDir(episodeFolder(episode)).filePath(QStringLiteral("episode.mp4"));
        EXPECT_TRUE(QFile::copy(source, target));
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        return target;
    }
    QTemporaryDir work;
};

// The sound was cut (12–17 s) and keeps its uncut original. The video version is cut from its own
// download, which it keeps as its original, by the same segment; it resumes on its key frame at
// 20 s, so it lacks 12–20 s, which its row says, while the sound stays as it was. Both records
// keep the segment as asked, and the chapter list what each file lacks.
TEST_F(VideoVersionTest, AVideoVersionWhileTheOriginalIsKeptIsCutByTheSoundsSegmentsAndTheSoundStaysAsItWas)
{
    makeProcessor();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Channel")), toneMp3(60));
    const QString audio = mediaPath(*episode);
    ASSERT_TRUE(TestSupport::await(processor->applySponsorCut(
        episode->id(), {{QStringLiteral("read"), Snipwise::SponsorCategory::sponsor, {12, 17}}},
        Snipwise::SponsorCategories::defaultCategories())));
    episode->setOriginalExpiresAt(std::nullopt); // kept forever by the person
    const QByteArray cutSound = TestSupport::readFile(audio);
    const QString video = downloadedVideo(*episode);

    TestSupport::await(processor->addVideoVersion(episode->id(), video));

    EXPECT_EQ(episode->videoFileName(), QStringLiteral("episode.mp4"));
    EXPECT_NEAR(TestSupport::ffprobeDuration(keptOriginalPath(video)), 60, 0.1) << "the download, kept uncut";
    const double videoLength = TestSupport::ffprobeDuration(video);
    EXPECT_TRUE(TestSupport::readFile(audio) == cutSound) << "the sound stays as it was";
    EXPECT_NEAR(TestSupport::ffprobeDuration(audio), 55, 0.05);
    EXPECT_NEAR(episode->videoDurationSeconds(), videoLength, 0.05);
    EXPECT_NEAR(episode->durationSeconds(), 55, 0.05) << "the episode's duration is its sound's";
    EXPECT_EQ(episode->videoByteLength(), QFileInfo(video).size());
    for (const QString& file : {audio, video}) {
        EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(file)), (Snipwise::TimeRanges{{12, 17}}))
            << file.toStdString();
    }
    ProcessingFixture::expectSoundAndVideoLack(*episode, {{12000, 17000}}, 12000, 20000, video, 60);
    EXPECT_EQ(episode->originalExpiresAt(), std::nullopt) << "the person's keep-forever stays";
    EXPECT_FALSE(episode->originalRemoved());
    ASSERT_EQ(processor->processingActivities().size(), 1);
    const auto& row = *processor->processingActivities().front();
    EXPECT_EQ(row.phase(), Wavelore::ProcessingActivity::Phase::done);
    EXPECT_EQ(row.message(), QStringLiteral("Also removed 11.96–12.00 s so that the video stops before the cut on a "
                                            "frame that needs nothing of the part cut out. Also removed 17.0–20.0 s "
                                            "so that the video resumes on a key frame."));
}

// How the video version joins an episode whose sound lost the read (12–17 s), and what its
// served description says then.
struct JoiningVideo {
    const char* name;
    // What the sound lost is no longer on record: its original and its record are gone.
    bool recordGone;
    const char* served;
};

void PrintTo(const JoiningVideo& c, std::ostream* out)
{
    *out << c.name;
}

class VideoVersionDocuments : public VideoVersionTest, public ::testing::WithParamInterface<JoiningVideo> {};

// A podcast app reads the feed whenever its document is written: the feed is written once for the
// video version, and every document that offers it places the chapters where that very file has
// them, never where its sound has them. Cut by the sound's segment, the video resumes on its key
// frame at 20 s (and loses a few frames before 12 s), so "Outro" at 0:30 is at 0:21 in it, not at
// 0:25 as in the sound; served uncut, it is at 0:30.
TEST_P(VideoVersionDocuments, EveryDocumentThatOffersTheVideoVersionPlacesItsChaptersInThatFile)
{
    const JoiningVideo& c = GetParam();
    makeController();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Channel")), toneMp3(60));
    const QUuid id = episode->id();
    episode->setEpisodeDescription(QStringLiteral("A walk.\n0:00 Intro\n0:30 Outro"));
    // The video item of every document written while the episode has a video: its file's length
    // and its description.
    QList<std::pair<qint64, std::string>> videoItems;
    ProcessingFixture::FeedWatchingHost host(*controller, [&] {
        if (const Wavelore::Episode* written = context().object<Wavelore::Episode>(id); written && written->videoFileName()) {
            videoItems.append({written->videoByteLength(),
                               Wavelore::ServedChapters::servedDescription(*written, Wavelore::MediaKind::video)
                                   .toStdString()});
        }
    });
    processor = std::make_unique<Wavelore::EpisodeProcessor>(host);
    ASSERT_TRUE(TestSupport::await(processor->applySponsorCut(
        id, {{QStringLiteral("read"), Snipwise::SponsorCategory::sponsor, {12, 17}}},
        Snipwise::SponsorCategories::defaultCategories())));
    if (c.recordGone) {
        const QString kept = keptOriginalPath(mediaPath(*episode));
        ASSERT_TRUE(processor->deleteKeptOriginal(*episode));
        ASSERT_TRUE(QFile::remove(Snipwise::SnipwiseStore::sidecarPath(kept)));
    }
    const QString video = downloadedVideo(*episode);

    TestSupport::await(processor->addVideoVersion(id, video));

    ASSERT_EQ(episode->videoFileName(), QStringLiteral("episode.mp4"));
    EXPECT_EQ(Wavelore::ServedChapters::servedDescription(*episode, Wavelore::MediaKind::video).toStdString(),
              c.served);
    EXPECT_EQ(videoItems.size(), 1);
    for (const auto& [length, description] : std::as_const(videoItems)) {
        EXPECT_EQ(length, QFileInfo(video).size());
        EXPECT_EQ(description, c.served);
    }
    processor.reset(); // before the host it reaches
}

INSTANTIATE_TEST_SUITE_P(
    Joining, VideoVersionDocuments,
    ::testing::Values(JoiningVideo{"CutByTheSoundsSegment", false, "A walk.\n0:00 Intro\n0:21 Outro"},
                      JoiningVideo{"ServedUncutWhereTheCutIsNoLongerKnown", true, "A walk.\n0:00 Intro\n0:30 Outro"}),
    [](const ::testing::TestParamInfo<JoiningVideo>& info) { return std::string(info.param.name); });

// A download for an episode that got a video meanwhile, or whose sound was never cut.
TEST_F(VideoVersionTest, ADownloadJoinsAnUncutEpisodeAsItIsAndGoesWhereAVideoCameFirst)
{
    makeProcessor();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Channel")), toneMp3(60));
    const QString video = downloadedVideo(*episode);
    TestSupport::await(processor->addVideoVersion(episode->id(), video));
    EXPECT_EQ(episode->videoFileName(), QStringLiteral("episode.mp4"));
    EXPECT_NEAR(TestSupport::ffprobeDuration(video), 60, 0.1);
    EXPECT_NEAR(episode->videoDurationSeconds(), 60, 0.1);
    EXPECT_FALSE(QFileInfo::exists(keptOriginalPath(video)));
    EXPECT_TRUE(processor->processingActivities().isEmpty()) << "nothing to cut, nothing to tell";

    const QString second = QDir(episodeFolder(*episode)).filePath(QStringLiteral("episode (2).mp4"));
    ASSERT_TRUE(QFile::copy(video, second));
    TestSupport::await(processor->addVideoVersion(episode->id(), second));
    EXPECT_EQ(episode->videoFileName(), QStringLiteral("episode.mp4"));
    EXPECT_FALSE(QFileInfo::exists(second));
}

// A download that waits while other work holds its episode lies in the episode's folder under a
// work-in-progress name, so a start after a quit meanwhile removes it rather than leaving a file
// no episode names; and the episode counts as fetching its video version until it is stored.
TEST_F(VideoVersionTest, ADownloadWaitingForItsEpisodeIsWorkInProgressUntilItIsTheVideo)
{
    makeProcessor();
    controller->setProcessing(processor.get());
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Channel")), toneMp3(60));
    const QUuid id = episode->id();
    const QString video = downloadedVideo(*episode);
    const QDir folder(episodeFolder(*episode));
    const auto othersThanTheSound = [&] {
        QStringList names = folder.entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QStringLiteral("episode.mp3"));
        return names;
    };
    processor->setProcessing(id, true); // a pipeline run holds the episode

    ASSERT_TRUE(processor->takeVideoVersion(id, video));

    const QStringList waiting = othersThanTheSound();
    ASSERT_EQ(waiting.size(), 1) << waiting.join(u", ").toStdString();
    EXPECT_TRUE(Wavelore::StorageLayout::isWorkInProgressName(waiting.front())) << waiting.front().toStdString();
    EXPECT_TRUE(processor->isTakingVideoVersion(id));
    EXPECT_TRUE(controller->isFetchingVideoVersion(*episode));

    processor->setProcessing(id, false);
    ASSERT_TRUE(TestSupport::spinUntil([&] {
        clock.advance(std::chrono::seconds(1));
        return !processor->isTakingVideoVersion(id);
    }));
    EXPECT_EQ(episode->videoFileName(), QStringLiteral("episode.mp4"));
    EXPECT_EQ(othersThanTheSound(), QStringList{QStringLiteral("episode.mp4")});
    EXPECT_NEAR(TestSupport::ffprobeDuration(video), 60, 0.1);
    EXPECT_FALSE(controller->isFetchingVideoVersion(*episode));
}

} // namespace

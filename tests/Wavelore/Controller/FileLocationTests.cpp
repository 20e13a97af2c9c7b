/*
 * Checks which local file the controller names for an episode's media, its thumbnail and the
 * player's current item. Locations are derived from the feed's slug, the episode's id and a stored
 * file name, so an episode without a feed has none. The tests set names on models and compare the
 * resulting paths; no media file is created.
 */
#include "ControllerFixture.h"

#include "Wavelore/Support/UUID+Wavelore.h"

#include <QFileInfo>

using namespace Wavelore;
using ControllerFixture::ControllerTest;

using FileLocations = ControllerTest;

TEST_F(FileLocations, MediaFallsBackToTheOtherKindAndNeedsAFeed)
{
    AppController& app = makeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    struct Case {
        std::optional<QString> audio;
        std::optional<QString> video;
        MediaKind kind;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("a.mp3"), QStringLiteral("v.mp4"), MediaKind::audio, QStringLiteral("a.mp3")},
        {QStringLiteral("a.mp3"), QStringLiteral("v.mp4"), MediaKind::video, QStringLiteral("v.mp4")},
        {QStringLiteral("a.mp3"), std::nullopt, MediaKind::video, QStringLiteral("a.mp3")},
        {std::nullopt, QStringLiteral("v.mp4"), MediaKind::audio, QStringLiteral("v.mp4")},
        {std::nullopt, std::nullopt, MediaKind::audio, std::nullopt},
        // A stored name that would leave the episode folder gives no location at all.
        {QStringLiteral("../../escape.mp3"), std::nullopt, MediaKind::audio, std::nullopt},
    };
    // Each case gets an episode of its own, so a file name set by one case cannot serve as the
    // fallback in the next.
    for (const Case& c : cases) {
        Episode* episode = addEpisode(feed, QStringLiteral("Episode"));
        episode->setAudioFileName(c.audio);
        episode->setVideoFileName(c.video);
        const std::optional<QUrl> url = app.mediaURL(*episode, c.kind);
        if (!c.expected) {
            EXPECT_FALSE(url);
            continue;
        }
        ASSERT_TRUE(url);
        // For the first case the whole path is Feeds, the feed's slug, the episode's id and then
        // a.mp3, all inside the library.
        const QString folder = libraryPath(QStringLiteral("Feeds/%1/%2").arg(feed->slug(), uuidText(episode->id())));
        EXPECT_EQ(url->toLocalFile(), folder + QStringLiteral("/") + *c.expected);
        EXPECT_TRUE(QFileInfo(folder).isDir()) << "the folder is made when missing";
    }

    Episode* orphan = addEpisode(nullptr, QStringLiteral("No feed"));
    // With a thumbnail name set, the missing feed is the only reason left for having no location.
    orphan->setThumbnailFileName(QStringLiteral("thumbnail.jpg"));
    EXPECT_FALSE(app.mediaURL(*orphan, MediaKind::audio));
    EXPECT_FALSE(app.episodeThumbnailURL(*orphan));
}

TEST_F(FileLocations, ThumbnailAndPlayerLocations)
{
    AppController& app = makeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* episode = addEpisode(feed, QStringLiteral("Episode"));
    EXPECT_FALSE(app.episodeThumbnailURL(*episode));
    episode->setThumbnailFileName(QStringLiteral("thumbnail.jpg"));
    const std::optional<QUrl> thumbnail = app.episodeThumbnailURL(*episode);
    ASSERT_TRUE(thumbnail);
    EXPECT_FALSE(QFileInfo::exists(thumbnail->toLocalFile())) << "a missing file still has its location";
    EXPECT_TRUE(thumbnail->toLocalFile().endsWith(uuidText(episode->id()) + QStringLiteral("/thumbnail.jpg")));

    EXPECT_FALSE(app.currentPlayerURL());
    playback.url = QUrl::fromLocalFile(QStringLiteral("/music/file.mp3"));
    EXPECT_EQ(app.currentPlayerURL(), playback.url);
    // The unknown id is left out of the result and does not leave a null entry in it.
    EXPECT_EQ(app.episodesWithIDs({QUuid::createUuid(), episode->id()}), (std::vector<Episode*>{episode}));
}

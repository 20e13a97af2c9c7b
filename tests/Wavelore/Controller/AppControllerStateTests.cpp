/*
 * Checks the state an AppController keeps for its windows: import format, selection, open sheets,
 * playback position, menu commands and the end of onboarding. The tests act through the
 * controller's setters and commands, then read the result back from its getters, its signals, the
 * model objects, the settings or the fakes. Playback is simulated by writing the fields of the
 * fixture's FakePlayback and then calling the controller, because the fake sends no notice of its
 * own. Where a test checks that the context has no changes, it saves its own setup first, so what
 * is left to find comes from the controller.
 */
#include "ControllerFixture.h"

#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Models/ModelContext.h"

#include <functional>

#include <QSignalSpy>
#include <QTest>

using namespace Wavelore;
using ControllerFixture::ControllerTest;

class ControllerState : public ControllerTest {
protected:
    // An episode of a new feed, loaded in the player at `seconds` of 100 and playing.
    Wavelore::Episode* startPlayingAt(Wavelore::AppController& app, double seconds)
    {
        // The episode carries only an audio file name and no file is written, so the URL loaded
        // below comes from the records alone.
        Wavelore::Episode* episode = addEpisode(addFeed(QStringLiteral("Show")), QStringLiteral("One"));
        app.saveContext();
        playback.url = app.mediaURL(*episode, Wavelore::MediaKind::audio);
        playback.length = 100;
        playback.time = seconds;
        // This comes last: the fake player must already answer with its URL, time and length when
        // the controller learns that playback runs.
        app.setPlaybackRunning(true);
        return episode;
    }
};

TEST_F(ControllerState, StartsFromTheStoredImportFormatAndWritesEveryAssignmentBack)
{
    // The preference has to be stored before the controller is built, since the test expects the
    // starting format to come from it.
    preferences.setDefaultImportFormat(ImportFormat::video);
    AppController& app = makeController();
    EXPECT_EQ(app.importFormat(), ImportFormat::video);

    QSignalSpy changed(&app, &AppController::importFormatChanged);
    QSignalSpy written(&settings, &Platform::SettingsStore::valueChanged);
    // Assigning the current value again sends no change signal but still writes the setting, so
    // the two spies differ here: 0 against 1.
    app.setImportFormat(ImportFormat::video);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(written.count(), 1);
    app.setImportFormat(ImportFormat::both);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(preferences.defaultImportFormat(), ImportFormat::both);
}

TEST_F(ControllerState, ObservedSettersSignalOnlyRealChanges)
{
    AppController& app = makeController();
    const QUuid id = QUuid::createUuid();
    // Each row sets a value twice; only the first assignment may signal.
    struct Row {
        const char* name;
        std::function<void()> set;
        // A pointer to the signal lets the loop below attach a spy to whichever signal the row
        // names.
        void (AppController::*signal)();
    };
    // Each value must differ from what a new controller starts with, or the first assignment would
    // not signal either. The lambdas capture the controller and the id by reference, and both
    // outlive the rows.
    const std::vector<Row> rows = {
        {"inputText", [&] { app.setInputText(QStringLiteral("link")); }, &AppController::inputTextChanged},
        {"selectedFeedID", [&] { app.setSelectedFeedID(id); }, &AppController::selectedFeedIDChanged},
        {"selectedEpisodeIDs", [&] { app.setSelectedEpisodeIDs({id}); }, &AppController::selectedEpisodeIDsChanged},
        {"targetFeedID", [&] { app.setTargetFeedID(id); }, &AppController::targetFeedIDChanged},
        {"pendingImports", [&] { app.setPendingImports(2); }, &AppController::pendingImportsChanged},
        {"showingNewFeed", [&] { app.setShowingNewFeed(true); }, &AppController::showingNewFeedChanged},
        {"showingDownloads", [&] { app.setShowingDownloads(true); }, &AppController::showingDownloadsChanged},
        {"syncingFeedID", [&] { app.setSyncingFeedID(id); }, &AppController::syncingFeedIDChanged},
        {"onlineError", [&] { app.setOnlineError(QStringLiteral("x")); }, &AppController::onlineErrorChanged},
        {"publishingFeedIDs", [&] { app.setPublishingFeedIDs({id}); }, &AppController::publishingFeedIDsChanged},
    };
    for (const Row& row : rows) {
        // A new spy for each row starts at zero and does not count signals sent by earlier rows.
        QSignalSpy spy(&app, row.signal);
        row.set();
        row.set();
        EXPECT_EQ(spy.count(), 1) << row.name;
    }
}

TEST_F(ControllerState, SheetsFollowTheirObjectsById)
{
    AppController& app = makeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* first = addEpisode(feed, QStringLiteral("One"));
    Episode* second = addEpisode(feed, QStringLiteral("Two"));
    QSignalSpy spy(&app, &AppController::editingEpisodeChanged);
    app.setEditingEpisode(first);
    app.setEditingEpisode(first);
    app.setEditingEpisode(second);
    // Three assignments give two signals: none to first, then first to second. Repeating first
    // counts for nothing.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(app.editingEpisode(), second);
    // The episode is removed straight from the context, without telling the controller, so the
    // getter itself has to notice that the object is gone.
    context().remove(second);
    EXPECT_EQ(app.editingEpisode(), nullptr) << "a deleted episode's sheet has nothing to show";
}

TEST_F(ControllerState, EpisodeForMediaURLReadsTheEpisodeFolder)
{
    AppController& app = makeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* episode = addEpisode(feed, QStringLiteral("One"));
    Episode* deleted = addEpisode(feed, QStringLiteral("Two"));
    const std::optional<QUrl> url = app.mediaURL(*episode, MediaKind::audio);
    // The URL is taken while the episode still exists. After the removal it is still well formed,
    // but its folder names no stored episode.
    const std::optional<QUrl> deletedURL = app.mediaURL(*deleted, MediaKind::audio);
    context().remove(deleted);
    EXPECT_EQ(app.episodeForMediaURL(url), episode);
    EXPECT_EQ(app.episodeForMediaURL(deletedURL), nullptr);
    // The first feed added gets the slug feed-1, so this path lies in a real feed's folder but has
    // no episode folder in it.
    EXPECT_EQ(app.episodeForMediaURL(QUrl::fromLocalFile(libraryPath(QStringLiteral("Feeds/feed-1/audio.mp3")))),
              nullptr);
    EXPECT_EQ(app.episodeForMediaURL(std::nullopt), nullptr);
}

TEST_F(ControllerState, PlaybackPositionIsSavedUnlessPlayedToTheEnd)
{
    struct Case {
        double time;
        double duration;
        double stored;
    };
    // With a length of 100, 98.5 is kept and 99 counts as the end, which stores 0 so that the
    // episode starts over. A length of 0 means no end is known, so 42 is stored as it is. The
    // order matters: the last row leaves 12 for the check after the loop.
    const std::vector<Case> cases = {{42, 0, 42}, {99, 100, 0}, {98.5, 100, 98.5}, {100, 100, 0}, {12, 100, 12}};
    AppController& app = makeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* episode = addEpisode(feed, QStringLiteral("One"));
    app.saveContext();
    playback.url = app.mediaURL(*episode, MediaKind::audio);
    for (const Case& c : cases) {
        playback.time = c.time;
        playback.length = c.duration;
        app.savePlaybackPosition();
        EXPECT_EQ(episode->playbackPositionSeconds(), c.stored) << c.time << " of " << c.duration;
        // Saving the position also saves the context; nothing is left for a later save.
        EXPECT_FALSE(context().hasChanges());
    }
    // With nothing loaded the player's time belongs to no episode, so 7 must not replace the
    // stored 12.
    playback.url.reset();
    playback.time = 7;
    app.savePlaybackPosition();
    EXPECT_EQ(episode->playbackPositionSeconds(), 12);
}

// The position is saved every few seconds only while the player plays: stopping saves it once
// and ends the timer, so a paused or empty player wakes nothing.
TEST_F(ControllerState, PlaybackPositionIsSavedOnlyWhilePlayingAndOnceWhenItStops)
{
    AppController& app = makeController();
    EXPECT_FALSE(app.isSavingPlaybackPosition()) << "nothing plays at start";
    Episode* episode = startPlayingAt(app, 10);
    EXPECT_TRUE(app.isSavingPlaybackPosition());
    // The time moves from 10 to 31 without any call to the controller, so 31 can only be stored by
    // the stop that follows.
    playback.time = 31;
    app.setPlaybackRunning(false);
    EXPECT_FALSE(app.isSavingPlaybackPosition());
    EXPECT_EQ(episode->playbackPositionSeconds(), 31) << "pausing saves where it stood";
    EXPECT_FALSE(context().hasChanges());
}

// A seek while paused is saved too (the program may be quit before playback resumes): once,
// within the save interval, after which nothing runs.
TEST_F(ControllerState, APositionMovedWhilePausedIsSavedOnceAndNothingRunsAfter)
{
    AppController& app = makeController();
    Episode* episode = startPlayingAt(app, 10);
    app.setPlaybackRunning(false);
    // Pausing has stored 10, so the 40 awaited below must come from the move made while paused.
    ASSERT_EQ(episode->playbackPositionSeconds(), 10);
    playback.time = 40;
    app.playbackTimeMoved();
    // The save comes some time after the call, so the test waits for the stored value instead of
    // reading it at once.
    EXPECT_TRUE(TestSupport::spinUntil([&] { return episode->playbackPositionSeconds() == 40; }))
        << "saved: " << episode->playbackPositionSeconds();
    EXPECT_FALSE(app.isSavingPlaybackPosition());
    EXPECT_FALSE(context().hasChanges());
}

namespace {
// Notes the id and finishes at once. A QCoro task runs as soon as it is called, so the list is
// filled without awaiting anything.
class RecordingProcessing final : public EpisodeProcessing {
public:
    QCoro::Task<> processEpisode(QUuid episodeID) override
    {
        started.append(episodeID);
        co_return;
    }
    QList<QUuid> started;
};
} // namespace

TEST_F(ControllerState, MenuCommandsActOnTheSelectedEpisodesOfTheFeed)
{
    RecordingProcessing processing;
    AppServices withProcessing = services();
    withProcessing.processing = &processing;
    // Built here and not by makeController(), which would use services without the recording
    // pipeline.
    controller = std::make_unique<AppController>(withProcessing);
    AppController& app = *controller;
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    PodcastFeed* other = addFeed(QStringLiteral("Other"));
    Episode* first = addEpisode(feed, QStringLiteral("One"));
    Episode* second = addEpisode(feed, QStringLiteral("Two"));
    Episode* elsewhere = addEpisode(other, QStringLiteral("Elsewhere"));

    app.selectEpisode(*second);
    EXPECT_EQ(app.selectedFeedID(), feed->id());
    app.editSelectedEpisode(feed);
    EXPECT_EQ(app.editingEpisode(), second);
    // Closing the editor first makes the next check meaningful: a null result then shows that the
    // command opened nothing.
    app.setEditingEpisode(nullptr);

    // Two selected ids: no editor, even when only one of them is in the feed.
    app.setSelectedEpisodeIDs({second->id(), elsewhere->id()});
    app.editSelectedEpisode(feed);
    EXPECT_EQ(app.editingEpisode(), nullptr);

    // The selection is a set and has no order of its own. The result follows the feed and leaves
    // out the episode of the other feed.
    app.setSelectedEpisodeIDs({second->id(), first->id(), elsewhere->id()});
    EXPECT_EQ(app.selectedEpisodes(feed), (std::vector<Episode*>{first, second})) << "the feed's order";
    app.processSelectedEpisodes(feed);
    EXPECT_EQ(processing.started, (QList<QUuid>{first->id(), second->id()}));

    app.selectAllEpisodes(other);
    EXPECT_EQ(app.selectedEpisodeIDs(), (QSet<QUuid>{elsewhere->id()}));
    // Without a feed the command keeps the selection as it was; it does not clear it.
    app.selectAllEpisodes(nullptr);
    EXPECT_EQ(app.selectedEpisodeIDs(), (QSet<QUuid>{elsewhere->id()}));
}

TEST_F(ControllerState, CompletingOnboardingOpensTheMainWindow)
{
    // The source chosen in onboarding and what must follow from it. An empty importSource means
    // that the setting stays absent.
    struct Case {
        std::optional<OnboardingSource> source;
        std::optional<QString> importSource;
        bool fileImporter;
        bool newFeed;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, false, false},
        {OnboardingSource::youtube, QStringLiteral("youtube"), false, false},
        {OnboardingSource::rss, QStringLiteral("rss"), false, false},
        {OnboardingSource::files, std::nullopt, true, false},
        {OnboardingSource::everywhere, std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        // The settings outlive each case, so without this the files row would still find the rss
        // stored by the row before it.
        settings.remove(QStringLiteral("importSource"));
        windows = {};
        windows.open = {QStringLiteral("onboarding")};
        AppController& app = makeController();
        app.completeOnboarding(c.source);
        EXPECT_TRUE(preferences.hasCompletedOnboarding());
        EXPECT_TRUE(Preferences::launchAtLogin());
        EXPECT_EQ(settings.stringValue(QStringLiteral("importSource")), c.importSource);
        EXPECT_EQ(app.showingFileImporter(), c.fileImporter);
        EXPECT_EQ(app.showingNewFeed(), c.newFeed);
        // The list must match exactly, so onboarding has to be closed as well as main opened.
        EXPECT_EQ(windows.open, (QStringList{QStringLiteral("main")}));
    }
}

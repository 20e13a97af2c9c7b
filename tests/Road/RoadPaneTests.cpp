// What the episode pane shows a person: a description of any length the feed reader takes,
// shown without holding the window, the days left to a kept original as chosen, and one length
// of an episode in the list, the pane and the player.
#include "RoadFixture.h"

#include "BrindleKit/FakePlatformPlayer.h"
#include "BrindleKit/IconButton.h"
#include "BrindleKit/MediaPlayer.h"
#include "BrindleKit/PlayerControlsView.h"
#include "Platform/Text.h"

#include "SnipwiseKit/SnipwiseStore.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/EpisodePane/EpisodePanePresenter.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/Settings/ProcessingSettingsView.h"
#include "Wavelore/Views/Shared/LongTextLabel.h"
#include "Wavelore/App/Program.h"

#include <algorithm>
#include <map>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

QScrollArea* scrollAreaAround(QWidget& widget)
{
    for (QWidget* parent = widget.parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(parent)) {
            return area;
        }
    }
    return nullptr;
}

// Calls back at each paint of a widget, before the widget draws.
class PaintWatch final : public QObject {
public:
    PaintWatch(QWidget& widget, std::function<void()> painted) : m_painted(std::move(painted))
    {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            m_painted();
        }
        return false;
    }

private:
    std::function<void()> m_painted;
};

} // namespace

using RoadPane = RoadTest;

// An episode whose description runs to 12 MB, as the feed reader takes it, is shown at once:
// selecting it, scrolling to the end of its notes and narrowing the window each cost the window a
// moment, not minutes. All of the text is there to be copied.
TEST_F(RoadPane, AnEpisodeWithAMegabyteDescriptionIsShownWithoutHoldingTheWindow)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    const QString notes = RoadFixture::longShowNotes(12 * 1024 * 1024);
    PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Long Reads"));
    Episode* brief = addEpisode(feed, QStringLiteral("Brief"), 1);
    brief->setEpisodeDescription(QStringLiteral("A short one."));
    Episode* lengthy = addEpisode(feed, QStringLiteral("All the Notes"), 0);
    lengthy->setEpisodeDescription(notes);
    context().save();
    app().setSelectedFeedID(feed->id());
    app().setSelectedEpisodeIDs({brief->id()});
    // The start-up work and the feed's document for the new episodes come first: what is
    // measured is the pane.
    ASSERT_TRUE(runUntil([] { return !timerDueWithin(1000); }));
    TestSupport::await(app().feedWritesFinished());
    settle();
    MainWindow& main = *mainWindow();
    main.grab();

    // Each step as a person meets it: laid out and drawn.
    const auto spent = [&](const std::function<void()>& step) { return millisecondsShowing(main, step); };
    // Selecting it is measured three times and the least counts: a busy machine's other work
    // (caches and cores taken by other tests) only ever adds to what the pane itself needs.
    double selecting = spent([&] { app().setSelectedEpisodeIDs({lengthy->id()}); });
    for (int again = 0; again < 2; ++again) {
        app().setSelectedEpisodeIDs({brief->id()});
        settle();
        selecting = std::min(selecting, spent([&] { app().setSelectedEpisodeIDs({lengthy->id()}); }));
    }
    EXPECT_LT(selecting, 100.0);

    LongTextLabel& shown = *main.episodePane().description();
    ASSERT_TRUE(shown.isVisible());
    ASSERT_EQ(shown.text().size(), notes.size());

    QScrollArea* details = scrollAreaAround(shown);
    ASSERT_NE(details, nullptr);
    EXPECT_LT(spent([&] { details->verticalScrollBar()->setValue(details->verticalScrollBar()->maximum()); }), 100.0);
    EXPECT_LT(spent([&] { main.resize(main.width() - 160, main.height()); }), 100.0);
    EXPECT_LT(spent([&] { details->verticalScrollBar()->setValue(details->verticalScrollBar()->maximum() / 2); }),
              100.0);
    EXPECT_LT(shown.piecesLaidOut(), 20) << "only what came on screen was laid out";

    shown.selectAll();
    shown.copySelection();
    EXPECT_EQ(clipboard.text().value_or(QString()).size(), notes.size());
}

// Long notes show their beginning as soon as the episode is selected, before the window's next
// turn; the rest, cut on the thread pool, follows, down to the last line. An episode selected
// before the pool answers keeps its own notes when the answer comes.
TEST_F(RoadPane, LongNotesShowTheirBeginningAtOnceAndTheirEndOnceCutOnThePool)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    const QString notes = RoadFixture::longShowNotes(3 * 1024 * 1024);
    const QString shortNotes = QStringLiteral("A short one.");
    PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Long Reads"));
    Episode* brief = addEpisode(feed, QStringLiteral("Brief"), 1);
    brief->setEpisodeDescription(shortNotes);
    Episode* lengthy = addEpisode(feed, QStringLiteral("All the Notes"), 0);
    lengthy->setEpisodeDescription(notes);
    context().save();
    app().setSelectedFeedID(feed->id());
    app().setSelectedEpisodeIDs({brief->id()});
    settle();
    MainWindow& main = *mainWindow();
    main.grab();
    LongTextLabel& shown = *main.episodePane().description();

    app().setSelectedEpisodeIDs({lengthy->id()});
    EXPECT_TRUE(shown.text() == notes);
    EXPECT_FALSE(shown.isCutWhole());
    EXPECT_LT(shown.pieceCount(), 20) << "only the beginning was cut while the window waited";

    app().setSelectedEpisodeIDs({brief->id()});
    ASSERT_TRUE(runUntil([&] { return !shown.isCutting(); }));
    settle();
    EXPECT_EQ(shown.text(), shortNotes);
    EXPECT_TRUE(shown.isCutWhole());
    EXPECT_EQ(shown.pieceCount(), 1) << "the long notes' pieces came back after the short ones were shown";

    app().setSelectedEpisodeIDs({lengthy->id()});
    ASSERT_TRUE(runUntil([&] { return !shown.isCutting(); }));
    settle();
    EXPECT_TRUE(shown.isCutWhole());
    EXPECT_GE(shown.pieceCount(), notes.size() / 8192);
    QScrollArea* details = scrollAreaAround(shown);
    ASSERT_NE(details, nullptr);
    details->verticalScrollBar()->setValue(details->verticalScrollBar()->maximum());
    settle();
    main.grab();
    // The last lines, dragged over and copied, are the notes' own.
    const int line = shown.fontMetrics().height();
    const QPoint from(0, shown.height() - 1 - 3 * line);
    const QPoint to(shown.width() - 1, shown.height() - 1);
    QTest::mousePress(&shown, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), shown.mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&shown, &move);
    QTest::mouseRelease(&shown, Qt::LeftButton, {}, to);
    shown.copySelection();
    const QString dragged = clipboard.text().value_or(QString());
    EXPECT_TRUE(dragged.endsWith(QStringLiteral("That was all of it."))) << dragged.toStdString();
    EXPECT_TRUE(notes.endsWith(dragged)) << dragged.toStdString();
}

// Right after a cut made with "Delete after 1 day" chosen, the pane says the original goes in
// 1 day, not in 0.
TEST_F(RoadPane, RightAfterACutTheOriginalGoesInTheDaysChosen)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    SettingsWindow* settingsWindow = openSettings();
    ASSERT_NE(settingsWindow, nullptr);
    OptionPicker& retention = settingsWindow->processing().originalRetention();
    const int oneDay = retention.findText(QStringLiteral("1 day"));
    ASSERT_GE(oneDay, 0);
    retention.setCurrentIndex(oneDay);
    Q_EMIT retention.activated(oneDay);
    ASSERT_EQ(preferences.originalRetentionDays(), 1);
    settingsWindow->close();

    importThroughFileChooser({RoadFixture::toneMp3(12)});
    Episode* episode = episodes().front();
    const QUuid id = episode->id();
    EpisodeProcessor& processor = program->processor();
    ASSERT_TRUE(runUntil([&] { return processor.activeProcessingCount() == 0 && !processor.isProcessing(id); }));
    app().setSelectedFeedID(episode->feed()->id());
    app().setSelectedEpisodeIDs({id});
    settle();

    Snipwise::MainSnipwiseView* editor = nullptr;
    ASSERT_NO_FATAL_FAILURE(saveCutInTheCutEditor(QStringLiteral("0:00 Intro\n0:04 Sponsor\n0:08 Outro"), editor));
    const QString kept = keptOriginalPath(app().mediaURL(*context().object<Episode>(id), MediaKind::audio)->toLocalFile());
    ASSERT_TRUE(runUntil([&] {
        const Episode* cut = context().object<Episode>(id);
        return !Snipwise::SnipwiseStore::loadCutRanges(kept).isEmpty() && cut && cut->originalExpiresAt() &&
               !processor.isProcessing(id);
    }));
    editor->close();
    settle();

    QStringList badges;
    for (const Badge& badge : mainWindow()->episodePane().presenter().state().badges) {
        badges.append(badge.text);
    }
    EXPECT_TRUE(badges.contains(QStringLiteral("Original deleted in 1 day"))) << badges.join(u'|').toStdString();
}

// A talk of 5.48 s, recorded as people record them: its length reads the same in the episode list,
// the pane's line under the title and the player that plays it through Qt Multimedia, that of its
// sound, whether the person's MP3 is kept as it came from lame or their recording is converted by
// the program. The frames of an MP3 hold more than the sound (the encoder's delay before it and
// padding after it), which no player plays.
TEST_F(RoadPane, AnEpisodesLengthReadsTheSameInTheListThePaneAndThePlayer)
{
    playsThroughQtMultimedia = true;
    const QString recording = scratch.filePath(QStringLiteral("Workshop talk.wav"));
    const TestSupport::ProcessResult recorded = RoadFixture::recordTone(recording, QStringLiteral("5.48"));
    ASSERT_EQ(recorded.exitCode, 0) << recorded.standardError.toStdString();
    const QString encoded = scratch.filePath(QStringLiteral("Lathe talk.mp3"));
    const TestSupport::ProcessResult lame =
        TestSupport::runProcess(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"),
                                                         QStringLiteral("128"), recording, encoded});
    ASSERT_EQ(lame.exitCode, 0) << lame.standardError.toStdString();
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    importThroughFileChooser({encoded, recording});
    ASSERT_EQ(episodes().size(), 2u);

    MainWindow& main = *mainWindow();
    for (Episode* episode : episodes()) {
        SCOPED_TRACE(episode->title().toStdString());
        app().setSelectedFeedID(episode->feed()->id());
        app().setSelectedEpisodeIDs({episode->id()});
        settle();
        const std::optional<QUrl> audio = app().mediaURL(*episode, MediaKind::audio);
        ASSERT_TRUE(audio);
        Brindle::MediaPlayer& player = program->player();
        ASSERT_TRUE(runUntil([&] {
            return (app().currentPlayerURL() == *audio && player.duration() > 0) || !player.errorMessage().isEmpty();
        }));
        ASSERT_EQ(player.errorMessage(), QString());
        settle();

        const EpisodeListModel& rows = main.feedDetail().episodeList().model();
        const QString facts = rows.index(rows.rowOfEpisode(episode->id())).data(EpisodeListModel::StatusRole).toString();
        const QString listed = facts.section(QChar(0x00B7), -1).trimmed();
        QString byline;
        for (const LabelItem& item : main.episodePane().presenter().state().byline) {
            if (item.symbol == QLatin1String("clock")) {
                byline = item.text;
            }
        }
        const auto* controls = main.episodePane().findChild<Brindle::PlayerControlsView*>();
        ASSERT_NE(controls, nullptr);
        const QString played = controls->durationLabel()->text();
        const QString sound = Platform::timeText(TestSupport::decodedAudio(audio->toLocalFile()).length);
        EXPECT_EQ(listed, sound) << facts.toStdString();
        EXPECT_EQ(byline, sound);
        EXPECT_EQ(played, sound);
    }
}

// The program's first window is drawn before its player opens the shown episode's file: opening a
// file in the media framework takes milliseconds the window's first look need not wait for. The
// file is opened on the turn after the player's controls are drawn; Play pressed before that
// opens it and plays it at once.
TEST_F(RoadPane, TheFirstWindowIsDrawnBeforeItsPlayerOpensTheShownFileAndPlayPressedBeforeThatPlaysIt)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    importThroughFileChooser({RoadFixture::toneMp3(12)});
    ASSERT_EQ(episodes().size(), 1u);
    const QUuid id = episodes().front()->id();
    const std::optional<QUrl> file = app().mediaURL(*episodes().front(), MediaKind::audio);
    ASSERT_TRUE(file);
    app().setSelectedFeedID(episodes().front()->feed()->id());
    app().setSelectedEpisodeIDs({id});
    settle();

    for (const bool pressPlay : {false, true}) {
        SCOPED_TRACE(pressPlay ? "Play pressed before the first drawing" : "left alone");
        Program& started = quitAndStartUnsettled();
        EpisodeDetailView& pane = mainWindow()->episodePane();
        ASSERT_EQ(pane.presenter().state().episodeID, std::optional<QUuid>(id)) << "the pane shows another episode";
        auto* platform = dynamic_cast<Brindle::FakePlatformPlayer*>(&started.player().player());
        ASSERT_NE(platform, nullptr);
        EXPECT_FALSE(platform->hasItem()) << "the file was opened before the window was drawn";
        auto* controls = pane.findChild<Brindle::PlayerControlsView*>();
        ASSERT_NE(controls, nullptr);
        if (pressPlay) {
            controls->playPauseButton()->click();
            EXPECT_EQ(platform->itemUrl(), *file);
            EXPECT_TRUE(started.player().isPlaying());
            EXPECT_EQ(platform->rate(), 1.0f);
        } else {
            // Whether the file was open when the controls were first drawn.
            std::optional<bool> openAtFirstDrawing;
            auto* drawn = pane.findChild<QWidget*>(QStringLiteral("playerControls"));
            ASSERT_NE(drawn, nullptr);
            PaintWatch watch(*drawn, [&] {
                if (!openAtFirstDrawing) {
                    openAtFirstDrawing = platform->hasItem();
                }
            });
            ASSERT_TRUE(runUntil([&] { return platform->hasItem(); }));
            ASSERT_TRUE(openAtFirstDrawing.has_value()) << "the file was opened before the controls were drawn";
            EXPECT_FALSE(*openAtFirstDrawing) << "the window waited for the file before it was drawn";
            EXPECT_EQ(platform->itemUrl(), *file);
            EXPECT_FALSE(started.player().isPlaying());
        }
        settle();
    }
}

// Where a person stopped listening survives leaving the episode before the player has told its
// time: choosing another episode at once, in a running window and in the first window before it
// is drawn, keeps the first one's place.
TEST_F(RoadPane, LeavingAnEpisodeBeforeItsPlayerToldItsTimeKeepsWhereThePersonStopped)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    importThroughFileChooser({RoadFixture::toneMp3(12), RoadFixture::toneMp3(10, 660)});
    ASSERT_EQ(episodes().size(), 2u);
    const QUuid feedID = episodes().front()->feed()->id();
    // Where the person stopped in each.
    std::map<QUuid, double> stopped;
    double place = 7;
    for (Episode* episode : episodes()) {
        episode->setPlaybackPositionSeconds(place);
        stopped[episode->id()] = place;
        place -= 2;
    }
    app().saveContext();
    // Nothing plays yet that was opened before those places were set.
    restart();
    const auto placeKept = [&](const QUuid& id) { return context().object<Episode>(id)->playbackPositionSeconds(); };
    const auto otherThan = [&](const QUuid& id) { return stopped.begin()->first == id ? stopped.rbegin()->first : stopped.begin()->first; };
    app().setSelectedFeedID(feedID);
    app().setSelectedEpisodeIDs({stopped.begin()->first});
    settle();

    {
        SCOPED_TRACE("in a running window");
        const QUuid left = otherThan(stopped.begin()->first);
        app().setSelectedEpisodeIDs({left});
        settle();
        EXPECT_EQ(program->player().currentTime(), stopped[left]) << "the player does not stand where the person stopped";
        app().setSelectedEpisodeIDs({otherThan(left)});
        settle();
        EXPECT_EQ(placeKept(left), stopped[left]);
    }
    {
        SCOPED_TRACE("in the first window, before it is drawn");
        quitAndStartUnsettled();
        const std::optional<QUuid> shown = mainWindow()->episodePane().presenter().state().episodeID;
        ASSERT_TRUE(shown && stopped.count(*shown)) << "the first window shows no episode of the feed";
        app().setSelectedFeedID(feedID);
        app().setSelectedEpisodeIDs({otherThan(*shown)});
        settle();
        EXPECT_EQ(placeKept(*shown), stopped[*shown]);
    }
}

// What the episode pane shows a person: a description of any length the feed reader takes,
// shown without holding the window, and the days left to a kept original as chosen.
#include "RoadFixture.h"

#include "SnipwiseKit/SnipwiseStore.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodePane/EpisodePanePresenter.h"
#include "Wavelore/Views/Settings/ProcessingSettingsView.h"
#include "Wavelore/Views/Shared/LongTextLabel.h"

#include <algorithm>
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

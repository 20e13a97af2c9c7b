// The roads a person takes through the program, on the program as main() assembles it.
#include "RoadFixture.h"

#include "support/MediaFixtures.h"
#include "support/OtherTaggers.h"

#include "BrindleKit/MediaPlayer.h"
#include "CuemarkKit/ID3Service.h"
#include "CuemarkKit/Views/ChapterEditorWindow.h"
#include "CuemarkKit/Views/ChapterListModel.h"
#include "CuemarkKit/Views/ChapterListView.h"
#include "CuemarkKit/Views/MainChapterEditorView.h"
#include "TallyloomKit/Views/GeminiAPIKeyViews.h"
#include "TallyloomKit/Views/GenerateChapterViewModel.h"
#include "TallyloomKit/Views/MainChapterGeneratorView.h"
#include "TallyloomKit/Views/TranscriptView.h"
#include "TallyloomKit/Views/ChaptersView.h"
#include "Platform/Widgets/ContentUnavailableView.h"
#include "TallyloomKit/Views/SegmentListModel.h"
#include "TallyloomKit/Views/SegmentListView.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "TallyloomKit/Views/PlaybackTranscriptView.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "Wavelore/Acquisition/DownloadQueue.h"
#include "Wavelore/App/AppDelegate.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Processing/ChapterEmbedding.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Subscriptions/RSSService.h"
#include "Wavelore/Views/Editors/FeedEditorView.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/MainWindow/EpisodeSearchResults.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "Wavelore/Views/MainWindow/ImportBar.h"
#include "Wavelore/Views/MainWindow/PodcastSuggestions.h"
#include "Wavelore/Views/Onboarding/OnboardingSteps.h"
#include "Wavelore/Views/Onboarding/OnboardingWindow.h"
#include "Wavelore/Views/Settings/ProcessingSettingsView.h"
#include "Wavelore/Views/Settings/SettingsWindow.h"
#include "Wavelore/Views/Shared/ToolbarButton.h"
#include "Wavelore/Views/Sidebar/ChapterUsageCard.h"
#include "Wavelore/Views/Sidebar/Sidebar.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QComboBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QUrlQuery>
#include <QToolButton>

using namespace Wavelore;
using RoadFixture::RoadTest;
using RoadFixture::toneMp3;

namespace {

QList<FeedEditorView*> openFeedSheets(const QWidget& window)
{
    QList<FeedEditorView*> open;
    for (FeedEditorView* sheet : window.findChildren<FeedEditorView*>()) {
        if (sheet->isVisible()) {
            open.append(sheet);
        }
    }
    return open;
}

// The count a person sees on the downloads button: the badge its last paint drew, if it is on
// screen at all.
QString downloadsBadgeAsDrawn(const FeedDetailView& detail)
{
    ToolbarButton& button = detail.downloadsButton();
    if (!button.isVisible()) {
        return QStringLiteral("(button not shown)");
    }
    button.grab();
    return button.drawnBadge();
}

} // namespace

class RoadFirstStart : public RoadTest {
protected:
    // A fresh start of the program on a home that has not been through onboarding, which the
    // person walks to its last step and leaves through that start action; the main window is up.
    void startAndLeaveOnboardingThrough(const QString& button)
    {
        program.reset();
        preferences.setHasCompletedOnboarding(false);
        startProgram();
        auto* onboarding = openWindow<OnboardingWindow>(QStringLiteral("onboarding"));
        ASSERT_NE(onboarding, nullptr) << "a fresh home starts with onboarding";
        EXPECT_EQ(mainWindow(), nullptr);
        onboarding->model().skip();
        settle();
        QPushButton* start = onboarding->activateStep().startButton(button);
        ASSERT_NE(start, nullptr);
        QTest::mouseClick(start, Qt::LeftButton);
        settle();
        ASSERT_NE(mainWindow(), nullptr);
        ASSERT_TRUE(mainWindow()->isVisible());
    }
};

// After "Get Started" a person goes on with the keyboard: every control Tab reaches on the next
// step looks different while it has the keyboard focus than once Tab has moved on, so the person
// always sees where the keys go.
TEST_F(RoadFirstStart, EveryControlTabReachesInOnboardingShowsThatItHasTheFocus)
{
    preferences.setHasCompletedOnboarding(false);
    startProgram();
    auto* onboarding = openWindow<OnboardingWindow>(QStringLiteral("onboarding"));
    ASSERT_NE(onboarding, nullptr);
    QApplication::setActiveWindow(onboarding); // as a desktop hands the keyboard to it
    settle();
    QTest::keyClick(onboarding, Qt::Key_Return); // "Get Started"
    settle();
    ASSERT_NE(onboarding->model().step(), OnboardingStep::intro);
    // The hero takes its new size with a spring, moving the step's controls until it stops.
    const QList<QVariantAnimation*> springs = onboarding->findChildren<QVariantAnimation*>(Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(runUntil([&] {
        return std::all_of(springs.begin(), springs.end(),
                           [](const QVariantAnimation* spring) { return spring->state() == QAbstractAnimation::Stopped; });
    }));
    settle();

    // The control's place in the window, with a few pixels around it where a focus ring lies.
    const auto look = [&](QWidget* control) {
        const QRect place(control->mapTo(onboarding, QPoint(0, 0)), control->size());
        return onboarding->grab(place.adjusted(-3, -3, 3, 3)).toImage();
    };
    // Whether a person tells the two apart: a line of pixels around a control whose colour
    // changed plainly, not a faint shade.
    const auto clearlyApart = [](const QImage& one, const QImage& other) {
        if (one.size() != other.size()) {
            return true;
        }
        int changed = 0;
        for (int y = 0; y < one.height(); ++y) {
            for (int x = 0; x < one.width(); ++x) {
                const QColor a = one.pixelColor(x, y);
                const QColor b = other.pixelColor(x, y);
                const int apart = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                            std::abs(a.blue() - b.blue())});
                changed += apart >= 48 ? 1 : 0;
            }
        }
        return changed >= 40;
    };
    // Tab once round the step's controls; those whose look did not change when Tab moved on.
    const auto unmarkedOnTheWayRound = [&] {
        QList<QWidget*> stops;
        QStringList unmarked;
        for (int press = 0; press < 16; ++press) {
            QWidget* from = QApplication::focusWidget();
            const QImage focused = from ? look(from) : QImage();
            QTest::keyClick(from ? from : static_cast<QWidget*>(onboarding), Qt::Key_Tab);
            settle();
            if (!from || from->window() != onboarding) {
                continue;
            }
            if (stops.contains(from)) {
                break; // once round
            }
            stops.append(from);
            if (!clearlyApart(look(from), focused)) {
                unmarked.append(QStringLiteral("%1 \"%2\"")
                                    .arg(QString::fromLatin1(from->metaObject()->className()),
                                         from->accessibleName().isEmpty() ? from->property("text").toString()
                                                                          : from->accessibleName()));
            }
        }
        EXPECT_GE(stops.size(), 4) << "Tab went round the step's controls";
        return unmarked.join(QStringLiteral(", ")).toStdString();
    };
    EXPECT_EQ(unmarkedOnTheWayRound(), "") << "no mark of the focus on these after Get Started";
    // The last step, its start actions and the way out without one.
    QTest::mouseClick(&onboarding->skipButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(onboarding->model().step(), OnboardingStep::activate);
    EXPECT_EQ(unmarkedOnTheWayRound(), "") << "no mark of the focus on these on the last step";
}

// A fresh home shows onboarding; its start actions open the new-feed sheet or the file chooser
// in the main window that comes up, and the same commands keep working afterwards. Imported
// files are copied into the library and served.
TEST_F(RoadFirstStart, StartActionsOpenTheirSheetOrChooserInTheMainWindowAndTheCommandsWorkAfterwards)
{
    const QString media = toneMp3(3);
    struct Case {
        QString button;
        bool newFeed;
    };
    const Case cases[] = {{QStringLiteral("Create a feed"), true}, {QStringLiteral("Import media"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        fileDialogs.requests.clear();
        if (!c.newFeed) {
            fileDialogs.queueReply({media});
        }
        ASSERT_NO_FATAL_FAILURE(startAndLeaveOnboardingThrough(c.button));

        if (c.newFeed) {
            ASSERT_EQ(openFeedSheets(*mainWindow()).size(), 1) << "the new-feed sheet opens in the main window";
            openFeedSheets(*mainWindow()).front()->reject();
            settle();
            EXPECT_FALSE(app().showingNewFeed());
            QAction* newFeed = actionWithShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
            ASSERT_NE(newFeed, nullptr);
            newFeed->trigger();
            settle();
            EXPECT_EQ(openFeedSheets(*mainWindow()).size(), 1) << "Ctrl+N opens the sheet again";
            openFeedSheets(*mainWindow()).front()->reject();
            settle();
            continue;
        }
        ASSERT_EQ(fileDialogs.requests.size(), 1) << "the file chooser opened for the start action";
        ASSERT_TRUE(runUntil([&] { return episodes().size() == 1 && app().pendingImports() == 0; }));
        EXPECT_FALSE(app().showingFileImporter());
        Episode* imported = episodes().front();
        ASSERT_NE(imported->feed(), nullptr);
        const QList<RoadFixture::ServedItem> served = servedItems(servedFeedOnce(*imported->feed(), listsAnItem));
        ASSERT_EQ(served.size(), 1);
        EXPECT_EQ(served[0].title, imported->title());
        EXPECT_EQ(served[0].enclosureLength, imported->audioByteLength());
        // Ctrl+I asks again; the user cancels this time.
        actionWithShortcut(QKeySequence(Qt::CTRL | Qt::Key_I))->trigger();
        settle();
        EXPECT_EQ(fileDialogs.requests.size(), 2) << "Ctrl+I opens the chooser again";
    }
}

// The start actions that name a kind of link open the main window with the cursor in that link's
// field, so that what the person pastes or types at once goes there: a video link into the
// YouTube field, a podcast's name into the podcast field. Choosing a source in the toolbar
// later does the same.
TEST_F(RoadFirstStart, StartActionsForALinkOpenTheMainWindowWithTheCursorInItsField)
{
    struct Case {
        QString button;
        ImportSource source;
        QString typed;
    };
    const Case cases[] = {
        {QStringLiteral("Paste a YouTube link"), ImportSource::youtube,
         QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ")},
        {QStringLiteral("Add a podcast"), ImportSource::rss, QStringLiteral("Garden Hour")},
    };
    auto focusedName = [] {
        const QWidget* focused = QApplication::focusWidget();
        return focused ? std::string(focused->metaObject()->className()) : std::string("no control");
    };
    auto fieldFor = [](ImportBar& bar, ImportSource source) -> QLineEdit& {
        return source == ImportSource::youtube ? bar.linkField() : bar.searchField();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        settings.remove(QString::fromLatin1(ImportBar::kSettingKey));
        ASSERT_NO_FATAL_FAILURE(startAndLeaveOnboardingThrough(c.button));
        MainWindow* window = mainWindow();
        // As the desktop hands the keyboard to the window that came up.
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == window; }));
        ImportBar& bar = window->feedDetail().importBar();
        ASSERT_EQ(bar.mode(), c.source);
        QLineEdit& field = fieldFor(bar, c.source);
        EXPECT_EQ(QApplication::focusWidget(), &field) << "the cursor is in " << focusedName();
        if (QWidget* focused = QApplication::focusWidget()) {
            QTest::keyClicks(focused, c.typed);
        }
        EXPECT_EQ(field.text().toStdString(), c.typed.toStdString());
        field.clear();

        // Another source picked in the toolbar, then this one again: the cursor follows.
        window->feedDetail().sourceButton(int(ImportSource::local)).click();
        settle();
        window->feedDetail().sourceButton(int(c.source)).click();
        settle();
        EXPECT_EQ(QApplication::focusWidget(), &field) << "the cursor is in " << focusedName();
    }
}

using RoadOneVideo = RoadTest;

// A pasted video link becomes an episode of its channel's feed, served to podcast apps; the
// feed's channel row tells its state, changes the format of later downloads, and deletes the
// subscription while the episode stays served. A search finds the episode by its description.
TEST_F(RoadOneVideo, PastedLinkIsServedAndItsChannelRowShowsChangesAndDeletesTheSubscription)
{
    QJsonObject metadata = videoMetadata(QStringLiteral("Harbour Lights"));
    metadata.insert(QStringLiteral("description"),
                    QStringLiteral("A walk along the quay at dusk, with the lighthouse keeper's stories."));
    setScenario(metadata, ImportFixture::sineM4a(), QStringLiteral("m4a"));
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    FeedDetailView& detail = mainWindow()->feedDetail();
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    ASSERT_TRUE(runUntil([&] { return episodes().size() == 1 && jobsSettled() && app().pendingImports() == 0; }));
    settle();
    PodcastFeed* feed = feedTitled(QStringLiteral("Test Channel"));
    ASSERT_NE(feed, nullptr);
    QList<RoadFixture::ServedItem> served = servedItems(servedFeedOnce(*feed, listsAnItem));
    ASSERT_EQ(served.size(), 1);
    EXPECT_EQ(served[0].title, QStringLiteral("Harbour Lights"));

    // The channel row of the feed's header.
    ASSERT_EQ(detail.header().subscriptionRows().size(), 1u);
    SubscriptionRow* row = detail.header().subscriptionRows().front();
    EXPECT_EQ(row->statusText(), QStringLiteral("Sync off"));
    row->syncSwitch().click();
    // Switched on, the row watches (and, once the first sync has looked, says when it did).
    ASSERT_TRUE(runUntil([&] {
        settle();
        return !app().isSyncing() &&
               detail.header().subscriptionRows().front()->statusText().startsWith(QStringLiteral("Watching"));
    })) << detail.header().subscriptionRows().front()->statusText().toStdString();
    row = detail.header().subscriptionRows().front();
    ASSERT_TRUE(row->formatPicker().isVisible());
    ASSERT_TRUE(row->formatPicker().isEnabled());
    const int video = row->formatPicker().findText(QStringLiteral("Video"));
    row->formatPicker().setCurrentIndex(video);
    Q_EMIT row->formatPicker().activated(video);
    settle();
    row = detail.header().subscriptionRows().front();
    ASSERT_EQ(feed->subscriptions().size(), 1u);
    EXPECT_EQ(feed->subscriptions().front()->preferredFormat(), ImportFormat::video);
    ASSERT_TRUE(row->deleteButton().isEnabled());
    row->deleteButton().click();
    settle();
    EXPECT_EQ(askedTitles.value(0), QStringLiteral("Delete Test Channel?"));
    EXPECT_TRUE(feed->subscriptions().empty()) << "the trash button removed the subscription";
    EXPECT_TRUE(detail.header().subscriptionRows().empty());
    served = servedItems(servedFeed(*feed));
    ASSERT_EQ(served.size(), 1) << "the feed's episodes stay";

    // Searching a word of the description only: the row shows the description around it.
    detail.searchField().setText(QStringLiteral("lighthouse"));
    SearchResultsModel& results = detail.searchResults().model();
    ASSERT_TRUE(runUntil([&] { return results.showsCurrentQuery(); }));
    settle();
    ASSERT_EQ(results.rowCount(), 2) << "the feed's heading and the episode";
    const QModelIndex found = results.index(1);
    EXPECT_EQ(found.data(EpisodeListModel::StatusRole).toString(),
              QStringLiteral("A walk along the quay at dusk, with the lighthouse keeper's stories."));
    const QVariantList snippetMatches = found.data(SearchResultsModel::StatusEmphasisRole).toList();
    ASSERT_EQ(snippetMatches.size(), 1);
    EXPECT_EQ(snippetMatches[0].toPoint(),
              QPoint(int(QStringLiteral("A walk along the quay at dusk, with the ").size()), 10));
    // A word of the title is emphasised there, and the row keeps its facts.
    detail.searchField().setText(QStringLiteral("lights"));
    ASSERT_TRUE(runUntil([&] { return results.showsCurrentQuery(); }));
    settle();
    ASSERT_EQ(results.rowCount(), 2);
    EXPECT_EQ(results.index(1).data(SearchResultsModel::TitleEmphasisRole).toList(),
              (QVariantList{QPoint(int(QStringLiteral("Harbour ").size()), 6)}));
    EXPECT_EQ(results.index(1).data(SearchResultsModel::StatusEmphasisRole), QVariant());
}

// Chapters generated by the program's chapter service from a two-line transcript, of a
// recording long enough for two chapters.
class RoadProcessing : public RoadTest {
protected:
    void expectTranscriptAndChapters()
    {
        preferences.setHasCompletedOnboarding(true);
        preferences.setGenerateChaptersEnabled(true);
        speech.script = {{QStringLiteral("welcome to the show"), 0, 2}, {QStringLiteral("and now the news"), 12, 14}};
        chapterReply =
            R"({"candidates":[{"content":{"parts":[{"text":"{\"chapters\":[{\"timestamp\":\"00:00\",\"title\":\"Welcome\"},{\"timestamp\":\"00:12\",\"title\":\"News\"}]}"}]}}]})";
    }
    // Imports a tone and shows its episode in the pane. The import starts the episode's
    // processing by itself; the recogniser holds at the end of the audio, so the run is caught
    // mid-transcription however slowly the machine goes.
    Episode* importHeldInTranscription()
    {
        speech.hold = true;
        importThroughFileChooser({toneMp3(24)});
        Episode* episode = episodes().front();
        app().setSelectedFeedID(episode->feed()->id());
        app().setSelectedEpisodeIDs({episode->id()});
        return episode;
    }
};

// An imported episode is transcribed and given chapters: the pane's tool button, the downloads
// badge and the transcript window follow that work instead of starting their own, "Process Again"
// asked meanwhile waits behind it without a second transcription, the chapters come from the
// program's chapter service, and the sidebar shows the allowance left.
TEST_F(RoadProcessing, PaneBadgeAndTranscriptWindowFollowTheRunningTranscriptionAndChapterGeneration)
{
    expectTranscriptAndChapters();
    chapterDelayMs = 1500;
    startProgram();
    // 95 of 100 tokens used: the sidebar warns, loaded when the sidebar came on screen.
    ASSERT_TRUE(runUntil([&] { return mainWindow()->sidebar().usageCard().isVisible(); }))
        << "the low-allowance card shows on its own";

    const FeedDetailView& detail = mainWindow()->feedDetail();
    const QList<QRect> toolbarPlaces{detail.searchField().geometry(), detail.downloadsButton().geometry(),
                                     detail.syncButton().geometry()};
    const bool compactToolbar = detail.toolbarIsCompact();

    // The import starts the episode's processing by itself; the recogniser holds at the end of
    // the audio, so the run is caught mid-transcription however slowly the machine goes.
    Episode* episode = importHeldInTranscription();
    const QUuid id = episode->id();
    settle();
    EpisodeDetailView& pane = mainWindow()->episodePane();
    QPushButton* transcriptButton = pane.toolButton(kTranscriptWindowID);
    ASSERT_NE(transcriptButton, nullptr);
    EpisodeProcessor& processor = program->processor();
    ASSERT_TRUE(runUntil([&] { return processor.activeTranscribers().contains(id); }));
    settle();
    EXPECT_EQ(transcriptButton->text(), QStringLiteral("Transcribing..."));
    EXPECT_EQ(downloadsBadgeAsDrawn(mainWindow()->feedDetail()), QStringLiteral("1"))
        << "the running processing counts in the badge";
    EXPECT_EQ(detail.toolbarIsCompact(), compactToolbar) << "a count neither folds nor unfolds the labels";
    EXPECT_EQ((QList<QRect>{detail.searchField().geometry(), detail.downloadsButton().geometry(),
                            detail.syncButton().geometry()}),
              toolbarPlaces)
        << "a count moves nothing under the pointer";

    // "Process Again" from the Edit menu, with the episode list in focus: it waits behind the
    // running run instead of starting a second one.
    QApplication::setActiveWindow(mainWindow());
    mainWindow()->feedDetail().episodeList().list().setFocus();
    settle();
    QAction* processAgain = nullptr;
    for (QAction* action : mainWindow()->findChildren<QAction*>()) {
        if (action->text() == QStringLiteral("Process Again")) {
            processAgain = action;
        }
    }
    ASSERT_NE(processAgain, nullptr);
    ASSERT_TRUE(processAgain->isEnabled());
    const Tallyloom::Transcriber* running = processor.activeTranscribers().value(id).get();
    processAgain->trigger();
    ASSERT_TRUE(runUntil([&] { return processor.queuedProcessingEpisodeIDs().contains(id); }));
    settle();
    EXPECT_EQ(processor.activeTranscribers().value(id).get(), running);
    EXPECT_EQ(downloadsBadgeAsDrawn(mainWindow()->feedDetail()), QStringLiteral("1"))
        << "a run waiting behind the running one is not counted twice";

    // The transcript window takes the running transcription and the program's chapter service.
    QTest::mouseClick(transcriptButton, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return program->windows().window(kTranscriptWindowID, id) != nullptr; }));
    auto* tool = qobject_cast<Tallyloom::MainChapterGeneratorView*>(program->windows().window(kTranscriptWindowID, id));
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->windowTitle(), episode->title() + QStringLiteral(" — Tallyloom")) << "named after its episode";
    EXPECT_EQ(tool->model()->transcriber(), running) << "one transcription, not a second";
    EXPECT_TRUE(tool->model()->hasRemoteGenerator());
    EXPECT_FALSE(tool->apiKeyAction()->isVisible());
    // The desktop's Close key closes it.
    QApplication::setActiveWindow(tool);
    ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == tool; }));
    const QPointer<QWidget> toolWindow(tool);
    QTest::keyClick(tool, Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(runUntil([&] { return !toolWindow || !toolWindow->isVisible(); }))
        << "Ctrl+W closes the transcript window";

    // Once transcribed, the chapter service is asked (slowly): the button says so meanwhile. The
    // waiting run then goes through with the transcript and chapters already made.
    bool sawGenerating = false;
    speech.hold = false;
    ASSERT_TRUE(runUntil([&] {
        if (processor.generatingEpisodeIDs().contains(id) &&
            transcriptButton->text() == QStringLiteral("Generating...")) {
            sawGenerating = true;
        }
        return processor.activeProcessingCount() == 0 && !processor.processingEpisodeIDs().contains(id) &&
               !processor.queuedProcessingEpisodeIDs().contains(id);
    }));
    settle();
    EXPECT_TRUE(sawGenerating);
    EXPECT_EQ(speech.sessions, 1) << "the episode was transcribed once";
    EXPECT_EQ(transcriptButton->text(), QStringLiteral("Tallyloom"));
    EXPECT_EQ(downloadsBadgeAsDrawn(mainWindow()->feedDetail()), QString());
    const QString chapters =
        ChapterEmbedding::readChapterTextNow(app().mediaURL(*episodes().front(), MediaKind::audio)->toLocalFile());
    EXPECT_TRUE(chapters.contains(QStringLiteral("News"))) << chapters.toStdString();
}

// A transcript window opened while the episode is transcribed and left open shows the chapters
// the processing makes afterwards, without being opened again.
TEST_F(RoadProcessing, AnOpenTranscriptWindowShowsTheChaptersTheProcessingMakesLater)
{
    expectTranscriptAndChapters();
    startProgram();
    const QUuid id = importHeldInTranscription()->id();
    EpisodeProcessor& processor = program->processor();
    ASSERT_TRUE(runUntil([&] { return processor.activeTranscribers().contains(id); }));
    settle();

    QTest::mouseClick(mainWindow()->episodePane().toolButton(kTranscriptWindowID), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return program->windows().window(kTranscriptWindowID, id) != nullptr; }));
    auto* tool = qobject_cast<Tallyloom::MainChapterGeneratorView*>(program->windows().window(kTranscriptWindowID, id));
    ASSERT_NE(tool, nullptr);
    EXPECT_TRUE(tool->model()->chapterGenerator()->chapters().isEmpty());
    EXPECT_EQ(tool->chaptersView()->currentBody(), static_cast<QWidget*>(tool->chaptersView()->empty()))
        << "No Chapters Yet";

    speech.hold = false;
    ASSERT_TRUE(runUntil([&] { return processor.activeProcessingCount() == 0 && !processor.isProcessing(id); }));
    settle();
    QStringList titles;
    for (const Tallyloom::TallyloomSegment& chapter : tool->model()->chapterGenerator()->chapters()) {
        titles.append(chapter.text);
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Welcome"), QStringLiteral("News")}));
    EXPECT_EQ(tool->chaptersView()->currentBody(), static_cast<QWidget*>(tool->chaptersView()->list()))
        << "the chapter list";
    tool->close();
}

using RoadEditing = RoadTest;

// The episode's tools open from its pane: the transcript tool only transcribes where the
// episode's own chapters still serve the sponsor cut, and chapters fixed in the chapter editor
// reach the served feed, whose enclosure length is the saved file's at once.
TEST_F(RoadEditing, ToolsOpenFromThePaneAndAChapterSaveReachesTheServedEnclosureLengthAtOnce)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    importThroughFileChooser({toneMp3(5)});
    Episode* episode = episodes().front();
    const QUuid id = episode->id();
    // The import's own processing ends before the description below lists a sponsor: a run still
    // under way would cut that sponsor out of the file, and a chapter spanning the cut of this
    // short tone keeps too little to be placed, so the save would write no chapters.
    EpisodeProcessor& processor = program->processor();
    ASSERT_TRUE(runUntil([&] { return processor.activeProcessingCount() == 0 && !processor.isProcessing(id); }));
    const QString audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
    app().setSelectedFeedID(episode->feed()->id());
    app().setSelectedEpisodeIDs({id});
    settle();
    // Its description lists chapters, one of them a sponsor, while the file has none: the
    // transcript tool only transcribes, as the processing steps decide for such an episode.
    preferences.setRemoveChapterSponsors(true);
    episode->setHasOriginalChapters(true);
    episode->setEpisodeDescription(QStringLiteral("0:00 Intro\n0:02 Our sponsor\n0:03 Interview"));
    QTest::mouseClick(mainWindow()->episodePane().toolButton(kTranscriptWindowID), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return program->windows().window(kTranscriptWindowID, id) != nullptr; }));
    auto* tool = qobject_cast<Tallyloom::MainChapterGeneratorView*>(program->windows().window(kTranscriptWindowID, id));
    ASSERT_NE(tool, nullptr);
    EXPECT_TRUE(tool->model()->transcriptOnly());
    tool->close();
    settle();

    QPushButton* editorButton = mainWindow()->episodePane().toolButton(kChapterEditorWindowID);
    ASSERT_NE(editorButton, nullptr);
    QTest::mouseClick(editorButton, Qt::LeftButton);
    settle();
    auto* editor = openWindow<Cuemark::ChapterEditorWindow>(kChapterEditorWindowID, audio);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(runUntil([&] { return editor->isLoaded(); }));
    const qint64 before = QFileInfo(audio).size();
    EXPECT_EQ(servedItems(servedFeed(*episode->feed())).value(0).enclosureLength, before);

    editor->editor()->addChapterAction()->trigger();
    editor->editor()->addChapterAction()->trigger();
    bool saved = false;
    QObject::connect(editor, &Cuemark::ChapterEditorWindow::saved, editor, [&] { saved = true; });
    editor->saveAction()->trigger();
    ASSERT_TRUE(runUntil([&] { return saved; }));
    const qint64 after = QFileInfo(audio).size();
    ASSERT_NE(after, before) << "the chapters were written into the file";
    ASSERT_TRUE(runUntil([&] { return episodes().front()->audioByteLength() == after; }));
    EXPECT_EQ(servedItems(servedFeed(*episodes().front()->feed())).value(0).enclosureLength, after);
}

// The episode of a tone of that length, imported through the program's file chooser once the
// program runs, after its processing has ended.
class RoadEditingImported : public RoadTest {
protected:
    Episode* importedAndProcessed(int seconds) { return importedAndProcessed(toneMp3(seconds)); }
    Episode* importedAndProcessed(const QString& source)
    {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        importThroughFileChooser({source});
        EpisodeProcessor& processor = program->processor();
        Episode* episode = episodes().front();
        const QUuid id = episode->id();
        EXPECT_TRUE(runUntil([&] { return processor.activeProcessingCount() == 0 && !processor.isProcessing(id); }));
        return episode;
    }

    // Opens the chapter editor from the pane on the audio file, renames the chapter of that row
    // (and gives it the picture, when one is given), and saves.
    void renameInTheChapterEditor(const QString& audio, int row, const QString& title,
                                  const std::optional<Cuemark::ChapterImage>& picture = std::nullopt)
    {
        QTest::mouseClick(mainWindow()->episodePane().toolButton(kChapterEditorWindowID), Qt::LeftButton);
        settle();
        auto* editor = openWindow<Cuemark::ChapterEditorWindow>(kChapterEditorWindowID, audio);
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(runUntil([&] { return editor->isLoaded(); }));
        auto* rows = editor->editor()->chapterList()->listModel();
        ASSERT_GT(rows->rowCount(), row);
        ASSERT_TRUE(rows->setData(rows->index(row, Cuemark::ChapterListModel::TitleColumn), title));
        if (picture) {
            rows->addImageToChapter(*rows->chapterIdAt(row), *picture);
        }
        bool saved = false;
        QObject::connect(editor, &Cuemark::ChapterEditorWindow::saved, editor, [&] { saved = true; });
        editor->saveAction()->trigger();
        ASSERT_TRUE(runUntil([&] { return saved; }));
        editor->close();
        settle();
    }

    // A chapter renamed and given a picture in the chapter editor after a first cut keeps both
    // through a later save in the cut editor, which cuts the kept original made before the rename,
    // at its place on the new cut timeline; where the chapters came from the description, the
    // served description names it so too. The episode is the one selected, its file carrying
    // "Intro" and "Roses" at 0:20.
    void expectRenameAndPictureToOutlastACut(const QUuid& id, bool described)
    {
        const QString audio = app().mediaURL(*context().object<Episode>(id), MediaKind::audio)->toLocalFile();
        ASSERT_NO_FATAL_FAILURE(
            cutInTheCutEditor(id, QStringLiteral("0:00 Intro\n0:05 Sponsor\n0:08 Rest\n0:20 Roses")));
        ASSERT_EQ(ChapterEmbedding::readChapterTextNow(audio), QStringLiteral("00:00 Intro\n00:17 Roses"));

        const std::optional<Cuemark::ChapterImage> picture =
            Cuemark::makeChapterImage(TestSupport::pngOfColour(QSize(64, 48), Qt::red));
        ASSERT_TRUE(picture.has_value());
        ASSERT_NO_FATAL_FAILURE(renameInTheChapterEditor(audio, 1, QStringLiteral("Roses in Winter"), picture));

        ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(
            id, QStringLiteral("0:00 Intro\n0:05 Sponsor\n0:08 Rest\n0:20 Roses\n0:30 Sponsor\n0:33 End")));
        EXPECT_EQ(ChapterEmbedding::readChapterTextNow(audio), QStringLiteral("00:00 Intro\n00:17 Roses in Winter"));
        // Which chapters have a picture of their own, as mutagen reads the file.
        QStringList pictured;
        for (const QJsonValue& chapter : RoadFixture::mutagenChapterArray(audio)) {
            if (!chapter[QStringLiteral("pictures")].toArray().isEmpty()) {
                pictured.append(chapter[QStringLiteral("title")].toString());
            }
        }
        EXPECT_EQ(pictured, QStringList{QStringLiteral("Roses in Winter")}) << "the renamed chapter keeps its picture";
        if (described) {
            const QString served = QString::fromUtf8(servedFeed(*context().object<Episode>(id)->feed()));
            EXPECT_TRUE(served.contains(QStringLiteral("00:17 Roses in Winter"))) << served.toStdString();
        }
    }

    // Cuts the episode shown in the pane in the cut editor opened from there, with these
    // chapters (one of them a sponsor), and waits until the hand-back has stored the cut.
    void cutInTheCutEditor(const QUuid& id, const QString& chapters)
    {
        const QString audio = app().mediaURL(*context().object<Episode>(id), MediaKind::audio)->toLocalFile();
        const QString kept = keptOriginalPath(audio);
        const Snipwise::TimeRanges before = Snipwise::SnipwiseStore::loadCutRanges(kept);
        Snipwise::MainSnipwiseView* editor = nullptr;
        ASSERT_NO_FATAL_FAILURE(saveCutInTheCutEditor(chapters, editor));
        ASSERT_TRUE(runUntil([&] {
            const Snipwise::TimeRanges recorded = Snipwise::SnipwiseStore::loadCutRanges(kept);
            return !recorded.isEmpty() && recorded != before && !editor->model()->isExporting() &&
                   !program->processor().isProcessing(id);
        }));
        editor->close();
        settle();
    }
};

// The last line of a transcript that starts just before a cut in the middle of the file ends
// goes on to the file's end: the Transcript tab shows it from where the cut was.
TEST_F(RoadEditingImported, TheTranscriptTabKeepsTheLastLineThatOutlastsACutInTheMiddle)
{
    Episode* episode = nullptr;
    ASSERT_NO_FATAL_FAILURE(episode = importedAndProcessed(20));
    const QUuid id = episode->id();
    const QString audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
    Tallyloom::TallyloomProcessingStore::save(
        {{0, QStringLiteral("Welcome")}, {4, QStringLiteral("Tulips")}, {9.99, QStringLiteral("Roses")}}, {}, audio);
    app().setSelectedFeedID(episode->feed()->id());
    app().setSelectedEpisodeIDs({id});
    settle();
    ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(id, QStringLiteral("0:00 Intro\n0:06 Sponsor\n0:10 Outro")));

    EpisodeDetailView& pane = mainWindow()->episodePane();
    QTest::mouseClick(pane.sectionButton(EpisodeDetailView::Section::transcript), Qt::LeftButton);
    const auto shown = [&] {
        Tallyloom::PlaybackTranscriptView* view = pane.transcriptView();
        return view ? view->model()->transcriber()->segments() : Tallyloom::TallyloomSegments{};
    };
    ASSERT_TRUE(runUntil([&] { return shown().size() == 3; })) << "lines shown: " << shown().size();
    EXPECT_EQ(shown()[2].text, QStringLiteral("Roses"));
    EXPECT_NEAR(shown()[2].start, 6, 0.01) << "where the cut was";
    EXPECT_EQ(shown()[1].text, QStringLiteral("Tulips"));
}

// A transcript window left open while the episode is first cut goes on with the episode's
// record, which now lies beside the kept original: what is edited and saved there afterwards is
// what the processing reads, and its chapters reach the served file on the cut's timeline.
TEST_F(RoadEditingImported, ATranscriptWindowOpenThroughTheFirstCutSavesWhereTheProcessingReads)
{
    Episode* episode = nullptr;
    ASSERT_NO_FATAL_FAILURE(episode = importedAndProcessed(30));
    EpisodeProcessor& processor = program->processor();
    const QUuid id = episode->id();
    const QString audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
    Tallyloom::TallyloomProcessingStore::save({{0, QStringLiteral("Welcome")}, {12, QStringLiteral("Roses")}}, {},
                                              audio);
    app().setSelectedFeedID(episode->feed()->id());
    app().setSelectedEpisodeIDs({id});
    settle();
    QTest::mouseClick(mainWindow()->episodePane().toolButton(kTranscriptWindowID), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return program->windows().window(kTranscriptWindowID, id) != nullptr; }));
    auto* tool = qobject_cast<Tallyloom::MainChapterGeneratorView*>(program->windows().window(kTranscriptWindowID, id));
    ASSERT_NE(tool, nullptr);
    ASSERT_EQ(tool->model()->transcriber()->segments().size(), 2);

    ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(id, QStringLiteral("0:00 Intro\n0:06 Sponsor\n0:10 Outro")));
    const QString kept = keptOriginalPath(audio);
    ASSERT_TRUE(Tallyloom::TallyloomProcessingStore::load(kept).has_value()) << "the record went with the original";

    Tallyloom::TallyloomSegments lines = tool->model()->transcriber()->segments();
    lines[1].text = QStringLiteral("Red roses");
    tool->model()->setSegments(lines);
    tool->model()->setChapters({{0, QStringLiteral("Opening")}, {15, QStringLiteral("Closing")}});
    tool->model()->saveRecord();

    const auto record = Tallyloom::TallyloomProcessingStore::load(
        *processor.processingSourcePath(*context().object<Episode>(id), MediaKind::audio));
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(record->segments.size(), 2);
    EXPECT_EQ(record->segments[1].text, QStringLiteral("Red roses"));
    ASSERT_EQ(record->chapters.size(), 2);
    EXPECT_EQ(record->chapters[1].text, QStringLiteral("Closing"));
    // Closing began at 15 s of the uncut file, 4 s after the cut: 11 s into the served one.
    ASSERT_TRUE(runUntil([&] {
        return ChapterEmbedding::readChapterTextNow(audio).contains(QStringLiteral("00:11 Closing"));
    })) << ChapterEmbedding::readChapterTextNow(audio).toStdString();
    tool->close();
}

// A transcript window left open while its episode moves to another feed goes on with the
// episode's record in the new folder, before and after a cut: what is saved there is what the
// processing reads, and the host takes its chapters for the episode.
TEST_F(RoadEditingImported, ATranscriptWindowOpenWhileItsEpisodeMovesToAnotherFeedSavesWhereTheEpisodeNowIs)
{
    Episode* episode = nullptr;
    ASSERT_NO_FATAL_FAILURE(episode = importedAndProcessed(30));
    EpisodeProcessor& processor = program->processor();
    const QUuid id = episode->id();
    PodcastFeed* first = episode->feed();
    PodcastFeed* second = app().findOrCreateFeed(QStringLiteral("Elsewhere"));
    const QString audioBefore = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
    Tallyloom::TallyloomProcessingStore::save({{0, QStringLiteral("Welcome")}, {12, QStringLiteral("Roses")}}, {},
                                              audioBefore);
    app().setSelectedFeedID(first->id());
    app().setSelectedEpisodeIDs({id});
    settle();

    const auto openWindow = [&]() -> Tallyloom::MainChapterGeneratorView* {
        QTest::mouseClick(mainWindow()->episodePane().toolButton(kTranscriptWindowID), Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return program->windows().window(kTranscriptWindowID, id) != nullptr; }));
        return qobject_cast<Tallyloom::MainChapterGeneratorView*>(program->windows().window(kTranscriptWindowID, id));
    };
    const auto moveTo = [&](PodcastFeed* feed) {
        QCoro::Task<> move = app().moveEpisode(context().object<Episode>(id), feed);
        EXPECT_TRUE(runUntil([&] { return move.isReady(); }));
        EXPECT_EQ(context().object<Episode>(id)->feed(), feed);
        app().setSelectedEpisodeIDs({id});
        settle();
    };
    // Chapters saved in the window reach the record the processing reads.
    const auto savedWhereTheProcessingReads = [&](Tallyloom::MainChapterGeneratorView& tool, const QString& title) {
        tool.model()->setChapters({{0, QStringLiteral("Opening")}, {15, title}});
        tool.model()->saveRecord();
        const auto record = Tallyloom::TallyloomProcessingStore::load(
            *processor.processingSourcePath(*context().object<Episode>(id), MediaKind::audio));
        ASSERT_TRUE(record.has_value());
        ASSERT_EQ(record->chapters.size(), 2);
        EXPECT_EQ(record->chapters[1].text, title);
    };

    Tallyloom::MainChapterGeneratorView* tool = openWindow();
    ASSERT_NE(tool, nullptr);
    ASSERT_NO_FATAL_FAILURE(moveTo(second));
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(audioBefore).absolutePath()));
    ASSERT_NO_FATAL_FAILURE(savedWhereTheProcessingReads(*tool, QStringLiteral("Closing")));
    const QString served = app().mediaURL(*context().object<Episode>(id), MediaKind::audio)->toLocalFile();
    ASSERT_TRUE(runUntil([&] {
        return ChapterEmbedding::readChapterTextNow(served).contains(QStringLiteral("00:15 Closing"));
    })) << ChapterEmbedding::readChapterTextNow(served).toStdString();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(audioBefore).absolutePath())) << "nothing is saved where it was";
    tool->close();
    settle();

    // Reopened once the episode is cut, the window shows the record beside the kept original,
    // and follows it when the episode moves back: the host takes its chapters for the episode
    // and writes them over the ones the window's first save put into the file.
    ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(id, QStringLiteral("0:00 Intro\n0:06 Sponsor\n0:10 Outro")));
    tool = openWindow();
    ASSERT_NE(tool, nullptr);
    ASSERT_NO_FATAL_FAILURE(moveTo(first));
    ASSERT_NO_FATAL_FAILURE(savedWhereTheProcessingReads(*tool, QStringLiteral("Ending")));
    const QString servedAgain = app().mediaURL(*context().object<Episode>(id), MediaKind::audio)->toLocalFile();
    ASSERT_TRUE(runUntil([&] {
        return ChapterEmbedding::readChapterTextNow(servedAgain).contains(QStringLiteral("00:11 Ending"));
    })) << ChapterEmbedding::readChapterTextNow(servedAgain).toStdString();
    EXPECT_FALSE(tool->model()->fileChaptersNote().has_value());
    tool->close();
}

// A chapter renamed in the chapter editor is renamed in the served description's chapter list
// too, so what the feed says matches what the file carries; the publisher's text as stored stays.
TEST_F(RoadEditingImported, AChapterRenamedInTheChapterEditorIsRenamedInTheServedDescription)
{
    Episode* episode = nullptr;
    ASSERT_NO_FATAL_FAILURE(episode = importedAndProcessed(20));
    const QUuid id = episode->id();
    const QString audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
    // Chapters from the episode's description, written into its file by the processing.
    const QString description = QStringLiteral("A show about flowers.\n00:00 Intro\n00:10 Roses\nThanks for listening.");
    episode->setEpisodeDescription(description);
    app().saveContext();
    TestSupport::await(program->processor().processEpisode(id));
    ASSERT_EQ(ChapterEmbedding::readChapterTextNow(audio), QStringLiteral("00:00 Intro\n00:10 Roses"));
    app().setSelectedFeedID(episode->feed()->id());
    app().setSelectedEpisodeIDs({id});
    settle();

    ASSERT_NO_FATAL_FAILURE(renameInTheChapterEditor(audio, 1, QStringLiteral("Tulips")));
    // The enclosure length follows the save last.
    ASSERT_TRUE(runUntil([&] { return episodes().front()->audioByteLength() == QFileInfo(audio).size(); }));

    EXPECT_EQ(episodes().front()->episodeDescription(), description) << "the publisher's text is left as written";
    const QString served = QString::fromUtf8(servedFeed(*episodes().front()->feed()));
    EXPECT_TRUE(served.contains(QStringLiteral("00:10 Tulips"))) << served.toStdString();
    EXPECT_FALSE(served.contains(QStringLiteral("Roses"))) << served.toStdString();
}

TEST_F(RoadEditingImported, ADescriptionChapterRenamedInTheChapterEditorKeepsItsNameAndPictureThroughACut)
{
    Episode* episode = nullptr;
    ASSERT_NO_FATAL_FAILURE(episode = importedAndProcessed(40));
    const QUuid id = episode->id();
    const QString audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
    episode->setEpisodeDescription(QStringLiteral("Flowers.\n00:00 Intro\n00:20 Roses"));
    app().saveContext();
    TestSupport::await(program->processor().processEpisode(id));
    ASSERT_EQ(ChapterEmbedding::readChapterTextNow(audio), QStringLiteral("00:00 Intro\n00:20 Roses"));
    app().setSelectedFeedID(episode->feed()->id());
    app().setSelectedEpisodeIDs({id});
    settle();
    ASSERT_NO_FATAL_FAILURE(expectRenameAndPictureToOutlastACut(id, true));
}

TEST_F(RoadEditingImported, AChapterTheFileCameWithRenamedInTheChapterEditorKeepsItsNameAndPictureThroughACut)
{
    const QString source = scratch.filePath(QStringLiteral("Own chapters.mp3"));
    ASSERT_TRUE(QFile::copy(toneMp3(40), source));
    QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_TRUE(TestSupport::writeChapterLines(source, QStringLiteral("00:00 Intro\n00:20 Roses")));
    Episode* episode = nullptr;
    ASSERT_NO_FATAL_FAILURE(episode = importedAndProcessed(source));
    const QUuid id = episode->id();
    ASSERT_EQ(ChapterEmbedding::readChapterTextNow(app().mediaURL(*episode, MediaKind::audio)->toLocalFile()),
              QStringLiteral("00:00 Intro\n00:20 Roses"));
    app().setSelectedFeedID(episode->feed()->id());
    app().setSelectedEpisodeIDs({id});
    settle();
    ASSERT_NO_FATAL_FAILURE(expectRenameAndPictureToOutlastACut(id, false));
}

// A file that eyeD3 tagged (UTF-8 text, a back cover written before the front cover, both with
// descriptions; an object; two artist frames), imported, given chapters by the processing and then
// saved from the chapter editor: the episode's cover is the front cover throughout, and every
// picture, the object and both artists outlast both chapter writes.
TEST_F(RoadEditingImported, AnImportedFileKeepsItsFrontCoverPicturesObjectAndArtistsThroughEveryChapterWrite)
{
    const QString source = scratch.filePath(QStringLiteral("Tagged elsewhere.mp3"));
    const TestSupport::OtherTagger& eyeD3 = TestSupport::otherTaggers().back();
    ASSERT_NO_FATAL_FAILURE(TestSupport::writeOtherTag(eyeD3, toneMp3(20), source));
    const TestSupport::OutsideReading before = TestSupport::readOutside(source);
    Episode* episode = nullptr;
    ASSERT_NO_FATAL_FAILURE(episode = importedAndProcessed(source));
    const QUuid id = episode->id();
    const QString audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
    const auto showsFrontCover = [&] {
        const std::optional<QUrl> thumbnail = app().episodeThumbnailURL(*context().object<Episode>(id));
        const QColor shown = thumbnail ? QImage(thumbnail->toLocalFile()).pixelColor(12, 8) : QColor();
        return shown.red() > 200 && shown.blue() < 60;
    };
    EXPECT_TRUE(showsFrontCover()) << "the episode's cover is the front cover, not the back cover listed first";

    // Chapters from the description, written into the file by the processing.
    episode->setEpisodeDescription(QStringLiteral("Flowers.\n00:00 Intro\n00:10 Roses"));
    app().saveContext();
    TestSupport::await(program->processor().processEpisode(id));
    ASSERT_EQ(ChapterEmbedding::readChapterTextNow(audio), QStringLiteral("00:00 Intro\n00:10 Roses"));
    EXPECT_EQ(TestSupport::lostFromTag(before, audio).join(QLatin1Char('\n')).toStdString(), "");

    app().setSelectedFeedID(context().object<Episode>(id)->feed()->id());
    app().setSelectedEpisodeIDs({id});
    settle();
    ASSERT_NO_FATAL_FAILURE(renameInTheChapterEditor(audio, 1, QStringLiteral("Tulips")));
    ASSERT_EQ(ChapterEmbedding::readChapterTextNow(audio), QStringLiteral("00:00 Intro\n00:10 Tulips"));
    EXPECT_EQ(TestSupport::lostFromTag(before, audio).join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_EQ(Cuemark::ID3Service::parseTag(TestSupport::readFile(audio)).defaultImage, TestSupport::frontCover());
    EXPECT_TRUE(showsFrontCover());
}

// A publisher's chapter line whose stretch a cut took out of the file stays the episode's through a
// chapter-editor save made meanwhile, and comes back in the file and the served description when a
// later save of the cut editor keeps that stretch; the stored description is never rewritten.
TEST_F(RoadEditingImported, ADescriptionLineACutTookOutComesBackAfterAChapterEditorSaveWhenTheCutIsUndone)
{
    Episode* episode = nullptr;
    ASSERT_NO_FATAL_FAILURE(episode = importedAndProcessed(40));
    const QUuid id = episode->id();
    const QString audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
    const QString description = QStringLiteral("Flowers.\n00:00 Intro\n00:10 Acme seeds\n00:20 Roses\nSee you.");
    episode->setEpisodeDescription(description);
    app().saveContext();
    TestSupport::await(program->processor().processEpisode(id));
    ASSERT_EQ(ChapterEmbedding::readChapterTextNow(audio),
              QStringLiteral("00:00 Intro\n00:10 Acme seeds\n00:20 Roses"));
    app().setSelectedFeedID(episode->feed()->id());
    app().setSelectedEpisodeIDs({id});
    settle();
    const auto servedDescription = [&] {
        const QList<RoadFixture::ServedItem> items = servedItems(servedFeed(*context().object<Episode>(id)->feed()));
        return items.isEmpty() ? QString() : items.front().description;
    };

    ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(id, QStringLiteral("0:00 Intro\n0:10 Sponsor\n0:20 Roses")));
    ASSERT_EQ(ChapterEmbedding::readChapterTextNow(audio), QStringLiteral("00:00 Intro\n00:10 Roses"));
    ASSERT_NO_FATAL_FAILURE(renameInTheChapterEditor(audio, 1, QStringLiteral("Roses in Winter")));
    // The description goes out as HTML that shows its lines.
    ASSERT_TRUE(runUntil([&] {
        const QString served = servedDescription();
        return served.contains(QStringLiteral("00:00 Intro<br>00:10 Roses in Winter<br>See you.")) &&
               !served.contains(QStringLiteral("Acme"));
    })) << servedDescription().toStdString();

    ASSERT_NO_FATAL_FAILURE(
        cutInTheCutEditor(id, QStringLiteral("0:00 Intro\n0:10 Acme seeds\n0:20 Roses\n0:30 Sponsor\n0:33 End")));
    EXPECT_EQ(ChapterEmbedding::readChapterTextNow(audio),
              QStringLiteral("00:00 Intro\n00:10 Acme seeds\n00:20 Roses in Winter"));
    EXPECT_TRUE(runUntil([&] {
        return servedDescription().contains(
            QStringLiteral("00:00 Intro<br>00:10 Acme seeds<br>00:20 Roses in Winter<br>See you."));
    })) << servedDescription().toStdString();
    EXPECT_EQ(context().object<Episode>(id)->episodeDescription(), description);
}

// Chapters edited in the transcript window for an episode whose file keeps chapters of its own:
// they stay out of the file, and the window says so, from the moment it shows them and again when
// it is opened anew, and names the chapter editor; the pane's player, which let go of the file for
// the write that left it unchanged, has it again.
TEST_F(RoadEditingImported, TranscriptWindowChaptersKeptOutOfTheFileAreToldAndThePlayerHasTheFileAgain)
{
    // The file brings chapters of its own into the import.
    const QString source = scratch.filePath(QStringLiteral("Own chapters.mp3"));
    ASSERT_TRUE(QFile::copy(toneMp3(12), source));
    QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_TRUE(TestSupport::writeChapterLines(source, QStringLiteral("00:00 Own\n00:06 Chapters")));
    Episode* episode = nullptr;
    ASSERT_NO_FATAL_FAILURE(episode = importedAndProcessed(source));
    EpisodeProcessor& processor = program->processor();
    const QUuid id = episode->id();
    const QString audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
    ASSERT_EQ(ChapterEmbedding::readChapterTextNow(audio), QStringLiteral("00:00 Own\n00:06 Chapters"));
    EXPECT_TRUE(episode->hasOriginalChapters()) << "the processing records the chapters the file came with";
    Tallyloom::TallyloomProcessingStore::save({{0, QStringLiteral("hello there")}}, {{0, QStringLiteral("Generated")}},
                                              audio);
    app().setSelectedFeedID(episode->feed()->id());
    app().setSelectedEpisodeIDs({id});
    ASSERT_TRUE(runUntil([&] { return app().currentPlayerURL() == QUrl::fromLocalFile(audio); }));
    const qint64 size = QFileInfo(audio).size();

    QTest::mouseClick(mainWindow()->episodePane().toolButton(kTranscriptWindowID), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return program->windows().window(kTranscriptWindowID, id) != nullptr; }));
    auto* tool = qobject_cast<Tallyloom::MainChapterGeneratorView*>(program->windows().window(kTranscriptWindowID, id));
    ASSERT_NE(tool, nullptr);
    ASSERT_EQ(tool->model()->chapterGenerator()->chapters().size(), 1);
    EXPECT_TRUE(tool->chaptersView()->fileChaptersNote()->isVisible()) << "told before anything is renamed";
    EXPECT_TRUE(tool->chaptersView()->fileChaptersNote()->text().contains(QStringLiteral("Cuemark")));
    Tallyloom::TallyloomSegments renamed = tool->model()->chapterGenerator()->chapters();
    renamed[0].text = QStringLiteral("Renamed");
    tool->model()->setChapters(renamed);
    // Closing saves the rename; the window is gone before the program has taken it.
    tool->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(runUntil([&] { return !processor.isProcessing(id); }));
    EXPECT_EQ(QFileInfo(audio).size(), size);
    EXPECT_EQ(ChapterEmbedding::readChapterTextNow(audio), QStringLiteral("00:00 Own\n00:06 Chapters"));
    EXPECT_TRUE(runUntil([&] { return app().currentPlayerURL() == QUrl::fromLocalFile(audio); }))
        << "the pane's player has the file again";

    QTest::mouseClick(mainWindow()->episodePane().toolButton(kTranscriptWindowID), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return program->windows().window(kTranscriptWindowID, id) != nullptr; }));
    tool = qobject_cast<Tallyloom::MainChapterGeneratorView*>(program->windows().window(kTranscriptWindowID, id));
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(runUntil([&] { return tool->model()->chapterGenerator()->chapters().size() == 1; }));
    EXPECT_EQ(tool->model()->chapterGenerator()->chapters()[0].text, QStringLiteral("Renamed"));
    EXPECT_TRUE(tool->chaptersView()->fileChaptersNote()->isVisible()) << "told again on reopening";
    tool->close();
}

using RoadFailures = RoadTest;

// The main window's warning of that name once it is up.
static QMessageBox* warningShown(const QWidget& window, const QString& name)
{
    QMessageBox* box = nullptr;
    ImportFixture::spinUntil([&] { return (box = window.findChild<QMessageBox*>(name)) != nullptr; });
    return box;
}

// A pasted link that fails is told in the window where it was pasted, not only in the log.
TEST_F(RoadFailures, APastedLinkThatFailsIsToldInTheMainWindow)
{
    const QJsonObject privateVideo{{QStringLiteral("exit"), 1},
                                   {QStringLiteral("stderr"), QStringLiteral("ERROR: [youtube] abcdefghijk: Private video")}};
    TestSupport::writeFile(scenarioPath, QJsonDocument(privateVideo).toJson());
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    ASSERT_TRUE(runUntil([&] { return app().pendingImports() == 0; }));
    QMessageBox* box = warningShown(*mainWindow(), QStringLiteral("importError"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains(QStringLiteral("Private video"))) << box->text().toStdString();
    box->accept();
    settle();
    EXPECT_FALSE(app().importError().has_value());
}

// A pasted link whose metadata came but whose download then fails, while the person looks at
// another feed, is told in the main window in a sentence; the downloader's raw output is not.
TEST_F(RoadFailures, APastedLinksDownloadThatFailsWhileAnotherFeedIsShownIsTold)
{
    const QJsonObject failingDownload{
        {QStringLiteral("arg"), QStringLiteral("-o")},
        {QStringLiteral("stdout"), QJsonArray{}},
        {QStringLiteral("exit"), 1},
        {QStringLiteral("stderr"),
         QStringLiteral("ERROR: [youtube] abcdefghijk: The uploader has not made this video available in your "
                        "country")}};
    setScenario(videoMetadata(QStringLiteral("Far Away")), {}, {},
                QJsonObject{{QStringLiteral("when"), QJsonArray{failingDownload}}});
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    PodcastFeed* other = app().findOrCreateFeed(QStringLiteral("Another Feed"));
    app().setSelectedFeedID(other->id());
    settle();

    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    QMessageBox* box = warningShown(*mainWindow(), QStringLiteral("importError"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains(QStringLiteral("The uploader has not made this video available in your country.")))
        << box->text().toStdString();
    EXPECT_FALSE(box->text().contains(QStringLiteral("ERROR"))) << box->text().toStdString();
    EXPECT_FALSE(box->text().contains(QStringLiteral("stderr"))) << box->text().toStdString();
    box->accept();
    settle();
}

// A pasted link whose download fails can be tried again from Downloads & Processing: the alert
// points there, instead of asking for the link to be pasted again.
TEST_F(RoadFailures, APastedLinksFailedDownloadIsToldWithTheRetryThatDownloadsAndProcessingOffers)
{
    const QJsonObject failingDownload{{QStringLiteral("arg"), QStringLiteral("-o")},
                                      {QStringLiteral("stdout"), QJsonArray{}},
                                      {QStringLiteral("exit"), 1},
                                      {QStringLiteral("stderr"),
                                       QStringLiteral("ERROR: [youtube] abcdefghijk: HTTP Error 403: Forbidden")}};
    setScenario(videoMetadata(QStringLiteral("Far Away")), {}, {},
                QJsonObject{{QStringLiteral("when"), QJsonArray{failingDownload}}});
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);

    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    QMessageBox* box = warningShown(*mainWindow(), QStringLiteral("importError"));
    ASSERT_NE(box, nullptr);
    const DownloadQueue& queue = app().downloads().downloadQueue();
    ASSERT_EQ(queue.jobs().size(), 1);
    EXPECT_TRUE(app().canRetryDownload(*queue.jobs().front())) << "the failed download is offered again";
    const QString told = box->text() + QStringLiteral("\n\n") + box->informativeText();
    EXPECT_TRUE(told.contains(QStringLiteral("Retry"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Downloads & Processing"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("paste it again"))) << told.toStdString();
    box->accept();
    settle();
}

// Cancelling the download of a pasted link takes away the feed that the paste made for it,
// which would otherwise stay behind empty.
TEST_F(RoadFailures, CancellingAPastedLinksDownloadRemovesTheEmptyFeedItMade)
{
    setScenario(videoMetadata(QStringLiteral("Slow Tide")), ImportFixture::sineM4a(), QStringLiteral("m4a"),
                QJsonObject{{QStringLiteral("download_sleep"), 60}});
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    PodcastFeed* kept = app().findOrCreateFeed(QStringLiteral("Kept Feed"));
    const QUuid keptID = kept->id();
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    ASSERT_TRUE(runUntil([&] { return app().downloads().activeJobCount() == 1; }));
    ASSERT_EQ(context().fetch<PodcastFeed>().size(), 2u) << "the paste made its channel's feed";

    DownloadQueue& queue = app().downloads().downloadQueue();
    queue.cancelJob(queue.jobs().front());
    ASSERT_TRUE(runUntil([&] { return jobsSettled() && context().fetch<PodcastFeed>().size() == 1; }));
    EXPECT_EQ(context().fetch<PodcastFeed>().front()->id(), keptID) << "only the feed the paste made goes";
    EXPECT_FALSE(app().importError().has_value());
}

// Another program holds the local server's port: the main window says so, and quitting does
// not warn that a server that never started will stop.
TEST_F(RoadFailures, ATakenServerPortIsToldInTheMainWindowAndQuitDoesNotAsk)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::Any, 0));
    serverPort = squatter.serverPort();
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    QMessageBox* box = warningShown(*mainWindow(), QStringLiteral("serverError"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains(QStringLiteral("port %1").arg(serverPort))) << box->text().toStdString();
    EXPECT_FALSE(app().server().isRunning());
    box->accept();
    settle();
    program->delegate().quitGuard().requestQuit();
    EXPECT_EQ(quitQuestions, 0);
}

// A podcast chosen from the directory's suggestions whose feed cannot be fetched is told in the
// main window, naming the podcast and the reason, not only in the log; a podcast and an episode
// row alike.
TEST_F(RoadFailures, AChosenDirectoryResultWhoseFeedFailsIsToldInTheMainWindow)
{
    TestSupport::FakeHttpServer directory;
    directory.setHandler([&directory](const TestSupport::FakeHttpServer::Request& request) {
        if (request.url().path() != QStringLiteral("/search")) {
            // The feed the directory names is gone.
            return TestSupport::FakeHttpServer::text(404, "<html>Not Found</html>", "text/html");
        }
        const QString feed = directory.baseUrl() + QStringLiteral("/gone.xml");
        const bool episodes =
            QUrlQuery(request.url()).queryItemValue(QStringLiteral("entity")) == QStringLiteral("podcastEpisode");
        const QJsonObject row =
            episodes ? QJsonObject{{QStringLiteral("wrapperType"), QStringLiteral("podcastEpisode")},
                                   {QStringLiteral("trackId"), 7},
                                   {QStringLiteral("trackName"), QStringLiteral("Lost Tapes")},
                                   {QStringLiteral("collectionId"), 42},
                                   {QStringLiteral("feedUrl"), feed}}
                     : QJsonObject{{QStringLiteral("wrapperType"), QStringLiteral("track")},
                                   {QStringLiteral("kind"), QStringLiteral("podcast")},
                                   {QStringLiteral("collectionId"), 42},
                                   {QStringLiteral("collectionName"), QStringLiteral("Lost Radio")},
                                   {QStringLiteral("feedUrl"), feed}};
        return TestSupport::FakeHttpServer::text(
            200, QJsonDocument(QJsonObject{{QStringLiteral("results"), QJsonArray{row}}}).toJson(), "application/json");
    });
    settings.setString(RSSService::kDirectoryBaseURLKey, directory.baseUrl());
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    for (const QString& title : {QStringLiteral("Lost Radio"), QStringLiteral("Lost Tapes")}) {
        SCOPED_TRACE(title.toStdString());
        ImportBar& bar = searchDirectory(QStringLiteral("lost"));
        ASSERT_TRUE(runUntil([&] { return bar.suggestions().rowCount() == 2; }));
        int row = 0;
        while (bar.suggestions().index(row).data().toString() != title) {
            ++row;
        }
        bar.chooseSuggestion(row);
        QMessageBox* box = warningShown(*mainWindow(), QStringLiteral("importError"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().contains(title)) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(QStringLiteral("HTTP 404"))) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(QStringLiteral("try again"))) << box->text().toStdString();
        box->accept();
        settle();
        EXPECT_FALSE(app().importError().has_value());
    }
    EXPECT_TRUE(context().fetch<ChannelSubscription>().empty());
}

using RoadIdle = RoadTest;

namespace {

// A timer of the main thread's event dispatcher.
struct HeldTimer {
    int id = 0;
    int remainingMs = 0;
    QString owner; // the object it was started for, where one of the walked trees holds it
};

void describeTimers(QAbstractEventDispatcher& dispatcher, QObject* object, QHash<int, QString>& owners)
{
    for (const QAbstractEventDispatcher::TimerInfo& timer : dispatcher.registeredTimers(object)) {
        QString name = QString::fromLatin1(object->metaObject()->className());
        if (!object->objectName().isEmpty()) {
            name += QStringLiteral(" \"%1\"").arg(object->objectName());
        }
        if (object->parent()) {
            name += QStringLiteral(" in %1").arg(QString::fromLatin1(object->parent()->metaObject()->className()));
        }
        owners.insert(timer.timerId, name + QStringLiteral(", every %1 ms").arg(timer.interval));
    }
    for (QObject* child : object->children()) {
        describeTimers(dispatcher, child, owners);
    }
}

// Every timer the main thread's event dispatcher holds. Timer ids are small numbers handed out
// and reused, so asking for each in turn finds them all, those of parentless timers (a sleeping
// coroutine's) included; the owners are looked up in the trees given.
QList<HeldTimer> heldTimers(const QObjectList& roots)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
    QHash<int, QString> owners;
    for (QObject* root : roots) {
        describeTimers(*dispatcher, root, owners);
    }
    QList<HeldTimer> held;
    for (int id = 1; id < 0x20000; ++id) {
        const int remaining = dispatcher->remainingTime(id);
        if (remaining >= 0) {
            held.append(HeldTimer{id, remaining, owners.value(id, QStringLiteral("(no walked owner)"))});
        }
    }
    return held;
}

QString listed(const QList<HeldTimer>& timers)
{
    QStringList lines;
    for (const HeldTimer& timer : timers) {
        lines.append(QStringLiteral("timer %1: %2, next in %3 ms").arg(timer.id).arg(timer.owner).arg(timer.remainingMs));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Started and left alone with its main window shown, then minimised, the program keeps no
// timer once its start-up work has run: nothing wakes it while there is nothing to do.
// (Automatic sync is off here; when on, its pass at the person's interval is the one timer.)
TEST_F(RoadIdle, AProgramLeftAloneKeepsNoTimer)
{
    preferences.setHasCompletedOnboarding(true);
    preferences.setAutoSyncEnabled(false);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    const auto roots = [&] {
        QObjectList objects{QCoreApplication::instance(), &app(), &program->player()};
        for (QWidget* window : QApplication::topLevelWidgets()) {
            objects.append(window);
        }
        return objects;
    };
    for (const bool minimised : {false, true}) {
        SCOPED_TRACE(minimised ? "minimised" : "shown");
        if (minimised) {
            mainWindow()->showMinimized();
        }
        // Waits without a timer of its own: the start-up work's delays run out meanwhile.
        QElapsedTimer waited;
        waited.start();
        QList<HeldTimer> held = heldTimers(roots());
        while (!held.isEmpty() && !waited.hasExpired(90'000)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(50);
            held = heldTimers(roots());
        }
        EXPECT_TRUE(held.isEmpty()) << listed(held).toStdString();
    }
}

// An episode export that cannot be written is told in the main window with what to do; the
// person's file, and the library's, stay as they were.
TEST_F(RoadFailures, AnEpisodeExportThatFailsIsToldInTheMainWindow)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    importThroughFileChooser({toneMp3(2)});
    Episode* episode = episodes().front();
    const QString library = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
    const qint64 size = QFileInfo(library).size();
    struct Case {
        const char* name;
        QString destination;
        QString says;
    };
    const Case cases[] = {
        {"into a folder that is not there", scratch.filePath(QStringLiteral("gone/episode.mp3")),
         QStringLiteral("Check that the folder exists")},
        {"onto the library's own file", library, QStringLiteral("Choose another place")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fileDialogs.queueReply({c.destination});
        TestSupport::await(app().exportEpisode(episode, MediaKind::audio));
        QMessageBox* box = warningShown(*mainWindow(), QStringLiteral("actionError"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Couldn't export"));
        EXPECT_TRUE(box->text().contains(episode->title())) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(c.says)) << box->text().toStdString();
        box->accept();
        settle();
        EXPECT_FALSE(app().actionFailure().has_value());
        EXPECT_EQ(QFileInfo(library).size(), size);
    }
}

using RoadForms = RoadTest;

namespace {

void turnWheel(QWidget& widget, int steps)
{
    const QPointF inside(widget.width() / 2.0, widget.height() / 2.0);
    QWheelEvent wheel(inside, widget.mapToGlobal(inside), QPoint(), QPoint(0, -120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &wheel);
}

} // namespace

// Scrolling over Settings moves the form: the drop-down under the pointer keeps its value, and
// so does the stored setting, until the person puts the focus in it.
TEST_F(RoadForms, TheWheelOverSettingsLeavesAnUnfocusedDropDownAlone)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    for (QAction* action : mainWindow()->findChildren<QAction*>()) {
        if (action->text() == QStringLiteral("Settings…")) {
            action->trigger();
        }
    }
    settle();
    auto* settingsWindow = openWindow<SettingsWindow>(QStringLiteral("settings"));
    ASSERT_NE(settingsWindow, nullptr);
    settingsWindow->tabs().setCurrentWidget(&settingsWindow->processing());
    settle();
    OptionPicker& retention = settingsWindow->processing().originalRetention();
    ASSERT_TRUE(retention.isVisible());
    const int shown = retention.currentIndex();
    const qint64 days = preferences.originalRetentionDays();
    QStringList written;
    QObject::connect(&settings, &Platform::SettingsStore::valueChanged, &retention,
                     [&](const QString& key) { written.append(key); });

    turnWheel(retention, 3);
    settle();
    EXPECT_EQ(retention.currentIndex(), shown);
    EXPECT_EQ(preferences.originalRetentionDays(), days);
    EXPECT_TRUE(written.isEmpty()) << written.join(u' ').toStdString();

    // Focused, it takes the wheel as usual.
    QApplication::setActiveWindow(settingsWindow);
    retention.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(runUntil([&] { return retention.hasFocus(); }));
    turnWheel(retention, 1);
    settle();
    EXPECT_NE(retention.currentIndex(), shown);
}

using RoadClosing = RoadTest;

// On a desktop without a tray, the first run's welcome window cannot be closed (it ends by
// completing), rather than its close ending the program.
TEST_F(RoadClosing, WithoutATrayTheFirstRunsWelcomeWindowStaysAndTheProgramWithIt)
{
    preferences.setHasCompletedOnboarding(false);
    startProgram();
    program->delegate().start();
    ASSERT_FALSE(program->delegate().livesInTray()) << "the offscreen desktop has no tray";
    auto* onboarding = openWindow<OnboardingWindow>(QStringLiteral("onboarding"));
    ASSERT_NE(onboarding, nullptr);
    ASSERT_TRUE(onboarding->isVisible());
    EXPECT_FALSE(TestSupport::closeByUser(*onboarding));
    EXPECT_EQ(quitQuestions, 0);
    EXPECT_TRUE(onboarding->isVisible());
}

using RoadReading = RoadTest;

// "Watching · synced … ago" moves on while it is on screen, and its timer stops when it is not.
TEST_F(RoadReading, ASubscriptionsSyncedTimeMovesOnWhileShown)
{
    programClock = &clock;
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Lathe Works"));
    auto made = std::make_unique<ChannelSubscription>();
    made->setChannelName(QStringLiteral("Lathe Works"));
    made->setIsEnabled(true);
    made->setLastSyncedAt(clock.now().addSecs(-28));
    ChannelSubscription* subscription = context().insert(std::move(made));
    subscription->setFeed(feed);
    context().save();
    app().setSelectedFeedID(feed->id());
    settle();
    FeedHeader& header = mainWindow()->feedDetail().header();
    ASSERT_TRUE(runUntil([&] { return header.subscriptionRows().size() == 1 && header.isVisible(); }));
    SubscriptionRow& row = *header.subscriptionRows().front();
    EXPECT_EQ(row.statusText(), QStringLiteral("Watching · synced 28 seconds ago"));
    EXPECT_TRUE(header.statusTicker().isActive());

    clock.advance(std::chrono::minutes(3));
    header.statusTicker().setInterval(0); // its next turn, without waiting out the interval
    ASSERT_TRUE(runUntil([&] { return row.statusText() == QStringLiteral("Watching · synced 3 minutes ago"); }))
        << row.statusText().toStdString();

    mainWindow()->hide(); // closed to the tray
    settle();
    EXPECT_FALSE(header.statusTicker().isActive()) << "no timer while nothing shows the time";
}

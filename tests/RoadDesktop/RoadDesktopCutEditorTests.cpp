// The cut editor as a person opens it from the episode pane, on a desktop screen (1600×1000)
// rather than the small test screen: what it shows once its media has loaded.
#include "Road/RoadFixture.h"

#include "BrindleKit/MediaPlayerView.h"
#include "Platform/Symbols.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "SnipwiseKit/Views/SegmentList.h"
#include "SnipwiseKit/Views/SnipwiseInspectorView.h"
#include "Wavelore/Models/Episode.h"
#include "support/ChapterTags.h"
#include "support/MediaFixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QVideoWidget>

#include <algorithm>

using namespace Wavelore;

namespace {

// The cut editor on a screen of a given size. The program asks its platform for the screen
// (--screen=WxH); a platform other than the offscreen one keeps its own screens, on which these
// roads prove nothing.
class RoadCutEditorOnScreen : public RoadFixture::RoadTest {
protected:
    explicit RoadCutEditorOnScreen(QSize screen) : m_screen(screen) {}

    void SetUp() override
    {
        RoadTest::SetUp();
        // As the program does at start: the player's buttons show their symbols, not their names.
        Platform::useFallbackIconTheme();
        const QSize screen = QGuiApplication::primaryScreen()->size();
        if (screen != m_screen) {
            GTEST_SKIP() << "needs a " << m_screen.width() << "x" << m_screen.height()
                         << " screen, as the offscreen platform gives it; this one is " << screen.width() << "x"
                         << screen.height() << " on \"" << QGuiApplication::platformName().toStdString() << "\"";
        }
    }

    // Half a minute of pictures and sound, imported through the main window's chooser.
    Episode* importedVideo()
    {
        const QString cached = TestSupport::fixtureMedia(
            QStringLiteral("bench-walkthrough.mp4"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
             QStringLiteral("-i"), QStringLiteral("testsrc=size=64x48:rate=25:duration=30"), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=30"),
             QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-c:a"), QStringLiteral("aac"),
             QStringLiteral("-b:a"), QStringLiteral("32k")});
        const QString path = work.filePath(QStringLiteral("Bench Walkthrough.mp4"));
        EXPECT_TRUE(QFile::copy(cached, path));
        importThroughFileChooser({path});
        return episodes().empty() ? nullptr : episodes().front();
    }

    bool processingIdle(const QUuid& id) const
    {
        const EpisodeProcessor& processor = program->processor();
        return processor.activeProcessingCount() == 0 && !processor.processingEpisodeIDs().contains(id) &&
               !processor.queuedProcessingEpisodeIDs().contains(id);
    }

    // Opens the cut editor from the pane of the episode once its processing has ended, and waits
    // until its file has loaded and, for a video, until its video shows and the window has made
    // room for it.
    Snipwise::MainSnipwiseView* openCutEditor(Episode* episode)
    {
        const bool video = episode->videoFileName().has_value();
        const QUuid id = episode->id();
        EXPECT_TRUE(runUntil([&] { return processingIdle(id); }));
        app().setSelectedFeedID(episode->feed()->id());
        app().setSelectedEpisodeIDs({id});
        settle();

        QPushButton* cutButton = mainWindow()->episodePane().toolButton(kCutEditorWindowID);
        EXPECT_NE(cutButton, nullptr);
        if (!cutButton) {
            return nullptr;
        }
        cutButton->click();
        Snipwise::MainSnipwiseView* editor = nullptr;
        EXPECT_TRUE(runUntil([&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* view = qobject_cast<Snipwise::MainSnipwiseView*>(window); view && view->isVisible()) {
                    editor = view;
                }
            }
            return editor != nullptr;
        }));
        if (!editor) {
            return nullptr;
        }
        const auto loaded = [editor, video] {
            const Brindle::MediaPlayerView* player = editor->playerView();
            const auto* shown = player ? player->findChild<QVideoWidget*>() : nullptr;
            return (!video || (shown && shown->isVisible())) && editor->model()->mediaDuration().has_value() &&
                   !editor->model()->isFetching();
        };
        EXPECT_TRUE(runUntil(loaded)) << "the editor shows the episode's file";
        // The window follows the loaded content on the next turns of the event loop.
        const Snipwise::SnipwiseInspectorView* inspector = editor->inspector();
        EXPECT_TRUE(runUntil([&] { return inspector->width() == Snipwise::SnipwiseInspectorView::kIdealWidth; }))
            << "the Categories column is " << inspector->width() << " px wide in a " << editor->width() << " px window";
        return editor;
    }

    // Starts the program, lets the segment database answer with segmentAnswer, imports the file
    // through the main window's chooser and opens its cut editor from the pane.
    Snipwise::MainSnipwiseView* openImported(const QString& path, QUuid& id)
    {
        answerSegmentLookups();
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        importThroughFileChooser({path});
        if (episodes().empty()) {
            return nullptr;
        }
        id = episodes().front()->id();
        return openCutEditor(episodes().front());
    }

    // Where the editor's window, its Save button and its Categories column are.
    struct Place {
        std::string window;
        std::string save;
        int inspector = 0;
    };
    static Place placeOf(const Snipwise::MainSnipwiseView& editor)
    {
        return {placeOf(static_cast<const QWidget&>(editor)), placeOf(*editor.actionBar()->exportButton()),
                editor.inspector()->width()};
    }
    static void expectInPlace(const Snipwise::MainSnipwiseView& editor, const Place& was, const char* after)
    {
        SCOPED_TRACE(after);
        const Place now = placeOf(editor);
        EXPECT_EQ(now.window, was.window) << "the window moved or changed its size";
        EXPECT_EQ(now.save, was.save) << "Save moved from under the pointer";
        EXPECT_EQ(now.inspector, was.inspector) << "the Categories column changed its width";
    }

    // Types the video's link into the editor's field and clicks Load, as a person does, and waits
    // until the database's answer (this many segments) is in.
    void loadInTheEditor(Snipwise::MainSnipwiseView& editor, qsizetype answered)
    {
        Snipwise::ActionBar* bar = editor.actionBar();
        QTest::keyClicks(bar->linkField(), QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
        QTest::mouseClick(bar->loadButton(), Qt::LeftButton);
        const Snipwise::AppModel& model = *editor.model();
        ASSERT_TRUE(runUntil([&] {
            return !model.isFetching() &&
                   std::count_if(model.segments().begin(), model.segments().end(), [](const auto& segment) {
                       return !segment.isFromChapters;
                   }) == answered;
        })) << model.status().value_or(QString()).toStdString();
        settle();
    }

    // Clicks Save and waits until the episode has taken the cut file and the editor has its file
    // (the uncut one, after a first cut) loaded again.
    void saveInTheEditor(Snipwise::MainSnipwiseView& editor, const QUuid& id)
    {
        const Snipwise::AppModel& model = *editor.model();
        const int revision = program->processor().mediaRevision(id);
        ASSERT_TRUE(model.canExport());
        QTest::mouseClick(editor.actionBar()->exportButton(), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] {
            return !model.isExporting() && program->processor().mediaRevision(id) > revision &&
                   processingIdle(id) && model.mediaDuration().has_value();
        }));
        settle();
    }

    // Where the window and its Save button are on the screen, as text for readable comparisons.
    static std::string placeOf(const QWidget& widget)
    {
        return textOf(widget.isWindow() ? widget.frameGeometry()
                                        : QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()));
    }
    static std::string textOf(const QRect& rect)
    {
        return QStringLiteral("%1,%2 %3x%4")
            .arg(rect.x())
            .arg(rect.y())
            .arg(rect.width())
            .arg(rect.height())
            .toStdString();
    }

    QTemporaryDir work;

private:
    QSize m_screen;
};

class RoadDesktopCutEditor : public RoadCutEditorOnScreen {
protected:
    RoadDesktopCutEditor() : RoadCutEditorOnScreen(QSize(1600, 1000)) {}
};

// A laptop's screen, on which a window sized by the toolkit alone gets two thirds of the width.
class RoadLaptopCutEditor : public RoadCutEditorOnScreen {
protected:
    RoadLaptopCutEditor() : RoadCutEditorOnScreen(QSize(1280, 780)) {}
};

} // namespace

// The window opens before its media has loaded; once the video shows beside the waveform, the
// Categories column still has its ideal width, nothing of the left column is cut, and the window
// stays on the screen.
TEST_F(RoadDesktopCutEditor, TheCategoriesColumnKeepsItsIdealWidthOnceTheVideoShows)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    Episode* episode = importedVideo();
    ASSERT_NE(episode, nullptr);
    Snipwise::MainSnipwiseView* editor = openCutEditor(episode);
    ASSERT_NE(editor, nullptr);
    const Snipwise::SnipwiseInspectorView* inspector = editor->inspector();
    ASSERT_EQ(inspector->width(), Snipwise::SnipwiseInspectorView::kIdealWidth);

    const auto* columns = qobject_cast<QSplitter*>(editor->centralWidget());
    ASSERT_NE(columns, nullptr);
    const QWidget* left = columns->widget(0);
    EXPECT_GE(left->width(), left->minimumSizeHint().width()) << "the player column is cut";
    const QRect available = editor->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(editor->geometry()))
        << "the window runs off the screen: " << editor->geometry().x() << "," << editor->geometry().y() << " "
        << editor->width() << "x" << editor->height();
    int names = 0;
    for (const QCheckBox* box : inspector->findChildren<QCheckBox*>()) {
        if (box->property("category").isValid()) {
            ++names;
            const QRect area(box->mapTo(inspector->viewport(), QPoint(0, 0)), box->size());
            EXPECT_LE(area.right(), inspector->viewport()->rect().right()) << box->text().toStdString();
            EXPECT_GE(box->width(), box->sizeHint().width()) << box->text().toStdString() << " is cut short";
        }
    }
    EXPECT_EQ(names, 9);
}

// A person loads the video's segments and saves a cut whose video resumes on later key frames:
// the status that says so is long, and it wraps in its column. The window keeps its place and
// width through both, so Save stays under the pointer, and it stays as narrow as before.
TEST_F(RoadDesktopCutEditor, ALongStatusWrapsInItsColumnAndSaveStaysWhereItWas)
{
    sponsorBlock.setHandler([](const TestSupport::FakeHttpServer::Request&) {
        return TestSupport::FakeHttpServer::text(
            200,
            R"([{"UUID":"self1","category":"selfpromo","actionType":"skip","segment":[2.0,4.0],"votes":3},)"
            R"({"UUID":"spon1","category":"sponsor","actionType":"skip","segment":[12.0,17.0],"votes":7}])",
            "application/json");
    });
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    // A minute whose key frames lie 5 s apart: after each cut the video resumes on the next one.
    const QString path = work.filePath(QStringLiteral("Workshop Tour.mp4"));
    ASSERT_EQ(TestSupport::makeVideoWithKeyFrames(path, 60, 125, true), QString());
    importThroughFileChooser({path});
    ASSERT_FALSE(episodes().empty());
    Snipwise::MainSnipwiseView* editor = openCutEditor(episodes().front());
    ASSERT_NE(editor, nullptr);
    Snipwise::ActionBar* bar = editor->actionBar();
    QPushButton* save = bar->exportButton();
    const QRect window = editor->frameGeometry();
    const int narrowest = editor->minimumSizeHint().width();
    const auto saveOnScreen = [save] { return QRect(save->mapToGlobal(QPoint(0, 0)), save->size()); };
    const QRect saveAt = saveOnScreen();
    const auto text = [](const QRect& rect) { return textOf(rect); };
    const auto expectInPlace = [&](const char* after) {
        SCOPED_TRACE(after);
        EXPECT_EQ(text(editor->frameGeometry()), text(window)) << "the window moved or changed its size";
        EXPECT_EQ(text(saveOnScreen()), text(saveAt)) << "Save moved from under the pointer";
        EXPECT_LE(editor->minimumSizeHint().width(), narrowest) << "the window cannot be narrowed as before";
    };

    QTest::keyClicks(bar->linkField(), QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
    QTest::mouseClick(bar->loadButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !editor->model()->isFetching() && editor->model()->segments().size() == 2; }))
        << editor->model()->status().value_or(QString()).toStdString();
    settle();
    expectInPlace("Load");

    // The first save keeps the uncut file, and the editor goes on with it, its segments kept as
    // they were asked.
    const std::optional<QUrl> opened = editor->model()->mediaURL();
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] {
        return editor->model()->mediaURL() != opened && editor->model()->mediaDuration() &&
               !editor->model()->isExporting() && processingIdle(episodes().front()->id());
    }));
    settle();
    expectInPlace("the first Save");

    // Sponsor chapters added, saved again: the video is cut again from the uncut file, and the
    // status says what it lost beyond every segment, the first save's as much as the new ones.
    editor->model()->importChapters(QStringLiteral("0:00 Intro\n0:07 Sponsor\n0:09 Warm-up\n0:22 Sponsor\n"
                                                   "0:27 Lathes\n0:32 Sponsor\n0:37 Questions\n0:42 Sponsor\n"
                                                   "0:47 Goodbye"));
    settle();
    QTest::mouseClick(save, Qt::LeftButton);
    Snipwise::SegmentListToolbar* toolbar = editor->segmentList()->toolbar();
    ASSERT_TRUE(runUntil([&] { return !editor->model()->isExporting() && editor->model()->status().has_value(); }));
    ASSERT_TRUE(runUntil([&] { return processingIdle(episodes().front()->id()); }));
    settle();
    const QString status = *editor->model()->status();
    // Both kinds of extra are told: the frame that stops before each cut, then the rest of each
    // key-frame interval after it.
    EXPECT_TRUE(status.startsWith(QStringLiteral("Also removed 1.96–2.00 s, 6.96–7.00 s, 11.96–12.00 s")))
        << status.toStdString();
    EXPECT_TRUE(status.contains(
        QStringLiteral("Also removed 4.0–5.0 s, 9.0–10.0 s, 17.0–20.0 s, 27.0–30.0 s, 37.0–40.0 s, 47.0–50.0 s")))
        << status.toStdString();
    expectInPlace("the second Save");

    const QLabel* shown = toolbar->statusLabel();
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->text(), status);
    const QWidget* column = qobject_cast<QSplitter*>(editor->centralWidget())->widget(0);
    const QRect inColumn(shown->mapTo(column, QPoint(0, 0)), shown->size());
    EXPECT_TRUE(column->rect().contains(inColumn)) << "the status runs out of its column";
    EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << "the status is cut off";
    EXPECT_GT(shown->heightForWidth(shown->width()), shown->fontMetrics().height()) << "the status wraps";
}

// A sound with chapters, opened in the cut editor on a laptop's screen: the person types the
// video's link, clicks Load, then Save. The window keeps the size and place it opened with
// through both, so Save stays under the pointer and the next click does not land on Load; the
// Categories column keeps its width.
TEST_F(RoadLaptopCutEditor, TheWindowKeepsItsSizeAndPlaceThroughLoadAndSave)
{
    segmentAnswer = RoadFixture::databaseAnswer({{"promo", "selfpromo", 2, 4}, {"nudge", "interaction", 45, 50}});
    const QString path = work.filePath(QStringLiteral("Garden Hour One.mp3"));
    ASSERT_TRUE(QFile::copy(RoadFixture::toneMp3(60, 330), path));
    ASSERT_TRUE(TestSupport::writeChapterLines(
        path, QStringLiteral("00:00 Welcome\n00:10 Sponsor\n00:20 Roses in Winter\n00:40 Compost Heap")));
    QUuid id;
    Snipwise::MainSnipwiseView* editor = openImported(path, id);
    ASSERT_NE(editor, nullptr);
    const Place opened = placeOf(*editor);

    ASSERT_NO_FATAL_FAILURE(loadInTheEditor(*editor, 2));
    EXPECT_EQ(editor->model()->status(), QStringLiteral("2 segments found."));
    expectInPlace(*editor, opened, "Load");
    ASSERT_NO_FATAL_FAILURE(saveInTheEditor(*editor, id));
    expectInPlace(*editor, opened, "Save");
}

// Two and a half minutes of video whose key frames lie 5 s apart, cut where the segment database
// says, on a laptop's screen at the window's own size: the save removes eleven stretches besides
// the cuts, and the status that says so is long. Every line of it can be read, in place or by
// scrolling its few lines, and the window keeps its size and place through Load and Save.
TEST_F(RoadLaptopCutEditor, ALongStatusAfterSavingAVideoCanBeReadWhole)
{
    segmentAnswer = RoadFixture::databaseAnswer({{"a1", "intro", 0, 4},
                                                 {"s1", "sponsor", 12, 17},
                                                 {"p1", "selfpromo", 31, 33},
                                                 {"i1", "interaction", 58.5, 62},
                                                 {"s2", "sponsor", 81.9, 86},
                                                 {"p2", "selfpromo", 101, 103.5},
                                                 {"i2", "interaction", 121.2, 123},
                                                 {"o1", "outro", 141, 150}});
    const QString path = work.filePath(QStringLiteral("Workshop Tour.mp4"));
    ASSERT_EQ(TestSupport::makeVideoWithKeyFrames(path, 150, 125, true), QString());
    QUuid id;
    Snipwise::MainSnipwiseView* editor = openImported(path, id);
    ASSERT_NE(editor, nullptr);
    const Place opened = placeOf(*editor);
    ASSERT_NO_FATAL_FAILURE(loadInTheEditor(*editor, 8));
    expectInPlace(*editor, opened, "Load");
    ASSERT_NO_FATAL_FAILURE(saveInTheEditor(*editor, id));
    expectInPlace(*editor, opened, "Save");

    const QString status = editor->model()->status().value_or(QString());
    ASSERT_TRUE(status.startsWith(QStringLiteral("Also removed"))) << status.toStdString();
    const QLabel* label = editor->segmentList()->toolbar()->statusLabel();
    ASSERT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), status);
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the status is cut off";
    EXPECT_GT(label->heightForWidth(label->width()), 2 * label->fontMetrics().lineSpacing()) << "the status is long";
    // What of the label shows: the part inside every widget that holds it, up to the window.
    QRect shown(label->mapTo(editor, QPoint(0, 0)), label->size());
    const QScrollArea* scrolled = nullptr;
    for (const QWidget* holder = label->parentWidget(); holder && holder != editor; holder = holder->parentWidget()) {
        shown &= QRect(holder->mapTo(editor, QPoint(0, 0)), holder->size());
        if (const auto* area = qobject_cast<const QScrollArea*>(holder); area && !scrolled) {
            scrolled = area;
        }
    }
    shown &= editor->rect();
    if (shown.height() < label->height()) {
        ASSERT_NE(scrolled, nullptr) << "only " << shown.height() << " of the status's " << label->height()
                                     << " px show, and nothing scrolls it";
        EXPECT_TRUE(scrolled->verticalScrollBar()->isVisible());
        EXPECT_EQ(scrolled->verticalScrollBar()->maximum(), label->height() - scrolled->viewport()->height())
            << "the status scrolls to its last line";
        EXPECT_GE(shown.height(), 2 * label->fontMetrics().lineSpacing()) << "a few lines show at a time";
    }
}

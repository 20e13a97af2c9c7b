// The chapter editor left open on a laptop's screen while the cut editor saves a cut of the same
// episode: the editor follows the new file, shows its sound again and says that the file changed
// under the person's unsaved edits, without leaving the screen.
#include "Road/RoadFixture.h"

#include "BrindleKit/MediaPlayer.h"
#include "BrindleKit/WaveformService.h"
#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterEditorWindow.h"
#include "CuemarkKit/Views/ChapterListModel.h"
#include "CuemarkKit/Views/ChapterListView.h"
#include "CuemarkKit/Views/ChapterModel.h"
#include "CuemarkKit/Views/MainChapterEditorView.h"
#include "Platform/Symbols.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "Wavelore/Models/Episode.h"
#include "support/ChapterTags.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

using namespace Wavelore;

namespace {

std::string textOf(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString();
}

// The program on a screen of a given size (--screen=WxH); a platform other than the offscreen one
// keeps its own screens, on which these roads prove nothing.
class RoadChapterEditorOnScreen : public RoadFixture::RoadTest {
protected:
    explicit RoadChapterEditorOnScreen(QSize screen) : m_screen(screen) {}

    void SetUp() override
    {
        RoadTest::SetUp();
        Platform::useFallbackIconTheme();
        const QSize screen = QGuiApplication::primaryScreen()->size();
        if (screen != m_screen) {
            GTEST_SKIP() << "needs a " << m_screen.width() << "x" << m_screen.height()
                         << " screen, as the offscreen platform gives it; this one is " << screen.width() << "x"
                         << screen.height() << " on \"" << QGuiApplication::platformName().toStdString() << "\"";
        }
    }

    // A minute of tone whose chapters name a sponsor (10–20 s, silent), imported and processed,
    // shown in the pane.
    void importEpisode()
    {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        const QString path = work.filePath(QStringLiteral("Garden Hour One.mp3"));
        ASSERT_TRUE(QFile::copy(
            TestSupport::fixtureMedia(QStringLiteral("road-talk-60s.mp3"), RoadFixture::talkRecipe(false)), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        ASSERT_TRUE(TestSupport::writeChapterLines(
            path, QStringLiteral("00:00 Welcome\n00:10 Sponsor\n00:20 Roses in Winter\n00:40 Compost Heap")));
        importThroughFileChooser({path});
        ASSERT_FALSE(episodes().empty());
        Episode* episode = episodes().front();
        id = episode->id();
        ASSERT_TRUE(runUntil([&] { return processingIdle(id); }));
        app().setSelectedFeedID(episode->feed()->id());
        app().setSelectedEpisodeIDs({id});
        settle();
    }

    QString audioPath() { return app().mediaURL(*context().object<Episode>(id), MediaKind::audio)->toLocalFile(); }

    // Opened from the pane's button, once it has read the file and drawn its sound.
    Cuemark::ChapterEditorWindow* openChapterEditor()
    {
        QPushButton* button = mainWindow()->episodePane().toolButton(kChapterEditorWindowID);
        EXPECT_NE(button, nullptr);
        if (!button) {
            return nullptr;
        }
        button->click();
        settle();
        auto* editor = openWindow<Cuemark::ChapterEditorWindow>(kChapterEditorWindowID, audioPath());
        EXPECT_NE(editor, nullptr);
        EXPECT_TRUE(editor && runUntil([&] {
                        return editor->isLoaded() && !editor->editor()->model()->player()->waveform().empty();
                    }))
            << "the editor draws the file's sound";
        return editor;
    }

    // Opens the cut editor from the pane, names the sponsor in its chapters and saves; waits until
    // the episode has taken the cut file.
    void cutInTheCutEditor()
    {
        QPushButton* button = mainWindow()->episodePane().toolButton(kCutEditorWindowID);
        ASSERT_NE(button, nullptr);
        button->click();
        Snipwise::MainSnipwiseView* cutter = nullptr;
        ASSERT_TRUE(runUntil([&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* view = qobject_cast<Snipwise::MainSnipwiseView*>(window); view && view->isVisible()) {
                    cutter = view;
                }
            }
            return cutter && cutter->model()->mediaDuration() && !cutter->model()->isFetching();
        }));
        Snipwise::AppModel& model = *cutter->model();
        model.importChapters(QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses in Winter\n0:40 Compost Heap"));
        ASSERT_TRUE(model.canExport());
        const int revision = program->processor().mediaRevision(id);
        cutter->actionBar()->exportButton()->click();
        ASSERT_TRUE(runUntil([&] {
            return !model.isExporting() && program->processor().mediaRevision(id) > revision && processingIdle(id);
        }));
    }

    // The chapter editor holds an unsaved rename while the cut editor saves a cut of the episode.
    // The editor follows the cut file: its waveform is that file's, drawn again from it, and the line
    // saying the file changed shows, while the window keeps its size and place on the screen.
    void followsACutWithinTheScreen()
    {
        ASSERT_NO_FATAL_FAILURE(importEpisode());
        Cuemark::ChapterEditorWindow* opened = openChapterEditor();
        ASSERT_NE(opened, nullptr);
        Cuemark::ChapterEditorWindow& editor = *opened;
        const QRect placed = editor.frameGeometry();
        const QRect available = editor.screen()->availableGeometry();
        EXPECT_TRUE(available.contains(placed)) << "opened at " << textOf(placed) << " on " << textOf(available);

        Cuemark::ChapterListModel& rows = *editor.editor()->chapterList()->listModel();
        ASSERT_GT(rows.rowCount(), 1);
        ASSERT_TRUE(rows.setData(rows.index(1, Cuemark::ChapterListModel::TitleColumn), QStringLiteral("Roses")));
        ASSERT_TRUE(editor.binding()->isEdited());

        ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor());
        ASSERT_TRUE(runUntil([&] { return !editor.isFollowing() && editor.changedNote()->isVisible(); }))
            << "the editor says the file changed under its unsaved edits";
        settle();

        // The sound drawn is the cut file's, computed from it.
        if (!checksWaveform) {
            expectOnScreen(editor, placed, available);
            return;
        }
        const std::vector<float> cutPeaks = Brindle::WaveformService::computePeaks(audioPath());
        ASSERT_FALSE(cutPeaks.empty());
        const Brindle::MediaPlayer& player = *editor.editor()->model()->player();
        EXPECT_TRUE(runUntil([&] { return player.waveform() == cutPeaks; }))
            << "the waveform shows " << player.waveform().size() << " bars, the cut file has " << cutPeaks.size()
            << "; the player's duration is " << player.duration() << " s, "
            << Brindle::WaveformService::computationCount() << " waveforms were computed"
            << (player.errorMessage().isEmpty() ? std::string()
                                                : "; the player says: " + player.errorMessage().toStdString());

        expectOnScreen(editor, placed, available);
    }

    // The note is whole, and the window is where it was, on the screen.
    static void expectOnScreen(const Cuemark::ChapterEditorWindow& editor, const QRect& placed, const QRect& available)
    {
        const QLabel& note = *editor.changedNote();
        EXPECT_GE(note.height(), note.heightForWidth(note.width())) << "the note is cut off";
        EXPECT_EQ(textOf(editor.frameGeometry()), textOf(placed)) << "the window moved or changed its size";
        EXPECT_TRUE(available.contains(editor.frameGeometry()))
            << "the window runs off the screen: " << textOf(editor.frameGeometry()) << " on " << textOf(available);
    }

    QTemporaryDir work;
    QUuid id;
    // Whether the road also waits for the cut file's waveform.
    bool checksWaveform = false;

private:
    QSize m_screen;
};

// A laptop's screen: 1280×780.
class RoadLaptopChapterEditor : public RoadChapterEditorOnScreen {
protected:
    RoadLaptopChapterEditor() : RoadChapterEditorOnScreen(QSize(1280, 780)) {}
};

// The other common laptop's screen: 1366×768.
class RoadWideLaptopChapterEditor : public RoadChapterEditorOnScreen {
protected:
    RoadWideLaptopChapterEditor() : RoadChapterEditorOnScreen(QSize(1366, 768)) {}
};

} // namespace

TEST_F(RoadLaptopChapterEditor, FollowsACutFileAndStaysOnTheScreenWhenTheNoteShows)
{
    followsACutWithinTheScreen();
}

TEST_F(RoadWideLaptopChapterEditor, FollowsACutFileAndStaysOnTheScreenWhenTheNoteShows)
{
    followsACutWithinTheScreen();
}

// The editor opens the file again for each change the program tells of, the cut and then its
// chapters written into it; on a busy machine the later openings find the file's waveform already
// computed, and the editor draws it each time.
TEST_F(RoadLaptopChapterEditor, FollowsACutFileWithTheCutFilesWaveform)
{
    checksWaveform = true;
    followsACutWithinTheScreen();
}

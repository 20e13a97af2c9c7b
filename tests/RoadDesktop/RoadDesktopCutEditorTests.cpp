// The cut editor as a person opens it from the episode pane, on a desktop screen (1600×1000)
// rather than the small test screen: what it shows once its media has loaded.
#include "Road/RoadFixture.h"

#include "BrindleKit/MediaPlayerView.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "SnipwiseKit/Views/SnipwiseInspectorView.h"
#include "Wavelore/Models/Episode.h"

#include <QApplication>
#include <QCheckBox>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>
#include <QVideoWidget>

using namespace Wavelore;

namespace {

class RoadDesktopCutEditor : public RoadFixture::RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        // The program asks its platform for this screen (--screen=1600x1000); a platform other
        // than the offscreen one keeps its own screens, on which these roads prove nothing.
        const QSize screen = QGuiApplication::primaryScreen()->size();
        if (screen != QSize(1600, 1000)) {
            GTEST_SKIP() << "needs a 1600x1000 screen, as the offscreen platform gives it; this one is "
                         << screen.width() << "x" << screen.height() << " on \""
                         << QGuiApplication::platformName().toStdString() << "\"";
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

    QTemporaryDir work;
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
    const QUuid id = episode->id();
    ASSERT_TRUE(runUntil([&] {
        const EpisodeProcessor& processor = program->processor();
        return processor.activeProcessingCount() == 0 && !processor.processingEpisodeIDs().contains(id) &&
               !processor.queuedProcessingEpisodeIDs().contains(id);
    }));
    app().setSelectedFeedID(episode->feed()->id());
    app().setSelectedEpisodeIDs({id});
    settle();

    QPushButton* cutButton = mainWindow()->episodePane().toolButton(kCutEditorWindowID);
    ASSERT_NE(cutButton, nullptr);
    cutButton->click();
    Snipwise::MainSnipwiseView* editor = nullptr;
    ASSERT_TRUE(runUntil([&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* view = qobject_cast<Snipwise::MainSnipwiseView*>(window); view && view->isVisible()) {
                editor = view;
            }
        }
        return editor != nullptr;
    }));
    const auto videoShown = [editor] {
        const Brindle::MediaPlayerView* player = editor->playerView();
        const auto* video = player ? player->findChild<QVideoWidget*>() : nullptr;
        return video && video->isVisible() && editor->model()->mediaDuration().has_value();
    };
    ASSERT_TRUE(runUntil(videoShown)) << "the editor shows the episode's video";
    const Snipwise::SnipwiseInspectorView* inspector = editor->inspector();
    // The window follows the loaded content on the next turns of the event loop.
    ASSERT_TRUE(runUntil([&] { return inspector->width() == Snipwise::SnipwiseInspectorView::kIdealWidth; }))
        << "the Categories column is " << inspector->width() << " px wide in a " << editor->width()
        << " px window";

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

// The cut editor: a hosted editor over an episode with chapters and segments, a video episode's
// editor after a person's Load and after a Save whose video resumed on later key frames (at the
// size the person gave it, which neither changes), an editor with nothing loaded yet, and the
// default categories section of the settings.
#include "ScreenshotLibrary.h"
#include "ScreenshotSupport.h"

#include "BrindleKit/FakePlatformPlayer.h"
#include "Platform/Ports/Clipboard.h"
#include "Platform/Widgets/QtFileDialogs.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "SnipwiseKit/SponsorBlockClient.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "SnipwiseKit/Views/SnipwiseSettingsView.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "support/ChapterTags.h"
#include "support/FakeHttpServer.h"
#include "support/FakePorts.h"
#include "support/MediaFixtures.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QIcon>
#include <QPushButton>
#include <QTabWidget>
#include <QTextStream>
#include <QWidget>

using namespace Snipwise;

namespace {
QString geometryText(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// A video talk whose key frames lie 5 s apart, opened from its episode at the size a person gives
// it (a laptop's 1280×780 or 1366×768). Load asks the segment database (a fake on 127.0.0.1) again; Save cuts what it
// names, and the video resumes only on the key frames after the cuts, which the status says in a
// long text. The window keeps its size and place, and Save stays where it was, through both.
bool videoShots(ScreenshotSession& session, Wavelore::Library& library, Wavelore::PodcastFeed* feed, QSize size)
{
    const QString sizeText = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    TestSupport::FakeHttpServer database;
    database.setHandler([](const TestSupport::FakeHttpServer::Request&) {
        return TestSupport::FakeHttpServer::text(
            200,
            R"([{"UUID":"a1","category":"intro","actionType":"skip","segment":[0.0,4.0],"votes":5},)"
            R"({"UUID":"s1","category":"sponsor","actionType":"skip","segment":[12.0,17.0],"votes":12},)"
            R"({"UUID":"p1","category":"selfpromo","actionType":"skip","segment":[31.0,33.0],"votes":3},)"
            R"({"UUID":"i1","category":"interaction","actionType":"skip","segment":[58.5,62.0],"votes":2},)"
            R"({"UUID":"s2","category":"sponsor","actionType":"skip","segment":[81.9,86.0],"votes":9},)"
            R"({"UUID":"p2","category":"selfpromo","actionType":"skip","segment":[101.0,103.5],"votes":1},)"
            R"({"UUID":"i2","category":"interaction","actionType":"skip","segment":[121.2,123.0],"votes":4},)"
            R"({"UUID":"o1","category":"outro","actionType":"skip","segment":[141.0,150.0],"votes":7}])",
            "application/json");
    });
    // The cut editor reads the program-wide settings, kept in the session's private home.
    Platform::SettingsStore::shared().setString(Snipwise::SponsorBlockClient::kBaseURLSettingKey, database.baseUrl());

    Wavelore::Episode* episode =
        library.addEpisode(feed, QStringLiteral("Workshop Tour"), QStringLiteral("Maker Space"), 1, 150, 1.78);
    const QString name = QStringLiteral("Workshop Tour.mp4");
    episode->setAudioFileName(std::nullopt);
    episode->setVideoFileName(name);
    episode->setYoutubeURL(QStringLiteral("https://youtu.be/aBcDeFgHiJk"));
    library.context().save();
    const QString media = library.storage.episodeDirectory(*feed, episode->id()) + u'/' + name;
    if (const QString failure = TestSupport::makeVideoWithKeyFrames(media, 150, 125, true); !failure.isEmpty()) {
        QTextStream(stderr) << "could not make the episode's video: " << failure << '\n';
        return false;
    }
    const QUuid id = episode->id();
    library.program->windows().openWindow(Wavelore::kCutEditorWindowID, QVariant::fromValue(id));
    auto* editor = qobject_cast<MainSnipwiseView*>(
        library.program->windows().window(Wavelore::kCutEditorWindowID, QVariant::fromValue(id)));
    if (!editor) {
        QTextStream(stderr) << "the program did not open the video's cut editor\n";
        return false;
    }
    AppModel* model = editor->model();
    // Opened without a record, the editor asks the database once by itself.
    if (!session.settleUntil([model] { return model->mediaDuration() && !model->isFetching() &&
                                              !model->segments().isEmpty(); },
                             QStringLiteral("the video's cut editor"))) {
        return false;
    }
    editor->resize(size);
    session.settle(1000);
    QPushButton* save = editor->actionBar()->exportButton();
    const auto saveOnScreen = [save] { return QRect(save->mapToGlobal(QPoint(0, 0)), save->size()); };
    const QRect window = editor->frameGeometry();
    const QRect saveAt = saveOnScreen();
    const auto inPlace = [&](const QString& after) {
        if (editor->frameGeometry() == window && saveOnScreen() == saveAt) {
            return true;
        }
        QTextStream(stderr) << "after " << after << " the cut editor is at " << geometryText(editor->frameGeometry())
                            << " (was " << geometryText(window) << "), Save at " << geometryText(saveOnScreen())
                            << " (was " << geometryText(saveAt) << ")\n";
        return false;
    };

    editor->actionBar()->loadButton()->click();
    if (!session.settleUntil([model] { return !model->isFetching() && model->status().has_value(); },
                             QStringLiteral("the cut editor's Load"))) {
        return false;
    }
    session.settle(500);
    bool kept = inPlace(QStringLiteral("Load"));
    session.save(*editor, QStringLiteral("cut-editor-video-after-load-") + sizeText);

    const int revision = library.program->processor().mediaRevision(id);
    save->click();
    if (!session.settleUntil(
            [&] {
                return !model->isExporting() && library.program->processor().mediaRevision(id) > revision &&
                       !library.program->processor().isProcessing(id) && model->mediaDuration().has_value();
            },
            QStringLiteral("the cut editor's Save"))) {
        return false;
    }
    session.settle(500);
    kept = inPlace(QStringLiteral("Save")) && kept;
    session.save(*editor, QStringLiteral("cut-editor-video-after-save-") + sizeText);
    editor->close();
    return kept;
}

SnipwiseSegment segment(const QString& id, SponsorCategory category, double start, double end, qint64 votes,
                        bool enabled)
{
    return SnipwiseSegment{id, category, {start, end}, votes, enabled, false};
}
} // namespace

int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    Wavelore::Library library(session.dataHome() + QStringLiteral("/Wavelore"));
    Wavelore::PodcastFeed* feed = library.addFeed(QStringLiteral("Workshop Recordings"), 0);
    Wavelore::Episode* episode =
        library.addEpisode(feed, QStringLiteral("Building a Synth from Scratch"), QString(), 2, 1500, 1);
    const QString name = QStringLiteral("Building a Synth from Scratch.mp3");
    episode->setAudioFileName(name);
    episode->setYoutubeURL(QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
    library.context().save();
    const QString media = library.storage.episodeDirectory(*feed, episode->id()) + u'/' + name;
    // Twenty-five minutes of a swelling tone, at a low rate: the expression is evaluated for every
    // sample, and a busy machine must still make it well within the time allowed.
    const auto made = TestSupport::runProcess(
        QStringLiteral("ffmpeg"), {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("aevalsrc=sin(2*PI*220*t)*(0.25+0.75*abs(sin(t/5))):s=8000:d=1500"),
                                   QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                   QStringLiteral("16k"), media});
    if (made.exitCode != 0) {
        QTextStream(stderr) << "could not make the episode's audio: " << made.standardError << '\n';
        return 1;
    }
    // The episode's chapters, in its file as the program embeds them; the editor reads them there.
    TestSupport::writeChapterLines(media, QStringLiteral("00:00 Welcome back\n"
                                                         "02:10 This episode's sponsor\n"
                                                         "03:40 Oscillators\n"
                                                         "09:15 Filters and envelopes\n"
                                                         "16:30 Listener questions\n"
                                                         "23:05 Wrap-up"));
    // A record of an earlier save beside the file: the editor restores it rather than asking the
    // public segment database, so the picture needs no network and nothing lands after it.
    QList<SnipwiseSegment> stored = {segment(QStringLiteral("a"), SponsorCategory::intro, 0, 12, 4, true),
                                     segment(QStringLiteral("b"), SponsorCategory::selfpromo, 548, 575, 11, false),
                                     segment(QStringLiteral("c"), SponsorCategory::interaction, 1361, 1372, 2, true),
                                     segment(QStringLiteral("d"), SponsorCategory::outro, 1460, 1500, 19, true)};
    SnipwiseStore::writeRecord(SnipwiseRecord{stored, SponsorCategories::defaultCategories()}, {media});

    // Opened as the episode pane opens it: through the program's window registry.
    library.program->windows().openWindow(Wavelore::kCutEditorWindowID, QVariant::fromValue(episode->id()));
    auto* hosted = qobject_cast<MainSnipwiseView*>(
        library.program->windows().window(Wavelore::kCutEditorWindowID, QVariant::fromValue(episode->id())));
    if (!hosted) {
        QTextStream(stderr) << "the program did not open its cut editor\n";
        return 1;
    }
    AppModel* model = hosted->model();
    // The load ends with the file's duration and the restored record; the sponsor chapter's
    // segment is derived after that, or the record would replace it.
    if (!session.settleUntil([model] { return model->mediaDuration().has_value() && !model->segments().isEmpty(); },
                             QStringLiteral("the cut editor's load"))) {
        return session.exitCode();
    }
    // The sponsor chapter's segment beside the restored ones.
    model->applyChapterSponsors();
    model->setStatus(std::nullopt);
    // The first paint with the theme's icons takes a while on a bare X server.
    session.settle(1000);
    session.save(*hosted, QStringLiteral("cut-editor-hosted"));
    // After a save whose video resumed on later key frames: a long status, wrapped in its column,
    // at the program's own size and at the size it opens with.
    model->setStatus(QStringLiteral("Also removed 81.9–82.0 s, 131.2–135.0 s, 548.0–550.0 s, 575.0–580.0 s, "
                                    "1372.0–1375.0 s so that the video resumes on a key frame. Also removed "
                                    "1459.9–1460.0 s so that the video ends on a frame that needs nothing of the "
                                    "part cut out."));
    session.save(*hosted, QStringLiteral("cut-editor-long-status"));
    session.save(*hosted, QStringLiteral("cut-editor-long-status-1280x780"), 1280, 780);
    session.save(*hosted, QStringLiteral("cut-editor-long-status-1366x768"), 1366, 768);
    // A save the program could not put in place of the file: why, and that saving again makes it.
    model->hostedSaveFailed(QStringLiteral("“Garden Hour.mp3” was changed by another program after the cut was made "
                                           "from it."));
    session.save(*hosted, QStringLiteral("cut-editor-not-saved"));

    for (const QSize size : {QSize(1280, 780), QSize(1366, 768)}) {
        if (!videoShots(session, library, feed, size)) {
            return 1;
        }
    }

    Platform::SystemClipboard clipboard;
    Platform::QtFileDialogs dialogs;
    const SnipwisePorts ports{clipboard, dialogs};
    MainSnipwiseView empty(std::nullopt, QString(), std::nullopt, {}, ports, nullptr,
                           std::make_unique<Brindle::FakePlatformPlayer>());
    session.save(empty, QStringLiteral("cut-editor-standalone-empty"), 900, 560);

    TestSupport::FakeUrlOpener urls;
    SnipwiseSettingsView settings(urls);
    session.save(settings, QStringLiteral("cut-editor-settings"), 400, 450);
    settings.tabs()->setCurrentIndex(1);
    session.save(settings, QStringLiteral("cut-editor-settings-support"), 400, 450);
    return session.exitCode();
}

// The chapter editor over a generated MP3 with chapters, pictures and a default picture, the
// same editor over a file without chapters, an editor left open with an unsaved edit while the cut
// editor saves a cut of its episode (it shows the cut file's sound and says the file changed), and
// its settings panel.
#include "ScreenshotLibrary.h"
#include "ScreenshotSupport.h"

#include "CuemarkKit/ChapterDocument.h"
#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterEditorWindow.h"
#include "CuemarkKit/Views/ChapterModel.h"
#include "CuemarkKit/Views/CuemarkSettingsView.h"
#include "CuemarkKit/Views/MainChapterEditorView.h"

#include "BrindleKit/MediaPlayer.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTextStream>

namespace {

// Builds episodes with generated MP3 files, opens their chapter editors through the program's
// window registry and saves pictures of them. An episode's file is made before its editor opens,
// and tagChapters writes chapters and images into it first where the picture needs them. Waits on
// the models' state let a load or a cut finish before the next step. The last episode has its
// chapter editor and cut editor open together, and the cut is saved while the chapter editor holds
// an unsaved edit. If an editor does not open or the cut is not followed, main returns 1.
QByteArray picture(const QColor& colour, const QString& text)
{
    QImage image(480, 480, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(120);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    // The painter has to finish with the image before the image is encoded, so that the drawing is
    // complete.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Mixes a 220 Hz tone with faint noise for 95 seconds, the same length the episodes and the
// chapter store are given.
QString makeMp3(const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    TestSupport::runProcess(QStringLiteral("ffmpeg"),
                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                             QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("sine=frequency=220:duration=95"), QStringLiteral("-f"),
                             QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("anoisesrc=d=95:a=0.05"), QStringLiteral("-filter_complex"),
                             QStringLiteral("amix=inputs=2,volume=3"), QStringLiteral("-c:a"),
                             QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("64k"), path});
    return path;
}

// Reads the tags of an MP3 that already exists, fills in chapters and images, and writes them back
// into the same file, so it has to run after makeMp3 and before an editor loads the file.
void tagChapters(const QString& path)
{
    Cuemark::ChapterDocument document = Cuemark::ChapterDocument::read(path);
    Cuemark::ChapterStore& store = document.store;
    // With 95 s in all, the last chapter, starting at 01:20 or 80 s, has 15 s left.
    store.duration = 95;
    store.replaceChapters(Cuemark::parseChapterText(QStringLiteral("00:00 Welcome and introductions\n"
                                                                   "00:12 Listener mail\n"
                                                                   "00:31 The main story\n"
                                                                   "01:02 Interview with the guest\n"
                                                                   "01:20 What comes next week")));
    const std::optional<QUuid> cover = store.addImage(picture(QColor(0x2a, 0x6f, 0x97), QStringLiteral("W")));
    const std::optional<QUuid> mail = store.addImage(picture(QColor(0xc0, 0x5a, 0x2b), QStringLiteral("✉")));
    const std::optional<QUuid> guest = store.addImage(picture(QColor(0x3c, 0x8d, 0x4f), QStringLiteral("G")));
    // addImage gives back only an id, while defaultImage takes a whole image, so the loop looks
    // the image up. An empty id matches no image and leaves the default as it was.
    for (const Cuemark::ChapterImage& image : store.images) {
        if (image.id == cover) {
            store.defaultImage = image;
        }
    }
    // Indexes count from zero: 1 is Listener mail and 3 is the interview. The other three chapters
    // get no image of their own.
    store.setImage(mail, store.chapters[1].id);
    store.setImage(guest, store.chapters[3].id);
    document.write(path);
}

// The chapter editor over the episode, opened as the episode pane opens it: through the
// program's window registry.
QPointer<Cuemark::ChapterEditorWindow> openEditor(ScreenshotSession& session, Wavelore::Library& library,
                                                  const Wavelore::Episode& episode)
{
    const QVariant key = QVariant::fromValue(episode.id());
    library.program->windows().openWindow(Wavelore::kChapterEditorWindowID, key);
    // The cast gives null when the window under the key is of another type or is itself null;
    // callers have to check the result before using it.
    QPointer<Cuemark::ChapterEditorWindow> window = qobject_cast<Cuemark::ChapterEditorWindow*>(
        library.program->windows().window(Wavelore::kChapterEditorWindowID, key));
    if (window) {
        // A positive duration shows that the player has loaded the file. The QPointer turns null
        // if the window is deleted during the wait, and the test then ends the wait instead of
        // reaching through it.
        session.settleUntil([window] { return !window || window->editor()->model()->player()->duration() > 0; },
                            QStringLiteral("the chapter editor's load"));
    }
    return window;
}

// An episode of the feed with a 95-second MP3 of that name.
Wavelore::Episode& addEpisode(Wavelore::Library& library, Wavelore::PodcastFeed* feed, const QString& title)
{
    Wavelore::Episode* episode = library.addEpisode(feed, title, QString(), 1, 95, 1);
    episode->setAudioFileName(title + QStringLiteral(".mp3"));
    library.context().save();
    makeMp3(library.storage.episodeDirectory(*feed, episode->id()), title + QStringLiteral(".mp3"));
    return *episode;
}

// The episode's chapter editor, left open with an unsaved edit, while its cut editor saves a cut
// of the sponsor chapter: the editor follows the cut file.
bool followingACut(ScreenshotSession& session, Wavelore::Library& library, Wavelore::Episode& episode)
{
    QPointer<Cuemark::ChapterEditorWindow> editor = openEditor(session, library, episode);
    if (!editor ||
        !session.settleUntil([editor] { return !editor || !editor->editor()->model()->player()->waveform().empty(); },
                             QStringLiteral("the chapter editor's waveform"))) {
        return false;
    }
    // Leaves an unsaved edit in the editor, which must be there before the file changes underneath
    // it.
    editor->editor()->addChapterAction()->trigger();

    const QUuid id = episode.id();
    library.program->windows().openWindow(Wavelore::kCutEditorWindowID, QVariant::fromValue(id));
    auto* cutter = qobject_cast<Snipwise::MainSnipwiseView*>(
        library.program->windows().window(Wavelore::kCutEditorWindowID, QVariant::fromValue(id)));
    if (!cutter) {
        QTextStream(stderr) << "the program did not open the episode's cut editor\n";
        return false;
    }
    Snipwise::AppModel* model = cutter->model();
    if (!session.settleUntil([model] { return model->mediaDuration().has_value() && !model->isFetching(); },
                             QStringLiteral("the cut editor's load"))) {
        return false;
    }
    // The file's tags call the stretch from 00:12 to 00:31 Listener mail; the text given here
    // calls it Sponsor, which makes 19 of the 95 seconds the part to cut.
    model->importChapters(QStringLiteral("00:00 Welcome and introductions\n00:12 Sponsor\n00:31 The main story"));
    const Wavelore::EpisodeProcessor& processor = library.program->processor();
    // Read before the click: taken afterwards, it could already count this save, and the wait for
    // a higher number would not be met.
    const int revision = processor.mediaRevision(id);
    cutter->actionBar()->exportButton()->click();
    if (!session.settleUntil(
            [&] {
                // The export ending is not enough. The media revision must also have risen, the
                // processor be idle, and the chapter editor be done following and show its note,
                // or the picture could catch a state in between.
                return !model->isExporting() && processor.mediaRevision(id) > revision && !processor.isProcessing(id) &&
                       editor && !editor->isFollowing() && editor->changedNote()->isVisible();
            },
            QStringLiteral("the chapter editor following the cut"))) {
        return false;
    }
    cutter->close();
    session.settle(3000);
    session.save(*editor, QStringLiteral("chapter-editor-after-cut"));
    // Deleted rather than closed, so the window's close handling does not run on the unsaved edit.
    delete editor;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    Wavelore::Library library(session.dataHome() + QStringLiteral("/Wavelore"));
    Wavelore::PodcastFeed* feed = library.addFeed(QStringLiteral("Weekly Roundup"), 0);

    Wavelore::Episode& tagged = addEpisode(library, feed, QStringLiteral("Weekly Roundup 42"));
    tagChapters(library.storage.episodeDirectory(*feed, tagged.id()) + QStringLiteral("/Weekly Roundup 42.mp3"));
    QPointer<Cuemark::ChapterEditorWindow> editor = openEditor(session, library, tagged);
    if (!editor) {
        return 1;
    }
    // The window is deleted by hand further down, so closing it must not delete it as well.
    editor->setAttribute(Qt::WA_DeleteOnClose, false);
    session.settle(1500);
    // The playhead in the third chapter, so its row shows as the current one.
    editor->editor()->model()->player()->seek(40);
    session.settle(500);
    session.save(*editor, QStringLiteral("chapter-editor"), 1100, 720);

    // One chapter edited, so the title shows the unsaved state.
    editor->editor()->addChapterAction()->trigger();
    session.save(*editor, QStringLiteral("chapter-editor-edited"), 1100, 720);
    editor->editor()->model()->setInspectorVisible(false);
    session.save(*editor, QStringLiteral("chapter-editor-without-inspector"), 1100, 720);
    delete editor;

    // tagChapters is not called for this episode, so its file has no chapters for the editor to
    // load.
    Wavelore::Episode& bare = addEpisode(library, feed, QStringLiteral("Untagged Episode"));
    QPointer<Cuemark::ChapterEditorWindow> empty = openEditor(session, library, bare);
    if (!empty) {
        return 1;
    }
    session.settle(1000);
    session.save(*empty, QStringLiteral("chapter-editor-empty"), 1000, 640);
    delete empty;

    Wavelore::Episode& cut = addEpisode(library, feed, QStringLiteral("Weekly Roundup 43"));
    tagChapters(library.storage.episodeDirectory(*feed, cut.id()) + QStringLiteral("/Weekly Roundup 43.mp3"));
    if (!followingACut(session, library, cut)) {
        return 1;
    }

    Cuemark::CuemarkSettingsView settings;
    session.save(settings, QStringLiteral("chapter-editor-settings"), 400, 320);
    return session.exitCode();
}

// Recordings whose tag another program wrote with pictures as publishers make them (a cover of
// 3000 pixels square, a chapter picture of 1400) and chapter titles in UTF-16, taken to the
// chapter editor: it opens and is edited without holding the window, and shows the titles as
// written.
#include "RoadFixture.h"

#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterEditorWindow.h"
#include "CuemarkKit/Views/ChapterListView.h"
#include "CuemarkKit/Views/CuemarkInspectorView.h"
#include "CuemarkKit/Views/ImageGalleryModel.h"
#include "CuemarkKit/Views/ImagePreviewDialog.h"
#include "CuemarkKit/Views/MainChapterEditorView.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "support/MainThreadHolds.h"

#include <QLabel>
#include <QListView>
#include <QScreen>
#include <QTreeView>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

// Chapter titles as people write them: an accent, a picture character beyond the first 65,536
// (a surrogate pair in UTF-16), right-to-left Hebrew and Arabic.
const QStringList kTitles{QStringLiteral("Intro \u00e9"), QStringLiteral("Mic \U0001F399 check"),
                          QStringLiteral("\u05E9\u05DC\u05D5\u05DD"), QStringLiteral("\u0645\u0631\u062D\u0628\u0627")};

} // namespace

class RoadTaggedPictures : public RoadTest {
protected:
    // A picture of that side made by ffmpeg from its test pattern, in the format its name ends in;
    // `hue` shifts its colours, so pictures of one side are not the same picture.
    QString picture(const QString& name, int side, int hue)
    {
        const QString path = scratch.filePath(name);
        const auto made = TestSupport::runProcess(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=%1x%1:rate=1").arg(side),
             QStringLiteral("-vf"), QStringLiteral("hue=h=%1,noise=alls=40:allf=u").arg(hue),
             QStringLiteral("-frames:v"), QStringLiteral("1"), path});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return path;
    }

    // A 40 s recording in four chapters of 10 s, tagged by mutagen in version 2.3 with UTF-16
    // titles (with a byte-order mark), a front cover of `coverSide` pixels (JPEG) and a PNG of
    // `chapterSide` pixels for each chapter.
    QString taggedRecording(const QString& name, int coverSide, int chapterSide)
    {
        const QString wav = scratch.filePath(name + QStringLiteral(".wav"));
        EXPECT_EQ(RoadFixture::recordTone(wav, QStringLiteral("40")).exitCode, 0);
        const QString mp3 = scratch.filePath(name + QStringLiteral(".mp3"));
        const auto lame = TestSupport::runProcess(
            QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("64"), wav, mp3});
        EXPECT_EQ(lame.exitCode, 0) << lame.standardError.toStdString();
        QStringList arguments{
            QStringLiteral("-c"),
            QStringLiteral("import sys, json\n"
                           "from mutagen.id3 import ID3, TIT2, APIC, CHAP, CTOC, CTOCFlags\n"
                           "mp3, cover, titles = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])\n"
                           "t = ID3()\n"
                           "t.add(TIT2(encoding=1, text='Tagged'))\n"
                           "t.add(APIC(encoding=1, mime='image/jpeg', type=3, desc='Cover',\n"
                           "           data=open(cover, 'rb').read()))\n"
                           "for n, title in enumerate(titles):\n"
                           "    t.add(CHAP(element_id='ch%d' % n, start_time=n * 10000, end_time=(n + 1) * 10000,\n"
                           "               sub_frames=[TIT2(encoding=1, text=title),\n"
                           "                           APIC(encoding=1, mime='image/png', type=0, desc='',\n"
                           "                                data=open(sys.argv[4 + n], 'rb').read())]))\n"
                           "t.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED,\n"
                           "           child_element_ids=['ch%d' % n for n in range(len(titles))], sub_frames=[]))\n"
                           "t.save(mp3, v2_version=3)\n"),
            mp3, picture(name + QStringLiteral("-cover.jpg"), coverSide, 0),
            QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(kTitles)).toJson(QJsonDocument::Compact))};
        for (int n = 0; n < kTitles.size(); ++n) {
            arguments.append(picture(QStringLiteral("%1-chapter%2.png").arg(name).arg(n), chapterSide, 60 * (n + 1)));
        }
        const auto tagged = TestSupport::runProcess(TestSupport::python3(), arguments);
        EXPECT_EQ(tagged.exitCode, 0) << tagged.standardError.toStdString();
        return mp3;
    }

    // The longest hold of the window while the chapter editor opens from the episode pane and
    // shows the episode's chapters and pictures, and while the person then renames a chapter, in
    // milliseconds of the main thread's processor time; the editor is left open in `editor`.
    struct Holds {
        double opening = 0;
        double editing = 0;
    };
    Holds holdsOfTheChapterEditor(const QUuid& episodeID, QPointer<Cuemark::ChapterEditorWindow>& editor)
    {
        Holds holds;
        TestSupport::MainThreadHolds probe;
        probe.start();
        QTest::mouseClick(mainWindow()->episodePane().toolButton(kChapterEditorWindowID), Qt::LeftButton);
        const Episode* episode = context().object<Episode>(episodeID);
        editor = openWindow<Cuemark::ChapterEditorWindow>(kChapterEditorWindowID,
                                                          app().mediaURL(*episode, MediaKind::audio)->toLocalFile());
        EXPECT_NE(editor, nullptr);
        if (!editor) {
            return holds;
        }
        EXPECT_TRUE(runUntil([&] { return editor->isLoaded(); }));
        // Every picture the editor shows is on screen: the list's, the gallery's and the default's.
        EXPECT_TRUE(runUntil([&] {
            editor->grab();
            return shownPictures(*editor) == kTitles.size() + 2;
        })) << shownPictures(*editor);
        holds.opening = probe.stop();
        probe.start();
        editor->binding()->edit(
            [](Cuemark::ChapterStore& store) { store.chapters.first().title += QStringLiteral("!"); });
        settle();
        editor->grab();
        holds.editing = probe.stop();
        return holds;
    }

    // How many pictures the gallery and the default picture's place show.
    static int shownPictures(Cuemark::ChapterEditorWindow& editor)
    {
        Cuemark::CuemarkInspectorView& inspector = *editor.editor()->inspector();
        int shown = inspector.showsDefaultImage() ? 1 : 0;
        const QAbstractItemModel& gallery = *inspector.galleryModel();
        for (int row = 0; row < gallery.rowCount(); ++row) {
            shown += gallery.index(row, 0).data(Qt::DecorationRole).value<QPixmap>().isNull() ? 0 : 1;
        }
        return shown;
    }

    // Imports the recording whose pictures are 64 pixels and the one whose cover is 3000 pixels
    // square and whose chapters' pictures are 1400, until both are processed; their episodes.
    void importSmallAndLargePictures(QUuid& smallID, QUuid& largeID)
    {
        const QString small = taggedRecording(QStringLiteral("Small Pictures"), 64, 64);
        const QString large = taggedRecording(QStringLiteral("Large Pictures"), 3000, 1400);
        Episode* smallEpisode = importAndSelect(small);
        ASSERT_NE(smallEpisode, nullptr);
        smallID = smallEpisode->id();
        importThroughFileChooser({large});
        const auto imported = episodes();
        const auto largeEpisode = std::find_if(imported.begin(), imported.end(), [](const Episode* e) {
            return e->title() == QLatin1String("Large Pictures");
        });
        ASSERT_NE(largeEpisode, imported.end());
        largeID = (*largeEpisode)->id();
        ASSERT_TRUE(runUntil([&] { return processingIdle(largeID); }));
    }

    void closeEditor(QPointer<Cuemark::ChapterEditorWindow>& editor)
    {
        if (editor) {
            editor->close();
            runUntil([&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return editor.isNull();
            });
        }
    }
};

// A recording whose tag carries a cover of 3000 pixels square and a 1400 pixel PNG for each of
// its chapters opens in the chapter editor, and is edited there, holding the window no longer
// than the same recording with pictures of 64 pixels; the editor shows every picture and the
// chapter titles as the tag writes them in UTF-16, a picture character and right-to-left scripts
// included.
TEST_F(RoadTaggedPictures, AChapterEditorOfARecordingWithLargePicturesOpensAndEditsWithoutHoldingTheWindow)
{
    QUuid smallID;
    QUuid largeID;
    ASSERT_NO_FATAL_FAILURE(importSmallAndLargePictures(smallID, largeID));

    // Measured in turn, as often as it takes the machine to be quiet for one of each: a busy
    // machine lengthens a hold, the pictures' size must not.
    double smallOpening = 1e9, smallEditing = 1e9, largeOpening = 1e9, largeEditing = 1e9;
    for (int round = 0; round < 3; ++round) {
        for (const QUuid& episodeID : {smallID, largeID}) {
            app().setSelectedEpisodeIDs({episodeID});
            settle();
            QPointer<Cuemark::ChapterEditorWindow> editor;
            const Holds holds = holdsOfTheChapterEditor(episodeID, editor);
            ASSERT_NE(editor, nullptr);
            QStringList titles;
            for (const Cuemark::CuemarkChapter& chapter : editor->binding()->store().chapters) {
                titles.append(chapter.title);
            }
            QStringList expected = kTitles;
            expected.first() += QStringLiteral("!");
            EXPECT_EQ(titles, expected);
            // The cover and each chapter's picture, once each.
            EXPECT_EQ(editor->binding()->store().images.size(), kTitles.size() + 1);
            editor->binding()->edit([](Cuemark::ChapterStore& store) { store.chapters.first().title.chop(1); });
            EXPECT_FALSE(editor->binding()->isEdited());
            double& opening = episodeID == smallID ? smallOpening : largeOpening;
            double& editing = episodeID == smallID ? smallEditing : largeEditing;
            opening = std::min(opening, holds.opening);
            editing = std::min(editing, holds.editing);
            closeEditor(editor);
        }
        if (largeOpening < 2 * smallOpening + 20 && largeEditing < 2 * smallEditing + 20) {
            break;
        }
    }
    std::cerr << "opening: 64 px " << smallOpening << " ms, 3000 px " << largeOpening << " ms; editing: 64 px "
              << smallEditing << " ms, 3000 px " << largeEditing << " ms\n";
    EXPECT_LT(largeOpening, 2 * smallOpening + 20);
    EXPECT_LT(largeEditing, 2 * smallEditing + 20);
}

namespace {

// What a drop from another program (a browser, a picture viewer) carries: the picture's bytes
// under its type, which the platform's drop data turns into an image only when asked for one,
// decoding it where it is asked.
class PictureFromAnotherProgram : public QMimeData {
public:
    explicit PictureFromAnotherProgram(QByteArray png) : m_png(std::move(png)) {}
    QStringList formats() const override
    {
        return {QStringLiteral("image/png"), QStringLiteral("application/x-qt-image")};
    }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override
    {
        if (type == QLatin1String("image/png")) {
            return m_png;
        }
        if (type == QLatin1String("application/x-qt-image")) {
            return QImage::fromData(m_png);
        }
        return {};
    }

private:
    QByteArray m_png;
};

} // namespace

// A picture of 3000 pixels square dragged from another program onto a chapter's row is taken as
// the chapter's picture holding the window no longer than one of 64 pixels.
TEST_F(RoadTaggedPictures, APictureDroppedFromAnotherProgramOntoAChapterIsTakenWithoutHoldingTheWindow)
{
    Episode* episode = importAndSelect(taggedRecording(QStringLiteral("Dropped On"), 64, 64));
    ASSERT_NE(episode, nullptr);
    QTest::mouseClick(mainWindow()->episodePane().toolButton(kChapterEditorWindowID), Qt::LeftButton);
    QPointer<Cuemark::ChapterEditorWindow> editor = openWindow<Cuemark::ChapterEditorWindow>(
        kChapterEditorWindowID, app().mediaURL(*episode, MediaKind::audio)->toLocalFile());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(runUntil([&] { return editor->isLoaded(); }));
    editor->show();
    settle();
    QTreeView& rows = *editor->editor()->chapterList()->rows();
    ASSERT_EQ(rows.model()->rowCount(), kTitles.size());
    const auto pictureOf = [&](int row) { return editor->binding()->store().chapters.at(row).imageId; };

    // Drops the picture on the row; the longest hold until the chapter has it.
    const auto dropHolds = [&](const QString& picturePath, int row) {
        const std::optional<QUuid> before = pictureOf(row);
        PictureFromAnotherProgram mime(TestSupport::readFile(picturePath));
        const QPoint at = rows.visualRect(rows.model()->index(row, 1)).center();
        TestSupport::MainThreadHolds probe;
        probe.start();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(rows.viewport(), &enter);
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(rows.viewport(), &dropped);
        EXPECT_TRUE(dropped.isAccepted());
        EXPECT_TRUE(runUntil([&] { return pictureOf(row) && pictureOf(row) != before; })) << "the picture was not taken";
        editor->grab();
        return probe.stop();
    };
    // In turn, as often as it takes the machine to be quiet for one of each; a new picture each
    // time, so each drop changes the chapter's picture.
    double smallDrop = 1e9, largeDrop = 1e9;
    for (int round = 0; round < 3; ++round) {
        const QString small = picture(QStringLiteral("dropped-small-%1.png").arg(round), 64, 200 + round);
        const QString large = picture(QStringLiteral("dropped-large-%1.png").arg(round), 3000, 300 + round);
        smallDrop = std::min(smallDrop, dropHolds(small, 0));
        largeDrop = std::min(largeDrop, dropHolds(large, 1 + round));
        if (largeDrop < 2 * smallDrop + 20) {
            break;
        }
    }
    std::cerr << "drop: 64 px " << smallDrop << " ms, 3000 px " << largeDrop << " ms\n";
    EXPECT_LT(largeDrop, 2 * smallDrop + 20);
    // Saved, so the editor closes without asking about its changes.
    bool saved = false;
    QObject::connect(editor, &Cuemark::ChapterEditorWindow::saved, editor, [&] { saved = true; });
    editor->saveAction()->trigger();
    EXPECT_TRUE(runUntil([&] { return saved; }));
    closeEditor(editor);
}

// The cover of 3000 pixels square and a chapter's picture of 1400, as the chapter editor holds
// them, open in the inspector's preview whole within two thirds of the screen, holding the window
// no longer than the same recording's pictures of 64 pixels: each is held to its twin, previewed
// in the same try, in one of three tries.
TEST_F(RoadTaggedPictures, APictureOfTheChapterEditorIsPreviewedWithoutHoldingTheWindow)
{
    QUuid smallID;
    QUuid largeID;
    ASSERT_NO_FATAL_FAILURE(importSmallAndLargePictures(smallID, largeID));

    // Opens the episode's chapter editor and previews its default picture, then a chapter's,
    // each until it shows; the longest hold of each preview.
    const auto preview = [&](const QUuid& episodeID) -> std::pair<double, double> {
        app().setSelectedEpisodeIDs({episodeID});
        settle();
        QPointer<Cuemark::ChapterEditorWindow> editor;
        holdsOfTheChapterEditor(episodeID, editor);
        EXPECT_NE(editor, nullptr);
        if (!editor) {
            return {};
        }
        editor->binding()->edit([](Cuemark::ChapterStore& store) { store.chapters.first().title.chop(1); });
        Cuemark::CuemarkInspectorView& inspector = *editor->editor()->inspector();
        const QSize screen = editor->screen()->availableSize() * 2 / 3;
        const auto shown = [&](const std::function<void()>& ask, const QUuid& id) {
            TestSupport::MainThreadHolds probe;
            probe.start();
            ask();
            EXPECT_TRUE(runUntil([&] {
                return inspector.preview() && inspector.preview()->imageId() == id && inspector.preview()->showsPicture();
            })) << "the preview never showed the picture";
            settle();
            if (inspector.preview()) {
                inspector.preview()->grab();
                EXPECT_LE(inspector.preview()->findChild<QLabel*>()->pixmap().width(), screen.width());
                EXPECT_LE(inspector.preview()->findChild<QLabel*>()->pixmap().height(), screen.height());
            }
            return probe.stop();
        };
        const Cuemark::ChapterStore& store = editor->binding()->store();
        EXPECT_TRUE(store.defaultImage.has_value());
        const QUuid cover = store.defaultImage ? store.defaultImage->id : QUuid();
        const QUuid chapterPicture = store.images.back().id == cover ? store.images.front().id : store.images.back().id;
        const double coverHeld = shown([&] { inspector.previewDefaultImage(); }, cover);
        const double chapterHeld = shown([&] { inspector.previewImage(chapterPicture); }, chapterPicture);
        if (inspector.preview()) {
            inspector.preview()->close();
        }
        closeEditor(editor);
        return {coverHeld, chapterHeld};
    };

    std::string tries;
    bool held = true;
    for (int round = 1; round <= 3 && held && !HasFailure(); ++round) {
        const auto [smallCover, smallChapter] = preview(smallID);
        const auto [largeCover, largeChapter] = preview(largeID);
        held = largeCover > std::max(50.0, smallCover + 60.0) || largeChapter > std::max(50.0, smallChapter + 60.0);
        tries += "\n  try " + std::to_string(round) + ": cover " + std::to_string(largeCover) + " ms (twin " +
                 std::to_string(smallCover) + " ms), chapter picture " + std::to_string(largeChapter) + " ms (twin " +
                 std::to_string(smallChapter) + " ms)";
    }
    RecordProperty("tries", tries);
    EXPECT_FALSE(held) << "the window was held longer than 50 ms and its twin's by 60 ms in every try:" << tries;
}

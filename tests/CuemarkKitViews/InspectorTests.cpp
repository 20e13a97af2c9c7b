// The inspector: the default picture and the gallery, pictures added by panel or drop,
// and previews shown from memory.
#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterModel.h"
#include "CuemarkKit/Views/CuemarkInspectorView.h"
#include "CuemarkKit/Views/ImageGalleryModel.h"
#include "CuemarkKit/Views/ImagePreviewDialog.h"

#include "BrindleKit/FakePlatformPlayer.h"
#include "EditorTestSupport.h"
#include "support/FakePorts.h"
#include "support/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Cuemark;
using EditorTest::picture;

namespace {

// An inspector over a store with two chapters and no pictures. No pointer to the fake player is
// kept, because these tests never move the playhead. The view is given pointers to binding and
// model and so is declared after them; the tester follows, to be destroyed before the gallery
// model it watches.
struct InspectorUnderTest {
    TestSupport::FakeClipboard clipboard;
    TestSupport::FakeFileDialogs dialogs;
    ChapterStoreBinding binding;
    std::unique_ptr<ChapterModel> model;
    std::unique_ptr<CuemarkInspectorView> view;
    std::unique_ptr<QAbstractItemModelTester> tester;

    InspectorUnderTest()
    {
        model = std::make_unique<ChapterModel>(clipboard, std::make_unique<Brindle::FakePlatformPlayer>());
        ChapterStore store;
        store.originalData = QByteArray("audio");
        store.chapters = parseChapterText(QStringLiteral("0:00 A\n1:00 B"));
        // Loaded before the view is made, so the inspector is built over a store that already has
        // its chapters.
        binding.load(store);
        view = std::make_unique<CuemarkInspectorView>(&binding, model.get(), dialogs);
        // Fatal mode aborts at the first inconsistent change signal of the gallery model, so added
        // and deleted pictures are checked on the way.
        tester = std::make_unique<QAbstractItemModelTester>(view->galleryModel(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    const ChapterStore& store() const { return binding.store(); }
    // Adds a picture of one colour through the binding, as an edit in the editor would, and
    // returns its id. The edit runs before the call returns, so the id is set by then. A colour
    // added before is not stored again, so use a new one where the count matters.
    QUuid add(const QColor& colour)
    {
        std::optional<QUuid> id;
        binding.edit([&](ChapterStore& s) { id = s.addImage(picture(colour)); });
        return *id;
    }
};

// Takes ownership of the menu and deletes it on every way out, so callers can pass a menu made
// without a parent. A missing item is reported as a failure but does not stop the test.
void trigger(QMenu* menu, const QString& text)
{
    std::unique_ptr<QMenu> owned(menu);
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            action->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no menu item " << text.toStdString();
}

} // namespace

TEST(Inspector, ShowsAndEditsTheDefaultPictureAndTheGallery)
{
    InspectorUnderTest t;
    EXPECT_EQ(t.view->defaultImagePlaceholder(), QStringLiteral("No default image"));
    EXPECT_EQ(t.view->galleryPlaceholder(), QStringLiteral("No chapter images"));

    const QUuid red = t.add(Qt::red);
    const QUuid blue = t.add(Qt::blue);
    EXPECT_TRUE(t.view->showsGallery());
    EXPECT_EQ(t.view->galleryModel()->rowCount(), 2);
    // Adding to the gallery does not choose a default by itself.
    EXPECT_FALSE(t.view->showsDefaultImage());

    // "Set as Default" keeps the picture in the gallery.
    trigger(t.view->galleryContextMenu(blue, nullptr), QStringLiteral("Set as Default"));
    // Shown once decoded on the pool.
    EXPECT_TRUE(EditorTest::spinUntil([&] { return t.view->showsDefaultImage(); }));
    // The store is checked after the wait, and this must stop the test if there is no default,
    // since the next line reads through it.
    ASSERT_TRUE(t.store().defaultImage);
    EXPECT_EQ(t.store().defaultImage->id, blue);
    EXPECT_EQ(t.view->galleryModel()->rowCount(), 2);

    // "Remove" clears the default and leaves the gallery as it was.
    trigger(t.view->defaultImageContextMenu(nullptr), QStringLiteral("Remove"));
    EXPECT_EQ(t.view->defaultImagePlaceholder(), QStringLiteral("No default image"));
    // Both pictures are still there: blue lost its role as default but not its place in the
    // gallery.
    EXPECT_EQ(t.store().images.size(), 2);

    // Deleting a gallery picture that is the default and a chapter's clears both.
    t.view->setAsDefault(red);
    t.binding.edit([&](ChapterStore& s) { s.setImage(red, s.chapters[1].id); });
    trigger(t.view->galleryContextMenu(red, nullptr), QStringLiteral("Delete"));
    EXPECT_FALSE(t.store().defaultImage);
    EXPECT_FALSE(t.view->showsDefaultImage());
    EXPECT_FALSE(t.store().chapters[1].imageId);
    EXPECT_EQ(t.view->galleryModel()->rowCount(), 1);
    // The remaining row must be blue; the count alone would not tell if the wrong picture had been
    // deleted.
    EXPECT_EQ(t.view->galleryModel()->index(0).data(ImageGalleryModel::ImageIdRole).toUuid(), blue);

    // The toolbar item hides and shows the inspector through the model.
    EXPECT_EQ(t.view->toggleInspectorAction()->text(), QStringLiteral("Toggle Inspector"));
    EXPECT_EQ(t.view->toggleInspectorAction()->property("symbol"), QStringLiteral("sidebar.right"));
    // Triggered twice, so the inspector ends visible again, as it starts.
    t.view->toggleInspectorAction()->trigger();
    EXPECT_FALSE(t.model->inspectorVisible());
    t.view->toggleInspectorAction()->trigger();
    EXPECT_TRUE(t.model->inspectorVisible());
}

TEST(Inspector, GalleryPicturesDecodedOnThePoolShowInCellsOfTheirSize)
{
    InspectorUnderTest t;
    // Without a size and a shown view there would be no proper cell rectangles to measure and
    // nothing useful to grab.
    t.view->resize(300, 600);
    t.view->show();
    // Larger than is decoded where asked, so each goes to the pool and comes back later.
    std::optional<QUuid> red;
    std::optional<QUuid> blue;
    t.binding.edit([&](ChapterStore& s) {
        red = s.addImage(picture(Qt::red, 400, 400));
        blue = s.addImage(picture(Qt::blue, 400, 400));
    });
    // Checked before the rows, since a picture that was not accepted would leave its id empty.
    ASSERT_TRUE(red && blue);
    QAbstractItemModel* gallery = t.view->galleryModel();
    ASSERT_EQ(gallery->rowCount(), 2);
    const auto decoded = [&] {
        for (int row = 0; row < gallery->rowCount(); ++row) {
            const QPixmap shown = gallery->index(row, 0).data(Qt::DecorationRole).value<QPixmap>();
            const QImage image = shown.toImage();
            if (image.isNull() || image.pixelColor(image.width() / 2, image.height() / 2).alpha() == 0) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(EditorTest::spinUntil(decoded));
    // One more pass lets the view handle the change that the last decoded picture caused, before
    // cells are measured and drawn.
    QCoreApplication::processEvents();
    for (int row = 0; row < gallery->rowCount(); ++row) {
        const QRect cell = t.view->galleryView()->visualRect(gallery->index(row, 0));
        EXPECT_GE(cell.width(), 72) << "row " << row;
        EXPECT_GE(cell.height(), 72) << "row " << row;
    }
    // Renders the viewport to an image, so this checks what the view paints and not just what the
    // model returns.
    const QImage drawn = t.view->galleryView()->viewport()->grab().toImage();
    const QRect first = t.view->galleryView()->visualRect(gallery->index(0, 0));
    // Red was added first and belongs in row 0. The other picture is pure blue with a red value of
    // 0, so swapped cells would fail.
    EXPECT_EQ(drawn.pixelColor(first.center()).red(), 255) << "the first picture is drawn in its cell";
}

TEST(Inspector, AddsPicturesFromThePanelAndFromDropsOnce)
{
    QTemporaryDir dir;
    const QString red = dir.filePath(QStringLiteral("red.png"));
    // Other name, same bytes as red.png: the pictures have to be matched by content and not by
    // path.
    const QString redAgain = dir.filePath(QStringLiteral("red copy.png"));
    const QString green = dir.filePath(QStringLiteral("green.png"));
    const QString blue = dir.filePath(QStringLiteral("blue.png"));
    TestSupport::writeFile(red, picture(Qt::red));
    TestSupport::writeFile(redAgain, picture(Qt::red));
    TestSupport::writeFile(green, picture(Qt::green));
    TestSupport::writeFile(blue, picture(Qt::blue));

    InspectorUnderTest t;
    // "Add Image" twice with the same file leaves one cell; several may be chosen at once.
    t.dialogs.queueReply({red});
    t.view->addImageAction()->trigger();
    ASSERT_TRUE(EditorTest::spinUntil([&] { return t.store().images.size() == 1; }));
    // Two files in one reply, of which red is already stored, so the count goes from 1 to 2.
    t.dialogs.queueReply({redAgain, green});
    t.view->addImageAction()->trigger();
    ASSERT_TRUE(EditorTest::spinUntil([&] { return t.store().images.size() == 2; }));
    // One request for each use of the action, however many files were chosen in it.
    EXPECT_EQ(t.dialogs.requests.size(), 2);

    // Three files dropped, one of them already stored: one more cell, no chapter changed.
    QMimeData mime;
    // Red and green are stored already, so blue alone is new and the count goes from 2 to 3.
    mime.setUrls({QUrl::fromLocalFile(red), QUrl::fromLocalFile(green), QUrl::fromLocalFile(blue)});
    t.view->resize(260, 400);
    t.view->show();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(t.view.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(t.view->isTargeted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(t.view.get(), &drop);
    // The drop highlight ends with the drop itself, without waiting for the files to be read.
    EXPECT_FALSE(t.view->isTargeted());
    ASSERT_TRUE(EditorTest::spinUntil([&] { return t.store().images.size() == 3; }));
    // The wait above ends at the third picture; settling lets a wrongly added fourth arrive before
    // the count is checked again.
    EditorTest::settle();
    EXPECT_EQ(t.store().images.size(), 3);
    // A drop here only fills the gallery, whereas one on a row of the chapter list also sets that
    // chapter's picture.
    for (const CuemarkChapter& chapter : t.store().chapters) {
        EXPECT_FALSE(chapter.imageId);
    }
    EXPECT_FALSE(t.store().defaultImage);

    // A dropped image (not a file) is stored as well.
    QMimeData image;
    QImage yellow(20, 20, QImage::Format_RGB32);
    yellow.fill(Qt::yellow);
    image.setImageData(yellow);
    // Called directly, without drag events. Yellow is a new colour, so the count must reach 4.
    t.view->dropImages(image);
    ASSERT_TRUE(EditorTest::spinUntil([&] { return t.store().images.size() == 4; }));
}

TEST(Inspector, PreviewsShowPicturesFromMemoryWithoutWritingFiles)
{
    // The temporary folder is this test's own: other tests running beside it write and remove
    // files in the shared one, which would change its count.
    QTemporaryDir ownTemporary;
    ASSERT_TRUE(ownTemporary.isValid());
    const QByteArray sharedTemporary = qgetenv("TMPDIR");
    // Asked separately because qgetenv gives an empty value both for an unset variable and for one
    // set to nothing, and the two are restored differently.
    const bool hadTemporary = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(ownTemporary.path()));
    // A guard, because a failed ASSERT returns early and would leave the variable changed for
    // later tests. It is declared after the folder and before the fixture, so on the way out the
    // fixture goes first, then the variable is restored, and the folder is removed last.
    const auto restore = qScopeGuard([&] {
        if (hadTemporary) {
            qputenv("TMPDIR", sharedTemporary);
        } else {
            qunsetenv("TMPDIR");
        }
    });
    // If the new value had no effect, the counts below would be taken in the shared folder, so the
    // test stops here.
    ASSERT_EQ(QDir::tempPath(), ownTemporary.path());
    InspectorUnderTest t;
    const QUuid red = t.add(Qt::red);
    const QUuid blue = t.add(Qt::blue);
    // Taken after the pictures are added, so a file that appears later comes from the previews.
    const QStringList tempBefore = QDir(QDir::tempPath()).entryList(QDir::Files);

    // No default picture: nothing to preview.
    t.view->previewDefaultImage();
    EXPECT_FALSE(t.view->preview());

    t.view->previewImage(red);
    ASSERT_TRUE(t.view->preview());
    EXPECT_EQ(t.view->preview()->imageId(), red);
    EXPECT_TRUE(t.view->preview()->showsPicture());
    t.view->previewImage(blue);
    EXPECT_EQ(t.view->preview()->imageId(), blue);
    // Blue is on show at this point, so the change back to red proves that the default picture was
    // looked up.
    t.view->setAsDefault(red);
    t.view->previewDefaultImage();
    EXPECT_EQ(t.view->preview()->imageId(), red);

    // Looks for files named after the picture ids in upper case; the count after the loop also
    // covers files with other names.
    for (const QUuid& id : {red, blue}) {
        const QString name = id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
        EXPECT_FALSE(QFileInfo::exists(QDir(QDir::tempPath()).filePath(name))) << name.toStdString();
    }
    EXPECT_EQ(QDir(QDir::tempPath()).entryList(QDir::Files).size(), tempBefore.size());

    // Bytes that do not decode show a note in place of the picture.
    ImagePreviewDialog broken;
    // The dialog is used by itself, with an id that belongs to no store, as it shows the bytes it
    // is handed.
    broken.showPicture(QUuid::createUuid(), QByteArray("not a picture"));
    EXPECT_FALSE(broken.showsPicture());
}

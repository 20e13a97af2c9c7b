// The chapter list: editing rows in place, their pictures, the highlighted row, and the
// commands of a row's context menu.
#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterListModel.h"
#include "CuemarkKit/Views/ChapterListView.h"
#include "CuemarkKit/Views/ChapterModel.h"
#include "CuemarkKit/Views/FilePicker.h"

#include "BrindleKit/FakePlatformPlayer.h"
#include "EditorTestSupport.h"
#include "Platform/Widgets/ContentUnavailableView.h"
#include "support/FakePorts.h"
#include "support/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace Cuemark;
using EditorTest::picture;

namespace {

// A list view over a store binding and a chapter model, with fakes for the clipboard, the file
// dialogs and the platform player. The view is given pointers to binding and model, so both are
// declared before it and destroyed after it. The tester comes last and goes first, while the list
// model it watches still exists.
struct ListUnderTest {
    TestSupport::FakeClipboard clipboard;
    TestSupport::FakeFileDialogs dialogs;
    // Not owned here: the constructor moves the player into model, so this pointer must not be
    // used once model is gone.
    Brindle::FakePlatformPlayer* fake = nullptr;
    ChapterStoreBinding binding;
    std::unique_ptr<ChapterModel> model;
    std::unique_ptr<ChapterListView> view;
    std::unique_ptr<QAbstractItemModelTester> tester;

    // With no text the store gets no chapters, and the list starts in its empty state.
    explicit ListUnderTest(const QString& chapterText = {})
    {
        auto platform = std::make_unique<Brindle::FakePlatformPlayer>();
        fake = platform.get();
        model = std::make_unique<ChapterModel>(clipboard, std::move(platform));
        ChapterStore store;
        store.originalData = QByteArray("audio");
        store.chapters = parseChapterText(chapterText);
        binding.load(store);
        view = std::make_unique<ChapterListView>(&binding, model.get(), dialogs);
        // In Fatal mode an inconsistent index or change signal aborts the run at the edit that
        // caused it, so the edits in these tests check the model's bookkeeping as well.
        tester = std::make_unique<QAbstractItemModelTester>(rows(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    ChapterListModel* rows() const { return view->listModel(); }
    // Reads the store in its own order, so a check against it tells what an edit did to the data,
    // not what the rows show.
    QStringList titles() const
    {
        QStringList titles;
        for (const CuemarkChapter& chapter : binding.store().chapters) {
            titles << chapter.title;
        }
        return titles;
    }
    // Gives a plain index that is good until the rows change; take a new one after an edit that
    // may move them, or hold it in a QPersistentModelIndex.
    QModelIndex cell(int row, int column) const { return rows()->index(row, column); }
    // The row must hold a chapter, since the result is dereferenced without a check.
    QUuid idAt(int row) const { return *rows()->chapterIdAt(row); }
    // Loads an item of 600 seconds on the first call; later calls move the playhead within it.
    // Settling lets updates queued by the tick reach the rows before a test reads them.
    void playAt(double seconds)
    {
        if (!fake->hasItem()) {
            model->player()->load(QUrl::fromLocalFile(QStringLiteral("/media/episode.mp3")), std::nullopt, false, 0);
            fake->setItemDuration(600);
        }
        fake->tick(seconds);
        EditorTest::settle();
    }
    // Collects each row flagged as current instead of stopping at the first, so a highlight left
    // behind on an old row shows up as a second entry.
    QList<int> highlighted() const
    {
        QList<int> current;
        for (int row = 0; row < rows()->rowCount(); ++row) {
            if (cell(row, 0).data(ChapterListModel::IsCurrentRole).toBool()) {
                current << row;
            }
        }
        return current;
    }
};

// Separators become a dash, so one comparison covers the items, their order and where the menu is
// divided.
QStringList actionTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << (action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    return texts;
}

// Returns null when no item has the text; the tests use that to check that an item is absent.
QAction* actionNamed(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

TEST(ChapterList, ShowsHowToAddAChapterWhileThereIsNone)
{
    ListUnderTest t;
    EXPECT_TRUE(t.view->showsEmptyState());
    EXPECT_EQ(t.view->emptyState()->title(), QStringLiteral("No Chapters"));
    EXPECT_EQ(t.view->emptyState()->symbol(), QStringLiteral("list.bullet.rectangle"));
    EXPECT_EQ(t.view->emptyState()->description(), QStringLiteral("Press Ctrl+K to add a chapter at the playhead."));
    // Goes through the binding and not through a command of the list, so the view has to notice
    // the change by itself. The deletion below goes through the list model and must bring the
    // empty state back.
    t.binding.edit([](ChapterStore& store) { store.addChapter(0); });
    EXPECT_FALSE(t.view->showsEmptyState());
    t.rows()->deleteRows({0});
    EXPECT_TRUE(t.view->showsEmptyState());
}

TEST(ChapterList, EditsStartTimesAndTitlesInPlace)
{
    // Each case types into the start of C, which begins at 2:00 or 120'000 ms. The expected order
    // follows from sorting by start: 0:30 puts C between A at 0:00 and B at 1:00. Rejected text
    // must leave both order and start alone.
    const struct {
        const char* typed;
        bool accepted;
        const char* order; // after the edit of "C"'s start
        qint64 startOfC;
    } cases[] = {
        {"1:30", true, "A B C D", 90'000},
        {"0:30", true, "A C B D", 30'000},
        {"1:00", true, "A B C D", 60'000}, // the start of B: both stay, C after B
        {"0:00", true, "A C B D", 0},      // equal to A's start: C keeps its place after A
        {"words", false, "A B C D", 120'000},
        {"1:2:3:4", false, "A B C D", 120'000},
        {"", false, "A B C D", 120'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh list for each case, so no edit carries over and isEdited starts out false.
        ListUnderTest t(QStringLiteral("0:00 A\n1:00 B\n2:00 C\n3:00 D"));
        // Persistent because an accepted edit may move the row. For 0:30, C goes from row 2 to row
        // 1, and this index follows only if the model reports a move or updates its persistent
        // indexes; a plain index would still say row 2.
        QPersistentModelIndex rowOfC(t.cell(2, ChapterListModel::StartColumn));
        EXPECT_EQ(rowOfC.data().toString(), QStringLiteral("02:00"));
        EXPECT_EQ(t.rows()->setData(rowOfC, QString::fromUtf8(c.typed)), c.accepted);
        const QStringList expected = QString::fromUtf8(c.order).split(QLatin1Char(' '));
        EXPECT_EQ(t.titles(), expected);
        EXPECT_EQ(t.binding.store().chapters[expected.indexOf(QStringLiteral("C"))].startMs, c.startOfC);
        // The row moved with its chapter.
        EXPECT_EQ(rowOfC.row(), expected.indexOf(QStringLiteral("C")));
        EXPECT_EQ(t.cell(rowOfC.row(), ChapterListModel::TitleColumn).data().toString(), QStringLiteral("C"));
        // Only an edit that changes the start may mark the store as edited; refused text must not.
        EXPECT_EQ(t.binding.isEdited(), c.accepted && c.startOfC != 120'000);
    }

    ListUnderTest t(QStringLiteral("0:00 A"));
    EXPECT_TRUE(t.rows()->setData(t.cell(0, ChapterListModel::TitleColumn), QStringLiteral("Opening words")));
    EXPECT_EQ(t.titles(), QStringList{QStringLiteral("Opening words")});
    EXPECT_EQ(t.cell(0, ChapterListModel::StartColumn).flags() & Qt::ItemIsEditable, Qt::ItemIsEditable);
    // The picture column is changed through the menu, the panel or a drop, so it must not open a
    // text editor.
    EXPECT_FALSE(t.cell(0, ChapterListModel::PictureColumn).flags() & Qt::ItemIsEditable);
    // An hour and more shows hours.
    t.rows()->setData(t.cell(0, ChapterListModel::StartColumn), QStringLiteral("1:02:03"));
    // The display grows from two fields to three, each padded to two digits: 2:00 reads 02:00,
    // while 1:02:03 reads 01:02:03.
    EXPECT_EQ(t.cell(0, ChapterListModel::StartColumn).data().toString(), QStringLiteral("01:02:03"));
}

TEST(ChapterList, HighlightsTheChapterAtThePlayheadOnly)
{
    // The first chapter starts at 10 seconds and not at zero, which leaves a stretch where a
    // loaded file has no current chapter.
    ListUnderTest t(QStringLiteral("0:10 A\n1:00 B\n2:00 C"));
    EXPECT_TRUE(t.highlighted().isEmpty()); // nothing loaded
    t.playAt(5);
    EXPECT_TRUE(t.highlighted().isEmpty()); // before the first chapter
    // 61 seconds lies past B's start at 60 and before C's at 120, so row 1 is current.
    t.playAt(61);
    EXPECT_EQ(t.highlighted(), QList<int>{1});
    EXPECT_TRUE(t.cell(1, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_TRUE(t.cell(1, ChapterListModel::StartColumn).data(Qt::ForegroundRole).isValid());
    EXPECT_FALSE(t.cell(0, ChapterListModel::StartColumn).data(Qt::BackgroundRole).isValid());
    t.playAt(150);
    EXPECT_EQ(t.highlighted(), QList<int>{2});
    // A chapter moved before the playhead becomes the current one.
    t.rows()->setData(t.cell(0, ChapterListModel::StartColumn), QStringLiteral("2:10"));
    // The starts are now B 60, C 120 and A 130 seconds with the playhead still at 150, so A is the
    // last that has started. The highlighted row number is 2 as before, and only this order shows
    // that it stands for another chapter.
    EXPECT_EQ(t.titles(), (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));
    EXPECT_EQ(t.highlighted(), QList<int>{2});

    // A drag over the current row fills it in full and its start takes the normal colour.
    t.rows()->setTargetedRow(2);
    EXPECT_TRUE(t.cell(2, 0).data(ChapterListModel::IsTargetedRole).toBool());
    // No colour of its own means the view falls back to its normal text colour.
    EXPECT_FALSE(t.cell(2, ChapterListModel::StartColumn).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(qvariant_cast<QColor>(t.cell(2, 0).data(Qt::BackgroundRole)).alphaF(), 1.0f);
    t.rows()->setTargetedRow(std::nullopt);
    // Without a drag the current row has a faint fill, so the alpha tells the two states apart.
    EXPECT_LT(qvariant_cast<QColor>(t.cell(2, 0).data(Qt::BackgroundRole)).alphaF(), 0.5f);

    // Jump moves the playhead to the chapter precisely and does not start playback.
    t.rows()->jump(t.idAt(2));
    // Must stop the test here, since back() on an empty list is undefined.
    ASSERT_FALSE(t.fake->seeks.empty());
    // A was moved to 2:10, which is 130 seconds. A zero tolerance asks for exactly that time
    // instead of a nearby position.
    EXPECT_EQ(t.fake->seeks.back().time, 130);
    EXPECT_EQ(t.fake->seeks.back().toleranceBefore, 0);
    EXPECT_TRUE(t.fake->rateRequests.empty());
}

TEST(ChapterList, RowMenusPickRemoveAndDelete)
{
    ListUnderTest t(QStringLiteral("0:00 A\n1:00 B"));
    // No parent is given, so the caller owns the menu and the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(t.view->contextMenu(0, nullptr));
    EXPECT_EQ(actionTexts(menu.get()), (QStringList{QStringLiteral("Jump to Chapter"), QStringLiteral("Image"),
                                                    QStringLiteral("—"), QStringLiteral("Delete")}));
    // The store has no pictures yet, so the item is listed but there is nothing to choose.
    EXPECT_FALSE(actionNamed(menu.get(), QStringLiteral("Image"))->isEnabled());
    EXPECT_EQ(t.cell(0, ChapterListModel::PictureColumn).data(ChapterListModel::SymbolRole), QStringLiteral("photo"));

    // Three different colours give three different byte arrays; equal pictures would be stored
    // once and the submenu would be shorter.
    t.binding.edit([](ChapterStore& store) {
        for (const QColor& colour : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) {
            store.addImage(picture(colour));
        }
    });
    // A new menu is built after each change to the store, as its items depend on the pictures and
    // on the chapter's own.
    menu.reset(t.view->contextMenu(0, nullptr));
    QMenu* images = actionNamed(menu.get(), QStringLiteral("Image"))->menu();
    EXPECT_TRUE(images->isEnabled());
    EXPECT_EQ(actionTexts(images),
              (QStringList{QStringLiteral("Image 1"), QStringLiteral("Image 2"), QStringLiteral("Image 3")}));
    // Labels count from 1 and the store from 0, so "Image 2" is images[1].
    actionNamed(images, QStringLiteral("Image 2"))->trigger();
    EXPECT_EQ(t.binding.store().chapters[0].imageId, t.binding.store().images[1].id);
    // The placeholder symbol goes as soon as the chapter has a picture id, before the picture
    // itself is decoded.
    EXPECT_TRUE(t.cell(0, ChapterListModel::PictureColumn).data(ChapterListModel::SymbolRole).toString().isEmpty());
    // Shown once decoded on the pool.
    EXPECT_TRUE(EditorTest::spinUntil([&] {
        return !qvariant_cast<QPixmap>(t.cell(0, ChapterListModel::PictureColumn).data(Qt::DecorationRole)).isNull();
    }));

    menu.reset(t.view->contextMenu(0, nullptr));
    ASSERT_TRUE(actionNamed(menu.get(), QStringLiteral("Remove Image")));
    actionNamed(menu.get(), QStringLiteral("Remove Image"))->trigger();
    EXPECT_FALSE(t.binding.store().chapters[0].imageId);
    menu.reset(t.view->contextMenu(0, nullptr));
    EXPECT_FALSE(actionNamed(menu.get(), QStringLiteral("Remove Image")));

    // Delete acts on the chapter the menu was opened for, even after the rows moved.
    menu.reset(t.view->contextMenu(0, nullptr));
    // A moves from 0:00 to 2:00 and so from row 0 to row 1, behind B. A menu that remembered the
    // row would now delete B and leave A.
    t.rows()->setData(t.cell(0, ChapterListModel::StartColumn), QStringLiteral("2:00"));
    actionNamed(menu.get(), QStringLiteral("Delete"))->trigger();
    EXPECT_EQ(t.titles(), QStringList{QStringLiteral("B")});
}

TEST(ChapterList, PicturesComeFromThePanelOrADropOfLocalFiles)
{
    QTemporaryDir dir;
    const QString red = dir.filePath(QStringLiteral("red.png"));
    const QString blue = dir.filePath(QStringLiteral("blue.jpg"));
    // Named like a picture but holding text, so it has to be refused for its content and not its
    // suffix.
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    const QString huge = dir.filePath(QStringLiteral("huge.png"));
    TestSupport::writeFile(red, picture(Qt::red));
    TestSupport::writeFile(blue, picture(Qt::blue, 64, 48, "JPEG"));
    TestSupport::writeFile(text, "not a picture");
    {
        // A picture file above the size cap is refused however it starts.
        QByteArray bytes = picture(Qt::green);
        // Still begins with a valid PNG and is one byte over the limit, so the size is what rules
        // it out.
        bytes.resize(FilePicker::kMaximumImageFileBytes + 1, '\0');
        TestSupport::writeFile(huge, bytes);
    }

    ListUnderTest t(QStringLiteral("0:00 A\n1:00 B"));
    // The view needs a size and a layout before visualRect below can give a usable drop position.
    t.view->resize(600, 300);
    t.view->show();
    EditorTest::settle();

    // The picture button: cancelled, then a file that is no picture, then a picture.
    t.view->choosePicture(1);
    t.dialogs.queueReply({text});
    t.view->choosePicture(1);
    t.dialogs.queueReply({red});
    t.view->choosePicture(1);
    ASSERT_TRUE(EditorTest::spinUntil([&] { return t.binding.store().chapters[1].imageId.has_value(); }));
    // One picture stored means the cancelled panel and the text file added nothing.
    EXPECT_EQ(t.binding.store().images.size(), 1);

    // A drop onto row 0 of a remote link, a huge file, a text file, and two pictures: the
    // last picture delivered is the chapter's, both are stored, the red one once.
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls({QUrl(QStringLiteral("https://example.invalid/remote.png")), QUrl::fromLocalFile(huge),
                   QUrl::fromLocalFile(text), QUrl::fromLocalFile(red), QUrl::fromLocalFile(blue)});
    ASSERT_TRUE(FilePicker::canDropImages(*mime));
    // visualRect is in viewport coordinates, which is why the events go to the viewport and not to
    // the tree view.
    const QPoint onRow0 = t.view->rows()->visualRect(t.cell(0, ChapterListModel::TitleColumn)).center();
    QWidget* viewport = t.view->rows()->viewport();
    // The enter event comes first, as in a real drag, and marks the row under the pointer; the
    // drop must then clear the mark.
    QDragEnterEvent enter(onRow0, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(t.rows()->targetedRow(), 0);
    QDropEvent drop(onRow0, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(t.rows()->targetedRow());
    ASSERT_TRUE(EditorTest::spinUntil([&] { return t.binding.store().images.size() == 2; }));
    // Gives a late delivery the chance to change the store before the ids are compared.
    EditorTest::settle();
    const ChapterStore& store = t.binding.store();
    // Red was stored by the panel as images[0], so blue becomes images[1]. Blue comes last in the
    // drop and wins row 0, while chapter 1 keeps red.
    EXPECT_EQ(store.chapters[0].imageId, store.images[1].id);
    EXPECT_EQ(store.chapters[1].imageId, store.images[0].id);

    // Only links to remote places: nothing to drop.
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.invalid/remote.png"))});
    EXPECT_FALSE(FilePicker::canDropImages(remote));
    EXPECT_FALSE(FilePicker::readImageFile(huge));
    EXPECT_TRUE(FilePicker::readImageFile(red));
}


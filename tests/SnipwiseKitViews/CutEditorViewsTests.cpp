/*
 * Drives the cut editor's window and its parts offscreen, through real clicks and key presses, and
 * checks that widgets and AppModel stay in step in both directions. Tests open a hosted or a
 * standalone editor, change it through a widget or the model, then read the other side. The list
 * models take a model change on a later turn of the event loop, so tests settle before reading
 * rows; a fetch, load or save needs the longer wait of settled(). Two tests build the settings
 * widgets alone and follow each choice into the settings store.
 */
#include "CutEditorFixture.h"

#include "BrindleKit/MediaPlayerView.h"
#include "BrindleKit/SymbolLabel.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/SegmentList.h"
#include "SnipwiseKit/Views/SegmentListModel.h"
#include "SnipwiseKit/Views/SegmentRowDelegate.h"
#include "SnipwiseKit/Views/SnipwiseInspectorView.h"
#include "SnipwiseKit/Views/SnipwiseSettingsView.h"
#include "SnipwiseKit/Views/SponsorCategoryDefaultsSection.h"
#include "support/FakePorts.h"
#include "SnipwiseKit/Views/UpdatedChapterListModel.h"
#include "SnipwiseKit/Views/ViewSupport.h"
#include "Platform/Symbols.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

using namespace Snipwise;

namespace {
// Every segment made here has 7 votes, which the votes column is checked against, and does not
// count as derived from chapters. An empty list of times is allowed and stands for a segment
// without a range.
SnipwiseSegment segment(const QString& id, SponsorCategory category, QList<double> times, bool enabled = true)
{
    return SnipwiseSegment{id, category, std::move(times), 7, enabled, false};
}

// An object without the property gives an invalid QVariant and so an empty string, which lets
// callers ask any QObject and skip the empty answers.
QString symbolOf(const QObject* object)
{
    return object->property(ViewSupport::kSymbolProperty).toString();
}
} // namespace

// Adds nothing to the shared fixture; it gives these tests a suite name of their own. The server,
// clipboard, settings store and list of handed-over files they use are inherited.
class CutEditorViewsTest : public CutEditorTest {};

TEST_F(CutEditorViewsTest, TheBarOffersWhatTheModeAllows)
{
    // The last argument chooses the mode: true for an editor opened by a host, false for one
    // standing alone.
    const auto hosted = openEditor(std::nullopt, QString(), QStringLiteral("abcdefghijk"), true);
    ActionBar* bar = hosted->actionBar();
    EXPECT_EQ(bar->linkField()->text(), QStringLiteral("abcdefghijk"));
    EXPECT_EQ(bar->linkField()->placeholderText(), QStringLiteral("YouTube URL or Video ID"));
    // In a hosted editor these two buttons do not exist at all, rather than being hidden, so code
    // that uses them must test for null first.
    EXPECT_EQ(bar->pasteChaptersButton(), nullptr);
    EXPECT_EQ(bar->importButton(), nullptr);
    EXPECT_EQ(bar->exportButton()->text(), QStringLiteral("Save"));
    EXPECT_EQ(symbolOf(bar->exportButton()), QStringLiteral("square.and.arrow.down.fill"));
    EXPECT_EQ(bar->exportButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));

    const auto standalone = openEditor(std::nullopt, QString(), std::nullopt, false);
    bar = standalone->actionBar();
    // ASSERT rather than EXPECT, because the next line dereferences the pointer and a null would
    // crash the whole run.
    ASSERT_NE(bar->pasteChaptersButton(), nullptr);
    EXPECT_EQ(symbolOf(bar->pasteChaptersButton()), QStringLiteral("text.append"));
    ASSERT_NE(bar->importButton(), nullptr);
    EXPECT_EQ(bar->importButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    EXPECT_EQ(bar->exportButton()->text(), QStringLiteral("Export"));
    EXPECT_EQ(bar->exportButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
    // Without a file: no player, the kit's own title, nothing to export.
    EXPECT_EQ(standalone->playerView(), nullptr);
    EXPECT_EQ(standalone->windowTitle(), QStringLiteral("Snipwise"));
    EXPECT_FALSE(bar->exportButton()->isEnabled());
}

TEST_F(CutEditorViewsTest, LoadFollowsTheLinkFieldAndReturnFetches)
{
    const auto view = openEditor(std::nullopt, QString(), std::nullopt, false);
    QLineEdit* field = view->actionBar()->linkField();
    QPushButton* load = view->actionBar()->loadButton();
    EXPECT_FALSE(load->isEnabled());
    // Blanks alone do not count as a link: the button stays off, and Return, which does not go
    // through the button, must refuse them as well.
    QTest::keyClicks(field, QStringLiteral("  "));
    EXPECT_FALSE(load->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(view->model()->isFetching());

    // keyClicks types into what is already there, so without the clear the two blanks would stay
    // in front of the ID.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("abcdefghijk"));
    EXPECT_EQ(view->model()->input(), QStringLiteral("abcdefghijk"));
    EXPECT_TRUE(load->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    // Read before the event loop runs again, so the fetch has to be marked as running within the
    // key press itself.
    EXPECT_TRUE(view->model()->isFetching());
    EXPECT_FALSE(load->isEnabled()) << "disabled while the fetch runs";
    ASSERT_TRUE(settled(*view->model()));
    EXPECT_TRUE(load->isEnabled());
    // One request for two presses of Return shows that the press on the blank field never reached
    // the server.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(CutEditorViewsTest, PasteChaptersImportsTheClipboardsText)
{
    const auto view = openEditor(std::nullopt, QString(), std::nullopt, false);
    view->actionBar()->pasteChaptersButton()->click();
    EXPECT_EQ(view->model()->status(), std::nullopt) << "an empty clipboard is ignored";
    clipboard.setText(QStringLiteral("0:00 Intro\n1:00 Sponsor\n2:00 Outro"));
    view->actionBar()->pasteChaptersButton()->click();
    EXPECT_EQ(view->model()->chapters().size(), 3);
    // Only the title "Sponsor" yields a segment, from its own start at 1:00 to the next chapter's
    // at 2:00; "Intro" and "Outro" stay plain chapters here.
    EXPECT_EQ(view->model()->segments().size(), 1);
}

TEST_F(CutEditorViewsTest, TheToolbarShowsTotalsOrTheStatus)
{
    const auto view = openEditor(std::nullopt, QString(), std::nullopt, false);
    SegmentListToolbar* toolbar = view->segmentList()->toolbar();
    // The first two segments overlap and merge into 10–30 s; with 50–60 s that makes 2 cuts and 20
    // + 10 = 30 s removed. Counting each segment alone would give 3 cuts and 35 s.
    view->model()->setSegments({segment(QStringLiteral("a"), SponsorCategory::sponsor, {10, 20}),
                                segment(QStringLiteral("b"), SponsorCategory::intro, {15, 30}),
                                segment(QStringLiteral("c"), SponsorCategory::outro, {50, 60})});
    EXPECT_EQ(toolbar->cutsLabel()->text(), QStringLiteral("2 cuts"));
    EXPECT_EQ(toolbar->cutsLabel()->symbol(), QStringLiteral("scissors"));
    EXPECT_EQ(toolbar->removedLabel()->text(), QStringLiteral("00:30 removed"));
    EXPECT_EQ(toolbar->removedLabel()->symbol(), QStringLiteral("minus.circle"));
    // isHidden() asks whether the widget itself was hidden, so the answer does not depend on the
    // window or a parent being on screen.
    EXPECT_TRUE(toolbar->statusLabel()->isHidden());
    EXPECT_TRUE(toolbar->remainingLabel()->isHidden()) << "no duration yet";

    // A status takes the place of the totals instead of standing beside them.
    view->model()->setStatus(QStringLiteral("Updated chapters copied to clipboard."));
    EXPECT_FALSE(toolbar->statusLabel()->isHidden());
    EXPECT_TRUE(toolbar->cutsLabel()->isHidden());
    EXPECT_EQ(toolbar->statusLabel()->text(), QStringLiteral("Updated chapters copied to clipboard."));

    toolbar->disableAllButton()->click();
    EXPECT_TRUE(view->model()->currentCutRanges().isEmpty());
    toolbar->enableAllButton()->click();
    // Two ranges for three enabled segments: the ranges are merged again each time they are asked
    // for.
    EXPECT_EQ(view->model()->currentCutRanges().size(), 2);
}

TEST_F(CutEditorViewsTest, RowsShowTheirSegmentAndTickingOneChangesTheTotalsAtOnce)
{
    const auto view = openEditor(std::nullopt, QString(), std::nullopt, false);
    SegmentList* list = view->segmentList();
    EXPECT_TRUE(list->showsEmptyState());

    view->model()->setSegments({segment(QStringLiteral("a"), SponsorCategory::sponsor, {10, 25}),
                                segment(QStringLiteral("e"), SponsorCategory::filler, {})});
    // The list takes the model's segments on a later turn of the event loop; counted before this,
    // the rows would still be the old ones.
    BrindleTest::settle();
    EXPECT_FALSE(list->showsEmptyState());
    SegmentListModel* rows = list->listModel();
    ASSERT_EQ(rows->rowCount(), 2);
    // A plain QModelIndex does not survive a model reset. It is read again after the click below,
    // so ticking a row has to change that row in place.
    const QModelIndex first = rows->index(0);
    EXPECT_EQ(first.data().toString(), QStringLiteral("Sponsor"));
    EXPECT_EQ(first.data(SegmentListModel::RangeTextRole).toString(), QStringLiteral("00:10  →  00:25"));
    EXPECT_EQ(first.data(SegmentListModel::LengthTextRole).toString(), QStringLiteral("00:15"));
    EXPECT_EQ(first.data(SegmentListModel::VotesTextRole).toString(), QStringLiteral("7"));
    EXPECT_EQ(first.data(SegmentListModel::ColorRole).value<QColor>(), QColor(QStringLiteral("green")));
    const QModelIndex empty = rows->index(1);
    // A segment without times still gets a row and reads as zero for start, end and length, so the
    // delegate needs no special case.
    EXPECT_EQ(empty.data(SegmentListModel::RangeTextRole).toString(), QStringLiteral("00:00  →  00:00"));
    EXPECT_EQ(empty.data(SegmentListModel::LengthTextRole).toString(), QStringLiteral("00:00"));

    // A click on the first row's check box.
    QListView* listView = list->listView();
    const QRect rowRect = listView->visualRect(first);
    // The click uses viewport coordinates, as visualRect does, and takes its spot from the
    // delegate, so it follows the box if the row's layout changes.
    QTest::mouseClick(listView->viewport(), Qt::LeftButton, {}, SegmentRowDelegate::checkBoxRect(rowRect).center());
    EXPECT_FALSE(view->model()->segments()[0].isEnabled);
    EXPECT_FALSE(first.data(SegmentListModel::EnabledRole).toBool()) << "the bar dims at once";
    // From 15 s to nothing with no settle in between: the only other segment has no length, so the
    // totals must follow the click directly.
    EXPECT_EQ(list->toolbar()->removedLabel()->text(), QStringLiteral("00:00 removed"));
    // A click elsewhere on the row only selects it.
    QTest::mouseClick(listView->viewport(), Qt::LeftButton, {}, rowRect.center());
    // Still off: had this click counted as a tick, it would have switched the segment back on.
    EXPECT_FALSE(view->model()->segments()[0].isEnabled);
}

TEST_F(CutEditorViewsTest, SavingShowsProgressAndFreezesTheControls)
{
    const QString source = sponsoredMP3();
    const auto view = openEditor(source, QStringLiteral("0:00 Intro\n0:20 Sponsor\n0:30 Main"), std::nullopt, true);
    ASSERT_TRUE(settled(*view->model()));
    EXPECT_EQ(view->windowTitle(), QStringLiteral("talk.mp3"));
    ASSERT_NE(view->playerView(), nullptr);
    EXPECT_FALSE(view->segmentList()->toolbar()->remainingLabel()->isHidden());
    // The Sponsor chapter runs from 0:20 to 0:30, so 10 s leave a file of 60 s.
    EXPECT_EQ(view->segmentList()->toolbar()->remainingLabel()->text(), QStringLiteral("00:50 remaining"));

    ActionBar* bar = view->actionBar();
    ASSERT_TRUE(bar->exportButton()->isEnabled());
    {
        // A short file is cut in a moment; with the pool busy the save is sure to still run while
        // the controls are looked at.
        TestSupport::ThreadPoolHold busy;
        bar->exportButton()->click();
        EXPECT_TRUE(bar->exportButton()->isHidden());
        EXPECT_FALSE(bar->progressIndicator()->isHidden());
        EXPECT_FALSE(view->segmentList()->listView()->isEnabled());
        EXPECT_FALSE(view->inspector()->categoryBox(SponsorCategory::sponsor)->isEnabled());
        EXPECT_FALSE(view->segmentList()->toolbar()->disableAllButton()->isEnabled());
    }
    // Waits outside the block because the hold on the pool ends with it; the save cannot finish
    // while the pool is held.
    ASSERT_TRUE(settled(*view->model()));
    EXPECT_FALSE(bar->exportButton()->isHidden());
    EXPECT_TRUE(bar->progressIndicator()->isHidden());
    EXPECT_TRUE(view->segmentList()->listView()->isEnabled());
    // The host is handed the finished file once per save.
    EXPECT_EQ(handed.size(), 1);
}

TEST_F(CutEditorViewsTest, TheInspectorSwitchesCategoriesAndListsTheChaptersAfterTheCut)
{
    const auto view = openEditor(std::nullopt, QString(), std::nullopt, true);
    SnipwiseInspectorView* inspector = view->inspector();
    EXPECT_TRUE(inspector->chaptersSection()->isHidden()) << "only categories without chapters";
    EXPECT_TRUE(inspector->categoryBox(SponsorCategory::sponsor)->isChecked());
    EXPECT_FALSE(inspector->categoryBox(SponsorCategory::hook)->isChecked());
    EXPECT_EQ(inspector->categoryBox(SponsorCategory::musicOfftopic)->text(), QStringLiteral("Non-Music Section"));

    // The second segment starts switched off by itself although its category is on, which sets up
    // the check after the next two clicks.
    view->model()->setSegments({segment(QStringLiteral("s1"), SponsorCategory::sponsor, {200, 210}),
                                segment(QStringLiteral("s2"), SponsorCategory::sponsor, {300, 310}, false)});
    inspector->categoryBox(SponsorCategory::sponsor)->click();
    EXPECT_FALSE(view->model()->segments()[0].isEnabled);
    inspector->categoryBox(SponsorCategory::sponsor)->click();
    // A category's switch overrides single ones: turning it off and on again also enables "s2", so
    // the earlier choice for that segment is not remembered.
    EXPECT_TRUE(view->model()->segments()[0].isEnabled && view->model()->segments()[1].isEnabled);

    // "Cold open" (5 s) and "Tag" (2 s) keep less than 10 s and go, though the segments lie after
    // all four chapters' starts: "Story", the first kept, starts at 0, and "Tag" gives its time to it.
    view->model()->importChapters(QStringLiteral("0:00 Cold open\n0:05 Story\n1:38 Tag\n1:40 Credits"));
    BrindleTest::settle();
    EXPECT_FALSE(inspector->chaptersSection()->isHidden());
    EXPECT_EQ(inspector->removedLabel()->text(), QStringLiteral("2 chapters removed or merged"));
    UpdatedChapterListModel* chapters = inspector->chapterModel();
    ASSERT_EQ(chapters->rowCount(), 2);
    EXPECT_EQ(chapters->index(0, UpdatedChapterListModel::NameColumn).data().toString(), QStringLiteral("Story"));
    EXPECT_EQ(chapters->index(0, UpdatedChapterListModel::StartColumn).data().toString(), QStringLiteral("00:00"));
    EXPECT_EQ(chapters->index(1, UpdatedChapterListModel::NameColumn).data().toString(), QStringLiteral("Credits"));
    // Credits starts at 100 s and the first cut only at 200 s, so nothing is removed before it and
    // its start does not move.
    EXPECT_EQ(chapters->index(1, UpdatedChapterListModel::StartColumn).data().toString(), QStringLiteral("01:40"));

    EXPECT_EQ(symbolOf(inspector->copyButton()), QStringLiteral("doc.on.doc"));
    inspector->copyButton()->click();
    EXPECT_EQ(view->model()->status(), QStringLiteral("Updated chapters copied to clipboard."));

    // The inspector's column keeps to its bounds, and the toolbar button hides it.
    EXPECT_EQ(inspector->minimumWidth(), 200);
    EXPECT_EQ(inspector->maximumWidth(), 450);
    EXPECT_EQ(view->categoriesAction()->text(), QStringLiteral("Categories"));
    EXPECT_EQ(view->categoriesAction()->property("symbol").toString(), QStringLiteral("sidebar.right"));
    // The link runs both ways: the action changes the model and hides the column, and below,
    // setting the model checks the action and shows the column again.
    view->categoriesAction()->trigger();
    EXPECT_FALSE(view->model()->showInspector());
    EXPECT_TRUE(inspector->isHidden());
    view->model()->setShowInspector(true);
    EXPECT_TRUE(view->categoriesAction()->isChecked());
    EXPECT_FALSE(inspector->isHidden());
}

TEST_F(CutEditorViewsTest, ItemModelsKeepTheirContractThroughEdits)
{
    const auto model = makeModel(false);
    // Both list models are given a bare pointer to the editor's model. Declared after it, they are
    // destroyed before it.
    SegmentListModel segments(model.get());
    UpdatedChapterListModel chapters(model.get());
    // The testers check the model's rules on every signal it sends and abort on the first breach,
    // so each edit below is a check even where no EXPECT follows.
    QAbstractItemModelTester segmentTester(&segments, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester chapterTester(&chapters, QAbstractItemModelTester::FailureReportingMode::Fatal);

    model->importChapters(QStringLiteral("0:00 A\n1:00 Sponsor\n2:00 B\n3:00 Ad\n4:00 C"));
    model->setSegments(model->segments() +
                       QList<SnipwiseSegment>{segment(QStringLiteral("x"), SponsorCategory::intro, {0, 30})});
    BrindleTest::settle();
    // "Sponsor" and "Ad" each give a segment, and the added intro makes three. Of the five
    // chapters those two are cut whole, while "A" keeps 30 of its 60 s, which leaves three.
    EXPECT_EQ(segments.rowCount(), 3);
    EXPECT_EQ(chapters.rowCount(), 3);

    // Many changes in one turn reach the list once.
    QSignalSpy resets(&segments, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&segments, &QAbstractItemModel::dataChanged);
    // Off and on again cancel out before the list looks, so compared with its last state only the
    // intro row differs. A reset here would cost the view its selection and scroll position.
    model->setAllSegments(false);
    model->setAllSegments(true);
    model->setCategory(SponsorCategory::intro, false);
    BrindleTest::settle();
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(changes.size(), 1) << "only the intro row changed over the turn";

    ASSERT_TRUE(segments.setData(segments.index(0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(segments.index(0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    model->setSegments({});
    // The chapter list is built from the chapters, so removing the segments alone would not empty
    // it.
    model->setChapters({});
    BrindleTest::settle();
    EXPECT_EQ(segments.rowCount(), 0);
    EXPECT_EQ(chapters.rowCount(), 0);
}

TEST_F(CutEditorViewsTest, DefaultCategoriesSectionStoresEveryChange)
{
    const SponsorCategorySet builtIn{SponsorCategory::sponsor, SponsorCategory::selfpromo, SponsorCategory::interaction,
                                     SponsorCategory::intro, SponsorCategory::outro};
    SponsorCategoryDefaultsSection section;
    EXPECT_EQ(section.title(), QStringLiteral("Default Categories"));
    // Walks all categories rather than the five expected ones, so that a box wrongly ticked fails
    // too.
    for (SponsorCategory category : SponsorCategories::all()) {
        EXPECT_EQ(section.categoryBox(category)->isChecked(), builtIn.contains(category))
            << SponsorCategories::rawValue(category).toStdString();
    }
    EXPECT_FALSE(store->contains(kCategoriesSettingKey)) << "nothing is written before the first change";

    section.categoryBox(SponsorCategory::hook)->click();
    const QStringList stored = store->stringListValue(kCategoriesSettingKey).value_or(QStringList());
    EXPECT_TRUE(stored.contains(QStringLiteral("hook")));
    // The five built-in categories plus "hook": a change stores the whole set, not just the box
    // that was clicked.
    EXPECT_EQ(stored.size(), 6);

    for (SponsorCategory category : SponsorCategories::all()) {
        // A click toggles, so only ticked boxes are clicked; clicking the others would switch them
        // on.
        if (section.categoryBox(category)->isChecked()) {
            section.categoryBox(category)->click();
        }
    }
    // The stored value must be present and empty; a missing value would not compare equal. That
    // difference is what tells "none chosen" from "never chosen".
    EXPECT_EQ(store->stringListValue(kCategoriesSettingKey), QStringList());
    EXPECT_TRUE(SponsorCategories::defaultCategories().isEmpty()) << "an empty choice is not the built-in set";

    // A section made now starts from what is stored; an open editor keeps its own set.
    SponsorCategoryDefaultsSection later;
    EXPECT_FALSE(later.categoryBox(SponsorCategory::sponsor)->isChecked());
}

TEST_F(CutEditorViewsTest, SettingsViewHasTheCategoriesAndTheSegmentDatabasesSite)
{
    // Records the addresses it is asked to open instead of starting a browser. It is declared
    // before the view so that it outlives it.
    TestSupport::FakeUrlOpener urls;
    SnipwiseSettingsView view(urls);
    EXPECT_EQ(view.size(), QSize(400, 450));
    ASSERT_EQ(view.tabs()->count(), 2);
    EXPECT_EQ(view.tabs()->tabText(0), QStringLiteral("Categories"));
    EXPECT_EQ(view.tabs()->tabText(1), QStringLiteral("Support"));
    EXPECT_EQ(view.categories()->title(), QStringLiteral("Default Categories"));
    view.categories()->categoryBox(SponsorCategory::hook)->click();
    EXPECT_TRUE(store->stringListValue(kCategoriesSettingKey).value_or(QStringList()).contains(QStringLiteral("hook")));
    // Found by object name, so renaming the button's object breaks this lookup even if its text
    // stays the same.
    auto* site = view.findChild<QPushButton*>(QStringLiteral("sponsorBlock"));
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->text(), QStringLiteral("SponsorBlock"));
    site->click();
    EXPECT_EQ(urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://sponsor.ajay.app/"))});
}

TEST_F(CutEditorViewsTest, EverySymbolTheEditorShowsIsInTheIconTheme)
{
    // The offscreen platform knows no icon folders; a desktop's are the system's.
    const QString previousTheme = QIcon::themeName();
    const QStringList previousPaths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths(previousPaths + QStringList{QStringLiteral("/usr/share/icons")});
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    // Both modes are opened because neither shows every symbol: the button for pasting chapters
    // exists only in the standalone bar, and the save symbol belongs to the hosted one.
    const auto hosted = openEditor(std::nullopt, QString(), std::nullopt, true);
    const auto standalone = openEditor(std::nullopt, QStringLiteral("0:00 A\n1:00 Ad"), std::nullopt, false);
    hosted->model()->setSegments({segment(QStringLiteral("a"), SponsorCategory::sponsor, {1, 2})});
    BrindleTest::settle();

    // Drawn by the row delegate rather than shown by a widget.
    QSet<QString> symbols{QStringLiteral("hand.thumbsup")};
    for (const MainSnipwiseView* window : {hosted.get(), standalone.get()}) {
        // Searches for QObject rather than QWidget, so that actions are found too; the Categories
        // action carries its symbol as a property.
        for (const QObject* child : window->findChildren<QObject*>()) {
            if (const QString symbol = symbolOf(child); !symbol.isEmpty()) {
                symbols.insert(symbol);
            }
            // A SymbolLabel is asked directly through symbol() as well; the set drops duplicates
            // if both ways find the same one.
            if (const auto* label = qobject_cast<const Brindle::SymbolLabel*>(child);
                label && !label->symbol().isEmpty()) {
                symbols.insert(label->symbol());
            }
        }
    }
    // Guards the walk above: if it missed widgets, the loop below would have fewer symbols to
    // check and could pass without testing much.
    for (const char* expected :
         {"magnifyingglass", "arrow.down.circle.fill", "text.append", "waveform", "square.and.arrow.down.fill",
          "square.and.arrow.up.fill", "scissors", "minus.circle", "sidebar.right", "doc.on.doc"}) {
        EXPECT_TRUE(symbols.contains(QString::fromUtf8(expected))) << expected;
    }
    for (const QString& symbol : std::as_const(symbols)) {
        const QString name = Platform::freedesktopIconName(symbol);
        EXPECT_FALSE(name.isEmpty()) << symbol.toStdString();
        // Either form will do, the symbolic icon or the plain one, since a theme need not have
        // both.
        EXPECT_TRUE(QIcon::hasThemeIcon(name + QStringLiteral("-symbolic")) || QIcon::hasThemeIcon(name))
            << symbol.toStdString() << " -> " << name.toStdString();
    }
    QIcon::setThemeName(previousTheme);
    QIcon::setThemeSearchPaths(previousPaths);
}

/*
 * Tests the transcript list from its model up to the painted rows and the search bar, on one view
 * model with a fake player. Segments set on the transcriber become rows, and an edit in a row goes
 * back to the transcriber. Ticks of the fake player decide which row is playing, while the search
 * supplies the highlighted ranges and the current match; the scroll target is chosen from both.
 * Search results and player updates arrive through the event loop, so the helpers wait for them
 * before a test looks at the list.
 */
#include "TallyloomKit/Views/GenerateChapterViewModel.h"
#include "TallyloomKit/Views/SearchableSegmentList.h"
#include "TallyloomKit/Views/SegmentListModel.h"
#include "TallyloomKit/Views/SegmentListView.h"
#include "TallyloomKit/Views/TranscriptSearchBar.h"

#include "BrindleKit/FakePlatformPlayer.h"

#include "ViewsTestSupport.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Tallyloom;
using ViewsTest::segments;
using ViewsTest::spinUntil;

namespace {

// A transcript-only model over a fake player, as the episode pane builds it.
struct TranscriptListTest : ViewsTest::ChapterModelTest {
    // Not owned: the MediaPlayer handed to the model owns the fake, so this pointer is good only
    // while that player lives.
    Brindle::FakePlatformPlayer* platform = nullptr;
    std::shared_ptr<GenerateChapterViewModel> model;

    void SetUp() override
    {
        ChapterModelTest::SetUp();
        auto s = setup(std::nullopt);
        auto fake = std::make_unique<Brindle::FakePlatformPlayer>();
        // Must be taken before the move below, which leaves the unique_ptr empty.
        platform = fake.get();
        s.ownPlayer = std::make_unique<Brindle::MediaPlayer>(std::move(fake));
        s.transcriptOnly = true;
        model = makeModel(std::move(s));
        model->player()->load(QUrl::fromLocalFile(media), std::nullopt, false, 0);
        // Ten minutes is longer than any position the tests tick or seek to.
        platform->setItemDuration(600);
        ViewsTest::settle(20);
    }

    // Reports a position and lets the event loop deliver it. It doesn't start playback: a paused
    // player stays paused.
    void playAt(double seconds)
    {
        platform->tick(seconds);
        ViewsTest::settle(20);
    }

    // Use this only with a query that has a hit, since it waits for a non-empty match list. A
    // timeout fails the test but returns only from this helper, so the caller's next lines still
    // run.
    void search(const QString& query)
    {
        model->search()->setQuery(query);
        ASSERT_TRUE(spinUntil([&] { return !model->search()->matches().isEmpty(); }));
    }
};

QStringList texts(const SegmentListModel& list)
{
    QStringList result;
    for (int row = 0; row < list.rowCount(); ++row) {
        result.append(list.index(row).data().toString());
    }
    return result;
}

} // namespace

TEST(SegmentListModel, ThePlayingSegmentIsTheLastOneInTheListThatHasStarted)
{
    // The starts are deliberately out of order: "d" starts at 5 but stands last. The rule goes by
    // place in the list, not by the latest start, so at 12 seconds row 3 wins although "b" and "c"
    // start later than it does.
    const TallyloomSegments list = segments({{0, "a"}, {10, "b"}, {10, "c"}, {5, "d"}});
    const struct {
        double time;
        std::optional<int> row;
    } cases[] = {
        {-1, std::nullopt}, {0, 0}, {4.9, 0}, {5, 3}, {12, 3}, {1000, 3},
    };
    for (const auto& c : cases) {
        const auto id = SegmentListModel::playingSegmentID(list, c.time);
        EXPECT_EQ(id, c.row ? std::optional<QUuid>(list[*c.row].id) : std::nullopt) << c.time;
    }
    // There is no playing segment in an empty list, nor before the first start, here 0 against
    // 0.5.
    EXPECT_FALSE(SegmentListModel::playingSegmentID({}, 12));
    EXPECT_FALSE(SegmentListModel::playingSegmentID(segments({{0.5, "late"}}), 0));
}

TEST_F(TranscriptListTest, RowsFollowTheTranscriptThroughAppendsEditsAndANewTranscriber)
{
    SegmentListModel list(model.get(), SegmentListModel::Source::Transcript, model->search());
    // In Fatal mode the tester aborts as soon as the model breaks the item model contract, for
    // instance with row signals that don't fit the row count.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);

    TallyloomSegments transcript = segments({{0, "one"}});
    model->transcriber()->setSegments(transcript);
    // Appending to the same list keeps the id of "one", so the second call differs from the first
    // only by the new row.
    transcript.append(TallyloomSegment(4, QStringLiteral("two")));
    model->transcriber()->setSegments(transcript);
    EXPECT_EQ(texts(list), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    // One insertion per call and no reset: a growing transcript leaves the existing rows in place.
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(reset.count(), 0);

    // A row edit reaches the model's transcript and marks it as changed.
    EXPECT_TRUE(list.setData(list.index(1), QStringLiteral("second")));
    EXPECT_EQ(model->transcriber()->segments()[1].text, QStringLiteral("second"));
    // The edit changes the text in place; the segment keeps its id.
    EXPECT_EQ(model->transcriber()->segments()[1].id, transcript[1].id);
    EXPECT_TRUE(model->hasUnsavedChanges());
    EXPECT_EQ(list.index(1).data(SegmentListModel::TimeTextRole), QStringLiteral("00:04"));

    // Another file's transcript replaces the rows.
    TallyloomProcessingStore::save(segments({{0, "other"}}), {}, media);
    model->loadMedia(media);
    EXPECT_EQ(texts(list), QStringList{QStringLiteral("other")});
    // A different transcript comes in as a single reset, unlike the appends above.
    EXPECT_EQ(reset.count(), 1);
}

TEST_F(TranscriptListTest, ThePlayingRowAtTwelveSecondsWithStartsZeroTenTenIsTheThird)
{
    SegmentListModel list(model.get(), SegmentListModel::Source::Transcript, nullptr);
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model->transcriber()->setSegments(segments({{0, "a"}, {10, "b"}, {10, "c"}}));
    // Both segments that start at 10 have begun by 12 seconds, and the later one in the list is
    // the only one marked.
    playAt(12);
    EXPECT_FALSE(list.index(1).data(SegmentListModel::IsPlayingRole).toBool());
    EXPECT_TRUE(list.index(2).data(SegmentListModel::IsPlayingRole).toBool());
    // Going back in time has to clear the old mark as well as set the new one.
    playAt(3);
    EXPECT_TRUE(list.index(0).data(SegmentListModel::IsPlayingRole).toBool());
    EXPECT_FALSE(list.index(2).data(SegmentListModel::IsPlayingRole).toBool());
}

TEST_F(TranscriptListTest, TheListFollowsTheCurrentMatchElseThePlayingRowOnlyWhilePlaying)
{
    SegmentListModel list(model.get(), SegmentListModel::Source::Transcript, model->search());
    model->transcriber()->setSegments(segments({{0, "intro"}, {10, "news"}, {20, "more news"}, {30, "outro"}}));
    playAt(25);
    EXPECT_FALSE(list.scrollTarget()) << "paused: the list stays where it is";
    model->player()->play();
    ViewsTest::settle(20);
    // At 25 seconds the segment that starts at 20 is playing, and now that the player runs the
    // list follows it.
    EXPECT_EQ(list.scrollTarget(), list.items()[2].id);

    search(QStringLiteral("news"));
    // The search begins at the first hit, row 1, and that takes the target away from the playing
    // row 2.
    EXPECT_EQ(list.scrollTarget(), list.items()[1].id);
    model->search()->nextMatch();
    EXPECT_EQ(list.scrollTarget(), list.items()[2].id);
    // At 35 seconds "outro" in row 3 is playing, so a list that followed playback would move
    // there.
    playAt(35);
    EXPECT_EQ(list.scrollTarget(), list.items()[2].id) << "a current match is never left for playback";
}

TEST_F(TranscriptListTest, HitsAreRangesOfThePlainTextAndAnEditVoidsThemUntilTheNextSearch)
{
    SegmentListModel list(model.get(), SegmentListModel::Source::Transcript, model->search());
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model->transcriber()->setSegments(segments({{0, "<b>bold</b> and bold"}, {5, "nothing"}}));
    search(QStringLiteral("bold"));
    // Each point holds the start and length of a hit, counted with the tags as ordinary
    // characters: "<b>" takes 0 to 2, so the first "bold" starts at 3 and the second at 16.
    EXPECT_EQ(list.index(0).data(SegmentListModel::HighlightRangesRole).toList(),
              (QVariantList{QPoint(3, 4), QPoint(16, 4)}));
    EXPECT_TRUE(list.index(1).data(SegmentListModel::HighlightRangesRole).toList().isEmpty());

    list.setData(list.index(0), QStringLiteral("bo"));
    // The old ranges would reach past the end of the two-character text, so they're gone at once,
    // before the search has run again.
    EXPECT_TRUE(list.index(0).data(SegmentListModel::HighlightRangesRole).toList().isEmpty());
    // The repeated search finds nothing, because neither "bo" nor "nothing" contains "bold".
    ASSERT_TRUE(spinUntil([&] { return model->search()->matches().isEmpty(); }));
}

TEST_F(TranscriptListTest, ClickingATimePlaysFromThatSegmentEvenWhenPaused)
{
    SegmentListModel list(model.get(), SegmentListModel::Source::Transcript, nullptr);
    model->transcriber()->setSegments(segments({{0, "a"}, {42.5, "b"}}));
    SegmentListView view(&list);
    view.resize(500, 300);
    view.show();
    // The click below needs real row geometry, so the window has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QRect row = view.visualRect(list.index(1));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, SegmentRowDelegate::timeRect(row).center());
    ViewsTest::settle(20);
    // Asserted because back() on an empty list is undefined.
    ASSERT_FALSE(platform->seeks.empty());
    EXPECT_DOUBLE_EQ(platform->seeks.back().time, 42.5);
    // Nothing in this test calls play(), so the request for rate 1 can only come from the click.
    EXPECT_EQ(platform->rateRequests.back(), 1.0f);
}

TEST_F(TranscriptListTest, TheSearchBarCountsStepsWithCtrlArrowsAndReturnAndWrapsAround)
{
    TallyloomSegments transcript;
    for (int i = 0; i < 9; ++i) {
        // Rows 3 and 7 become "quiet", which leaves seven of the nine rows with one hit each.
        transcript.append(TallyloomSegment(i * 10, i % 4 == 3 ? QStringLiteral("quiet") : QStringLiteral("talk %1").arg(i)));
    }
    model->transcriber()->setSegments(transcript);
    SearchableSegmentList pane(model.get());
    pane.resize(600, 400);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    TranscriptSearchBar* bar = pane.searchBar();
    EXPECT_FALSE(bar->counter()->isVisible());

    QTest::keyClicks(bar->field(), QStringLiteral("talk"));
    ASSERT_TRUE(spinUntil([&] { return bar->counter()->text() == QStringLiteral("1 of 7"); }));
    EXPECT_TRUE(bar->counter()->isVisible());
    // The shortcut is sent to the list here and to the field further down: it has to work wherever
    // the focus is.
    QTest::keyClick(pane.list(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(bar->counter()->text(), QStringLiteral("2 of 7"));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(bar->counter()->text(), QStringLiteral("3 of 7"));
    QTest::keyClick(pane.list(), Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(pane.list(), Qt::Key_Up, Qt::ControlModifier);
    // From the third hit, three steps up go to 2, to 1 and then round to 7.
    QTest::keyClick(pane.list(), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(bar->counter()->text(), QStringLiteral("7 of 7"));
    QTest::keyClick(bar->field(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(bar->counter()->text(), QStringLiteral("1 of 7"));

    bar->field()->setText(QStringLiteral("silence"));
    ASSERT_TRUE(spinUntil([&] { return bar->counter()->text() == QStringLiteral("No results"); }));
    // A query of nothing but white space counts as no query: the counter is hidden instead of
    // saying "No results", and there is no hit to step to.
    bar->field()->setText(QStringLiteral(" \t "));
    EXPECT_FALSE(bar->counter()->isVisible());
    EXPECT_FALSE(bar->nextAction()->isEnabled());
}

TEST_F(TranscriptListTest, WholeWordsCannotBeToggledUnderRegularExpressionsAndKeepsItsValue)
{
    TranscriptSearchBar bar(model->search());
    bar.wholeWordsAction()->trigger();
    EXPECT_TRUE(model->search()->wholeWords());
    bar.regexAction()->trigger();
    EXPECT_TRUE(model->search()->regex());
    // Only the action is disabled under regular expressions. The option stays on in the search
    // model, so it applies again once they are switched off.
    EXPECT_FALSE(bar.wholeWordsAction()->isEnabled());
    EXPECT_TRUE(model->search()->wholeWords());
    bar.regexAction()->trigger();
    EXPECT_TRUE(bar.wholeWordsAction()->isEnabled());
    bar.caseSensitiveAction()->trigger();
    EXPECT_TRUE(model->search()->caseSensitive());
}

TEST_F(TranscriptListTest, HitsAreDrawnOverThePlainTextWhichIsNeverReadAsMarkup)
{
    SegmentListModel list(model.get(), SegmentListModel::Source::Transcript, model->search());
    model->transcriber()->setSegments(segments({{0, "<b>x</b> sponsor"}}));
    search(QStringLiteral("sponsor"));
    SegmentListView view(&list);
    view.resize(500, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage image = view.viewport()->grab().toImage();
    const QRect text = SegmentRowDelegate::textRect(view.visualRect(list.index(0)));
    // The expected columns are measured with the view's own font, so they fit only while the
    // delegate draws the text in that font.
    const QFontMetrics metrics(view.font());
    // The hit starts where the literal "<b>x</b> " ends, not where a bold "x " would.
    const int hitStart = text.left() + metrics.horizontalAdvance(QStringLiteral("<b>x</b> "));
    const int hitEnd = text.left() + metrics.horizontalAdvance(QStringLiteral("<b>x</b> sponsor"));
    // Some pixel of the column, between the glyphs, shows the highlight background.
    const auto isHighlight = [&](int x) {
        for (int y = text.top(); y < text.top() + metrics.height(); ++y) {
            // The colour must match exactly, so a pixel where a glyph blends into the background
            // doesn't count.
            if (image.pixelColor(x, y) == SegmentRowDelegate::findHighlightColor()) {
                return true;
            }
        }
        return false;
    };
    // Looks a few pixels inside and outside each edge instead of on it, which leaves room for
    // rounding in the measured widths.
    EXPECT_TRUE(isHighlight(hitStart + 2));
    EXPECT_TRUE(isHighlight(hitEnd - 2));
    EXPECT_FALSE(isHighlight(hitStart - 4));
    EXPECT_FALSE(isHighlight(hitEnd + 4));
}

TEST_F(TranscriptListTest, EveryKeystrokeInARowReachesTheTranscriptAndReturnEndsTheEdit)
{
    SegmentListModel list(model.get(), SegmentListModel::Source::Transcript, model->search());
    model->transcriber()->setSegments(segments({{0, "helo"}, {5, "world"}}));
    SegmentListView view(&list);
    view.resize(500, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      SegmentRowDelegate::textRect(view.visualRect(list.index(0))).center());
    // The row's editor is a child of the viewport and exists once the click on the text has opened
    // it.
    auto* editor = view.viewport()->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor, QStringLiteral(" there"));
    // The transcript is compared while the editor is still open, so the text can't have waited for
    // the end of the edit.
    EXPECT_EQ(model->transcriber()->segments()[0].text, QStringLiteral("helo there"));
    editor->moveCursor(QTextCursor::Start);
    editor->moveCursor(QTextCursor::NextCharacter);
    editor->moveCursor(QTextCursor::NextCharacter);
    editor->moveCursor(QTextCursor::NextCharacter);
    // The caret stands after "hel", so the letter typed here turns "helo" into "hello". An edit
    // that moved the caret while writing back would put it elsewhere.
    QTest::keyClicks(editor, QStringLiteral("l"));
    EXPECT_EQ(model->transcriber()->segments()[0].text, QStringLiteral("hello there"));
    QTest::keyClick(editor, Qt::Key_Return);
    ViewsTest::settle(20);
    // The editor may be hidden or already deleted by now. The lookup comes first so that the old
    // pointer is not used when no editor is left.
    EXPECT_FALSE(view.viewport()->findChild<QPlainTextEdit*>() && editor->isVisible());
    // Return ends the edit without adding a line break, and the neighbouring row keeps its text.
    EXPECT_EQ(model->transcriber()->segments()[0].text, QStringLiteral("hello there"));
    EXPECT_EQ(model->transcriber()->segments()[1].text, QStringLiteral("world"));
}

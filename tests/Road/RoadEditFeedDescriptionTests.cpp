// Edit Feed and New Feed on a long description: a megabyte of one paragraph pasted or dropped into
// a short description, or stored already when the sheet opens. Neither the opening, the paste,
// the keys typed after it nor Save holds the window, and the feed's description is saved, and
// served, exactly as the person has it.
#include "RoadFixture.h"

#include "Platform/Async/Concurrent.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"
#include "Wavelore/Views/Editors/FeedEditorView.h"

#include "support/MainThreadHolds.h"
#include "support/NotesText.h"
#include "support/TextDrop.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <optional>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

// The longest the main thread may spend on one turn of its loop, in processor time, as the long
// notes of Edit Episode are judged: room for a machine busy with other tests.
constexpr double kLongestHoldMs = 250;
constexpr int kLoadingMs = 240000;

const QString kSentence = QStringLiteral("About the show and the people who make it, week after week. ");

// A mebibyte of sentences and no line break.
QString megabyteParagraph()
{
    return kSentence.repeated(1024 * 1024 / kSentence.size() + 1);
}

// Whether the box takes keys at once: its text is there, and no paste or kept key waits.
bool settledBox(QPlainTextEdit& box)
{
    const auto* editor = qobject_cast<DescriptionEditor*>(&box);
    return !editor || (!editor->isLoading() && !editor->isPasting() && !editor->keepsKeys());
}

} // namespace

class RoadEditFeedDescription : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        preferences.setHasCompletedOnboarding(true);
        startProgram();
    }

    PodcastFeed* feedDescribedAs(const QString& description, const QString& title = QStringLiteral("Garden Talk"))
    {
        PodcastFeed* feed = app().findOrCreateFeed(title);
        feed->setFeedDescription(description);
        context().save();
        TestSupport::await(app().feedWritesFinished());
        settle();
        return feed;
    }

    // The sheet as the program presents it once its description box takes keys: Edit Feed for
    // the feed, New Feed without one.
    QPointer<FeedEditorView> sheetFor(PodcastFeed* feed)
    {
        if (feed) {
            app().setEditingFeed(feed);
        } else {
            app().setShowingNewFeed(true);
        }
        FeedEditorView* sheet = nullptr;
        if (!runUntil([&] {
                sheet = mainWindow()->findChild<FeedEditorView*>();
                return sheet && sheet->isVisible();
            }) ||
            !TestSupport::spinUntil([&] { return settledBox(sheet->descriptionField()); }, kLoadingMs)) {
            ADD_FAILURE() << "the sheet's description never took keys";
            return nullptr;
        }
        settle();
        sheet->descriptionField().setFocus();
        return sheet;
    }

    // Save or Create, and waits until the sheet is gone and the feed's document is written.
    bool confirmed(QPointer<FeedEditorView>& sheet)
    {
        sheet->confirmButton().click();
        const bool gone = runUntil([&] { return sheet.isNull(); });
        Platform::workPool().waitForDone();
        TestSupport::await(app().feedWritesFinished());
        settle();
        return gone;
    }

    // Types the keys one at a time, each judged from the key to its text drawn.
    void typeWithoutAHold(QPlainTextEdit& box, const QString& keys)
    {
        for (const QChar key : keys) {
            holds.start();
            QTest::keyClick(&box, key.toLatin1());
            settle();
            box.viewport()->grab();
            EXPECT_LT(holds.stop(), kLongestHoldMs) << "typing " << key.toLatin1();
        }
    }

    TestSupport::MainThreadHolds holds;
};

// A megabyte of one paragraph pasted from another program, or dropped, into a feed's description
// of 5 KB, and into a new feed's: neither the paste nor the keys typed at once after it hold the
// window, the keys land after the pasted text, and Save stores all of it exactly, as the served
// feed gives it too.
TEST_F(RoadEditFeedDescription, AMegabytePastedOrDroppedIntoTheDescriptionNeverHoldsTheWindowAndIsSavedExactly)
{
    const QString stored = TestSupport::shortNotes(5 * 1024);
    const QString pasted = megabyteParagraph();
    enum class Way { pasted, dropped };
    const struct {
        const char* name;
        Way way;
        bool newFeed;
    } cases[] = {
        {"pasted into Edit Feed", Way::pasted, false},
        {"dropped into Edit Feed", Way::dropped, false},
        {"pasted into New Feed", Way::pasted, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString title = QString::fromLatin1(c.name);
        PodcastFeed* feed = c.newFeed ? nullptr : feedDescribedAs(stored, title);
        QPointer<FeedEditorView> sheet = sheetFor(feed);
        ASSERT_FALSE(sheet.isNull());
        QPlainTextEdit& box = sheet->descriptionField();
        if (c.newFeed) {
            QTest::keyClicks(&sheet->titleField(), title);
            QGuiApplication::clipboard()->setText(stored);
            QTest::keySequence(&box, QKeySequence::Paste);
            ASSERT_TRUE(TestSupport::spinUntil([&] { return settledBox(box); }, kLoadingMs));
        }
        ASSERT_TRUE(box.toPlainText() == stored);
        const QTextCursor line = box.document()->find(QStringLiteral("Line 20 of"));
        ASSERT_FALSE(line.isNull());
        QTextCursor at = box.textCursor();
        at.setPosition(line.selectionStart());
        box.setTextCursor(at);
        const QPoint point = box.cursorRect(at).center();
        const int pastedAt = c.way == Way::dropped ? box.cursorForPosition(point).position() : at.position();

        holds.start();
        if (c.way == Way::dropped) {
            TestSupport::dropText(*box.viewport(), point, pasted);
        } else {
            QGuiApplication::clipboard()->setText(pasted);
            QTest::keySequence(&box, QKeySequence::Paste);
        }
        QTest::keyClicks(&box, QStringLiteral("abcd"));
        ASSERT_TRUE(TestSupport::spinUntil([&] { return settledBox(box); }, kLoadingMs))
            << "the paste and the keys never arrived";
        settle();
        box.viewport()->grab();
        EXPECT_LT(holds.stop(), kLongestHoldMs) << "pasting and typing after it";
        typeWithoutAHold(box, QStringLiteral("efg"));

        holds.start();
        ASSERT_TRUE(confirmed(sheet));
        EXPECT_LT(holds.stop(), kLongestHoldMs) << "saving";
        if (c.newFeed) {
            feed = app().findOrCreateFeed(title);
        }
        QString expected = stored;
        expected.insert(pastedAt, pasted + QStringLiteral("abcdefg"));
        EXPECT_TRUE(feed->feedDescription() == expected)
            << feed->feedDescription().size() << " characters saved, " << expected.size() << " wanted";
        EXPECT_TRUE(servedFeed(*feed).contains(expected.toUtf8())) << "the served feed gives the description";
    }
}

// Edit Feed on a feed whose stored description is a megabyte of one paragraph: the sheet opens,
// takes keys in the paragraph's middle and saves without holding the window; the description is
// saved with the keys where they were typed, and Save on a description nobody touched leaves it
// exactly as stored, line breaks of every kind included.
TEST_F(RoadEditFeedDescription, AFeedWhoseDescriptionIsAMegabyteOpensTypesAndSavesWithoutHoldingTheWindow)
{
    const QString stored = megabyteParagraph();
    PodcastFeed* feed = feedDescribedAs(stored);

    holds.start();
    QPointer<FeedEditorView> sheet = sheetFor(feed);
    ASSERT_FALSE(sheet.isNull());
    sheet->descriptionField().viewport()->grab();
    EXPECT_LT(holds.stop(), kLongestHoldMs) << "opening the sheet";

    QPlainTextEdit& box = sheet->descriptionField();
    QTextCursor cursor = box.document()->find(kSentence, box.document()->characterCount() / 2);
    ASSERT_FALSE(cursor.isNull());
    cursor.setPosition(cursor.selectionStart());
    box.setTextCursor(cursor);
    // Where that is in the text: the editor may show the paragraph as many blocks, and the breaks
    // between them are no characters of it.
    const int middle = cursor.position() - cursor.blockNumber();
    typeWithoutAHold(box, QStringLiteral("abc"));
    holds.start();
    ASSERT_TRUE(confirmed(sheet));
    EXPECT_LT(holds.stop(), kLongestHoldMs) << "saving";
    QString expected = stored;
    expected.insert(middle, QStringLiteral("abc"));
    EXPECT_TRUE(feed->feedDescription() == expected)
        << feed->feedDescription().size() << " characters saved, " << expected.size() << " wanted";

    const QString lines = QStringLiteral("First line\r\nsecond\rthird\u2029fourth\u00a0and a\ttab\n");
    feed->setFeedDescription(lines);
    context().save();
    sheet = sheetFor(feed);
    ASSERT_FALSE(sheet.isNull());
    ASSERT_TRUE(confirmed(sheet));
    EXPECT_TRUE(feed->feedDescription() == lines) << "an untouched description is kept as stored";

    // Keys typed, and Save pressed, before the description has been read: the keys are kept,
    // typed at its start once it is there, and saved with it.
    std::optional<TestSupport::ThreadPoolHold> poolTaken(std::in_place);
    app().setEditingFeed(feed);
    ASSERT_TRUE(runUntil([&] {
        sheet = mainWindow()->findChild<FeedEditorView*>();
        return sheet && sheet->isVisible();
    }));
    settle();
    sheet->descriptionField().setFocus();
    QTest::keyClicks(&sheet->descriptionField(), QStringLiteral("New: "));
    sheet->confirmButton().click();
    EXPECT_FALSE(sheet.isNull()) << "the sheet waits for the description";
    poolTaken.reset();
    ASSERT_TRUE(runUntil([&] { return sheet.isNull(); }));
    // Edited, the text is stored a paragraph a line, as the box shows it.
    EXPECT_TRUE(feed->feedDescription() == QStringLiteral("New: First line\nsecond\nthird\nfourth\u00a0and a\ttab\n"))
        << feed->feedDescription().toStdString();
}

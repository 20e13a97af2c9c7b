// Edit Episode on show notes of twelve megabytes, in the shapes publishers give them: one
// paragraph that never breaks its line, paragraphs with inline markup, bare paragraphs. The sheet
// opens at once, says while the notes load that they do, keeps what is typed meanwhile, is whole
// and editable without the window ever being held, and saves what was typed exactly as typed, in
// the form the notes are stored in, without holding the window either.
#include "RoadFixture.h"

#include "Platform/Async/Concurrent.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Subscriptions/DescriptionText.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"
#include "Wavelore/Views/Editors/DescriptionOnThePool.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/Editors/EpisodeEditorViewModel.h"

#include "support/NotesText.h"
#include "support/TestSupport.h"
#include "support/TextDrop.h"
#include "support/MainThreadHolds.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTimeZone>

#include <sys/resource.h>

#include <algorithm>
#include <iostream>
#include <string>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

constexpr qsizetype kTwelveMegabytes = 12 * 1024 * 1024;
// The longest the main thread may spend on one turn of its loop here, in processor time. The
// program's own aim is far shorter; this leaves room for a machine busy with other tests, and
// holding the whole of the notes takes seconds.
constexpr double kLongestHoldMs = 250;
// How long loading twelve megabytes may take on a machine busy with other tests.
constexpr int kLoadingMs = 240000;

// Notes as the test types into them: the stored forms, and where in the first paragraph a key
// typed while the start shows lands.
struct Notes {
    const char* shape;
    QString plain;
    std::optional<QString> html;
    qsizetype typedAt;
};

// "Lots of notes about the garden, line after line. " repeated to 12 MiB, and no line break.
// `halfway` puts a sentence of its own in the middle.
Notes oneParagraph(bool halfway = false)
{
    const QString sentence = QStringLiteral("Lots of notes about the garden, line after line. ");
    QString plain;
    plain.reserve(kTwelveMegabytes + sentence.size() * 2);
    while (plain.size() < kTwelveMegabytes) {
        if (halfway && plain.size() >= kTwelveMegabytes / 2) {
            halfway = false;
            plain += QStringLiteral("Halfway there. ");
        }
        plain += sentence;
    }
    return {"one paragraph without a line break", plain, std::nullopt, 8};
}

// Paragraphs of about 600 characters, each sentence of them given by `sentence` as HTML and as
// the text it reads as.
Notes paragraphs(const char* shape, const std::function<std::pair<QString, QString>(int)>& sentence, bool halfway)
{
    QString html;
    QString plain;
    html.reserve(kTwelveMegabytes * 2);
    plain.reserve(kTwelveMegabytes);
    int made = 0;
    while (html.size() < kTwelveMegabytes) {
        QString paragraphHTML;
        QString paragraphText;
        while (paragraphText.size() < 600) {
            const auto [asHTML, asText] = sentence(made++);
            paragraphHTML += asHTML;
            paragraphText += asText;
        }
        if (halfway && html.size() >= kTwelveMegabytes / 2) {
            halfway = false;
            paragraphHTML += QStringLiteral("Halfway there.");
            paragraphText += QStringLiteral("Halfway there.");
        }
        html += QStringLiteral("<p>") + paragraphHTML.trimmed() + QStringLiteral("</p>\n");
        plain += (plain.isEmpty() ? QString() : QStringLiteral("\n")) + paragraphText.trimmed();
    }
    return {shape, plain, html, 14};
}

Notes inlineMarkup(bool halfway = false)
{
    return paragraphs(
        "HTML with inline markup",
        [](int n) {
            return std::pair{QStringLiteral("We talk about <b>lathes</b>, chucks &amp; the "
                                            "<a href=\"https://example.com/notes/%1\">patience</a> of turning "
                                            "green wood. ")
                                 .arg(n),
                             QStringLiteral("We talk about lathes, chucks & the patience of turning green wood. ")};
        },
        halfway);
}

Notes bareParagraphs(bool halfway = false)
{
    return paragraphs(
        "bare paragraphs",
        [](int) {
            const QString sentence = QStringLiteral("We talk about lathes, chucks and the patience of turning green wood. ");
            return std::pair{sentence, sentence};
        },
        halfway);
}

// Where two long texts first differ, for a message that does not print megabytes.
QString firstDifference(const QString& got, const QString& wanted)
{
    qsizetype at = 0;
    while (at < got.size() && at < wanted.size() && got[at] == wanted[at]) {
        ++at;
    }
    return QStringLiteral("%1 and %2 characters, first differing at %3: got \"%4\", wanted \"%5\"")
        .arg(got.size())
        .arg(wanted.size())
        .arg(at)
        .arg(got.mid(std::max<qsizetype>(0, at - 20), 60), wanted.mid(std::max<qsizetype>(0, at - 20), 60));
}

} // namespace

class RoadEditLongNotes : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        preferences.setHasCompletedOnboarding(true);
        startProgram();
    }

    // One item of a subscribed podcast carrying the notes.
    Episode* podcastItem(const Notes& notes)
    {
        PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Long Reads"));
        auto made = std::make_unique<Episode>();
        made->setTitle(QString::fromLatin1(notes.shape));
        made->setSourceKindRaw(QStringLiteral("rss"));
        made->setEpisodeDescription(notes.plain);
        made->setPublishedAt(QDateTime(QDate(2024, 1, 2), QTime(8, 0), QTimeZone::utc()));
        Episode* episode = context().insert(std::move(made));
        episode->setFeed(feed);
        auto metadata = std::make_unique<RSSItemMetadata>();
        metadata->setGuid(QString::fromLatin1(notes.shape));
        metadata->setHtmlDescription(notes.html);
        episode->setRssMetadata(context().insert(std::move(metadata)));
        context().save();
        TestSupport::await(app().feedWritesFinished());
        settle();
        return episode;
    }

    // Edit Episode, as the program presents it for the episode.
    EpisodeEditorView* edit(Episode& episode)
    {
        app().setEditingEpisode(&episode);
        EpisodeEditorView* sheet = nullptr;
        runUntil([&] {
            sheet = mainWindow()->findChild<EpisodeEditorView*>();
            return sheet && sheet->isVisible();
        });
        return sheet;
    }

    static bool wholeAndEditable(EpisodeEditorView& sheet)
    {
        return sheet.model().isDescriptionLoaded() && !sheet.descriptionEditor().isReadOnly();
    }

    // Edit Episode for the episode once its notes are whole and editable, the keys going to them.
    QPointer<EpisodeEditorView> editWhole(Episode& episode)
    {
        QPointer<EpisodeEditorView> sheet = edit(episode);
        if (sheet.isNull() || !TestSupport::spinUntil([&] { return wholeAndEditable(*sheet); }, kLoadingMs)) {
            ADD_FAILURE() << "the notes never became whole and editable";
            return nullptr;
        }
        settle();
        sheet->descriptionEditor().setFocus();
        return sheet;
    }

    // The sheet's note on its description, when it shows one.
    static QString descriptionNote(EpisodeEditorView& sheet)
    {
        const auto* note = sheet.findChild<QLabel*>(QStringLiteral("descriptionStatus"));
        return note && note->isVisible() ? note->text() : QString();
    }

    static void typeAt(QPlainTextEdit& editor, int position, const QString& text)
    {
        QTextCursor cursor = editor.textCursor();
        cursor.setPosition(position);
        editor.setTextCursor(cursor);
        QTest::keyClicks(&editor, text);
    }

    // Waits until the sheet is gone and the library's writes are done.
    bool closed(const QPointer<EpisodeEditorView>& sheet)
    {
        const bool gone = runUntil([&] { return sheet.isNull(); });
        Platform::workPool().waitForDone();
        settle();
        return gone;
    }

    // Edit Episode on the item: the text pasted into the middle of its notes, four keys typed at
    // once and four more once it is in, each drawn, the probe measuring from the paste to the
    // last key; false when the paste or the keys never arrived.
    bool pasteAndTypeInTheMiddle(Episode& item, const QString& pasted, TestSupport::MainThreadHolds& probe)
    {
        QPointer<EpisodeEditorView> sheet = editWhole(item);
        if (sheet.isNull()) {
            return false;
        }
        auto& editor = sheet->descriptionEditor();
        QGuiApplication::clipboard()->setText(pasted);
        QTextCursor middle = editor.textCursor();
        middle.setPosition(editor.document()->characterCount() / 2);
        editor.setTextCursor(middle);
        settle();
        probe.start();
        QTest::keySequence(&editor, QKeySequence::Paste);
        QTest::keyClicks(&editor, QStringLiteral("abcd"));
        if (!TestSupport::spinUntil([&] { return !editor.isPasting() && !editor.keepsKeys(); }, kLoadingMs)) {
            ADD_FAILURE() << "the paste and the keys never arrived";
            return false;
        }
        settle();
        editor.viewport()->grab();
        for (const QChar key : QStringLiteral("efgh")) {
            QTest::keyClick(&editor, key.toLatin1());
            settle();
            editor.viewport()->grab();
        }
        probe.stop();
        EXPECT_FALSE(editor.document()->find(QStringLiteral("line. abcdefgh")).isNull())
            << "the keys follow the pasted text";
        sheet->cancelButton().click();
        EXPECT_TRUE(closed(sheet));
        return true;
    }

    // Puts the text on the clipboard: as another program does, or, with the item whose notes it
    // is, copied whole in the item's Edit Episode, as a person copies inside the program. False
    // when the clipboard then holds anything else.
    bool onTheClipboard(const QString& text, Episode* copiedFrom = nullptr)
    {
        if (!copiedFrom) {
            QGuiApplication::clipboard()->setText(text);
            return true;
        }
        QPointer<EpisodeEditorView> copying = editWhole(*copiedFrom);
        if (copying.isNull()) {
            return false;
        }
        QTest::keySequence(&copying->descriptionEditor(), QKeySequence::SelectAll);
        QTest::keySequence(&copying->descriptionEditor(), QKeySequence::Copy);
        copying->cancelButton().click();
        return closed(copying) && QGuiApplication::clipboard()->text() == text;
    }

    // The text pasted with the keys, or dropped at a point of the editor, and "abcd" typed at
    // once after it; false when the paste and the keys never arrived.
    static bool putInAndType(DescriptionEditor& editor, const QString& text, std::optional<QPoint> droppedAt)
    {
        if (droppedAt) {
            TestSupport::dropText(*editor.viewport(), *droppedAt, text);
        } else {
            QTest::keySequence(&editor, QKeySequence::Paste);
        }
        QTest::keyClicks(&editor, QStringLiteral("abcd"));
        return TestSupport::spinUntil([&] { return !editor.isPasting() && !editor.keepsKeys(); }, kLoadingMs);
    }

    // Triggers the action of the editor's context menu by its name, as the editor offers it.
    static void fromContextMenu(DescriptionEditor& editor, const char* name)
    {
        QContextMenuEvent asked(QContextMenuEvent::Keyboard, QPoint(4, 4));
        QCoreApplication::sendEvent(editor.viewport(), &asked);
        QMenu* menu = nullptr;
        for (QMenu* shown : editor.findChildren<QMenu*>()) {
            menu = shown->isVisible() ? shown : menu;
        }
        QAction* action = menu ? menu->findChild<QAction*>(QLatin1String(name)) : nullptr;
        EXPECT_TRUE(action && action->isEnabled()) << name << " in the context menu";
        if (action && action->isEnabled()) {
            action->trigger();
        }
        if (menu) {
            menu->close();
        }
    }

    TestSupport::MainThreadHolds holds;
};

// The last fault's own case: twelve megabytes of plain notes in one paragraph. The sheet becomes
// whole and editable without a hold, keys are answered at once, and closing the sheet while the
// notes are read stops the reading there.
TEST_F(RoadEditLongNotes, AParagraphOfTwelveMegabytesOpensForEditingWithoutHoldingTheWindowAndClosingStopsItsReading)
{
    const Notes notes = oneParagraph();
    Episode* item = podcastItem(notes);

    holds.start();
    QPointer<EpisodeEditorView> sheet = edit(*item);
    ASSERT_FALSE(sheet.isNull());
    ASSERT_TRUE(TestSupport::spinUntil([&] { return wholeAndEditable(*sheet); }, kLoadingMs));
    EXPECT_LT(holds.stop(), kLongestHoldMs) << "while the notes were made and shown";

    QPlainTextEdit& editor = sheet->descriptionEditor();
    QTextCursor middle = editor.textCursor();
    middle.setPosition(editor.document()->characterCount() / 2);
    editor.setTextCursor(middle);
    for (const QChar key : QStringLiteral("abcde")) {
        holds.start();
        QTest::keyClick(&editor, key.toLatin1());
        settle();
        editor.viewport()->grab();
        EXPECT_LT(holds.stop(), kLongestHoldMs) << "typing " << key.toLatin1();
    }
    holds.start();
    sheet->cancelButton().click();
    ASSERT_TRUE(closed(sheet));
    EXPECT_LT(holds.stop(), kLongestHoldMs) << "closing the sheet";
    EXPECT_EQ(item->episodeDescription().size(), notes.plain.size()) << "Cancel keeps the notes as stored";

    // Closed as soon as the start of its notes shows, while the rest is read: the reading stops
    // there, not at their end.
    sheet = edit(*item);
    ASSERT_FALSE(sheet.isNull());
    std::optional<double> closedAt;
    bool readingTheRest = false;
    QObject::connect(&sheet->model(), &EpisodeEditorViewModel::descriptionStartShown, sheet, [&] {
        QTimer::singleShot(0, sheet, [&] {
            readingTheRest = Platform::workPool().activeThreadCount() > 0;
            closedAt = TestSupport::processProcessorMilliseconds();
            sheet->cancelButton().click();
        });
    });
    ASSERT_TRUE(TestSupport::spinUntil([&] { return closedAt.has_value(); }, kLoadingMs)) << "no start shown";
    EXPECT_TRUE(readingTheRest) << "closed before the rest of the notes was being read";
    ASSERT_TRUE(closed(sheet));
    EXPECT_LT(TestSupport::processProcessorMilliseconds() - *closedAt, 1500.0)
        << "the processor time the program spent after the sheet was closed";
    EXPECT_EQ(item->episodeDescription().size(), notes.plain.size());
}

// While the notes load, the sheet says so, and a key typed into their start is kept: once the
// whole is there it is in the notes where it was typed, and Save stores it.
TEST_F(RoadEditLongNotes, NotesOfTwelveMegabytesInEveryShapeSayTheyAreLoadingAndKeepTheKeysTypedMeanwhile)
{
    for (const Notes& notes : {inlineMarkup(), bareParagraphs(), oneParagraph()}) {
        SCOPED_TRACE(notes.shape);
        Episode* item = podcastItem(notes);
        holds.start();
        QPointer<EpisodeEditorView> sheet = edit(*item);
        ASSERT_FALSE(sheet.isNull());
        // The rest of the notes waits while the start shows: every thread of the pool is taken.
        std::optional<TestSupport::ThreadPoolHold> poolTaken;
        QObject::connect(&sheet->model(), &EpisodeEditorViewModel::descriptionStartShown, sheet,
                         [&] { poolTaken.emplace(); });
        ASSERT_TRUE(TestSupport::spinUntil([&] { return poolTaken.has_value(); }, kLoadingMs)) << "no start shown";
        settle();
        EXPECT_LT(holds.stop(), kLongestHoldMs) << "until the start was shown";
        EXPECT_TRUE(descriptionNote(*sheet).startsWith(QStringLiteral("Loading the description")))
            << "the sheet says: \"" << descriptionNote(*sheet).toStdString() << "\"";

        typeAt(sheet->descriptionEditor(), int(notes.typedAt), QStringLiteral("abc"));
        holds.start();
        poolTaken.reset();
        ASSERT_TRUE(TestSupport::spinUntil([&] { return wholeAndEditable(*sheet); }, kLoadingMs));
        settle();
        EXPECT_LT(holds.stop(), kLongestHoldMs) << "until the whole was shown";
        EXPECT_EQ(descriptionNote(*sheet), QString()) << "the notes are all there";

        sheet->saveButton().click();
        ASSERT_TRUE(closed(sheet));
        QString wanted = notes.plain;
        wanted.insert(notes.typedAt, QStringLiteral("abc"));
        EXPECT_TRUE(item->episodeDescription() == wanted) << firstDifference(item->episodeDescription(), wanted).toStdString();
    }
}

// A word typed halfway and a sentence at the end, saved: the window is not held, the plain notes
// are the text as typed (no line break the editor showed is in them), the HTML notes stay as
// compact as the publisher's, and the notes open again as they opened the first time.
TEST_F(RoadEditLongNotes, SavingChangedNotesOfTwelveMegabytesNeverHoldsTheWindowAndStoresThemInTheirOwnForm)
{
    for (const Notes& notes : {bareParagraphs(true), inlineMarkup(true), oneParagraph(true)}) {
        SCOPED_TRACE(notes.shape);
        Episode* item = podcastItem(notes);
        QPointer<EpisodeEditorView> sheet = edit(*item);
        ASSERT_FALSE(sheet.isNull());
        ASSERT_TRUE(TestSupport::spinUntil([&] { return wholeAndEditable(*sheet); }, kLoadingMs));
        QPlainTextEdit& editor = sheet->descriptionEditor();
        const QTextCursor halfway = editor.document()->find(QStringLiteral("Halfway there."));
        ASSERT_FALSE(halfway.isNull());
        typeAt(editor, halfway.selectionEnd(), QStringLiteral(" Yes."));
        editor.moveCursor(QTextCursor::End);
        QTest::keyClicks(&editor, QStringLiteral(" The end."));

        holds.start();
        sheet->saveButton().click();
        ASSERT_TRUE(closed(sheet));
        EXPECT_LT(holds.stop(), kLongestHoldMs) << "saving";

        QString wanted = notes.plain;
        wanted.replace(QStringLiteral("Halfway there."), QStringLiteral("Halfway there. Yes."));
        wanted += QStringLiteral(" The end.");
        const QString stored = item->episodeDescription();
        EXPECT_TRUE(stored == wanted) << firstDifference(stored, wanted).toStdString();
        const std::optional<QString> html = item->rssMetadata()->htmlDescription();
        ASSERT_TRUE(html.has_value());
        EXPECT_LT(double(html->size()), 1.1 * double(notes.html.value_or(notes.plain).size()))
            << "stored HTML of " << html->size() << " characters";

        holds.start();
        sheet = edit(*item);
        ASSERT_FALSE(sheet.isNull());
        ASSERT_TRUE(TestSupport::spinUntil([&] { return wholeAndEditable(*sheet); }, kLoadingMs));
        settle();
        EXPECT_LT(holds.stop(), kLongestHoldMs) << "opening the saved notes";
        EXPECT_FALSE(sheet->descriptionEditor().document()->find(QStringLiteral("Halfway there. Yes.")).isNull());
        holds.start();
        sheet->cancelButton().click();
        ASSERT_TRUE(closed(sheet));
        EXPECT_LT(holds.stop(), kLongestHoldMs) << "closing the sheet";
    }
}

// Twelve megabytes of "Lots of notes about the garden, line after line. " as one line, pasted
// into notes that have loaded: the editor takes it as a paragraph it shows a block at a time, so
// neither the paste nor a key typed into the pasted text afterwards holds the window, and Save
// stores the line as it was pasted.
TEST_F(RoadEditLongNotes, AParagraphOfTwelveMegabytesPastedIntoLoadedNotesNeverHoldsTheWindow)
{
    QString stored;
    for (int line = 0; stored.size() <= 200'000; ++line) {
        stored += QStringLiteral("Line %1 of the notes about the shed.\n").arg(line);
    }
    stored.chop(1);
    Episode* item = podcastItem({"short lines", stored, std::nullopt, 0});
    QPointer<EpisodeEditorView> sheet = editWhole(*item);
    ASSERT_FALSE(sheet.isNull());
    QPlainTextEdit& editor = sheet->descriptionEditor();
    const QTextCursor line = editor.document()->find(QStringLiteral("Line 20 of"));
    ASSERT_FALSE(line.isNull());
    const QString pasted = oneParagraph(true).plain;
    QGuiApplication::clipboard()->setText(pasted);

    // The document takes a copy of what is pasted, on the main thread: the paste is judged
    // against what one copy of it costs there, which varies with how much of the memory it
    // takes was in use before, so with room for a machine's worst turns besides.
    const double copyStarted = TestSupport::threadProcessorMilliseconds();
    const QString copy = QStringView(pasted).toString();
    const double copyingOnce = TestSupport::threadProcessorMilliseconds() - copyStarted;

    holds.start();
    QTextCursor at = editor.textCursor();
    at.setPosition(line.selectionStart());
    editor.setTextCursor(at);
    QTest::keySequence(&editor, QKeySequence::Paste);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return !sheet->descriptionEditor().isPasting(); }, kLoadingMs));
    settle();
    editor.viewport()->grab();
    const double pasting = holds.stop();
    std::cerr << "pasting held " << pasting << " ms, copying once " << copyingOnce << " ms\n";
    EXPECT_LT(pasting, std::max(2 * kLongestHoldMs, 4 * copyingOnce)) << "pasting, where copying once took " << copyingOnce << " ms";
    const int pasteEnd = editor.textCursor().position();
    const QTextCursor halfway = editor.document()->find(QStringLiteral("Halfway there."));
    ASSERT_FALSE(halfway.isNull());
    for (const int typedAt : {pasteEnd, halfway.selectionEnd()}) {
        QTextCursor typing = editor.textCursor();
        typing.setPosition(typedAt);
        editor.setTextCursor(typing);
        holds.start();
        QTest::keyClick(&editor, Qt::Key_X);
        settle();
        editor.viewport()->grab();
        EXPECT_LT(holds.stop(), kLongestHoldMs) << "typing at " << typedAt;
    }

    sheet->saveButton().click();
    ASSERT_TRUE(closed(sheet));
    const qsizetype pastedAt = stored.indexOf(QStringLiteral("Line 20 of"));
    QString wanted = stored;
    QString typed = pasted + u'x';
    typed.replace(QStringLiteral("Halfway there."), QStringLiteral("Halfway there.x"));
    wanted.insert(pastedAt, typed);
    EXPECT_TRUE(item->episodeDescription() == wanted) << firstDifference(item->episodeDescription(), wanted).toStdString();
}

namespace {

using TestSupport::shortNotes;

// "Lots of notes about the garden, line after line. " to about `characters`, as one paragraph,
// with "Halfway there. " in its middle.
QString paragraphOf(qsizetype characters)
{
    const QString sentence = QStringLiteral("Lots of notes about the garden, line after line. ");
    QString text;
    text.reserve(characters + 2 * sentence.size());
    bool halfway = false;
    while (text.size() < characters) {
        if (text.size() >= characters / 2 && !std::exchange(halfway, true)) {
            text += QStringLiteral("Halfway there. ");
        }
        text += sentence;
    }
    return text;
}

} // namespace

// A paragraph of a megabyte or of twelve pasted into notes of 5 KB, whether it comes from another
// program, from another episode's notes copied in the program, or dropped: neither the paste nor
// the keys typed at once after it hold the window, the keys land after the pasted text, and Save
// stores all of it exactly and closes the sheet without holding the window either.
TEST_F(RoadEditLongNotes, AParagraphPastedOrDroppedIntoShortNotesNeverHoldsTheWindowAndKeepsTheKeysTypedAfterIt)
{
    const QString stored = shortNotes(5 * 1024);
    const QString megabyte = paragraphOf(1024 * 1024);
    Episode* source = podcastItem({"a megabyte to copy", megabyte, std::nullopt, 0});
    enum class Way { clipboard, copiedInside, dropped };
    const struct {
        const char* name;
        Way way;
        qsizetype characters;
    } cases[] = {
        {"a megabyte from another program", Way::clipboard, 1024 * 1024},
        {"a megabyte copied in Edit Episode", Way::copiedInside, 1024 * 1024},
        {"a megabyte dropped", Way::dropped, 1024 * 1024},
        {"twelve megabytes from another program", Way::clipboard, kTwelveMegabytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString pasted = c.characters == megabyte.size() || c.way != Way::clipboard ? megabyte : paragraphOf(c.characters);
        ASSERT_TRUE(onTheClipboard(pasted, c.way == Way::copiedInside ? source : nullptr))
            << "the copy is the notes as stored";
        Episode* item = podcastItem({c.name, stored, std::nullopt, 0});
        QPointer<EpisodeEditorView> sheet = edit(*item);
        ASSERT_FALSE(sheet.isNull());
        ASSERT_TRUE(TestSupport::spinUntil([&] { return wholeAndEditable(*sheet); }, kLoadingMs));
        settle();
        auto& editor = sheet->descriptionEditor();
        editor.setFocus();
        const QTextCursor line = editor.document()->find(QStringLiteral("Line 20 of"));
        ASSERT_FALSE(line.isNull());
        QTextCursor at = editor.textCursor();
        at.setPosition(line.selectionStart());
        editor.setTextCursor(at);

        const QPoint point = editor.cursorRect(at).center();
        const int pastedAt = c.way == Way::dropped ? editor.cursorForPosition(point).position() : at.position();
        holds.start();
        ASSERT_TRUE(putInAndType(editor, pasted, c.way == Way::dropped ? std::optional(point) : std::nullopt))
            << "the paste and the keys never arrived";
        settle();
        editor.viewport()->grab();
        EXPECT_LT(holds.stop(), kLongestHoldMs) << "pasting and typing after it";

        holds.start();
        sheet->saveButton().click();
        ASSERT_TRUE(closed(sheet));
        EXPECT_LT(holds.stop(), kLongestHoldMs) << "saving";
        QString expected = stored;
        expected.insert(pastedAt, pasted + QStringLiteral("abcd"));
        EXPECT_TRUE(item->episodeDescription() == expected)
            << firstDifference(item->episodeDescription(), expected).toStdString();
    }
}

// Notes just short of what once counted as long, as one paragraph: in Japanese, whose characters
// take long to lay out, and in Latin letters. The sheet opens within 50 ms of the main thread's
// time, becomes editable and takes keys in the paragraph's middle without holding the window, and
// saves them where they were typed.
TEST_F(RoadEditLongNotes, AParagraphJustShortOfAHundredThousandCharactersOpensAndTypesWithoutHoldingTheWindow)
{
    QString japanese;
    while (japanese.size() < 99'000) {
        japanese += QStringLiteral("今日は庭の手入れについて話します。季節の花と野菜の育て方を紹介します。");
    }
    japanese.truncate(99'000);
    QString latin = paragraphOf(99'000);
    latin.truncate(99'000);
    for (const auto& [shape, text] : {std::pair{"Japanese", japanese}, std::pair{"Latin", latin}}) {
        SCOPED_TRACE(shape);
        Episode* item = podcastItem({shape, text, std::nullopt, 0});
        // Opening is judged by the window's own aim, 50 ms. The processor time of the longest
        // hold also counts moments the thread's processor was taken away, so the sheet is opened
        // up to three times: laying out more than the screen shows holds it in every try.
        QPointer<EpisodeEditorView> sheet;
        std::string tries;
        bool held = true;
        for (int round = 1; round <= 3 && held; ++round) {
            if (sheet) {
                sheet->cancelButton().click();
                ASSERT_TRUE(closed(sheet));
            }
            holds.start();
            sheet = edit(*item);
            ASSERT_FALSE(sheet.isNull());
            ASSERT_TRUE(TestSupport::spinUntil([&] { return wholeAndEditable(*sheet); }, kLoadingMs));
            settle();
            sheet->grab();
            const double opening = holds.stop();
            held = opening > 50.0;
            tries += QStringLiteral(" %1 ms;").arg(opening).toStdString();
        }
        EXPECT_FALSE(held) << "opening held the window longer than 50 ms in every try:" << tries;

        auto& editor = sheet->descriptionEditor();
        editor.setFocus();
        QTextCursor middle = editor.textCursor();
        middle.setPosition(int(text.size() / 2));
        editor.setTextCursor(middle);
        // Where the keys go in the text as stored: the document shows a block break wherever it
        // cut the paragraph, none of which is stored.
        const qsizetype typedAt = middle.position() - middle.blockNumber();
        editor.ensureCursorVisible();
        settle();
        for (const QChar key : QStringLiteral("abcde")) {
            holds.start();
            QTest::keyClick(&editor, key.toLatin1());
            settle();
            editor.viewport()->grab();
            EXPECT_LT(holds.stop(), kLongestHoldMs) << "typing " << key.toLatin1();
        }
        sheet->saveButton().click();
        ASSERT_TRUE(closed(sheet));
        QString expected = text;
        expected.insert(typedAt, QStringLiteral("abcde"));
        EXPECT_TRUE(item->episodeDescription() == expected)
            << firstDifference(item->episodeDescription(), expected).toStdString();
    }
}

// Notes of a few kilobytes open, and a paragraph longer than one step of a paste is pasted at
// their end: the caret ends right after the pasted text, one undo gives back the notes exactly as
// they were, and no place in the notes is ever asked for outside them on the way.
TEST_F(RoadEditLongNotes, ALongPasteAtTheEndOfShortNotesLeavesTheCaretAfterItAndOneUndoRestoresTheNotes)
{
    const QString stored = shortNotes(5 * 1024);
    const QString pasted = paragraphOf(4 * DescriptionEditor::kPasteStep);
    QGuiApplication::clipboard()->setText(pasted);
    Episode* item = podcastItem({"short notes", stored, std::nullopt, 0});

    ImportFixture::LogCapture log;
    QPointer<EpisodeEditorView> sheet = editWhole(*item);
    ASSERT_FALSE(sheet.isNull());
    auto& editor = sheet->descriptionEditor();
    QTest::keySequence(&editor, QKeySequence::MoveToEndOfDocument);
    const QString before = editor.toPlainText();
    const int end = editor.textCursor().position();
    ASSERT_EQ(end, editor.document()->characterCount() - 1);

    QTest::keySequence(&editor, QKeySequence::Paste);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return !editor.isPasting(); }, kLoadingMs)) << "the paste never arrived";
    settle();
    EXPECT_FALSE(editor.textCursor().hasSelection());
    EXPECT_EQ(editor.textCursor().position(), editor.document()->characterCount() - 1)
        << "the caret is after the pasted text";

    QTest::keySequence(&editor, QKeySequence::Undo);
    settle();
    EXPECT_TRUE(editor.toPlainText() == before) << firstDifference(editor.toPlainText(), before).toStdString();
    EXPECT_EQ(editor.textCursor().position(), end) << "the caret is back where the paste went in";
    EXPECT_EQ(log.lines().filter(QStringLiteral("out of range")).join(QLatin1Char('\n')).toStdString(), "");

    sheet->cancelButton().click();
    ASSERT_TRUE(closed(sheet));
}

// A paragraph longer than a step of a paste, into notes of 5 KB by every road there is: the keys
// over a selection, the context menu, the keys while the notes still load, a drop. The text lands
// where it went; Undo (the key, or the context menu's) gives back the notes and the caret or
// selection as they were, Redo the pasted text with the caret after it, where a key typed then
// lands; Save stores the notes as they were shown.
TEST_F(RoadEditLongNotes, ALongPasteByEveryRoadIsUndoneAndRedoneWholeAndSavedAsShown)
{
    const QString stored = shortNotes(5 * 1024);
    const QString pasted = paragraphOf(4 * DescriptionEditor::kPasteStep);
    const QString line = QStringLiteral("Line 20 of");
    enum class Road { keysOverASelection, contextMenu, keysWhileLoading, dropped };
    const struct {
        const char* name;
        Road road;
    } cases[] = {
        {"pasted with the keys over a selection", Road::keysOverASelection},
        {"pasted from the context menu, undone and redone from it", Road::contextMenu},
        {"pasted with the keys while the notes load", Road::keysWhileLoading},
        {"dropped", Road::dropped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QGuiApplication::clipboard()->setText(pasted);
        Episode* item = podcastItem({c.name, stored, std::nullopt, 0});
        // The notes are short lines, so a place in the text is the same place in the document.
        int anchor = c.road == Road::keysWhileLoading ? 0 : int(stored.indexOf(line));
        int position = anchor + (c.road == Road::keysOverASelection ? int(line.size()) : 0);
        QPointer<EpisodeEditorView> sheet;
        if (c.road == Road::keysWhileLoading) {
            // The notes wait for the pool, so the keys are typed while they load.
            TestSupport::ThreadPoolHold pool;
            sheet = edit(*item);
            ASSERT_FALSE(sheet.isNull());
            ASSERT_TRUE(sheet->descriptionEditor().isLoading());
            sheet->descriptionEditor().setFocus();
            QTest::keySequence(&sheet->descriptionEditor(), QKeySequence::Paste);
        } else {
            sheet = editWhole(*item);
            ASSERT_FALSE(sheet.isNull());
        }
        DescriptionEditor& editor = sheet->descriptionEditor();
        if (c.road != Road::keysWhileLoading) {
            QTextCursor place(editor.document());
            place.setPosition(anchor);
            place.setPosition(position, QTextCursor::KeepAnchor);
            editor.setTextCursor(place);
        }
        if (c.road == Road::keysOverASelection) {
            QTest::keySequence(&editor, QKeySequence::Paste);
        } else if (c.road == Road::contextMenu) {
            fromContextMenu(editor, "edit-paste");
        } else if (c.road == Road::dropped) {
            const QPoint point = editor.cursorRect().center();
            anchor = position = editor.cursorForPosition(point).position();
            TestSupport::dropText(*editor.viewport(), point, pasted);
        }
        ASSERT_TRUE(TestSupport::spinUntil(
            [&] { return !editor.isLoading() && !editor.isPasting() && !editor.keepsKeys(); }, kLoadingMs))
            << "the paste never arrived";
        settle();
        const QString withPaste = QString(stored).replace(anchor, position - anchor, pasted);
        EXPECT_TRUE(writeDescription(*editor.document()).plain == withPaste)
            << firstDifference(writeDescription(*editor.document()).plain, withPaste).toStdString();

        if (c.road == Road::contextMenu) {
            fromContextMenu(editor, "edit-undo");
        } else {
            QTest::keySequence(&editor, QKeySequence::Undo);
        }
        settle();
        EXPECT_TRUE(editor.toPlainText() == stored) << firstDifference(editor.toPlainText(), stored).toStdString();
        EXPECT_EQ(editor.textCursor().anchor(), anchor) << "the caret or selection is back";
        EXPECT_EQ(editor.textCursor().position(), position) << "the caret or selection is back";

        if (c.road == Road::contextMenu) {
            fromContextMenu(editor, "edit-redo");
        } else {
            QTest::keySequence(&editor, QKeySequence::Redo);
        }
        settle();
        EXPECT_TRUE(writeDescription(*editor.document()).plain == withPaste) << "redone";
        EXPECT_FALSE(editor.textCursor().hasSelection());
        QTest::keyClick(&editor, Qt::Key_X);
        settle();

        sheet->saveButton().click();
        ASSERT_TRUE(closed(sheet));
        const QString saved = QString(stored).replace(anchor, position - anchor, pasted + u'x');
        EXPECT_TRUE(item->episodeDescription() == saved) << firstDifference(item->episodeDescription(), saved).toStdString();
    }
}

// Notes of 5 KB with a letter typed at their end, then a paragraph longer than a step of a paste
// after it, undone: Redo brings the paste back only while the notes are as the undo left them. A
// key typed then (which Qt folds into the letter typed before) is an edit that ends what can be
// redone, as in any editor; undoing and redoing the notes' own edits, by the keys or the context
// menu, is not, and the paste is still there to redo after them. Save stores what is shown.
TEST_F(RoadEditLongNotes, ALongPasteUndoneIsRedoneOnlyUntilTheNotesAreEditedAgain)
{
    const QString stored = shortNotes(5 * 1024);
    const QString pasted = paragraphOf(4 * DescriptionEditor::kPasteStep);
    enum class Step { undo, redo, undoFromMenu, redoFromMenu, typeZ };
    const struct {
        const char* name;
        std::vector<Step> steps;
        QString saved;
    } cases[] = {
        {"a key typed after the undo, then Redo", {Step::undo, Step::typeZ, Step::redo}, stored + QStringLiteral("qz")},
        {"the letter before undone and redone from the menu, then Redo",
         {Step::undo, Step::undoFromMenu, Step::redoFromMenu, Step::redo},
         stored + u'q' + pasted},
        {"the letter before undone and redone with the keys, then Redo",
         {Step::undo, Step::undo, Step::redo, Step::redo},
         stored + u'q' + pasted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QGuiApplication::clipboard()->setText(pasted);
        Episode* item = podcastItem({c.name, stored, std::nullopt, 0});
        QPointer<EpisodeEditorView> sheet = editWhole(*item);
        ASSERT_FALSE(sheet.isNull());
        DescriptionEditor& editor = sheet->descriptionEditor();
        QTest::keySequence(&editor, QKeySequence::MoveToEndOfDocument);
        QTest::keyClick(&editor, Qt::Key_Q);
        QTest::keySequence(&editor, QKeySequence::Paste);
        ASSERT_TRUE(TestSupport::spinUntil([&] { return !editor.isPasting(); }, kLoadingMs)) << "the paste never arrived";
        settle();
        for (const Step step : c.steps) {
            if (step == Step::undo || step == Step::redo) {
                QTest::keySequence(&editor, step == Step::undo ? QKeySequence::Undo : QKeySequence::Redo);
            } else if (step == Step::typeZ) {
                QTest::keyClick(&editor, Qt::Key_Z);
            } else {
                fromContextMenu(editor, step == Step::undoFromMenu ? "edit-undo" : "edit-redo");
            }
            settle();
        }
        sheet->saveButton().click();
        ASSERT_TRUE(closed(sheet));
        EXPECT_TRUE(item->episodeDescription() == c.saved) << firstDifference(item->episodeDescription(), c.saved).toStdString();
    }
}

namespace {

// The pages of memory this thread has touched for the first time: each costs the thread a fault,
// and a buffer that grows by doubling touches as many pages at once as it holds.
long threadPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

} // namespace

// A paragraph of a megabyte and of twelve pasted into the middle of notes of 5 KB, four keys typed
// at once and four more once it is in, each drawn: in no turn of its loop does the window's thread
// touch more memory afresh than when a paragraph of 5 KB is pasted and typed after the same way.
// A document grown by megabytes there grows Qt's buffers (its text, its blocks, its undo steps)
// by doubling, each time in one turn; the pasted document is made on the pool instead. The count
// of pages does not change with the machine's load, which the processor time of a turn does.
TEST_F(RoadEditLongNotes, APasteOfMegabytesIntoShortNotesTouchesNoMoreFreshMemoryInATurnThanOneOfFiveKilobytes)
{
    const QString stored = shortNotes(5 * 1024);
    Episode* item = podcastItem({"short notes to paste into", stored, std::nullopt, 0});
    // The most pages touched afresh in one turn, and the longest hold, pasting and typing after.
    const auto pasteAndType = [&](const QString& pasted) -> std::optional<std::pair<long, double>> {
        TestSupport::MainThreadHolds probe(&threadPageFaults);
        if (!pasteAndTypeInTheMiddle(*item, pasted, probe)) {
            return std::nullopt;
        }
        return std::pair{probe.mostCounted(), probe.longestProcessorMs()};
    };
    const QString twin = paragraphOf(5 * 1024);
    // The first sheet's turns touch what every later one reuses.
    ASSERT_TRUE(pasteAndType(twin));
    const std::optional<std::pair<long, double>> reference = pasteAndType(twin);
    ASSERT_TRUE(reference);
    std::cerr << "5 KB pasted: at most " << reference->first << " pages afresh in a turn, held " << reference->second
              << " ms\n";
    for (const qsizetype characters : {qsizetype(1024 * 1024), kTwelveMegabytes}) {
        SCOPED_TRACE(characters);
        const std::optional<std::pair<long, double>> pasting = pasteAndType(paragraphOf(characters));
        ASSERT_TRUE(pasting);
        std::cerr << characters << " characters pasted: at most " << pasting->first << " pages afresh in a turn, held "
                  << pasting->second << " ms\n";
        // Room for what a turn of the reference happens not to touch afresh (a stretch of 256 KiB):
        // a document grown a step of a paste at a time touched 600–800 KiB in some turn.
        EXPECT_LE(pasting->first, reference->first + 64) << "pages of 4 KiB touched afresh in one turn";
    }
}

// A paragraph of twelve megabytes pasted into the middle of notes of 5 KB, with keys typed at
// once and more once it is in, each drawn: no turn of the window holds it longer than the same
// turns do for a paragraph of 5 KB pasted and typed after the same way. Whatever the editor does
// a turn for the blocks in view must not grow with the paragraph they belong to. Twin and long
// paste are judged in the same try, and a try is repeated up to three times, as a busy machine
// lengthens any one turn.
TEST_F(RoadEditLongNotes, TwelveMegabytesPastedIntoShortNotesHoldTheWindowNoLongerThanFiveKilobytesPasted)
{
    const QString stored = shortNotes(5 * 1024);
    Episode* item = podcastItem({"short notes to paste into", stored, std::nullopt, 0});
    const auto pasteAndType = [&](const QString& pasted) -> std::optional<double> {
        if (!pasteAndTypeInTheMiddle(*item, pasted, holds)) {
            return std::nullopt;
        }
        return holds.longestProcessorMs();
    };
    const QString twin = paragraphOf(5 * 1024);
    const QString twelve = paragraphOf(kTwelveMegabytes);
    std::string tries;
    bool held = true;
    for (int round = 1; round <= 3 && held; ++round) {
        const std::optional<double> shortHold = pasteAndType(twin);
        const std::optional<double> longHold = pasteAndType(twelve);
        ASSERT_TRUE(shortHold && longHold);
        held = *longHold > 1.2 * *shortHold + 10.0;
        tries += QStringLiteral(" %1 against %2 ms;").arg(*longHold).arg(*shortHold).toStdString();
    }
    std::cerr << "twelve megabytes against 5 KB pasted, the longest hold of each:" << tries << "\n";
    EXPECT_FALSE(held) << "twelve megabytes held the window longer than 1.2 times 5 KB and 10 ms in every try:" << tries;
}


// A paragraph of a megabyte and of twelve pasted into the middle of notes already longer than a
// step of a paste (a megabyte and twelve, as one paragraph, as HTML with inline markup, as short
// lines), with keys typed at once and more once it is in, each drawn: no turn of the window's
// loop touches more memory afresh than the same paste into notes of 5 KB, nor holds it longer
// than 1.2 times as long, beyond what the editor's text view takes to show the longer notes at
// all. Growing a document already of megabytes grows Qt's buffers (its text, its blocks, its undo
// steps) by doubling, each copy in one turn, and the longer the notes, the more each doubling
// copies. Whatever document a view shows, though, it lays out anew when it takes it, a step per
// paragraph (twelve megabytes of short lines are 170,000 of them): that much the view takes when
// the notes open too, and the paste may take it once. It is measured on a plain text view taking
// a document of the notes, against one of the 5 KB notes, in the same try. Each long paste is
// judged against its twin in the same try, and a try is repeated up to three times, as a busy
// machine lengthens any one turn.
TEST_F(RoadEditLongNotes, APasteIntoNotesLongerThanAStepHoldsTheWindowAndTouchesMemoryInATurnNoMoreThanIntoShortNotes)
{
    Episode* twinItem = podcastItem({"short notes to paste into", shortNotes(5 * 1024), std::nullopt, 0});
    const struct {
        const char* name;
        Notes notes;
        qsizetype pasted;
    } cases[] = {
        {"a megabyte into a megabyte of one paragraph",
         {"a megabyte of one paragraph", paragraphOf(1024 * 1024), std::nullopt, 0}, 1024 * 1024},
        {"twelve megabytes into twelve of one paragraph", oneParagraph(), kTwelveMegabytes},
        {"twelve megabytes into twelve of inline markup", inlineMarkup(), kTwelveMegabytes},
        {"twelve megabytes into twelve of short lines", {"short lines", shortNotes(kTwelveMegabytes), std::nullopt, 0},
         kTwelveMegabytes},
    };
    // The notes of the item as the editor reads them, and the processor time a plain text view
    // takes to show them.
    const auto readFor = [](const Episode& item) {
        return preparedForEditor(std::shared_ptr<QTextDocument>(readDescription(descriptionSource(item), {})),
                                 QThread::currentThread());
    };
    const auto showing = [this](QTextDocument& document) {
        QPlainTextEdit view;
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(600, 400);
        view.show();
        const double started = TestSupport::threadProcessorMilliseconds();
        view.setDocument(&document);
        const double shown = TestSupport::threadProcessorMilliseconds() - started;
        view.setDocument(nullptr);
        return shown;
    };
    const std::shared_ptr<QTextDocument> twinNotes = readFor(*twinItem);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Episode* item = podcastItem(c.notes);
        const std::shared_ptr<QTextDocument> notes = readFor(*item);
        const QString pasted = paragraphOf(c.pasted);
        // The most pages touched afresh in one turn, and the longest hold, pasting and typing after.
        const auto pasteAndType = [&](Episode& into) -> std::optional<std::pair<long, double>> {
            TestSupport::MainThreadHolds probe(&threadPageFaults);
            if (!pasteAndTypeInTheMiddle(into, pasted, probe)) {
                return std::nullopt;
            }
            return std::pair{probe.mostCounted(), probe.longestProcessorMs()};
        };
        // The first sheet's turns touch what every later one reuses.
        ASSERT_TRUE(pasteAndType(*twinItem));
        std::string tries;
        bool held = true;
        for (int round = 1; round <= 3 && held; ++round) {
            const std::optional<std::pair<long, double>> twin = pasteAndType(*twinItem);
            const std::optional<std::pair<long, double>> pasting = pasteAndType(*item);
            ASSERT_TRUE(twin && pasting);
            const double showingMore = std::max(0.0, showing(*notes) - showing(*twinNotes));
            // Room for what a turn of the twin happens not to touch afresh (a stretch of 256 KiB).
            EXPECT_LE(pasting->first, twin->first + 64) << "pages of 4 KiB touched afresh in one turn, try " << round;
            held = pasting->second > 1.2 * twin->second + 10.0 + showingMore;
            tries += QStringLiteral(" %1 against %2 ms, showing the notes %3 ms more (%4 against %5 pages);")
                         .arg(pasting->second)
                         .arg(twin->second)
                         .arg(showingMore)
                         .arg(pasting->first)
                         .arg(twin->first)
                         .toStdString();
        }
        std::cerr << c.name << ", the longest hold of each:" << tries << "\n";
        EXPECT_FALSE(held) << "the paste held the window longer than 1.2 times into short notes, 10 ms and what "
                              "showing the longer notes takes more, in every try:"
                           << tries;
    }
}

// A paragraph of four steps of a paste into the middle of a paragraph of a megabyte, from another
// program, copied in another episode's Edit Episode, and dropped, four keys typed at once after
// it: the keys land after the pasted text, one Undo gives back the notes and the caret as they
// were, one Redo the paste and the keys with the caret after them, where a key typed then lands,
// and Save stores exactly what was shown.
TEST_F(RoadEditLongNotes, ALongPasteIntoNotesLongerThanAStepKeepsTheKeysIsUndoneAndRedoneWholeAndSavedExactly)
{
    const QString stored = paragraphOf(1024 * 1024);
    const QString pasted = QStringLiteral("Pasted here. ") + paragraphOf(4 * DescriptionEditor::kPasteStep);
    Episode* source = podcastItem({"notes to copy from", pasted, std::nullopt, 0});
    enum class Way { clipboard, copiedInside, dropped };
    const struct {
        const char* name;
        Way way;
    } cases[] = {
        {"from another program", Way::clipboard},
        {"copied in another episode's Edit Episode", Way::copiedInside},
        {"dropped", Way::dropped},
    };
    const auto shown = [](DescriptionEditor& editor) { return writeDescription(*editor.document()).plain; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(onTheClipboard(pasted, c.way == Way::copiedInside ? source : nullptr))
            << "the copy is the notes as stored";
        Episode* item = podcastItem({c.name, stored, std::nullopt, 0});
        QPointer<EpisodeEditorView> sheet = editWhole(*item);
        ASSERT_FALSE(sheet.isNull());
        DescriptionEditor& editor = sheet->descriptionEditor();
        ASSERT_GT(editor.document()->characterCount(), DescriptionEditor::kPasteStep);
        const QTextCursor halfway = editor.document()->find(QStringLiteral("Halfway there. "));
        ASSERT_FALSE(halfway.isNull());
        QTextCursor at = editor.textCursor();
        at.setPosition(halfway.selectionEnd());
        editor.setTextCursor(at);
        editor.ensureCursorVisible();
        settle();
        const int caret = editor.textCursor().position();
        const qsizetype pastedAt = stored.indexOf(QStringLiteral("Halfway there. ")) + 15;

        std::optional<QPoint> droppedAt;
        if (c.way == Way::dropped) {
            droppedAt = editor.cursorRect().center();
            ASSERT_EQ(editor.cursorForPosition(*droppedAt).position(), caret);
        }
        ASSERT_TRUE(putInAndType(editor, pasted, droppedAt)) << "the paste and the keys never arrived";
        settle();
        const QString withPaste = QString(stored).insert(pastedAt, pasted + QStringLiteral("abcd"));
        EXPECT_TRUE(shown(editor) == withPaste) << firstDifference(shown(editor), withPaste).toStdString();

        // The paste and the keys typed while it went in are one step to undo.
        QTest::keySequence(&editor, QKeySequence::Undo);
        settle();
        EXPECT_TRUE(shown(editor) == stored) << "undone: " << firstDifference(shown(editor), stored).toStdString();
        EXPECT_EQ(editor.textCursor().position(), caret) << "the caret is back where the paste went in";

        QTest::keySequence(&editor, QKeySequence::Redo);
        settle();
        EXPECT_TRUE(shown(editor) == withPaste) << "redone: " << firstDifference(shown(editor), withPaste).toStdString();
        EXPECT_FALSE(editor.textCursor().hasSelection());
        QTest::keyClick(&editor, Qt::Key_X);
        settle();

        sheet->saveButton().click();
        ASSERT_TRUE(closed(sheet));
        const QString saved = QString(stored).insert(pastedAt, pasted + QStringLiteral("abcdx"));
        EXPECT_TRUE(item->episodeDescription() == saved) << firstDifference(item->episodeDescription(), saved).toStdString();
    }
}

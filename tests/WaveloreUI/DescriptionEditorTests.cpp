#include "Wavelore/Subscriptions/DescriptionText.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"
#include "Wavelore/Views/Editors/DescriptionOnThePool.h"

#include "support/TestSupport.h"

#include <QClipboard>
#include <QDebug>
#include <QDropEvent>
#include <QMimeData>
#include <QGuiApplication>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QThread>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

using namespace Wavelore;

namespace {

// A paragraph that the reader cuts into three blocks, then a paragraph of its own.
QString notes()
{
    QString paragraph;
    while (paragraph.size() < 2 * kLongestDescriptionBlock + 100) {
        paragraph += QStringLiteral("Some words about the garden. ");
    }
    return paragraph.trimmed() + QStringLiteral("\nThe second paragraph.");
}

std::unique_ptr<QTextDocument> editorDocument(const QString& text, std::optional<qsizetype> startLength = std::nullopt)
{
    std::unique_ptr<QTextDocument> document =
        readDescription(DescriptionSource{std::nullopt, text}, Platform::CancellationToken(), {QColor(), startLength});
    document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
    return document;
}

// Lines of text longer than the editor's paste step, with a CR LF and then a surrogate pair
// across the end of each step.
QString steppedPaste()
{
    QString text;
    const qsizetype step = DescriptionEditor::kPasteStep;
    for (int part = 0; part < 3; ++part) {
        text += QString(step - 1 - text.size() % step, u'w');
        text += part == 1 ? QStringLiteral("\U0001F3B5") : QStringLiteral("\r\n");
    }
    return text + QStringLiteral("the end");
}

QString written(const QTextDocument& document)
{
    return writeDescription(document).plain;
}

void placeCursor(QPlainTextEdit& editor, int position, int anchor = -1)
{
    QTextCursor cursor(editor.document());
    cursor.setPosition(anchor < 0 ? position : anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
}

} // namespace

// Where the editor shows a paragraph as blocks, the end of one block and the start of the next
// are one place in it: keys that move, select or delete across act on the characters on either
// side, Return there begins a paragraph at that place, and undo brings the text back.
TEST(DescriptionEditor, KeysActAcrossTheBlocksOfOneParagraphAsWithinIt)
{
    const QString text = notes();
    const auto probe = editorDocument(text);
    ASSERT_EQ(probe->blockCount(), 4);
    // The place between the first two blocks: in the text, and at each side of the break.
    const int breakAt = probe->firstBlock().length() - 1;
    const int endOfFirst = breakAt;
    const int startOfSecond = breakAt + 1;
    ASSERT_TRUE(continuesParagraph(probe->firstBlock().next()));

    const auto removedAt = [&](int at) { return QString(text).remove(at, 1); };
    const auto typedAt = [&](int at, const QString& typed) { return QString(text).insert(at, typed); };
    const struct {
        const char* name;
        int cursor;
        std::vector<QKeyCombination> keys;
        QString wanted;
    } cases[] = {
        {"Backspace at the second block's start", startOfSecond, {QKeyCombination(Qt::Key_Backspace)},
         removedAt(breakAt - 1)},
        {"Delete at the first block's end", endOfFirst, {QKeyCombination(Qt::Key_Delete)}, removedAt(breakAt)},
        {"Right from the first block's end", endOfFirst, {QKeyCombination(Qt::Key_Right), QKeyCombination(Qt::Key_X)},
         typedAt(breakAt + 1, QStringLiteral("x"))},
        {"Left from the second block's start", startOfSecond, {QKeyCombination(Qt::Key_Left), QKeyCombination(Qt::Key_X)},
         typedAt(breakAt - 1, QStringLiteral("x"))},
        {"Shift+Right over the break", endOfFirst,
         {QKeyCombination(Qt::ShiftModifier, Qt::Key_Right), QKeyCombination(Qt::Key_X)},
         QString(text).replace(breakAt, 1, QStringLiteral("x"))},
        {"Return in the second block", startOfSecond + 5, {QKeyCombination(Qt::Key_Return)},
         typedAt(breakAt + 5, QStringLiteral("\n"))},
        {"Return at the second block's start", startOfSecond, {QKeyCombination(Qt::Key_Return)},
         typedAt(breakAt, QStringLiteral("\n"))},
        {"Shift+Return, a line break", startOfSecond + 5, {QKeyCombination(Qt::ShiftModifier, Qt::Key_Return)},
         typedAt(breakAt + 5, QStringLiteral("\n"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = editorDocument(text);
        DescriptionEditor editor;
        editor.resize(400, 300);
        editor.showWhole(*document);
        editor.show();
        placeCursor(editor, c.cursor);
        for (const QKeyCombination key : c.keys) {
            QTest::keyClick(&editor, key.key(), key.keyboardModifiers());
        }
        EXPECT_TRUE(written(*document) == c.wanted) << written(*document).mid(breakAt - 10, 30).toStdString();
        // Joined at most: no block grows past what two blocks hold.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            EXPECT_LE(block.length() - 1, 2 * kLongestDescriptionBlock);
        }
        document->undo();
        EXPECT_TRUE(written(*document) == text) << "after undo";
        editor.setDocument(nullptr);
    }

    // What is copied of a selection over the break has no break in it.
    const auto document = editorDocument(text);
    DescriptionEditor editor;
    editor.showWhole(*document);
    placeCursor(editor, startOfSecond + 10, endOfFirst - 10);
    editor.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text.mid(breakAt - 10, 20));
    editor.setDocument(nullptr);
}

// While the description loads, its start can be moved through but not changed; the keys that
// would change it are kept, shortcuts of the window do not take them, and once the whole is
// there they are typed into it, in order, where they were typed.
TEST(DescriptionEditor, KeysTypedIntoTheStartAreTypedIntoTheWholeWhereTheyWereTyped)
{
    const QString text = notes();
    const auto start = editorDocument(text, 100);
    const auto whole = editorDocument(text);
    ASSERT_LT(start->characterCount(), whole->characterCount());
    QWidget window;
    auto* editor = new DescriptionEditor(&window);
    // A window-wide shortcut on a key that edits text, as a sheet's Return or a menu's key.
    int shortcutsTaken = 0;
    auto* erase = new QShortcut(QKeySequence(Qt::Key_Backspace), &window);
    QObject::connect(erase, &QShortcut::activated, [&] { ++shortcutsTaken; });
    int kept = 0;
    QObject::connect(editor, &DescriptionEditor::keyKept, [&] { ++kept; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    editor->setFocus();
    editor->showStart(*start);
    EXPECT_TRUE(editor->isLoading());
    placeCursor(*editor, 4);
    QTest::keyClick(editor, Qt::Key_Right); // a move before any change moves through the start at once
    QTest::keyClicks(editor, QStringLiteral("ab"));
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClick(editor, Qt::Key_Left);
    QTest::keyClicks(editor, QStringLiteral("cd"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(shortcutsTaken, 0) << "a key for the text went to a shortcut";
    EXPECT_EQ(written(*start), text.left(start->characterCount() - 1)) << "the start was changed";
    EXPECT_TRUE(editor->keepsKeys());
    EXPECT_EQ(kept, 7);

    editor->showWhole(*whole);
    EXPECT_FALSE(editor->isLoading());
    EXPECT_FALSE(editor->keepsKeys());
    // After the fifth character: "ab", Backspace, Left, "cd", Return.
    const QString wanted = text.left(5) + QStringLiteral("cd\na") + text.mid(5);
    EXPECT_TRUE(written(*whole) == wanted) << written(*whole).left(20).toStdString();
    editor->setDocument(nullptr);
}

// The whole takes the start's place where the person reads: the same text stays in view.
TEST(DescriptionEditor, TheWholeShowsTheTextThatTheStartShowed)
{
    QString text;
    for (int i = 0; i < 400; ++i) {
        text += QStringLiteral("Line %1 of the notes\n").arg(i);
    }
    const auto start = editorDocument(text, 2000);
    const auto whole = editorDocument(text);
    DescriptionEditor editor;
    editor.resize(300, 200);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.showStart(*start);
    QCoreApplication::processEvents();
    editor.verticalScrollBar()->setValue(editor.verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    const int firstInView = editor.cursorForPosition(QPoint(5, 5)).blockNumber();
    ASSERT_GT(firstInView, 10);

    editor.showWhole(*whole);
    QCoreApplication::processEvents();
    EXPECT_EQ(editor.cursorForPosition(QPoint(5, 5)).blockNumber(), firstInView);
    editor.setDocument(nullptr);
}

// While the description loads, a click between keys moves where the next keys go, and a text an
// input method commits is kept like a key: once the whole is there, each lands where it was made.
TEST(DescriptionEditor, ClicksAndInputMethodTextWhileLoadingPlaceTheKeptKeysWhereTheyWereTyped)
{
    const QString text = notes();
    const auto start = editorDocument(text, 100);
    const auto whole = editorDocument(text);
    DescriptionEditor editor;
    editor.resize(400, 300);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.setFocus();
    editor.showStart(*start);
    QInputMethodQueryEvent asked(Qt::ImEnabled);
    QCoreApplication::sendEvent(&editor, &asked);
    EXPECT_TRUE(editor.testAttribute(Qt::WA_InputMethodEnabled) && asked.value(Qt::ImEnabled).toBool())
        << "an input method has nowhere to type";

    placeCursor(editor, 4);
    QTest::keyClicks(&editor, QStringLiteral("ab"));
    // A click on the place after the 40th character of the text as the start shows it.
    QTextCursor clicked(start.get());
    clicked.setPosition(40);
    const QRect place = editor.cursorRect(clicked);
    QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, QPoint(place.left() + 1, place.center().y()));
    ASSERT_EQ(editor.textCursor().position(), 40);
    QTest::keyClicks(&editor, QStringLiteral("cd"));
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("日本"));
    QCoreApplication::sendEvent(&editor, &composed);
    EXPECT_EQ(written(*start), text.left(start->characterCount() - 1)) << "the start was changed";

    editor.showWhole(*whole);
    const QString wanted =
        text.left(4) + QStringLiteral("ab") + text.mid(4, 36) + QStringLiteral("cd日本") + text.mid(40);
    EXPECT_TRUE(written(*whole) == wanted) << written(*whole).left(60).toStdString();
    EXPECT_EQ(editor.textCursor().position(), 46) << "the cursor is after what was typed last";
    editor.setDocument(nullptr);
}

// What is pasted or dropped is cut into blocks as the reader cuts a paragraph, wherever it lands:
// no block grows past the longest, a line break in it begins a paragraph that continues nothing,
// what the paste joined stays one paragraph when written, and one undo takes it all back.
// A paragraph pasted at either side of the paste step's length, into notes at either side of it:
// whether it goes in at once, in steps or in a document made on the pool, the notes hold exactly
// what was pasted where the cursor stood, the cursor stands after it, one Undo takes the whole of
// it away and one Redo brings it back.
TEST(DescriptionEditor, APasteAtEitherSideOfAStepIsInsertedUndoneAndRedoneWhole)
{
    const qsizetype step = DescriptionEditor::kPasteStep;
    const auto paragraph = [](qsizetype length) {
        QString text;
        while (text.size() < length) {
            text += QStringLiteral("Pasted words about lathes, ");
        }
        return text.left(length);
    };
    const struct {
        const char* name;
        qsizetype notes;
        qsizetype pasted;
    } cases[] = {
        {"a step pasted into short notes", 500, step},
        {"a step and one pasted into short notes", 500, step + 1},
        {"a step and one pasted into notes just under a step", step - 200, step + 1},
        {"a step and one pasted into notes just over a step", step + 200, step + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = QStringLiteral("Notes: ") + paragraph(c.notes);
        const auto document = editorDocument(before);
        ASSERT_EQ(written(*document), before);
        DescriptionEditor editor;
        editor.resize(400, 300);
        editor.showWhole(*document);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        // In the middle of the word "Notes".
        placeCursor(editor, 3);
        const QString pasted = paragraph(c.pasted);
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keySequence(&editor, QKeySequence::Paste);
        ASSERT_TRUE(TestSupport::spinUntil([&] { return !editor.isPasting(); }));
        const QString after = QString(before).insert(3, pasted);
        EXPECT_TRUE(written(*editor.document()) == after) << written(*editor.document()).left(40).toStdString();
        EXPECT_EQ(editor.textCursor().position(), 3 + pasted.size() + pasted.size() / kLongestDescriptionBlock)
            << "the cursor does not stand after the paste";

        QTest::keySequence(&editor, QKeySequence::Undo);
        EXPECT_TRUE(written(*editor.document()) == before) << "one Undo did not take the paste away whole";
        QTest::keySequence(&editor, QKeySequence::Redo);
        EXPECT_TRUE(written(*editor.document()) == after) << "one Redo did not bring the paste back whole";
    }
}

TEST(DescriptionEditor, TextPastedOrDroppedIsCutIntoBlocksAndStaysTheParagraphsItWas)
{
    const QString text = notes();
    QString line;
    while (line.size() < 3 * kLongestDescriptionBlock) {
        line += QStringLiteral("Pasted words, one after another ");
    }
    const QString justShort = line.left(kLongestDescriptionBlock);
    const QString justLong = line.left(kLongestDescriptionBlock + 1);
    // Into the middle of the block that continues the first paragraph.
    const qsizetype intoSecondBlock = kLongestDescriptionBlock + 200;
    enum class How { paste, drop };
    const struct {
        const char* name;
        How how;
        std::vector<QString> inserted; // each pasted at the same place in turn
        qsizetype at;                  // in the text
    } cases[] = {
        {"a long line pasted", How::paste, {line}, intoSecondBlock},
        {"a long line dropped", How::drop, {line}, intoSecondBlock},
        {"lines with CR LF, CR and LF breaks", How::paste,
         {QStringLiteral("first\r\n") + line + QStringLiteral("\rthird\nfourth")}, intoSecondBlock},
        {"a line of the longest block's length", How::paste, {justShort}, 0},
        {"a line one longer", How::paste, {justLong}, 0},
        {"short lines pasted again and again into one block", How::paste,
         {line.left(1500), line.left(1500), line.left(1500), line.left(1500)}, intoSecondBlock},
        // Goes in over several turns, a CR LF and a surrogate pair across the ends of its steps.
        {"a paste longer than a step", How::paste, {steppedPaste()}, intoSecondBlock},
        {"a drop longer than a step", How::drop, {steppedPaste()}, intoSecondBlock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = editorDocument(c.at == 0 ? QString() + QStringLiteral("\n") + text : text);
        const QString before = written(*document);
        DescriptionEditor editor;
        editor.resize(400, 300);
        editor.showWhole(*document);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        // The place in the document: the text's, after the breaks the reader put before it.
        QTextCursor place(document.get());
        int position = 0;
        for (qsizetype left = c.at; left > 0;) {
            const QTextBlock block = document->findBlock(position);
            const qsizetype taken = std::min<qsizetype>(left, block.length() - 1);
            left -= taken;
            position += int(taken) + (left > 0 ? 1 : 0);
        }
        QString wanted = before;
        for (const QString& inserted : c.inserted) {
            placeCursor(editor, position);
            if (c.how == How::paste) {
                QGuiApplication::clipboard()->setText(inserted);
                QTest::keySequence(&editor, QKeySequence::Paste);
            } else {
                QMimeData data;
                data.setText(inserted);
                const QPoint point = editor.cursorRect().center();
                QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(editor.viewport(), &enter);
                QDropEvent drop(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(editor.viewport(), &drop);
            }
            ASSERT_TRUE(TestSupport::spinUntil([&] { return !editor.isPasting(); }));
            QString typed = inserted;
            typed.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
            wanted.insert(c.at, typed);
        }
        // A paste longer than a step is made in a document of its own, which the editor shows.
        const QTextDocument& shown = *editor.document();
        EXPECT_TRUE(written(shown) == wanted) << written(shown).mid(c.at, 60).toStdString();
        qsizetype longest = 0;
        for (QTextBlock block = shown.begin(); block.isValid(); block = block.next()) {
            longest = std::max<qsizetype>(longest, block.length() - 1);
        }
        EXPECT_LE(longest, kLongestDescriptionBlock);
        editor.selectAll();
        editor.copy();
        EXPECT_TRUE(QGuiApplication::clipboard()->text() == wanted) << "copied whole";
        for (size_t undone = 0; undone < c.inserted.size(); ++undone) {
            QTest::keySequence(&editor, QKeySequence::Undo);
        }
        EXPECT_TRUE(written(*editor.document()) == before) << "after undo";
        editor.setDocument(nullptr);
    }
}

// However a document is edited — keys, pastes, deletions across paragraph and item boundaries,
// undo and redo, items joining and leaving lists, a list's indent changing, the whole text set
// anew — every block the editor's layout places stands where a walk from scratch puts it: in its
// item's indent, or at the margin. The blocks are measured in a random order between edits, as a
// paint or a cursor move measures some of them, so that what the layout remembers of earlier
// measures is put to each kind of edit.
TEST(DescriptionEditor, EveryBlockStandsInTheIndentAWalkFromScratchGivesItAfterAnyEdits)
{
    QString words;
    for (int n = 0; words.size() < 2 * kLongestDescriptionBlock + 300; ++n) {
        words += QStringLiteral("word%1 ").arg(n);
    }
    words = words.trimmed();
    const QString html = QStringLiteral("<p>Intro</p><ul><li>%1</li><li>short</li><li>%1</li></ul><p>%1</p>"
                                        "<ol><li>%1</li></ol><p>%1</p>")
                             .arg(words);
    QString pasted = QStringLiteral("first line\n") + words + QStringLiteral("\nlast line");
    for (const quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(seed);
        std::unique_ptr<QTextDocument> document =
            readDescription(DescriptionSource{html, QString()}, Platform::CancellationToken());
        document->setDocumentLayout(new DescriptionLayout(document.get()));
        DescriptionEditor editor;
        editor.resize(400, 300);
        editor.showWhole(*document);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        QAbstractTextDocumentLayout* const layout = document->documentLayout();
        QRandomGenerator random(seed);
        const auto anyBlock = [&] { return document->findBlockByNumber(random.bounded(document->blockCount())); };
        const auto anyPosition = [&] { return int(random.bounded(document->characterCount())); };
        const auto measureSome = [&] {
            for (int n = random.bounded(8); n > 0; --n) {
                layout->blockBoundingRect(anyBlock());
            }
        };
        QStringList done;
        for (int edit = 0; edit < 120; ++edit) {
            const int kind = random.bounded(14);
            done += QString::number(kind);
            QTextCursor cursor(document.get());
            switch (kind) {
            case 0: // a key typed
                placeCursor(editor, anyPosition());
                QTest::keyClick(&editor, Qt::Key_X);
                break;
            case 1: // Backspace at a block's start: joins it to the one before, or takes it out of its list
                placeCursor(editor, anyBlock().position());
                QTest::keyClick(&editor, Qt::Key_Backspace);
                break;
            case 2: // a deletion across blocks
                placeCursor(editor, anyPosition(), anyPosition());
                QTest::keyClick(&editor, Qt::Key_Delete);
                break;
            case 3:
                placeCursor(editor, anyPosition());
                QTest::keyClick(&editor, Qt::Key_Return);
                break;
            case 4:
                placeCursor(editor, anyPosition(), anyPosition());
                QGuiApplication::clipboard()->setText(pasted);
                QTest::keySequence(&editor, QKeySequence::Paste);
                break;
            case 5:
            case 6:
                document->undo();
                break;
            case 7:
                document->redo();
                break;
            case 8: // a block made an item of a new list
                cursor.setPosition(anyBlock().position());
                cursor.createList(random.bounded(2) ? QTextListFormat::ListDisc : QTextListFormat::ListDecimal);
                break;
            case 9: // an item taken out of its list
                if (const QTextBlock block = anyBlock(); block.textList()) {
                    block.textList()->remove(block);
                }
                break;
            case 10: // a list's depth changed
                if (QTextList* list = anyBlock().textList()) {
                    QTextListFormat format = list->format();
                    format.setIndent(1 + random.bounded(3));
                    list->setFormat(format);
                }
                break;
            case 11: // a block made to continue the one before, or to begin a paragraph
                if (const QTextBlock block = anyBlock(); block.previous().isValid()) {
                    QTextBlockFormat format = block.blockFormat();
                    format.setProperty(kContinuesParagraphProperty, !continuesParagraph(block));
                    if (!continuesParagraph(block)) {
                        format.setObjectIndex(-1);
                    }
                    cursor.setPosition(block.position());
                    cursor.setBlockFormat(format);
                }
                break;
            case 12: // the whole text anew, in one of the ways a document is
                if (random.bounded(4) == 0) {
                    switch (random.bounded(3)) {
                    case 0:
                        document->setHtml(html);
                        break;
                    case 1:
                        document->setPlainText(pasted);
                        break;
                    default:
                        document->clear();
                        break;
                    }
                }
                break;
            default: // several blocks measured, nothing edited
                break;
            }
            ASSERT_TRUE(TestSupport::spinUntil([&] { return !editor.isPasting(); }));
            measureSome();
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
                layout->blockBoundingRect(block);
                const qreal placed = block.layout()->lineAt(0).x() - document->documentMargin();
                ASSERT_EQ(placed, DescriptionLayout::indent(block))
                    << "block " << block.blockNumber() << " of " << document->blockCount() << " after edits "
                    << done.join(u' ').toStdString();
            }
            measureSome();
        }
        editor.setDocument(nullptr);
    }
}

namespace {

// Everything the editor and the writer read of a document, block by block: the text, the block's
// formats, its runs of one character format, which of the document's lists it is an item of (by
// the order they first appear) with that list's format and the item's number, and the
// document's own settings.
QString anatomy(const QTextDocument& document)
{
    QString out;
    QDebug debug(&out);
    const auto properties = [](const QTextFormat& format) {
        QMap<int, QVariant> kept = format.properties();
        kept.remove(QTextFormat::ObjectIndex);
        return kept;
    };
    debug << document.defaultFont() << document.indentWidth() << document.defaultTextOption().wrapMode()
          << properties(document.rootFrame()->frameFormat());
    std::vector<const QTextList*> lists;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        debug << "\nblock" << block.text() << properties(block.blockFormat()) << properties(block.charFormat());
        if (const QTextList* list = block.textList()) {
            const auto at = std::find(lists.begin(), lists.end(), list);
            debug << "list" << (at - lists.begin()) << properties(list->format()) << list->itemNumber(block);
            if (at == lists.end()) {
                lists.push_back(list);
            }
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            debug << "run" << it.fragment().length() << properties(it.fragment().charFormat());
        }
    }
    return out;
}

} // namespace

// A document of every kind of block and character format the reader makes, with lists whose
// items lie apart (another list's item and paragraphs between them), copied a stretch at a time
// for stretches of a character (a block each), of a few blocks and of the whole, and made on
// another thread: the document made is the same, block for block, format for format, each list
// one list with its items numbered as before, and is written as the same notes.
TEST(DescriptionEditor, ADocumentCopiedAStretchATimeIsMadeOnAnotherThreadAsTheSameDocument)
{
    QString words;
    for (int n = 0; words.size() < 2 * kLongestDescriptionBlock + 300; ++n) {
        words += QStringLiteral("word%1 ").arg(n);
    }
    const QString html = QStringLiteral(
        "<h2>Show notes</h2><p style=\"text-align:center\">We talk about <b>lathes</b>, <i>chucks</i> &amp; "
        "<a href=\"https://example.com/a\">patience</a>, <span style=\"color:#aa0000;font-size:18pt\">red</span>"
        " <code>code</code> H<sub>2</sub>O<br>and a line break.</p><ol><li>one</li><li>two<ul><li>inner</li></ul>"
        "</li><li>three</li></ol><blockquote>A quote.</blockquote><p>%1</p><ul><li>%1</li><li>last</li></ul>"
        "<pre>pre  formatted\n  text</pre><p><img src=\"https://example.com/p.png\" alt=\"a picture\"> after</p>"
        "<ol start=\"4\"><li>four</li><li>five</li></ol><hr><p>The end.</p>")
                             .arg(words);
    const auto readDocument = [&] {
        std::unique_ptr<QTextDocument> document =
            readDescription(DescriptionSource{html, QString()}, Platform::CancellationToken());
        // A list's items apart: the first list's first item made an item of the last list too,
        // and a paragraph between the last list's items.
        QTextCursor cursor(document.get());
        const QTextCursor one = document->find(QStringLiteral("one"));
        const QTextCursor five = document->find(QStringLiteral("five"));
        if (one.isNull() || five.isNull() || !one.block().textList() || !five.block().textList()) {
            ADD_FAILURE() << "the notes have no lists";
            return document;
        }
        five.block().textList()->add(one.block());
        cursor.setPosition(five.block().position() - 1);
        cursor.insertBlock(QTextBlockFormat());
        cursor.insertText(QStringLiteral("between"));
        return document;
    };
    const struct {
        const char* name;
        std::function<std::unique_ptr<QTextDocument>()> document;
        qsizetype stretch;
    } cases[] = {
        {"notes a block a stretch", readDocument, 1},
        {"notes a few blocks a stretch", readDocument, 300},
        {"notes at once", readDocument, 1 << 20},
        {"empty notes", [] { return readDescription(DescriptionSource{}, Platform::CancellationToken()); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QTextDocument> document = c.document();
        DocumentCopy copy(*document);
        int stretches = 1;
        while (!copy.copyStretch(c.stretch)) {
            ++stretches;
        }
        if (c.stretch == 1) {
            EXPECT_EQ(stretches, document->blockCount()) << "a block a stretch";
        }
        std::unique_ptr<QTextDocument> made;
        std::thread([&] { made = copy.made(Platform::CancellationToken()); }).join();
        ASSERT_TRUE(made);
        made->moveToThread(QThread::currentThread());
        EXPECT_EQ(made->blockCount(), document->blockCount());
        const QString wanted = anatomy(*document);
        const QString got = anatomy(*made);
        EXPECT_TRUE(got == wanted) << got.toStdString() << "\n  wanted\n" << wanted.toStdString();
        const StoredDescription written = writeDescription(*made);
        const StoredDescription original = writeDescription(*document);
        EXPECT_TRUE(written.plain == original.plain) << written.plain.toStdString();
        EXPECT_TRUE(written.html == original.html) << written.html.value_or(QString()).toStdString();
    }
}

#include "Wavelore/Views/Editors/DescriptionEditor.h"

#include "Wavelore/Subscriptions/DescriptionText.h"
#include "Wavelore/Views/Editors/DescriptionOnThePool.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"

#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPaintEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include <utility>

namespace Wavelore {

namespace {

bool matchesAny(const QKeyEvent& event, std::initializer_list<QKeySequence::StandardKey> keys)
{
    for (const QKeySequence::StandardKey key : keys) {
        if (event.matches(key)) {
            return true;
        }
    }
    return false;
}

bool selects(const QKeyEvent& event)
{
    return matchesAny(event, {QKeySequence::SelectPreviousChar, QKeySequence::SelectNextChar,
                              QKeySequence::SelectPreviousWord, QKeySequence::SelectNextWord});
}

// Keys that act on what lies before the cursor, and on what lies after it.
bool actsBackward(const QKeyEvent& event)
{
    return event.key() == Qt::Key_Backspace ||
           matchesAny(event, {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar,
                              QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord,
                              QKeySequence::DeleteStartOfWord});
}
bool actsForward(const QKeyEvent& event)
{
    return event.key() == Qt::Key_Delete ||
           matchesAny(event, {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar,
                              QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord,
                              QKeySequence::DeleteEndOfWord});
}

// How many characters of the document shown a long paste copies for the pool in a turn of the
// event loop: about a millisecond's work, and the memory it takes a fraction of what one doubling
// of Qt's buffers of long notes touches.
constexpr qsizetype kCopyStretch = 32 * 1024;

bool isParagraphBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator;
}

// The format of a paragraph begun inside `block`: its paragraph's, as Return gives anywhere, but
// continuing nothing.
QTextBlockFormat newParagraphFormat(QTextBlock block)
{
    while (continuesParagraph(block) && block.previous().isValid()) {
        block = block.previous();
    }
    QTextBlockFormat format = block.blockFormat();
    format.clearProperty(kContinuesParagraphProperty);
    return format;
}

// The format of a block cut from `block` to continue its paragraph: the same, outside any list.
QTextBlockFormat continuationFormat(const QTextBlock& block)
{
    QTextBlockFormat format = block.blockFormat();
    format.setObjectIndex(-1);
    format.setProperty(kContinuesParagraphProperty, true);
    return format;
}

// The block whose list decides a block's indent, and whether it is that block: a list item cut
// into blocks is in its list by its first block only; the blocks that continue it stand in the
// same indent.
bool decidesIndent(const QTextBlock& block)
{
    return block.textList() || !continuesParagraph(block) || !block.previous().isValid();
}

qreal indentOfItem(const QTextBlock& item)
{
    const QTextList* list = item.textList();
    return list ? std::max(1, list->format().indent()) * item.document()->indentWidth() : 0;
}

} // namespace

DescriptionLayout::DescriptionLayout(QTextDocument* document) : QPlainTextDocumentLayout(document)
{
    // Told before the layout's own update, to whatever else the change reaches first.
    connect(document, &QTextDocument::contentsChange, this, [this](int from, int, int) { forgetFrom(from); });
}

qreal DescriptionLayout::indent(const QTextBlock& block)
{
    QTextBlock item = block;
    while (!decidesIndent(item)) {
        item = item.previous();
    }
    return indentOfItem(item);
}

QTextBlock DescriptionLayout::itemOf(const QTextBlock& block) const
{
    if (decidesIndent(block)) {
        return block;
    }
    // A paragraph of megabytes is thousands of blocks, and every block in view is measured
    // several times a turn: each is walked back over once, until the text before it changes.
    const int number = block.blockNumber();
    const auto runHolding = [this](int at) {
        return std::find_if(m_runs.begin(), m_runs.end(), [at](const Run& run) { return run.first <= at && at <= run.last; });
    };
    QTextBlock item = block;
    for (int at = number;; --at) {
        if (const auto run = runHolding(at); run != m_runs.end()) {
            run->last = std::max(run->last, number);
            return document()->findBlockByNumber(run->first);
        }
        if (decidesIndent(item)) {
            // Few paragraphs are in view at once.
            constexpr size_t kRunsKept = 16;
            if (m_runs.size() == kRunsKept) {
                m_runs.erase(m_runs.begin());
            }
            m_runs.push_back({at, number});
            return item;
        }
        item = item.previous();
    }
}

void DescriptionLayout::findParagraphOf(const QTextBlock& block) const
{
    itemOf(block);
}

void DescriptionLayout::forgetFrom(int position)
{
    // A change reaches the indent of its own block and of the blocks after it, never of one
    // before it.
    const QTextBlock changed = document()->findBlock(position);
    const int from = changed.isValid() ? changed.blockNumber() : 0;
    std::erase_if(m_runs, [from](const Run& run) { return run.first >= from; });
    for (Run& run : m_runs) {
        run.last = std::min(run.last, from - 1);
    }
}

void DescriptionLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    forgetFrom(from);
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
}

QRectF DescriptionLayout::blockBoundingRect(const QTextBlock& block) const
{
    const QRectF rect = QPlainTextDocumentLayout::blockBoundingRect(block);
    if (!block.isValid() || !block.isVisible()) {
        return rect;
    }
    const qreal by = indentOfItem(itemOf(block));
    const qreal margin = document()->documentMargin();
    const QTextLayout* layout = block.layout();
    // The plain layout lays every block out at the margin, also when an edit lays it out again:
    // a list item is laid out anew, narrower by its indent, whenever it is found there, and a
    // block whose item has left its list (an edit that reaches only the item's first block)
    // back at the margin.
    if (layout->lineCount() == 0 || layout->lineAt(0).x() == margin + by) {
        return rect;
    }
    indentLines(block, by);
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}

void DescriptionLayout::indentLines(const QTextBlock& block, qreal by) const
{
    const qreal margin = document()->documentMargin();
    QTextLayout* layout = block.layout();
    const int lineCount = layout->lineCount();
    // The width the lines had, less the indent.
    const QTextLine laidOut = layout->lineAt(0);
    const qreal width = std::max<qreal>(laidOut.width() + laidOut.x() - margin - by, 1);
    qreal height = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(margin + by, height));
        height += line.height();
        if (line.leading() < 0) {
            height += std::ceil(line.leading());
        }
    }
    layout->endLayout();
    if (layout->lineCount() != lineCount) {
        // The editor scrolls by lines: it must know how many the block has now.
        const_cast<QTextBlock&>(block).setLineCount(layout->lineCount());
        Q_EMIT const_cast<DescriptionLayout*>(this)->documentSizeChanged(documentSize());
    }
}

struct DescriptionEditor::Paste {
    QString text;
    QTextCursor cursor;
    // Cancelled when the editor goes, for a paste made on the pool.
    Platform::CancellationToken token;
    // The document shown, copied a stretch a turn for the pool, and whether it changed meanwhile.
    std::unique_ptr<DocumentCopy> copy;
    bool changed = false;
    QMetaObject::Connection watch;

    ~Paste() { QObject::disconnect(watch); }
};

DescriptionEditor::DescriptionEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &DescriptionEditor::keepCursorPlace);
    connect(this, &QPlainTextEdit::selectionChanged, this, &DescriptionEditor::keepCursorPlace);
}

DescriptionEditor::~DescriptionEditor()
{
    if (m_paste) {
        m_paste->token.cancel();
    }
    if (m_made && document() == m_made.get()) {
        // Let go of before it is freed.
        setDocument(nullptr);
    }
    release(m_undone);
    release(m_redone);
    releaseOnThePool(std::move(m_made));
}

void DescriptionEditor::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    // The plain layout draws no list markers: they are drawn here, in the indent it left.
    QPainter painter(viewport());
    const QPointF offset = contentOffset();
    const int bottom = event->rect().bottom();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF area = blockBoundingGeometry(block).translated(offset);
        if (area.top() > bottom) {
            break;
        }
        if (block.isVisible() && block.textList()
            && !block.blockFormat().boolProperty(kContinuesParagraphProperty)) {
            paintListMarker(painter, block, area.topLeft());
        }
    }
}

void DescriptionEditor::paintListMarker(QPainter& painter, const QTextBlock& block, const QPointF& blockTop) const
{
    const QTextLayout* layout = block.layout();
    if (layout->lineCount() == 0) {
        return;
    }
    const QTextLine line = layout->lineAt(0);
    // Only where the layout left room for it.
    if (line.x() < document()->documentMargin() + DescriptionLayout::indent(block)) {
        return;
    }
    QFont font = block.charFormat().font().resolve(document()->defaultFont());
    const QFontMetricsF metrics(font);
    const qreal end = blockTop.x() + line.x() - metrics.horizontalAdvance(u' ');
    const qreal baseline = blockTop.y() + line.y() + line.ascent();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::Text);
    const QTextListFormat::Style style = block.textList()->format().style();
    if (style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle
        || style == QTextListFormat::ListSquare) {
        const qreal size = std::max<qreal>(4, std::round(metrics.ascent() / 3));
        const QRectF bullet(end - size, baseline - metrics.xHeight() / 2 - size / 2, size, size);
        painter.setPen(style == QTextListFormat::ListCircle ? QPen(ink, 1) : Qt::NoPen);
        painter.setBrush(style == QTextListFormat::ListCircle ? QBrush() : QBrush(ink));
        if (style == QTextListFormat::ListSquare) {
            painter.drawRect(bullet);
        } else {
            painter.drawEllipse(style == QTextListFormat::ListCircle ? bullet.adjusted(0.5, 0.5, -0.5, -0.5) : bullet);
        }
    } else {
        const QString number = block.textList()->itemText(block);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QPointF(end - metrics.horizontalAdvance(number), baseline), number);
    }
    painter.restore();
}

void DescriptionEditor::showStart(QTextDocument& start)
{
    setDocument(&start);
    setReadOnly(true);
    // The start can be read, selected and moved through, with the cursor shown where keys go.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // An input method types here too; what it commits is kept like a key.
    setAttribute(Qt::WA_InputMethodEnabled, true);
}

void DescriptionEditor::showWhole(QTextDocument& whole)
{
    // The place as numbers, taken while its document is there: the editor's own empty document,
    // shown until the first one is set, goes with setDocument, and a cursor in it then has none.
    const QTextCursor before = textCursor();
    const int beforeAnchor = before.anchor();
    const int beforePosition = before.position();
    const int readingAt = verticalScrollBar()->value();
    // Taken first: the cursor moves that follow are the editor's, not the person's.
    std::vector<Kept> kept = std::exchange(m_kept, {});
    m_loading = false;
    setDocument(&whole);
    // Pastes undone and redone belong to the document shown before.
    release(m_undone);
    release(m_redone);
    if (m_made.get() != &whole) {
        releaseOnThePool(std::move(m_made));
    }
    setReadOnly(false);
    // The start is the whole's first blocks, so a place in it is the same place in the whole:
    // the cursor, and the part of the text in view.
    const int last = whole.characterCount() - 1;
    const auto placeIn = [&whole, last](int anchor, int position) {
        QTextCursor cursor(&whole);
        cursor.setPosition(std::min(anchor, last));
        cursor.setPosition(std::min(position, last), QTextCursor::KeepAnchor);
        return cursor;
    };
    setTextCursor(placeIn(beforeAnchor, beforePosition));
    verticalScrollBar()->setValue(readingAt);
    // The places kept are made cursors of the whole before any key is typed into it, so that the
    // text typed before each place moves it along.
    std::vector<QTextCursor> places;
    for (const Kept& input : kept) {
        if (input.position >= 0) {
            places.push_back(placeIn(input.anchor, input.position));
        }
    }
    typeKept(std::move(kept), std::move(places));
}

void DescriptionEditor::typeKept(std::vector<Kept> kept, std::vector<QTextCursor> places)
{
    auto place = places.begin();
    for (auto input = kept.begin(); input != kept.end(); ++input) {
        if (m_paste) {
            // A kept paste is going in: the keys after it wait for it, and go where it ends.
            for (; input != kept.end(); ++input) {
                if (input->position < 0) {
                    m_kept.push_back(std::move(*input));
                }
            }
            return;
        }
        if (input->key) {
            keyPressEvent(input->key.get());
        } else if (input->input) {
            inputMethodEvent(input->input.get());
        } else {
            setTextCursor(*place++);
        }
    }
    if (!kept.empty()) {
        ensureCursorVisible();
    }
}

void DescriptionEditor::keep(Kept input)
{
    if (m_kept.empty() && m_loading) {
        // Where the first key goes; a click after it puts the next ones elsewhere.
        const QTextCursor cursor = textCursor();
        m_kept.push_back({nullptr, nullptr, cursor.anchor(), cursor.position()});
    }
    m_kept.push_back(std::move(input));
    Q_EMIT keyKept();
}

void DescriptionEditor::keepCursorPlace()
{
    // Once a key is kept, the keys that move the cursor are kept after it, so the cursor moves
    // here only by the mouse.
    if (!m_loading || m_kept.empty()) {
        return;
    }
    const QTextCursor cursor = textCursor();
    if (m_kept.back().position < 0) {
        m_kept.push_back({});
    }
    m_kept.back().anchor = cursor.anchor();
    m_kept.back().position = cursor.position();
}

bool DescriptionEditor::changesText(const QKeyEvent& event)
{
    if (matchesAny(event, {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Redo,
                           QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
                           QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine,
                           QKeySequence::InsertParagraphSeparator, QKeySequence::InsertLineSeparator})) {
        return true;
    }
    switch (event.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
        return true;
    default:
        break;
    }
    const QString text = event.text();
    return !text.isEmpty() && text.front().isPrint() && !(event.modifiers() & Qt::ControlModifier);
}

bool DescriptionEditor::event(QEvent* event)
{
    // While loading or pasting, a key that would change the text is the editor's to keep, not a
    // shortcut's.
    if (keepsInput() && event->type() == QEvent::ShortcutOverride && changesText(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QPlainTextEdit::event(event);
}

void DescriptionEditor::keyPressEvent(QKeyEvent* event)
{
    if (keepsInput()) {
        // Once one key is kept, the moves after it are kept too, so that every key acts in order;
        // while a paste goes in, every key waits for it. Esc is the sheet's, to cancel at once.
        if (event->key() != Qt::Key_Escape && (!m_kept.empty() || changesText(*event) || m_paste)) {
            keep({std::make_unique<QKeyEvent>(event->type(), event->key(), event->modifiers(), event->text(),
                                              event->isAutoRepeat(), event->count()),
                  nullptr});
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::InsertParagraphSeparator)) {
        beginParagraph();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        moveInHistory(event->matches(QKeySequence::Undo));
        event->accept();
        return;
    }
    stepOverBlockBreak(*event);
    QPlainTextEdit::keyPressEvent(event);
}

void DescriptionEditor::inputMethodEvent(QInputMethodEvent* event)
{
    if (keepsInput()) {
        // What the method commits is text; what it still composes is not shown in the start.
        if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
            auto committed = std::make_unique<QInputMethodEvent>();
            committed->setCommitString(event->commitString(), event->replacementStart(), event->replacementLength());
            keep({nullptr, std::move(committed)});
        }
        event->accept();
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}

void DescriptionEditor::stepOverBlockBreak(const QKeyEvent& event)
{
    // The end of a block and the start of the block that continues it are one place in the
    // paragraph: a key acting across it starts from the side it acts on.
    QTextCursor cursor = textCursor();
    const bool selecting = selects(event);
    if (cursor.hasSelection() && !selecting) {
        return;
    }
    const QTextCursor::MoveMode mode = selecting ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    const QTextBlock block = cursor.block();
    if (actsBackward(event) && cursor.position() == block.position() && continuesParagraph(block)) {
        cursor.setPosition(cursor.position() - 1, mode);
    } else if (actsForward(event) && cursor.position() == block.position() + block.length() - 1 &&
               block.next().isValid() && continuesParagraph(block.next())) {
        cursor.setPosition(cursor.position() + 1, mode);
    } else {
        return;
    }
    setTextCursor(cursor);
}

void DescriptionEditor::beginParagraph()
{
    QTextCursor cursor = textCursor();
    cursor.insertBlock(newParagraphFormat(cursor.block()));
    setTextCursor(cursor);
    ensureCursorVisible();
}

void DescriptionEditor::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    m_paste = std::make_unique<Paste>();
    m_paste->text = source->text();
    m_paste->cursor = textCursor();
    if (m_paste->text.size() <= kPasteStep) {
        insertPaste();
        return;
    }
    // The editor takes no edit until the paste is in; the cursor shows where it goes.
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByKeyboard);
    m_paste->copy = std::make_unique<DocumentCopy>(*document());
    m_paste->watch = connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        if (m_paste) {
            m_paste->changed = m_paste->changed || removed > 0 || added > 0;
        }
    });
    copyForPaste();
}

void DescriptionEditor::copyForPaste()
{
    if (!m_paste || !m_paste->copy) {
        return;
    }
    if (m_paste->cursor.document() != document()) {
        // The editor shows other notes now: the paste was for notes gone.
        m_paste.reset();
        pasteEnded(false);
        return;
    }
    if (std::exchange(m_paste->changed, false)) {
        m_paste->copy = std::make_unique<DocumentCopy>(*document());
    }
    // A stretch a turn: notes of megabytes copied at once would hold the window for as long as
    // the paste itself once did.
    if (!m_paste->copy->copyStretch(kCopyStretch)) {
        QTimer::singleShot(0, this, &DescriptionEditor::copyForPaste);
        return;
    }
    QObject::disconnect(std::exchange(m_paste->watch, {}));
    pasteOnThePool();
}

qsizetype DescriptionEditor::pasteStepLength(QStringView rest)
{
    qsizetype length = std::min(rest.size(), kPasteStep);
    // A step never ends between the two characters of a line break or of a surrogate pair.
    if (length < rest.size() && (rest[length - 1] == u'\r' || rest[length - 1].isHighSurrogate())) {
        ++length;
    }
    return length;
}

void DescriptionEditor::insertPasted(QTextCursor& cursor, QStringView text)
{
    // The text as typed: a line a paragraph, each begun as Return begins one, each cut into
    // blocks as it is inserted, so no block of megabytes is ever made.
    const int from = cursor.position();
    insertLines(cursor, text);
    // The text joined at either end may have made those blocks long: they are cut again, which
    // reads a few blocks' worth at most.
    cutLongBlocks(*cursor.document(), from, cursor);
}

void DescriptionEditor::insertPaste()
{
    // One step to undo.
    QTextCursor& cursor = m_paste->cursor;
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    insertPasted(cursor, m_paste->text);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
    m_paste.reset();
}

void DescriptionEditor::pasteEnded(bool keysJoinThePaste)
{
    setReadOnly(false);
    QTextDocument* const shown = document();
    typeKept(std::exchange(m_kept, {}), {});
    if (m_paste) {
        return;
    }
    if (keysJoinThePaste && document() == shown) {
        // What was typed while the paste went in is undone with it, as one edit: the document
        // shown had nothing to undo before the keys.
        shown->clearUndoRedoStacks();
    }
    Q_EMIT pasteInserted();
}

DescriptionEditor::Pasted DescriptionEditor::pasted(std::shared_ptr<QTextDocument> copy, int anchor, int position,
                                                    const QString& text, const Platform::CancellationToken& token,
                                                    QThread* mainThread)
{
    copy->moveToThread(QThread::currentThread());
    // The document begins with nothing to undo: undoing the paste shows the one it replaced.
    copy->setUndoRedoEnabled(false);
    int end = 0;
    {
        QTextCursor cursor(copy.get());
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        // One change for the document's layout to take, not one a block.
        cursor.beginEditBlock();
        cursor.removeSelectedText();
        for (qsizetype inserted = 0; inserted < text.size();) {
            token.throwIfCancelled();
            const QStringView rest = QStringView(text).sliced(inserted);
            const qsizetype length = pasteStepLength(rest);
            insertPasted(cursor, rest.first(length));
            inserted += length;
        }
        cursor.endEditBlock();
        end = cursor.position();
    }
    copy->setUndoRedoEnabled(true);
    return {preparedForEditor(std::move(copy), mainThread, end), end};
}

void DescriptionEditor::pasteOnThePool()
{
    Paste& paste = *m_paste;
    QPointer<DescriptionEditor> self(this);
    QThread* const mainThread = thread();
    Platform::startDetached(
        [self, copy = std::shared_ptr<DocumentCopy>(std::move(paste.copy)), anchor = paste.cursor.anchor(),
         position = paste.cursor.position(), text = paste.text, token = paste.token,
         mainThread]() mutable -> QCoro::Task<> {
            std::optional<Pasted> made;
            try {
                made = co_await Platform::runInBackground(
                    [copy = std::move(copy), anchor, position, text, token, mainThread]() mutable {
                        // The copy's stretches are freed here, once made into a document.
                        std::shared_ptr<QTextDocument> document = std::exchange(copy, {})->made(token);
                        return pasted(std::move(document), anchor, position, text, token, mainThread);
                    });
            } catch (const std::exception&) {
                if (!self || token.isCancelled()) {
                    co_return;
                }
            }
            if (!self || token.isCancelled() || !made) {
                if (made) {
                    releaseOnThePool(std::move(made->document));
                }
                if (self && !token.isCancelled()) {
                    // Not made (no memory for it): the notes stay as they were, and take keys again.
                    self->m_paste.reset();
                    self->pasteEnded(false);
                }
                co_return;
            }
            self->showPasted(std::move(*made));
        },
        QStringLiteral("paste"), QStringLiteral("description"));
}

void DescriptionEditor::showPasted(Pasted made)
{
    if (!m_paste || m_paste->cursor.document() != document()) {
        // The editor shows other notes now: the paste was for notes gone.
        m_paste.reset();
        releaseOnThePool(std::move(made.document));
        pasteEnded(false);
        return;
    }
    // A paste is an edit: what was undone before it can no longer be redone.
    document()->clearUndoRedoStacks(QTextDocument::RedoStack);
    release(m_redone);
    replaceWith({std::move(made.document), made.end, made.end}, m_undone);
    m_undone.back().anchor = m_paste->cursor.anchor();
    m_undone.back().position = m_paste->cursor.position();
    if (m_kept.empty()) {
        m_paste.reset();
        pasteEnded(true);
        return;
    }
    // Showing the made document lays every block of it out anew (the editor's own, thousands of
    // blocks for megabytes): the keys kept meanwhile are typed at the next turn instead of this
    // one, and the paste is in until they are.
    QTimer::singleShot(0, this, [this] {
        m_paste.reset();
        pasteEnded(true);
    });
}

void DescriptionEditor::replaceWith(Replaced next, std::vector<Replaced>& kept)
{
    const QTextCursor cursor = textCursor();
    QTextDocument& shown = *next.document;
    std::shared_ptr<QTextDocument> replaced;
    if (m_holder) {
        replaced = m_holder(std::move(next.document));
    } else {
        replaced = std::exchange(m_made, std::move(next.document));
        if (replaced.get() != document()) {
            // The document the editor was given: its giver's to keep, and to free.
            replaced = std::shared_ptr<QTextDocument>(std::shared_ptr<QTextDocument>(), document());
        }
    }
    kept.push_back({std::move(replaced), cursor.anchor(), cursor.position()});
    showReplacement(shown, next.anchor, next.position);
}

void DescriptionEditor::showReplacement(QTextDocument& shown, int anchor, int position)
{
    disconnect(document(), &QTextDocument::contentsChange, this, &DescriptionEditor::forgetRedone);
    setDocument(&shown);
    // An edit made in it ends what can be redone. Qt tells of no edit it folds into the step
    // before (a letter typed after letters), so every change counts but its own undo and redo.
    connect(&shown, &QTextDocument::contentsChange, this, &DescriptionEditor::forgetRedone);
    QTextCursor cursor(&shown);
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    ensureCursorVisible();
}

bool DescriptionEditor::undoesPaste() const
{
    // Once the document shown has nothing left to undo, the step before it is the paste that
    // made it.
    return !m_undone.empty() && !document()->isUndoAvailable() && !isReadOnly();
}

bool DescriptionEditor::redoesPaste() const
{
    return !m_redone.empty() && !document()->isRedoAvailable() && !isReadOnly();
}

void DescriptionEditor::moveInHistory(bool back)
{
    if (back ? undoesPaste() : redoesPaste()) {
        if (back) {
            undoPaste();
        } else {
            redoPaste();
        }
        return;
    }
    const QScopedValueRollback movingInHistory(m_movingInHistory, true);
    if (back) {
        undo();
    } else {
        redo();
    }
}

void DescriptionEditor::undoPaste()
{
    Replaced back = std::move(m_undone.back());
    m_undone.pop_back();
    replaceWith(std::move(back), m_redone);
}

void DescriptionEditor::redoPaste()
{
    Replaced forward = std::move(m_redone.back());
    m_redone.pop_back();
    replaceWith(std::move(forward), m_undone);
}

void DescriptionEditor::forgetRedone(int, int removed, int added)
{
    if (!m_movingInHistory && (removed > 0 || added > 0)) {
        release(m_redone);
    }
}

void DescriptionEditor::release(std::vector<Replaced>& documents)
{
    // A document the editor was given, not made, is its giver's to free.
    for (Replaced& replaced : std::exchange(documents, {})) {
        releaseOnThePool(std::move(replaced.document));
    }
}

void DescriptionEditor::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu(event->pos());
    // Undo and Redo act as the keys do: they reach the documents a long paste replaced, and
    // moving through the history of the one shown is no edit of it.
    const auto reach = [this, menu](const char* name, bool reaches, bool back) {
        QAction* standard = menu->findChild<QAction*>(QLatin1String(name));
        if (!standard) {
            return;
        }
        auto* action = new QAction(standard->icon(), standard->text(), menu);
        action->setObjectName(standard->objectName());
        action->setEnabled(standard->isEnabled() || reaches);
        connect(action, &QAction::triggered, this, [this, back] { moveInHistory(back); });
        menu->insertAction(standard, action);
        delete standard;
    };
    reach("edit-undo", undoesPaste(), true);
    reach("edit-redo", redoesPaste(), false);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void DescriptionEditor::insertLines(QTextCursor& cursor, QStringView text)
{
    for (QStringView rest = text;;) {
        qsizetype end = 0;
        while (end < rest.size() && !isParagraphBreak(rest[end])) {
            ++end;
        }
        const QTextBlockFormat continuing = continuationFormat(cursor.block());
        for (QStringView line = rest.first(end);;) {
            const qsizetype piece = line.size() > kLongestDescriptionBlock ? descriptionBlockCut(line) : line.size();
            cursor.insertText(line.first(piece).toString());
            if (piece == line.size()) {
                break;
            }
            cursor.insertBlock(continuing);
            line = line.sliced(piece);
        }
        if (end == rest.size()) {
            break;
        }
        cursor.insertBlock(newParagraphFormat(cursor.block()));
        rest = rest.sliced(end + (rest[end] == u'\r' && end + 1 < rest.size() && rest[end + 1] == u'\n' ? 2 : 1));
    }
}

void DescriptionEditor::cutLongBlocks(QTextDocument& document, int from, const QTextCursor& to)
{
    QTextCursor cutting(&document);
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() <= to.position();) {
        if (block.length() - 1 <= kLongestDescriptionBlock) {
            block = block.next();
            continue;
        }
        const QTextBlockFormat continuing = continuationFormat(block);
        const QString text = block.text();
        const int start = block.position();
        int cuts = 0;
        for (qsizetype at = 0; text.size() - at > kLongestDescriptionBlock; ++cuts) {
            at += descriptionBlockCut(QStringView(text).sliced(at));
            cutting.setPosition(start + int(at) + cuts);
            cutting.insertBlock(continuing);
        }
        block = cutting.block().next();
    }
}

QMimeData* DescriptionEditor::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    QString text;
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() <= end;
         block = block.next()) {
        if (block.position() > start && !continuesParagraph(block)) {
            text += u'\n';
        }
        const int from = std::max(start, block.position()) - block.position();
        const int to = std::min(end, block.position() + block.length() - 1) - block.position();
        const QString blockText = block.text();
        for (const QChar c : QStringView(blockText).mid(from, to - from)) {
            if (c == QChar::LineSeparator) {
                text += u'\n';
            } else if (c != QChar::ObjectReplacementCharacter) {
                text += c;
            }
        }
    }
    auto* data = new QMimeData;
    data->setText(text);
    return data;
}

} // namespace Wavelore

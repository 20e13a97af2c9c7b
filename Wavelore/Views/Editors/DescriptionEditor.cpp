#include "Wavelore/Views/Editors/DescriptionEditor.h"

#include "Wavelore/Subscriptions/DescriptionText.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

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

} // namespace

DescriptionEditor::DescriptionEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
}

void DescriptionEditor::showStart(QTextDocument& start)
{
    setDocument(&start);
    setReadOnly(true);
    // The start can be read, selected and moved through, with the cursor shown where keys go.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void DescriptionEditor::showWhole(QTextDocument& whole)
{
    const QTextCursor before = textCursor();
    const int readingAt = verticalScrollBar()->value();
    setDocument(&whole);
    m_loading = false;
    setReadOnly(false);
    // The start is the whole's first blocks, so a place in it is the same place in the whole:
    // the cursor, and the part of the text in view.
    const int last = whole.characterCount() - 1;
    QTextCursor cursor(&whole);
    cursor.setPosition(std::min(before.anchor(), last));
    cursor.setPosition(std::min(before.position(), last), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    verticalScrollBar()->setValue(readingAt);
    const std::vector<std::unique_ptr<QKeyEvent>> kept = std::move(m_kept);
    m_kept.clear();
    for (const std::unique_ptr<QKeyEvent>& key : kept) {
        keyPressEvent(key.get());
    }
    if (!kept.empty()) {
        ensureCursorVisible();
    }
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
    // While loading, a key that would change the text is the editor's to keep, not a shortcut's.
    if (m_loading && event->type() == QEvent::ShortcutOverride && changesText(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QPlainTextEdit::event(event);
}

void DescriptionEditor::keyPressEvent(QKeyEvent* event)
{
    if (m_loading) {
        // Once one key is kept, the moves after it are kept too, so that every key acts in order.
        if (!m_kept.empty() || changesText(*event)) {
            m_kept.push_back(std::make_unique<QKeyEvent>(event->type(), event->key(), event->modifiers(),
                                                         event->text(), event->isAutoRepeat(), event->count()));
            event->accept();
            Q_EMIT keyKept();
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
    stepOverBlockBreak(*event);
    QPlainTextEdit::keyPressEvent(event);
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
    // The new paragraph takes the format of the one it is cut from, as Return does anywhere, but
    // continues nothing.
    QTextCursor cursor = textCursor();
    QTextBlock first = cursor.block();
    while (continuesParagraph(first) && first.previous().isValid()) {
        first = first.previous();
    }
    QTextBlockFormat format = first.blockFormat();
    format.clearProperty(kContinuesParagraphProperty);
    cursor.insertBlock(format);
    setTextCursor(cursor);
    ensureCursorVisible();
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

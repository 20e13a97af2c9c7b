#pragma once

#include "Platform/Async/CancellationToken.h"

#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>

#include <functional>
#include <memory>
#include <vector>

class QContextMenuEvent;
class QInputMethodEvent;
class QKeyEvent;
class QTextCursor;
class QTextDocument;
class QThread;

namespace Wavelore {

class DocumentCopy;

// The layout of a description's document in its editor: a block at a time, as the plain layout
// does, except that a list item is indented by its list's depth, which leaves the editor room to
// draw its marker (a bullet or its number) before it.
class DescriptionLayout : public QPlainTextDocumentLayout {
    Q_OBJECT
public:
    explicit DescriptionLayout(QTextDocument* document);

    QRectF blockBoundingRect(const QTextBlock& block) const override;

    // How far a block's text is indented: a list item's, every block of it, by its list's depth,
    // any other block's not at all.
    static qreal indent(const QTextBlock& block);
    // Walks back from the block to the start of its paragraph now, which the first measure of a
    // block deep in a long paragraph would do: for the thread that makes the document.
    void findParagraphOf(const QTextBlock& block) const;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    // A run of blocks, by number, whose indent is the first one's: a paragraph or list item and
    // the blocks after it that continue it, as far as they have been walked.
    struct Run {
        int first;
        int last;
    };

    // The block whose list decides the indent of `block`: the block itself, or the first block of
    // the paragraph it continues. Walks back once per run of blocks, and again only from a change.
    QTextBlock itemOf(const QTextBlock& block) const;
    void forgetFrom(int position);
    void indentLines(const QTextBlock& block, qreal indent) const;

    mutable std::vector<Run> m_runs;
};


// The editor of a long description, over a document as readDescription makes it: no block longer
// than a few thousand characters, a longer paragraph as blocks that each continue the one before.
// It edits such a paragraph as one: a key that moves or deletes across the break between two of
// its blocks acts on the characters on either side, a paragraph begun with Return never continues
// the one before, and what is copied or dragged has no break between them. A paragraph pasted or
// dropped into it is cut into blocks as the reader cuts one, so a line of megabytes is edited as
// one paragraph too. A paste longer than kPasteStep characters is not made in the document shown:
// growing a document by megabytes on the main thread holds it as Qt's buffers double, and the
// longer the document, the more each doubling copies. The pool makes the document with the paste
// in it, from a copy of the one shown (taken a stretch of blocks a turn of the event loop), and
// the editor shows that one once it is made; undo shows the one before again, with its cursor
// where it was, and redo the pasted one. The editor takes no edit meanwhile, and the keys typed
// are kept and typed after the pasted text once it is all in, as part of the paste, so the window
// answers throughout.
//
// While the description loads, the editor shows its start (showStart), which can be read,
// selected and moved through but not changed. Keys that would change it, and texts an input
// method commits, are kept, in order, with the places the mouse puts the cursor between them, and
// typed into the whole once it is there (showWhole), where they were typed.
class DescriptionEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit DescriptionEditor(QWidget* parent = nullptr);
    ~DescriptionEditor() override;

    // The start of the description, read-only; the editor still loads.
    void showStart(QTextDocument& start);
    // The whole description, to edit: the cursor stays where it was in the start, and the keys
    // kept meanwhile are typed there.
    void showWhole(QTextDocument& whole);
    bool isLoading() const { return m_loading; }
    // Whether keys typed while the description loads, or while a paste goes in, wait to be typed.
    bool keepsKeys() const { return !m_kept.empty(); }
    // Whether a long paste is still going in.
    bool isPasting() const { return m_paste != nullptr; }

    // A paste no longer than this goes in at once; a longer one is made on the pool.
    static constexpr qsizetype kPasteStep = 64 * 1024;

    // Who holds the document the editor shows (the sheet's model), told when the editor shows
    // another in its place (a long paste, its undo or redo): takes the document now shown and
    // gives back the one it held. Without one the editor holds the documents it made itself, and
    // the one it was given stays its giver's.
    using DocumentHolder = std::function<std::shared_ptr<QTextDocument>(std::shared_ptr<QTextDocument>)>;
    void setDocumentHolder(DocumentHolder holder) { m_holder = std::move(holder); }

Q_SIGNALS:
    // A key that would change the description was kept until it has loaded or a paste is in.
    void keyKept();
    // A long paste is all in, and the keys typed meanwhile after it.
    void pasteInserted();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // What is kept while the description loads: a key, a text an input method committed, or the
    // place of the cursor (anchor, position) in the start, which is the same place in the whole.
    struct Kept {
        std::unique_ptr<QKeyEvent> key;
        std::unique_ptr<QInputMethodEvent> input;
        int anchor = -1;
        int position = -1;
    };

    // A long paste going in: the text, how much of it is in, and where the rest goes.
    struct Paste;
    // The document a long paste replaced, or one undone, with the cursor it had.
    struct Replaced {
        std::shared_ptr<QTextDocument> document;
        int anchor = 0;
        int position = 0;
    };
    // What the pool made of a long paste: the document, and the place after the pasted text.
    struct Pasted {
        std::shared_ptr<QTextDocument> document;
        int end = 0;
    };

    static bool changesText(const QKeyEvent& event);
    bool keepsInput() const { return m_loading || m_paste; }
    void keep(Kept kept);
    void typeKept(std::vector<Kept> kept, std::vector<QTextCursor> places);
    void insertPaste();
    void copyForPaste();
    void pasteOnThePool();
    void showPasted(Pasted pasted);
    // Takes edits again and types the keys kept meanwhile, into the pasted document when
    // `keysJoinThePaste`, as part of the paste.
    void pasteEnded(bool keysJoinThePaste);
    static Pasted pasted(std::shared_ptr<QTextDocument> copy, int anchor, int position, const QString& text,
                         const Platform::CancellationToken& token, QThread* mainThread);
    static qsizetype pasteStepLength(QStringView rest);
    static void insertPasted(QTextCursor& cursor, QStringView text);
    static void insertLines(QTextCursor& cursor, QStringView text);
    // Shows the document that replaced the one shown, and keeps that one in `kept`.
    void replaceWith(Replaced next, std::vector<Replaced>& kept);
    void showReplacement(QTextDocument& document, int anchor, int position);
    bool undoesPaste() const;
    bool redoesPaste() const;
    // Undo (back) or Redo, by the keys or the context menu: in the document shown, or to the one
    // a long paste replaced once it has nothing left to undo (or to redo).
    void moveInHistory(bool back);
    void undoPaste();
    void redoPaste();
    void forgetRedone(int from, int removed, int added);
    static void release(std::vector<Replaced>& documents);
    void keepCursorPlace();
    void paintListMarker(QPainter& painter, const QTextBlock& block, const QPointF& blockTop) const;
    void stepOverBlockBreak(const QKeyEvent& event);
    void beginParagraph();
    static void cutLongBlocks(QTextDocument& document, int from, const QTextCursor& to);

    bool m_loading = true;
    std::vector<Kept> m_kept;
    std::unique_ptr<Paste> m_paste;
    DocumentHolder m_holder;
    std::shared_ptr<QTextDocument> m_made; // shown, without a holder
    std::vector<Replaced> m_undone; // to go back to, the last last
    std::vector<Replaced> m_redone; // to go forward to again, the next last
    bool m_movingInHistory = false; // undoing or redoing within the document shown
};

} // namespace Wavelore

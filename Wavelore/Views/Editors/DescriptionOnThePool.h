#pragma once

#include "Platform/Async/CancellationToken.h"
#include "Wavelore/Subscriptions/DescriptionText.h"

#include <QString>
#include <QTextFormat>
#include <QTextOption>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QTextDocument;
class QTextList;
class QThread;

// How the editors read a description into the document their DescriptionEditor edits, and write
// it back, on the thread pool: laying out, reading and writing megabytes of text take long enough
// to be felt on the main thread, whatever the text's script.
namespace Wavelore {

// Lets go of a document on the thread pool: freeing the text and formats of megabytes of notes
// takes long enough to be felt on the main thread. Documents still shared elsewhere, or only
// pointed to (a shared pointer that owns nothing), are left to their holder.
void releaseOnThePool(std::shared_ptr<QTextDocument> document);

// The description as the editors' plain-layout editor takes it, made on the thread pool (a
// document of the calling thread, with no layout yet): the
// layout object of each of its blocks is made here too, so the editor that takes it only
// measures them, a block at a time as they come into view. The paragraph of the caret's block is
// walked back over here too, where the caret is to stand deep in a long paragraph.
std::shared_ptr<QTextDocument> preparedForEditor(std::shared_ptr<QTextDocument> document, QThread* mainThread,
                                                 std::optional<int> caret = std::nullopt);

// The description read for the editor (readDescription, then preparedForEditor) on the pool;
// the document belongs to `mainThread`. Rethrows the cancellation error of the token.
QCoro::Task<std::shared_ptr<QTextDocument>> readForEditor(DescriptionSource source, Platform::CancellationToken token,
                                                          DescriptionReading reading, QThread* mainThread);

// A copy of a document to edit on the pool, taken a stretch of blocks at a time on the document's
// own thread, so that copying megabytes of notes never holds that thread for long, and made into
// a document of its own on the pool: the text, each block's formats, the character formats of its
// runs, its lists, and the document's own settings. A format's copy shares its data with the
// original, whose font and hash the document's thread fills in lazily, unguarded, as it lays the
// document out: the document made takes no such copy, but formats of its own, made property by
// property where it is made, and reading nothing else of the original. A list whose items fall
// into different stretches is one list in the copy. The document must not change while it is
// copied (the editor takes no edit meanwhile); a change starts the copy again.
class DocumentCopy {
public:
    explicit DocumentCopy(const QTextDocument& document);
    ~DocumentCopy();
    DocumentCopy(const DocumentCopy&) = delete;
    DocumentCopy& operator=(const DocumentCopy&) = delete;

    // Copies the next blocks, `characters` of text or the first block's whole, whichever is more;
    // true once the last block is copied.
    bool copyStretch(qsizetype characters);
    bool isCopied() const { return m_copied; }

    // The document copied, made on the calling thread, belonging to no thread afterwards, with no
    // layout yet (preparedForEditor gives it the editor's). Once every stretch is copied; any
    // thread, as the copy shares nothing with the document it was taken from.
    std::unique_ptr<QTextDocument> made(const Platform::CancellationToken& token) const;

private:
    struct Stretch;
    const QTextDocument* m_document;
    std::vector<Stretch> m_stretches;
    int m_nextBlock = 0;
    bool m_copied = false;
    std::unordered_map<const QTextList*, int> m_listIds;
    std::vector<QTextListFormat> m_lists;
    QTextFrameFormat m_rootFrame;
    QString m_defaultFont;
    QTextOption m_textOption;
    qreal m_indentWidth = 0;
};

// Puts `next` where `held` was, for an editor that replaced the document it shows (a long paste,
// or its undo or redo), and gives back the document replaced: `edited` is set, since the text
// changed, and from then on by the changes of `next` (markEdits) instead of the replaced one's.
std::shared_ptr<QTextDocument> exchangedDocument(std::shared_ptr<QTextDocument>& held, std::shared_ptr<QTextDocument> next,
                                                 QObject* owner, bool& edited);

// Sets `edited` at any change of the document's characters, however it came: a key, a paste, a
// drop, or the whole text set at once, which leaves the document's own modified flag unset. The
// flag must live as long as `owner`.
void markEdits(QTextDocument& document, QObject* owner, bool& edited);

// The document `held` had, handed over to be written on the pool: it belongs to no thread, and
// `held` is an empty description from then on.
std::shared_ptr<QTextDocument> handedOver(std::shared_ptr<QTextDocument>& held);

// What writes the stored forms of an edited description: writeDescription of DescriptionText
// unless a test makes it fail.
using DescriptionWriter = std::function<StoredDescription(const QTextDocument&, const Platform::CancellationToken&)>;

// The stored forms written from a document handed over by the main thread, or, when writing
// failed, why (a sentence), with the document handed back to the main thread as it was.
struct DescriptionWriting {
    std::optional<StoredDescription> written;
    std::shared_ptr<QTextDocument> unwritten;
    QString failure;
};
// The document must belong to no thread (moveToThread(nullptr)); it is freed on the pool once
// written. Rethrows the cancellation error of the token.
QCoro::Task<DescriptionWriting> writtenOnThePool(std::shared_ptr<QTextDocument> document,
                                                 Platform::CancellationToken token, QThread* mainThread,
                                                 DescriptionWriter writer);

} // namespace Wavelore

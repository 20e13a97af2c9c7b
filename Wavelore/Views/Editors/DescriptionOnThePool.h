#pragma once

#include "Platform/Async/CancellationToken.h"
#include "Wavelore/Subscriptions/DescriptionText.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QTextDocument;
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

// A copy of the document to edit on the pool, formats and all: it belongs to no thread, and has
// no layout yet (preparedForEditor gives it the editor's).
std::unique_ptr<QTextDocument> copiedForThePool(const QTextDocument& document);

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

#include "Wavelore/Views/Editors/DescriptionOnThePool.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"

#include <QCoreApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace Wavelore {

void releaseOnThePool(std::shared_ptr<QTextDocument> document)
{
    if (document.use_count() != 1) {
        return;
    }
    document->moveToThread(nullptr);
    (void)QtConcurrent::run(&Platform::workPool(), [document = std::move(document)]() mutable {
        document->moveToThread(QThread::currentThread());
        document.reset();
    });
}

std::shared_ptr<QTextDocument> preparedForEditor(std::shared_ptr<QTextDocument> document, QThread* mainThread,
                                                 std::optional<int> caret)
{
    auto* layout = new DescriptionLayout(document.get());
    document->setDocumentLayout(layout);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        block.layout();
    }
    if (caret) {
        layout->findParagraphOf(document->findBlock(*caret));
    }
    document->setModified(false);
    document->moveToThread(mainThread);
    return document;
}

QCoro::Task<std::shared_ptr<QTextDocument>> readForEditor(DescriptionSource source, Platform::CancellationToken token,
                                                          DescriptionReading reading, QThread* mainThread)
{
    co_return co_await Platform::runInBackground([source = std::move(source), token, reading, mainThread] {
        return preparedForEditor(readDescription(source, token, reading), mainThread);
    });
}

std::unique_ptr<QTextDocument> copiedForThePool(const QTextDocument& document)
{
    // As QTextDocument::clone copies, into a document that loads no resource, as every
    // description's document.
    auto copy = std::make_unique<DescriptionDocument>();
    copy->setUndoRedoEnabled(false);
    if (!document.isEmpty()) {
        QTextCursor(copy.get()).insertFragment(QTextDocumentFragment(&document));
    } else {
        const QTextCursor empty(const_cast<QTextDocument*>(&document));
        QTextCursor(copy.get()).setBlockFormat(empty.blockFormat());
        QTextCursor(copy.get()).setBlockCharFormat(empty.blockCharFormat());
    }
    copy->rootFrame()->setFrameFormat(document.rootFrame()->frameFormat());
    copy->setDefaultFont(document.defaultFont());
    copy->setDefaultTextOption(document.defaultTextOption());
    copy->setIndentWidth(document.indentWidth());
    copy->setUndoRedoEnabled(true);
    copy->moveToThread(nullptr);
    return copy;
}

std::shared_ptr<QTextDocument> exchangedDocument(std::shared_ptr<QTextDocument>& held, std::shared_ptr<QTextDocument> next,
                                                 QObject* owner, bool& edited)
{
    QObject::disconnect(held.get(), &QTextDocument::contentsChange, owner, nullptr);
    markEdits(*next, owner, edited);
    edited = true;
    return std::exchange(held, std::move(next));
}

void markEdits(QTextDocument& document, QObject* owner, bool& edited)
{
    QObject::connect(&document, &QTextDocument::contentsChange, owner, [&edited](int, int removed, int added) {
        edited = edited || removed > 0 || added > 0;
    });
}

std::shared_ptr<QTextDocument> handedOver(std::shared_ptr<QTextDocument>& held)
{
    std::shared_ptr<QTextDocument> document = std::exchange(held, std::make_shared<DescriptionDocument>());
    document->moveToThread(nullptr);
    return document;
}

QCoro::Task<DescriptionWriting> writtenOnThePool(std::shared_ptr<QTextDocument> document,
                                                 Platform::CancellationToken token, QThread* mainThread,
                                                 DescriptionWriter writer)
{
    co_return co_await Platform::runInBackground(
        [document = std::move(document), token, mainThread, writer = std::move(writer)]() mutable {
            document->moveToThread(QThread::currentThread());
            QString failure;
            try {
                DescriptionWriting written{writer(*document, token), nullptr, {}};
                // Freed here.
                document.reset();
                return written;
            } catch (const std::bad_alloc&) {
                failure = QCoreApplication::translate("Wavelore::DescriptionEditor",
                                                      "There was not enough memory to write it.");
            } catch (const std::exception& error) {
                if (Platform::isCancellation(error)) {
                    throw;
                }
                const auto* known = dynamic_cast<const Platform::Error*>(&error);
                failure = known ? known->message() : QString::fromLocal8Bit(error.what());
            }
            document->moveToThread(mainThread);
            return DescriptionWriting{std::nullopt, std::move(document), failure};
        });
}

} // namespace Wavelore

#include "Wavelore/Views/Editors/DescriptionOnThePool.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"

#include <QCoreApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace Wavelore {

void releaseOnThePool(std::shared_ptr<QTextDocument> document)
{
    if (!document || document.use_count() > 1) {
        return;
    }
    document->moveToThread(nullptr);
    (void)QtConcurrent::run(&Platform::workPool(), [document = std::move(document)]() mutable {
        document->moveToThread(QThread::currentThread());
        document.reset();
    });
}

std::shared_ptr<QTextDocument> preparedForEditor(std::unique_ptr<QTextDocument> made, QThread* mainThread)
{
    std::shared_ptr<QTextDocument> document = std::move(made);
    document->setDocumentLayout(new DescriptionLayout(document.get()));
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        block.layout();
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

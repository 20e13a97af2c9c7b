#include "Wavelore/Views/Editors/DescriptionOnThePool.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Wavelore/Subscriptions/DescriptionText.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"

#include <QCoreApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <iterator>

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

namespace {

// A format of the calling thread's own with the properties of `format`, outside any list or other
// object of the document it came from. Reads only the properties of `format`, which no thread
// changes once the format is in a document: what a document's thread fills in lazily (the
// format's font and hash) it leaves alone.
QTextFormat ownCopy(const QTextFormat& format)
{
    QTextFormat copy(format.type());
    // Gives the copy data of its own, into which merge copies the properties one by one (merging
    // into a format without data would share the other's).
    copy.setProperty(QTextFormat::ObjectIndex, 0);
    copy.merge(format);
    copy.clearProperty(QTextFormat::ObjectIndex);
    return copy;
}

} // namespace

// Blocks copied in one turn: their text, one after the other, and for each block its length, its
// formats and list and how many runs of one character format make up its text.
struct DocumentCopy::Stretch {
    struct Block {
        int length = 0;
        int format = 0;
        int charFormat = 0;
        int list = -1;
        int runs = 0;
    };
    struct Run {
        int length = 0;
        int format = 0;
    };
    QString text;
    std::vector<Block> blocks;
    std::vector<Run> runs;
    // Each format the stretch uses, once, as the document shown has it: its copy of its own is
    // made where the copy is made.
    std::vector<QTextFormat> formats;
};

DocumentCopy::DocumentCopy(const QTextDocument& document)
    : m_document(&document),
      m_rootFrame(document.rootFrame()->frameFormat()),
      m_defaultFont(document.defaultFont().toString()),
      m_textOption(document.defaultTextOption()),
      m_indentWidth(document.indentWidth())
{
}

DocumentCopy::~DocumentCopy() = default;

bool DocumentCopy::copyStretch(qsizetype characters)
{
    if (m_copied) {
        return true;
    }
    Stretch& stretch = m_stretches.emplace_back();
    stretch.text.reserve(characters + kLongestDescriptionBlock);
    // The formats of the stretch by their number in the document: the same format is used by
    // many runs, and copied once.
    std::unordered_map<int, int> numbered;
    const auto slotOf = [&](int index, const auto& format) {
        const auto [at, added] = numbered.try_emplace(index, int(stretch.formats.size()));
        if (added) {
            stretch.formats.push_back(format());
        }
        return at->second;
    };
    QTextBlock block = m_document->findBlockByNumber(m_nextBlock);
    for (qsizetype copied = 0; block.isValid() && (copied < characters || stretch.blocks.empty());
         block = block.next(), ++m_nextBlock) {
        Stretch::Block& copy = stretch.blocks.emplace_back();
        copy.format = slotOf(block.blockFormatIndex(), [&] { return block.blockFormat(); });
        copy.charFormat = slotOf(block.charFormatIndex(), [&] { return block.charFormat(); });
        if (const QTextList* list = block.textList()) {
            const auto [at, added] = m_listIds.try_emplace(list, int(m_lists.size()));
            if (added) {
                m_lists.push_back(list->format());
            }
            copy.list = at->second;
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            stretch.runs.push_back({fragment.length(), slotOf(fragment.charFormatIndex(), [&] { return fragment.charFormat(); })});
            ++copy.runs;
        }
        const QString text = block.text();
        stretch.text += text;
        copy.length = int(text.size());
        copied += block.length();
    }
    m_copied = !block.isValid();
    return m_copied;
}

std::unique_ptr<QTextDocument> DocumentCopy::made(const Platform::CancellationToken& token) const
{
    auto copy = std::make_unique<DescriptionDocument>();
    copy->setUndoRedoEnabled(false);
    QFont font;
    font.fromString(m_defaultFont);
    copy->setDefaultFont(font);
    copy->setDefaultTextOption(m_textOption);
    copy->setIndentWidth(m_indentWidth);
    copy->rootFrame()->setFrameFormat(ownCopy(m_rootFrame).toFrameFormat());
    std::vector<QTextList*> lists(m_lists.size(), nullptr);
    std::vector<QTextFormat> formats;
    QTextCursor cursor(copy.get());
    // One change for the document to take, not one a block.
    cursor.beginEditBlock();
    bool first = true;
    for (const Stretch& stretch : m_stretches) {
        token.throwIfCancelled();
        formats.clear();
        std::transform(stretch.formats.begin(), stretch.formats.end(), std::back_inserter(formats), ownCopy);
        qsizetype at = 0;
        auto run = stretch.runs.begin();
        for (const Stretch::Block& block : stretch.blocks) {
            const QTextBlockFormat format = formats[block.format].toBlockFormat();
            const QTextCharFormat charFormat = formats[block.charFormat].toCharFormat();
            if (std::exchange(first, false)) {
                // The document's first block is there already.
                cursor.setBlockFormat(format);
                cursor.setBlockCharFormat(charFormat);
            } else {
                cursor.insertBlock(format, charFormat);
            }
            if (block.list >= 0) {
                if (QTextList*& list = lists[size_t(block.list)]) {
                    list->add(cursor.block());
                } else {
                    list = cursor.createList(ownCopy(m_lists[size_t(block.list)]).toListFormat());
                }
            }
            for (const auto end = run + block.runs; run != end; ++run) {
                // The document copies the characters: they are handed over without a copy of their own.
                cursor.insertText(QString::fromRawData(stretch.text.constData() + at, run->length),
                                  formats[run->format].toCharFormat());
                at += run->length;
            }
        }
    }
    cursor.endEditBlock();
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

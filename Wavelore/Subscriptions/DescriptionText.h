#pragma once

#include "Platform/Async/CancellationToken.h"
#include "Wavelore/Subscriptions/DescriptionHTML.h"

#include <QColor>
#include <QString>
#include <QTextFormat>

#include <memory>
#include <optional>

class QTextBlock;
class QTextDocument;

// Long episode descriptions as the episode editor reads, shows and stores them, on any thread.
//
// A text layout lays out a paragraph whole, and again at every key typed into it, so a paragraph
// of megabytes would hold the window for seconds each time. The document of a description
// therefore holds no block longer than kLongestDescriptionBlock characters: a longer paragraph is
// cut, after a sentence or else after a word where it can be, into blocks each of which
// continues the one before it (continuesParagraph). The cuts are the editor's alone: writing the
// document joins such blocks again, so what is stored is the text as the person has it.
//
// The HTML reader takes what publishers write and what the platform's own export gives: blocks
// (paragraphs, headings, lists, quotes, preformatted text, rules), inline styles (bold, italic,
// underline, strike-out, code, super- and subscript, links, colours, font sizes and families),
// line breaks, pictures, named and numeric character references, and the style attributes of
// these. Tables are read as a paragraph per cell. Scripts, style sheets and comments are left out.
// The writer gives a compact HTML fragment of the same elements, which the reader reads back as
// the same document.
namespace Wavelore {

// The editor lays out the blocks in view whole: a block this long is laid out within a few
// milliseconds also in scripts whose characters are slow to shape and that wrap anywhere.
constexpr qsizetype kLongestDescriptionBlock = 1024;
// Where a paragraph's text longer than kLongestDescriptionBlock is cut, the length of the block
// shown before the cut: after a sentence, else after a word or a line break, in the block's
// second half; else at its end, but never inside a surrogate pair or before a combining mark.
// The reader cuts what it reads by it, the editor what is pasted or dropped.
qsizetype descriptionBlockCut(QStringView text);
// Set on the format of a block that continues the paragraph of the block before it.
constexpr int kContinuesParagraphProperty = QTextFormat::UserProperty + 0x51;
bool continuesParagraph(const QTextBlock& block);

// How many characters of the source are read between two looks at the token: a few
// milliseconds' work.
constexpr qsizetype kDescriptionReadingStep = 64 * 1024;

struct DescriptionReading {
    // The colour links are shown in: the palette's, taken on the main thread. None leaves links
    // in the text's own colour, underlined.
    QColor linkColor;
    // Reads only the start of the description: the blocks up to the first one that reaches this
    // many characters of the document, as the whole has them.
    std::optional<qsizetype> startLength;
};

// The description as a document for the episode editor: the stored HTML when there is some
// (read as its plain text when it has no UTF-8 form), else the plain text, a line a paragraph.
// Throws the cancellation error once the token is cancelled. The document belongs to the
// calling thread.
std::unique_ptr<QTextDocument> readDescription(const DescriptionSource& source, const Platform::CancellationToken& token,
                                               const DescriptionReading& reading = {});

// What is stored of such a document: its text, a paragraph a line, and its HTML fragment (none
// when the document is empty).
struct StoredDescription {
    QString plain;
    std::optional<QString> html;
};
StoredDescription writeDescription(const QTextDocument& document,
                                   const Platform::CancellationToken& token = Platform::CancellationToken());

} // namespace Wavelore

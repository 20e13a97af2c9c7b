// The reading of a description into the episode editor's document. One pass over the source:
// text is gathered a paragraph at a time, with its character formats, and handed to the document
// in blocks of at most kLongestDescriptionBlock characters. The document is built inside one
// edit block with its undo history off, so no insertion lays out or records anything.
#include "Wavelore/Subscriptions/DescriptionText.h"

#include "Platform/Async/Concurrent.h"
#include "Wavelore/Subscriptions/DescriptionStyle.h"
#include "Wavelore/Subscriptions/RSSText.h"
#include "Wavelore/Subscriptions/TextScanning.h"
#include "Wavelore/Subscriptions/XHTMLEntities.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace Wavelore {

using namespace DescriptionStyle;
using namespace TextScanning;

namespace {

constexpr QChar kLineSeparator(0x2028);
// Elements opened inside this many others read as part of the one they stand in: finding an
// element's end or a paragraph's start then costs a bounded look down the open elements, however
// deeply a description nests or however many elements it leaves open.
constexpr size_t kDeepestNesting = 256;
constexpr QChar kParagraphSeparator(0x2029);
constexpr QChar kReplacement(0xfffd);
constexpr QChar kObject(0xfffc);

// A character format with a number of its own, so that runs of one format are told apart
// without comparing formats.
struct Format {
    int id = 0;
    QTextCharFormat format;
};

// A list the source opens; it is made in the document at its first item.
struct ListRecord {
    QTextListFormat format;
    QTextList* list = nullptr;
};

struct ParagraphStart {
    QTextBlockFormat format;
    ListRecord* list = nullptr;
    // An empty line of plain or preformatted text, or a paragraph written as empty, is a block
    // of its own; an element that holds nothing is none.
    bool keptWhenEmpty = false;
};

bool isSentenceEnd(QChar c)
{
    return c == u'.' || c == u'!' || c == u'?';
}

// A block of the document as the reader made it: its format, the list it is the first block of
// an item of, its text and the runs of one character format that make up the text.
struct BlockRecord {
    QTextBlockFormat format;
    ListRecord* list = nullptr;
    QString text;
    std::vector<std::pair<qsizetype, QTextCharFormat>> runs;
};

// Writes blocks into the document, one after the other. Runs on the document's thread.
class BlockWriter {
public:
    explicit BlockWriter(QTextDocument& document) : m_cursor(&document) {}

    void write(const BlockRecord& block)
    {
        const QTextCharFormat first = block.runs.empty() ? QTextCharFormat() : block.runs.front().second;
        if (m_documentStarted) {
            m_cursor.insertBlock(block.format, first);
        } else {
            // The document's first block is there already.
            m_cursor.setBlockFormat(block.format);
            m_cursor.setBlockCharFormat(first);
            m_documentStarted = true;
        }
        if (block.list) {
            if (block.list->list) {
                block.list->list->add(m_cursor.block());
            } else {
                block.list->list = m_cursor.createList(block.list->format);
            }
        }
        qsizetype offset = 0;
        for (const auto& [length, format] : block.runs) {
            // The document copies the characters: they are handed over without a copy of their own.
            m_cursor.insertText(QString::fromRawData(block.text.constData() + offset, length), format);
            offset += length;
        }
    }

private:
    QTextCursor m_cursor;
    bool m_documentStarted = false;
};

// Blocks handed from the thread that reads the source to the document's thread, which writes
// them into the document meanwhile, in batches, with a bounded number waiting. A batch written
// goes back to the reading thread to be filled again, so neither thread allocates or frees the
// blocks' text and runs as they pass, nor frees what the other allocated.
class BlockChannel {
public:
    struct Batch {
        std::vector<BlockRecord> blocks;
        size_t count = 0;
    };
    // Thrown on the reading thread once the document's thread has stopped taking blocks.
    struct Abandoned {};

    // The reading thread's side: the block to fill next, then handed on with pushed().
    BlockRecord& next()
    {
        if (m_batch.count == m_batch.blocks.size()) {
            m_batch.blocks.emplace_back();
        }
        return m_batch.blocks[m_batch.count];
    }
    void pushed()
    {
        if (++m_batch.count >= kBatch) {
            flush();
        }
    }
    void flush()
    {
        if (m_batch.count == 0) {
            return;
        }
        std::unique_lock lock(m_mutex);
        m_roomFreed.wait(lock, [this] { return m_batches.size() < kWaiting || m_abandoned; });
        if (m_abandoned) {
            throw Abandoned{};
        }
        m_batches.push_back(std::move(m_batch));
        if (m_written.empty()) {
            m_batch = Batch{};
        } else {
            m_batch = std::move(m_written.back());
            m_written.pop_back();
            m_batch.count = 0;
        }
        m_ready.notify_one();
    }
    // The reading thread's last touch of the channel: what it read is all pushed, or it failed.
    void finish(std::exception_ptr error)
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_error = std::move(error);
        m_ready.notify_one();
    }

    // The document's thread's side: the next batch, or false once the reading has finished and
    // every batch was taken. Rethrows what the reading failed with. The batch taken before
    // goes back to be filled again.
    bool take(Batch& batch)
    {
        std::unique_lock lock(m_mutex);
        if (!batch.blocks.empty()) {
            m_written.push_back(std::move(batch));
            batch = Batch{};
        }
        m_ready.wait(lock, [this] { return !m_batches.empty() || m_finished; });
        if (!m_batches.empty()) {
            batch = std::move(m_batches.front());
            m_batches.pop_front();
            m_roomFreed.notify_one();
            return true;
        }
        if (m_error) {
            std::rethrow_exception(m_error);
        }
        return false;
    }
    // Stops the reading thread at its next batch, and waits until it has let go of the channel.
    void abandon()
    {
        std::unique_lock lock(m_mutex);
        m_abandoned = true;
        m_roomFreed.notify_one();
        m_ready.wait(lock, [this] { return m_finished; });
    }

private:
    static constexpr size_t kBatch = 64;
    static constexpr size_t kWaiting = 16;

    Batch m_batch;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_roomFreed;
    std::deque<Batch> m_batches;
    std::vector<Batch> m_written;
    bool m_finished = false;
    bool m_abandoned = false;
    std::exception_ptr m_error;
};

// Gathers the text a paragraph at a time and hands it on in blocks: to a writer on the same
// thread, or through a channel to the document's thread.
class DocumentBuilder {
public:
    DocumentBuilder(BlockWriter* writer, BlockChannel* channel, std::optional<qsizetype> startLength)
        : m_writer(writer), m_channel(channel), m_startLength(startLength)
    {
        // The text waiting for its block keeps its room from paragraph to paragraph.
        m_text.reserve(2 * kLongestDescriptionBlock + 64);
    }

    bool isOpen() const { return m_open; }
    bool hasText() const { return m_open && (m_emitted || !m_text.isEmpty()); }
    bool startReached() const { return m_startReached; }

    void open(const ParagraphStart& start)
    {
        close();
        m_start = start;
        m_open = true;
        m_emitted = false;
    }
    void keepWhenEmpty() { m_start.keptWhenEmpty = true; }

    void append(QStringView text, const Format& format)
    {
        // The text waiting for its block stays within twice the longest block, whatever the
        // length of what comes at once, so each cut moves no more than that.
        while (!text.isEmpty() && !m_startReached) {
            const qsizetype room = std::max<qsizetype>(1, 2 * kLongestDescriptionBlock - m_text.size());
            const QStringView piece = text.first(std::min(room, text.size()));
            m_text.append(piece);
            if (!m_runs.empty() && m_runs.back().id == format.id) {
                m_runs.back().length += piece.size();
            } else {
                m_runs.push_back({piece.size(), format.id, format.format});
            }
            text = text.sliced(piece.size());
            while (m_text.size() > kLongestDescriptionBlock && !m_startReached) {
                emitBlock(descriptionBlockCut(m_text));
            }
        }
    }

    void close()
    {
        if (!m_open) {
            return;
        }
        if (!m_startReached && (!m_text.isEmpty() || (!m_emitted && m_start.keptWhenEmpty))) {
            emitBlock(m_text.size());
        }
        m_open = false;
        m_runs.clear();
        m_text.truncate(0);
    }

private:
    void emitBlock(qsizetype length)
    {
        BlockRecord& block = m_channel ? m_channel->next() : m_block;
        // A format of its own, not shared with the paragraph's: the document's thread may
        // work on it while this one goes on with the paragraph.
        block.format = m_start.format;
        block.format.setProperty(kContinuesParagraphProperty, true);
        if (m_emitted) {
            block.list = nullptr;
        } else {
            block.format.clearProperty(kContinuesParagraphProperty);
            block.list = m_start.list;
        }
        if (m_channel) {
            // Handed to another thread: a copy, into the room the block had when it was last filled.
            block.text.truncate(0);
            block.text.append(m_text.constData(), length);
        } else {
            // Written at once: the text waiting here, without a copy.
            block.text = QString::fromRawData(m_text.constData(), length);
        }
        block.runs.clear();
        qsizetype offset = 0;
        while (offset < length) {
            Run& run = m_runs.front();
            const qsizetype taken = std::min(run.length, length - offset);
            block.runs.emplace_back(taken, run.format);
            offset += taken;
            run.length -= taken;
            if (run.length == 0) {
                m_runs.pop_front();
            }
        }
        if (m_channel) {
            m_channel->pushed();
        } else {
            m_writer->write(block);
        }
        m_text.remove(0, length);
        m_written += length;
        m_emitted = true;
        if (m_startLength && m_written >= *m_startLength) {
            m_startReached = true;
        }
    }

    struct Run {
        qsizetype length;
        int id;
        QTextCharFormat format;
    };

    BlockWriter* m_writer;
    BlockChannel* m_channel;
    BlockRecord m_block;
    std::optional<qsizetype> m_startLength;
    bool m_startReached = false;
    qsizetype m_written = 0;
    bool m_open = false;
    bool m_emitted = false;
    ParagraphStart m_start;
    QString m_text;
    std::deque<Run> m_runs;
};

// Plain text: a line a paragraph, every character as it is.
void readPlain(QStringView text, DocumentBuilder& builder, const Platform::CancellationToken& token)
{
    const Format plain;
    qsizetype nextLook = 0;
    qsizetype at = 0;
    while (!builder.startReached()) {
        qsizetype end = at;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r' && text[end] != kParagraphSeparator) {
            ++end;
        }
        builder.open({QTextBlockFormat(), nullptr, true});
        for (qsizetype from = at; from < end && !builder.startReached();) {
            if (from >= nextLook) {
                token.throwIfCancelled();
                nextLook = from + kDescriptionReadingStep;
            }
            const qsizetype piece = std::min(end - from, nextLook - from);
            builder.append(text.mid(from, piece), plain);
            from += piece;
        }
        builder.close();
        if (end >= text.size()) {
            break;
        }
        at = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
    }
}

// The character a reference at `at` names ("&amp;", "&eacute;", "&#233;", "&#xE9;"), and the
// position after it; none when it names none.
std::optional<std::pair<char32_t, qsizetype>> referenceAt(QStringView text, qsizetype at)
{
    const qsizetype semicolon = text.mid(at + 1, 33).indexOf(u';');
    if (semicolon < 1) {
        return std::nullopt;
    }
    const QStringView body = text.mid(at + 1, semicolon);
    std::optional<char32_t> value;
    if (body[0] == u'#') {
        value = codePointOfReference(body);
    } else {
        char name[32];
        if (copyASCII(body, name, sizeof name)) {
            value = XHTMLEntities::codePoint(std::string_view(name, size_t(body.size())));
        }
    }
    if (!value) {
        return std::nullopt;
    }
    return std::pair{*value, at + 1 + semicolon + 1};
}

bool isHTMLSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == kParagraphSeparator;
}

bool isNameCharacter(QChar c)
{
    return isAsciiLetter(c) || isDigit(c) || c == u'-' || c == u':' || c == u'_';
}

bool isOneOf(QStringView name, std::initializer_list<QLatin1StringView> names)
{
    for (const QLatin1StringView known : names) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

// Elements that hold no content.
bool isVoidElement(QStringView name)
{
    return isOneOf(name, {QLatin1StringView("br"), QLatin1StringView("img"), QLatin1StringView("hr"),
                          QLatin1StringView("meta"), QLatin1StringView("link"), QLatin1StringView("input"),
                          QLatin1StringView("area"), QLatin1StringView("base"), QLatin1StringView("col"),
                          QLatin1StringView("embed"), QLatin1StringView("source"), QLatin1StringView("wbr"),
                          QLatin1StringView("param"), QLatin1StringView("track")});
}

// Elements whose content is not shown at all.
bool isHiddenElement(QStringView name)
{
    return isOneOf(name, {QLatin1StringView("script"), QLatin1StringView("style"), QLatin1StringView("title"),
                          QLatin1StringView("template"), QLatin1StringView("textarea"), QLatin1StringView("select")});
}

bool isListElement(QStringView name)
{
    return isOneOf(name, {QLatin1StringView("ul"), QLatin1StringView("ol"), QLatin1StringView("menu"),
                          QLatin1StringView("dir")});
}

// Elements that stand as blocks: each ends the paragraph before it and its own at its end.
bool isBlockElement(QStringView name)
{
    if (name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6') {
        return true;
    }
    return isListElement(name) ||
           isOneOf(name, {QLatin1StringView("p"), QLatin1StringView("div"), QLatin1StringView("li"),
                          QLatin1StringView("blockquote"), QLatin1StringView("pre"), QLatin1StringView("dl"),
                          QLatin1StringView("dt"), QLatin1StringView("dd"), QLatin1StringView("table"),
                          QLatin1StringView("thead"), QLatin1StringView("tbody"), QLatin1StringView("tfoot"),
                          QLatin1StringView("tr"), QLatin1StringView("td"), QLatin1StringView("th"),
                          QLatin1StringView("caption"), QLatin1StringView("center"), QLatin1StringView("address"),
                          QLatin1StringView("section"), QLatin1StringView("article"), QLatin1StringView("header"),
                          QLatin1StringView("footer"), QLatin1StringView("nav"), QLatin1StringView("aside"),
                          QLatin1StringView("main"), QLatin1StringView("figure"), QLatin1StringView("figcaption"),
                          QLatin1StringView("body"), QLatin1StringView("html"), QLatin1StringView("head"),
                          QLatin1StringView("form"), QLatin1StringView("fieldset"), QLatin1StringView("legend"),
                          QLatin1StringView("details"), QLatin1StringView("summary"), QLatin1StringView("hgroup")});
}

struct Attribute {
    QString name; // lower case
    QString value; // references decoded
};

std::optional<Qt::Alignment> alignment(QStringView value)
{
    value = value.trimmed();
    if (value.compare(QLatin1StringView("center"), Qt::CaseInsensitive) == 0) {
        return Qt::AlignHCenter;
    }
    if (value.compare(QLatin1StringView("right"), Qt::CaseInsensitive) == 0) {
        return Qt::AlignRight;
    }
    if (value.compare(QLatin1StringView("justify"), Qt::CaseInsensitive) == 0) {
        return Qt::AlignJustify;
    }
    if (value.compare(QLatin1StringView("left"), Qt::CaseInsensitive) == 0) {
        return Qt::AlignLeft;
    }
    return std::nullopt;
}

// The first family of a font-family list or a face attribute, without its quotes.
QString firstFamily(QStringView value)
{
    QStringView family = value.split(u',').value(0).trimmed();
    if (family.size() >= 2 && (family.front() == u'\'' || family.front() == u'"') && family.back() == family.front()) {
        family = family.mid(1, family.size() - 2);
    }
    return family.trimmed().toString();
}

bool isMonospaceFamily(QStringView family)
{
    return family.compare(QLatin1StringView("monospace"), Qt::CaseInsensitive) == 0;
}

class HTMLReader {
public:
    HTMLReader(DocumentBuilder& builder, const DescriptionReading& reading, const Platform::CancellationToken& token)
        : m_builder(builder), m_linkColor(reading.linkColor), m_token(token)
    {
        m_stack.push_back(Element{});
        m_stack.back().format = Format{nextFormatID(), QTextCharFormat()};
    }

    void read(QStringView html)
    {
        qsizetype nextLook = 0;
        qsizetype at = 0;
        while (at < html.size() && !m_builder.startReached()) {
            if (at >= nextLook) {
                m_token.throwIfCancelled();
                nextLook = at + kDescriptionReadingStep;
            }
            if (html[at] == u'<') {
                at = markup(html, at);
                continue;
            }
            // A long text is read in steps, each ending before a reference that may run on.
            const qsizetype tag = html.mid(at, kDescriptionReadingStep).indexOf(u'<');
            qsizetype end = tag >= 0 ? at + tag : std::min(html.size(), at + kDescriptionReadingStep);
            if (tag < 0 && end < html.size()) {
                const qsizetype ampersand = html.mid(end - 40, 40).lastIndexOf(u'&');
                if (ampersand >= 0) {
                    end = end - 40 + ampersand;
                }
            }
            text(html.mid(at, end - at));
            at = end;
        }
        endParagraph();
    }

private:
    struct BlockStyle {
        int heading = 0;
        int quoteDepth = 0;
        bool preformatted = false;
        bool keepsWhiteSpace = false;
        Qt::Alignment alignment;
        int listDepth = 0;
        ListRecord* openList = nullptr; // the innermost list the source has open
        ListRecord* list = nullptr; // the list whose item the text stands in
        bool emptyParagraph = false;
    };
    struct Element {
        QString name;
        bool block = false;
        InlineStyle style;
        Format format;
        BlockStyle blockStyle;
    };

    int nextFormatID() { return ++m_formats; }

    // One format for every element of the same style, so that the runs of equal styles are one
    // run and the document compares and keeps one format for them. A link's own address is set
    // on the format of its style without one.
    Format formatOf(const InlineStyle& style)
    {
        InlineStyle shared = style;
        shared.href = style.href.isEmpty() ? QString() : QStringLiteral("#");
        auto known = std::find_if(m_sharedFormats.begin(), m_sharedFormats.end(),
                                  [&shared](const auto& made) { return made.first == shared; });
        if (known == m_sharedFormats.end()) {
            if (m_sharedFormats.size() >= kSharedFormats) {
                m_sharedFormats.erase(m_sharedFormats.begin());
            }
            m_sharedFormats.emplace_back(shared, Format{nextFormatID(), charFormat(shared, m_linkColor)});
            known = std::prev(m_sharedFormats.end());
        }
        if (style.href.isEmpty()) {
            return known->second;
        }
        Format link{nextFormatID(), known->second.format};
        link.format.setAnchorHref(style.href);
        return link;
    }
    const Element& top() const { return m_stack.back(); }

    static QTextBlockFormat blockFormat(const BlockStyle& style)
    {
        QTextBlockFormat format;
        if (style.heading > 0) {
            format.setHeadingLevel(style.heading);
        }
        if (style.alignment) {
            format.setAlignment(style.alignment);
        }
        if (style.quoteDepth > 0) {
            format.setProperty(kQuoteDepthProperty, style.quoteDepth);
        }
        if (style.preformatted) {
            format.setNonBreakableLines(true);
        }
        return format;
    }

    void ensureParagraph()
    {
        if (!m_builder.isOpen()) {
            const BlockStyle& style = top().blockStyle;
            m_builder.open({blockFormat(style), style.list, style.emptyParagraph});
            m_pendingSpace = false;
            m_afterLineBreak = false;
        }
    }

    void endParagraph()
    {
        m_builder.close();
        m_pendingSpace = false;
        m_afterLineBreak = false;
    }

    bool contentIgnored() const { return top().blockStyle.emptyParagraph; }

    // Text that shows: white space folded into one blank between words, none at a
    // paragraph's start or end or after a line break.
    void word(QStringView characters)
    {
        ensureParagraph();
        if (m_pendingSpace) {
            m_builder.append(u" ", m_pendingSpaceFormat);
            m_pendingSpace = false;
        }
        m_builder.append(characters, top().format);
        m_afterLineBreak = false;
    }
    void space()
    {
        if (m_builder.hasText() && !m_afterLineBreak && !m_pendingSpace) {
            m_pendingSpace = true;
            m_pendingSpaceFormat = top().format;
        }
    }
    // Preformatted text: every character kept, a line a block.
    void keptCharacters(QStringView characters)
    {
        m_skipNewline = false;
        ensureParagraph();
        m_builder.append(characters, top().format);
    }
    void newline()
    {
        if (std::exchange(m_skipNewline, false)) {
            return;
        }
        ensureParagraph();
        m_builder.keepWhenEmpty();
        m_builder.close();
    }

    void character(char32_t value)
    {
        const bool kept = top().blockStyle.keepsWhiteSpace;
        if (value == u'\n' || value == 0x2029) {
            kept ? newline() : space();
            return;
        }
        if (value == u'\r') {
            if (!kept) {
                space();
            }
            return;
        }
        if (value == u' ' || value == u'\t' || value == u'\f') {
            if (!kept) {
                space();
                return;
            }
        }
        char16_t units[2] = {};
        qsizetype length = 1;
        if (value == 0) {
            units[0] = kReplacement.unicode();
        } else if (QChar::requiresSurrogates(value)) {
            units[0] = QChar::highSurrogate(value);
            units[1] = QChar::lowSurrogate(value);
            length = 2;
        } else {
            units[0] = char16_t(value);
        }
        kept ? keptCharacters(QStringView(units, length)) : word(QStringView(units, length));
    }

    // A character reference at `at`: read as its character, or as the "&" it starts with when it
    // names none. Gives the position after what was read.
    qsizetype reference(QStringView text, qsizetype at)
    {
        if (const auto found = referenceAt(text, at)) {
            character(found->first);
            return found->second;
        }
        character(u'&');
        return at + 1;
    }

    void text(QStringView raw)
    {
        if (contentIgnored()) {
            return;
        }
        const bool kept = top().blockStyle.keepsWhiteSpace;
        // What a run of text stops at: a reference, and white space that is folded (or, where it
        // is kept, a line's end). A single blank between two words is taken with them.
        const auto stopsAt = [&raw, kept](qsizetype at) {
            const QChar c = raw[at];
            if (c == u'&' || c.unicode() == 0) {
                return true;
            }
            if (kept) {
                return c == u'\n' || c == u'\r' || c == kParagraphSeparator;
            }
            return isHTMLSpace(c) &&
                   !(c == u' ' && at + 1 < raw.size() && !isHTMLSpace(raw[at + 1]) && raw[at + 1] != u'&');
        };
        qsizetype at = 0;
        while (at < raw.size()) {
            const QChar c = raw[at];
            if (c == u'&') {
                at = reference(raw, at);
                continue;
            }
            if (c.unicode() == 0 || isHTMLSpace(c)) {
                // Where white space is kept, blanks and tabs are text like any other.
                if (!kept || c == u'\n' || c == u'\r' || c == kParagraphSeparator || c.unicode() == 0) {
                    character(c.unicode());
                    ++at;
                    continue;
                }
            }
            qsizetype end = at + 1;
            while (end < raw.size() && !stopsAt(end)) {
                ++end;
            }
            kept ? keptCharacters(raw.mid(at, end - at)) : word(raw.mid(at, end - at));
            at = end;
        }
    }

    // An attribute's value with its references decoded.
    static QString decoded(QStringView value)
    {
        if (!value.contains(u'&')) {
            return value.toString();
        }
        QString out;
        out.reserve(value.size());
        for (qsizetype at = 0; at < value.size();) {
            if (value[at] == u'&') {
                if (const auto found = referenceAt(value, at)) {
                    const char32_t character = found->first == 0 ? kReplacement.unicode() : found->first;
                    out.append(QString::fromUcs4(&character, 1));
                    at = found->second;
                    continue;
                }
            }
            out.append(value[at++]);
        }
        return out;
    }

    // The end of the tag that starts at `at` (after its ">"), quoted values stepped over.
    static qsizetype tagEnd(QStringView html, qsizetype at)
    {
        QChar quote;
        for (qsizetype i = at + 1; i < html.size(); ++i) {
            const QChar c = html[i];
            if (!quote.isNull()) {
                if (c == quote) {
                    quote = QChar();
                }
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'>') {
                return i + 1;
            }
        }
        return html.size();
    }

    // Reads the markup at `at` (a "<"); gives the position after it.
    qsizetype markup(QStringView html, qsizetype at)
    {
        if (html.mid(at).startsWith(QLatin1StringView("<!--"))) {
            const qsizetype close = html.indexOf(QLatin1StringView("-->"), at + 4);
            return close < 0 ? html.size() : close + 3;
        }
        const QChar next = at + 1 < html.size() ? html[at + 1] : QChar();
        if (next == u'!' || next == u'?') {
            return tagEnd(html, at);
        }
        if (next == u'/') {
            qsizetype nameEnd = at + 2;
            while (nameEnd < html.size() && isNameCharacter(html[nameEnd])) {
                ++nameEnd;
            }
            if (nameEnd > at + 2) {
                endElement(html.mid(at + 2, nameEnd - at - 2).toString().toLower());
            }
            return tagEnd(html, at);
        }
        if (!isAsciiLetter(next)) {
            // A "<" that opens no tag is text.
            text(html.mid(at, 1));
            return at + 1;
        }
        qsizetype nameEnd = at + 1;
        while (nameEnd < html.size() && isNameCharacter(html[nameEnd])) {
            ++nameEnd;
        }
        const QString name = html.mid(at + 1, nameEnd - at - 1).toString().toLower();
        std::vector<Attribute> attributes;
        qsizetype i = nameEnd;
        bool selfClosing = false;
        while (i < html.size()) {
            while (i < html.size() && isHTMLSpace(html[i])) {
                ++i;
            }
            if (i >= html.size()) {
                break;
            }
            if (html[i] == u'>') {
                ++i;
                break;
            }
            if (html[i] == u'/') {
                selfClosing = i + 1 < html.size() && html[i + 1] == u'>';
                ++i;
                continue;
            }
            const qsizetype attributeStart = i;
            while (i < html.size() && !isHTMLSpace(html[i]) && html[i] != u'=' && html[i] != u'>' &&
                   html[i] != u'/') {
                ++i;
            }
            if (i == attributeStart) {
                ++i; // a stray character
                continue;
            }
            Attribute attribute{html.mid(attributeStart, i - attributeStart).toString().toLower(), QString()};
            while (i < html.size() && isHTMLSpace(html[i])) {
                ++i;
            }
            if (i < html.size() && html[i] == u'=') {
                ++i;
                while (i < html.size() && isHTMLSpace(html[i])) {
                    ++i;
                }
                if (i < html.size() && (html[i] == u'"' || html[i] == u'\'')) {
                    const QChar quote = html[i];
                    qsizetype close = html.indexOf(quote, i + 1);
                    close = close < 0 ? html.size() : close;
                    attribute.value = decoded(html.mid(i + 1, close - i - 1));
                    i = std::min(html.size(), close + 1);
                } else {
                    const qsizetype valueStart = i;
                    while (i < html.size() && !isHTMLSpace(html[i]) && html[i] != u'>') {
                        ++i;
                    }
                    attribute.value = decoded(html.mid(valueStart, i - valueStart));
                }
            }
            attributes.push_back(std::move(attribute));
        }
        if (isHiddenElement(name) && !selfClosing) {
            // Its text is no markup and is not shown: read on after its closing tag.
            for (qsizetype close = html.indexOf(QLatin1StringView("</"), i); close >= 0;
                 close = html.indexOf(QLatin1StringView("</"), close + 2)) {
                if (html.mid(close + 2).startsWith(name, Qt::CaseInsensitive)) {
                    return tagEnd(html, close);
                }
            }
            return html.size();
        }
        startElement(name, attributes, selfClosing);
        return i;
    }

    static const QString* attributeValue(const std::vector<Attribute>& attributes, QLatin1StringView name)
    {
        for (const Attribute& attribute : attributes) {
            if (attribute.name == name) {
                return &attribute.value;
            }
        }
        return nullptr;
    }

    // Pops the elements above and including `index`.
    void popTo(size_t index)
    {
        bool block = false;
        for (size_t i = index; i < m_stack.size(); ++i) {
            block = block || m_stack[i].block;
        }
        if (block) {
            endParagraph();
        }
        m_stack.resize(index);
    }

    // The open element named `name`, found from the top before any element named in `stops`.
    std::optional<size_t> openElement(QStringView name, std::initializer_list<QLatin1StringView> stops) const
    {
        for (size_t i = m_stack.size() - 1; i > 0; --i) {
            if (m_stack[i].name == name) {
                return i;
            }
            for (const QLatin1StringView stop : stops) {
                if (m_stack[i].name == stop) {
                    return std::nullopt;
                }
            }
        }
        return std::nullopt;
    }

    // A block that opens closes what it cannot stand in: an open paragraph (and any inline
    // element in it), a list item before the next, a cell or row before the next.
    void closeWhatTheBlockEnds(QStringView name)
    {
        size_t paragraph = m_stack.size() - 1;
        while (paragraph > 0 && !m_stack[paragraph].block) {
            --paragraph;
        }
        if (paragraph > 0 && m_stack[paragraph].name == QLatin1StringView("p")) {
            popTo(paragraph);
        }
        std::optional<size_t> open;
        if (name == QLatin1StringView("li")) {
            open = openElement(u"li", {QLatin1StringView("ul"), QLatin1StringView("ol"), QLatin1StringView("menu"),
                                       QLatin1StringView("dir")});
        } else if (name == QLatin1StringView("dt") || name == QLatin1StringView("dd")) {
            open = openElement(u"dt", {QLatin1StringView("dl")});
            if (!open) {
                open = openElement(u"dd", {QLatin1StringView("dl")});
            }
        } else if (name == QLatin1StringView("td") || name == QLatin1StringView("th")) {
            open = openElement(u"td", {QLatin1StringView("tr"), QLatin1StringView("table")});
            if (!open) {
                open = openElement(u"th", {QLatin1StringView("tr"), QLatin1StringView("table")});
            }
        } else if (name == QLatin1StringView("tr")) {
            open = openElement(u"tr", {QLatin1StringView("table")});
        }
        if (open) {
            popTo(*open);
        }
    }

    void applyElement(QStringView name, const std::vector<Attribute>& attributes, Element& element)
    {
        InlineStyle& style = element.style;
        BlockStyle& block = element.blockStyle;
        if (name == QLatin1StringView("b") || name == QLatin1StringView("strong") || name == QLatin1StringView("th")) {
            style.bold = true;
        } else if (isOneOf(name, {QLatin1StringView("i"), QLatin1StringView("em"), QLatin1StringView("cite"),
                                  QLatin1StringView("var"), QLatin1StringView("dfn"), QLatin1StringView("address")})) {
            style.italic = true;
        } else if (name == QLatin1StringView("u") || name == QLatin1StringView("ins")) {
            style.underline = true;
        } else if (isOneOf(name, {QLatin1StringView("s"), QLatin1StringView("strike"), QLatin1StringView("del")})) {
            style.strikeOut = true;
        } else if (isOneOf(name, {QLatin1StringView("code"), QLatin1StringView("tt"), QLatin1StringView("kbd"),
                                  QLatin1StringView("samp")})) {
            style.code = true;
        } else if (name == QLatin1StringView("sup")) {
            style.vertical = 1;
        } else if (name == QLatin1StringView("sub")) {
            style.vertical = -1;
        } else if (name == QLatin1StringView("small")) {
            style.sizeAdjustment = -1;
        } else if (name == QLatin1StringView("big")) {
            style.sizeAdjustment = 1;
        } else if (name == QLatin1StringView("a")) {
            if (const QString* href = attributeValue(attributes, QLatin1StringView("href")); href && !href->trimmed().isEmpty()) {
                style.href = href->trimmed();
            }
        } else if (name == QLatin1StringView("font")) {
            if (const QString* color = attributeValue(attributes, QLatin1StringView("color"))) {
                if (const auto value = cssColor(*color)) {
                    style.color = *value;
                }
            }
            if (const QString* face = attributeValue(attributes, QLatin1StringView("face"))) {
                style.family = firstFamily(*face);
                style.code = style.code || isMonospaceFamily(style.family);
            }
            if (const QString* size = attributeValue(attributes, QLatin1StringView("size"))) {
                const QStringView value = QStringView(*size).trimmed();
                bool ok = false;
                const int number = value.toInt(&ok);
                if (ok) {
                    const bool relative = value.startsWith(u'+') || value.startsWith(u'-');
                    style.sizeAdjustment = std::clamp((relative ? 3 + number : number) - 3, -2, 3);
                }
            }
        } else if (name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6') {
            block.heading = name[1].unicode() - u'0';
            style.bold = true;
            style.sizeAdjustment = headingSizeAdjustment(block.heading);
        } else if (name == QLatin1StringView("blockquote")) {
            ++block.quoteDepth;
        } else if (name == QLatin1StringView("pre")) {
            block.preformatted = true;
            block.keepsWhiteSpace = true;
            style.code = true;
        } else if (isListElement(name)) {
            QTextListFormat format;
            format.setIndent(++block.listDepth);
            const QString* type = attributeValue(attributes, QLatin1StringView("type"));
            const QString kind = type ? *type : QString();
            if (name == QLatin1StringView("ol")) {
                format.setStyle(kind == QLatin1StringView("a")   ? QTextListFormat::ListLowerAlpha
                                : kind == QLatin1StringView("A") ? QTextListFormat::ListUpperAlpha
                                : kind == QLatin1StringView("i") ? QTextListFormat::ListLowerRoman
                                : kind == QLatin1StringView("I") ? QTextListFormat::ListUpperRoman
                                                                 : QTextListFormat::ListDecimal);
            } else {
                format.setStyle(kind.compare(QLatin1StringView("circle"), Qt::CaseInsensitive) == 0
                                    ? QTextListFormat::ListCircle
                                : kind.compare(QLatin1StringView("square"), Qt::CaseInsensitive) == 0
                                    ? QTextListFormat::ListSquare
                                    : QTextListFormat::ListDisc);
            }
            m_lists.push_back({format, nullptr});
            block.openList = &m_lists.back();
        } else if (name == QLatin1StringView("li")) {
            block.list = block.openList;
        } else if (name == QLatin1StringView("center")) {
            block.alignment = Qt::AlignHCenter;
        }
        if (element.block) {
            if (const QString* align = attributeValue(attributes, QLatin1StringView("align"))) {
                if (const auto value = alignment(*align)) {
                    block.alignment = *value;
                }
            }
        }
        if (const QString* css = attributeValue(attributes, QLatin1StringView("style"))) {
            applyStyle(*css, element);
        }
    }

    void applyStyle(QStringView css, Element& element)
    {
        InlineStyle& style = element.style;
        BlockStyle& block = element.blockStyle;
        for (const QStringView declaration : css.split(u';')) {
            const qsizetype colon = declaration.indexOf(u':');
            if (colon < 0) {
                continue;
            }
            const QString property = declaration.first(colon).trimmed().toString().toLower();
            const QStringView value = declaration.sliced(colon + 1).trimmed();
            const auto is = [&value](QLatin1StringView word) { return value.compare(word, Qt::CaseInsensitive) == 0; };
            if (property == QLatin1StringView("font-weight")) {
                bool number = false;
                const int weight = value.toInt(&number);
                style.bold = number ? weight >= 600 : (is(QLatin1StringView("bold")) || is(QLatin1StringView("bolder")));
            } else if (property == QLatin1StringView("font-style")) {
                style.italic = is(QLatin1StringView("italic")) || is(QLatin1StringView("oblique"));
            } else if (property == QLatin1StringView("text-decoration")) {
                style.underline = value.contains(QLatin1StringView("underline"), Qt::CaseInsensitive);
                style.strikeOut = value.contains(QLatin1StringView("line-through"), Qt::CaseInsensitive);
            } else if (property == QLatin1StringView("color")) {
                if (const auto color = cssColor(value)) {
                    style.color = *color;
                }
            } else if (property == QLatin1StringView("background-color") || property == QLatin1StringView("background")) {
                if (const auto color = cssColor(value)) {
                    style.background = *color;
                }
            } else if (property == QLatin1StringView("font-family")) {
                style.family = firstFamily(value);
                style.code = isMonospaceFamily(style.family);
            } else if (property == QLatin1StringView("font-size")) {
                bool ok = false;
                if (value.endsWith(QLatin1StringView("pt"), Qt::CaseInsensitive)) {
                    const double points = value.chopped(2).trimmed().toDouble(&ok);
                    style.pointSize = ok && points > 0 ? points : style.pointSize;
                } else if (value.endsWith(QLatin1StringView("px"), Qt::CaseInsensitive)) {
                    const double pixels = value.chopped(2).trimmed().toDouble(&ok);
                    style.pointSize = ok && pixels > 0 ? pixels * 0.75 : style.pointSize;
                } else if (const auto named = namedFontSize(value)) {
                    style.sizeAdjustment = *named;
                    style.pointSize = 0;
                }
            } else if (property == QLatin1StringView("vertical-align")) {
                style.vertical = is(QLatin1StringView("super")) ? 1 : is(QLatin1StringView("sub")) ? -1 : 0;
            } else if (!element.block) {
                continue;
            } else if (property == QLatin1StringView("text-align")) {
                if (const auto value = alignment(declaration.sliced(colon + 1))) {
                    block.alignment = *value;
                }
            } else if (property == QLatin1StringView("white-space")) {
                block.keepsWhiteSpace = value.startsWith(QLatin1StringView("pre"), Qt::CaseInsensitive);
            } else if (property == QLatin1StringView("-qt-paragraph-type")) {
                block.emptyParagraph = is(QLatin1StringView("empty"));
            }
        }
    }

    void startElement(const QString& name, const std::vector<Attribute>& attributes, bool selfClosing)
    {
        if (name == QLatin1StringView("br")) {
            if (!contentIgnored()) {
                ensureParagraph();
                if (m_pendingSpace) {
                    m_builder.append(u" ", m_pendingSpaceFormat);
                    m_pendingSpace = false;
                }
                m_builder.append(QStringView(&kLineSeparator, 1), top().format);
                m_afterLineBreak = true;
                m_skipNewline = false;
            }
            return;
        }
        if (name == QLatin1StringView("img")) {
            picture(attributes);
            return;
        }
        if (name == QLatin1StringView("hr")) {
            closeWhatTheBlockEnds(name);
            endParagraph();
            BlockStyle style = top().blockStyle;
            QTextBlockFormat format = blockFormat(style);
            format.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                               QTextLength(QTextLength::PercentageLength, 100));
            m_builder.open({format, nullptr, true});
            endParagraph();
            return;
        }
        if (isVoidElement(name)) {
            return;
        }
        if (m_stack.size() > kDeepestNesting) {
            if (isBlockElement(name)) {
                endParagraph();
            }
            return;
        }
        Element element;
        element.name = name;
        element.block = isBlockElement(name);
        if (element.block) {
            closeWhatTheBlockEnds(name);
            endParagraph();
        }
        element.style = top().style;
        element.blockStyle = top().blockStyle;
        applyElement(name, attributes, element);
        element.format = element.style == top().style ? top().format : formatOf(element.style);
        if (selfClosing) {
            return;
        }
        m_stack.push_back(std::move(element));
        if (top().blockStyle.preformatted && !m_stack[m_stack.size() - 2].blockStyle.preformatted) {
            m_skipNewline = true;
        }
        if (top().block && top().blockStyle.emptyParagraph) {
            ensureParagraph();
        }
    }

    void endElement(const QString& name)
    {
        for (size_t i = m_stack.size() - 1; i > 0; --i) {
            if (m_stack[i].name == name) {
                popTo(i);
                return;
            }
        }
        if (isBlockElement(name)) {
            endParagraph();
        }
    }

    void picture(const std::vector<Attribute>& attributes)
    {
        if (contentIgnored()) {
            return;
        }
        QTextImageFormat format;
        const QString* source = attributeValue(attributes, QLatin1StringView("src"));
        format.setName(source ? *source : QString());
        const std::pair<QLatin1StringView, int> kept[] = {{QLatin1StringView("alt"), kImageAltProperty},
                                                          {QLatin1StringView("width"), kImageWidthProperty},
                                                          {QLatin1StringView("height"), kImageHeightProperty}};
        for (const auto& [attribute, property] : kept) {
            if (const QString* value = attributeValue(attributes, attribute)) {
                format.setProperty(property, *value);
            }
        }
        ensureParagraph();
        if (m_pendingSpace) {
            m_builder.append(u" ", m_pendingSpaceFormat);
            m_pendingSpace = false;
        }
        m_builder.append(QStringView(&kObject, 1), Format{nextFormatID(), format});
        m_afterLineBreak = false;
    }

    DocumentBuilder& m_builder;
    QColor m_linkColor;
    const Platform::CancellationToken& m_token;
    std::vector<Element> m_stack;
    std::deque<ListRecord> m_lists;
    int m_formats = 0;
    // The styles met most lately with their formats; a description uses a handful.
    static constexpr size_t kSharedFormats = 32;
    std::vector<std::pair<InlineStyle, Format>> m_sharedFormats;
    bool m_pendingSpace = false;
    Format m_pendingSpaceFormat;
    bool m_afterLineBreak = false;
    bool m_skipNewline = false;
};

} // namespace

qsizetype descriptionBlockCut(QStringView text)
{
    const qsizetype least = kLongestDescriptionBlock / 2;
    for (qsizetype at = kLongestDescriptionBlock; at > least; --at) {
        if (text[at - 1] == kLineSeparator || (text[at - 1] == u' ' && isSentenceEnd(text[at - 2]))) {
            return at;
        }
    }
    for (qsizetype at = kLongestDescriptionBlock; at > least; --at) {
        if (text[at - 1] == u' ' || text[at - 1] == u'\t') {
            return at;
        }
    }
    qsizetype at = kLongestDescriptionBlock;
    while (at > least && (text[at].isLowSurrogate() || text[at].isMark())) {
        --at;
    }
    return at;
}

bool continuesParagraph(const QTextBlock& block)
{
    return block.blockFormat().boolProperty(kContinuesParagraphProperty);
}

namespace {

// Reads the markup on another thread of the pool while this one writes what it has read into
// the document: the document's own work per run of a format is the larger part of reading long
// notes, and the two go on side by side. False, with nothing read, when the pool has no thread
// free, which a read that waited for one could hold up.
bool readMarkupAlongside(QStringView html, BlockWriter& writer, const DescriptionReading& reading,
                         const Platform::CancellationToken& token)
{
    // The reading thread's last touch is of the channel, which it keeps until then.
    const auto channel = std::make_shared<BlockChannel>();
    DocumentBuilder builder(nullptr, channel.get(), std::nullopt);
    HTMLReader reader(builder, reading, token);
    const bool started = Platform::workPool().tryStart([channel, &builder, &reader, html] {
        std::exception_ptr error;
        try {
            reader.read(html);
            builder.close();
            channel->flush();
        } catch (const BlockChannel::Abandoned&) {
        } catch (...) {
            error = std::current_exception();
        }
        channel->finish(std::move(error));
    });
    if (!started) {
        return false;
    }
    try {
        BlockChannel::Batch batch;
        while (channel->take(batch)) {
            // The markup may all be read long before the document is written: a cancelled read
            // stops here as well, instead of writing many batches nobody waits for.
            token.throwIfCancelled();
            for (size_t i = 0; i < batch.count; ++i) {
                writer.write(batch.blocks[i]);
            }
        }
    } catch (...) {
        channel->abandon();
        throw;
    }
    return true;
}

} // namespace

std::unique_ptr<QTextDocument> readDescription(const DescriptionSource& source, const Platform::CancellationToken& token,
                                               const DescriptionReading& reading)
{
    auto document = std::make_unique<DescriptionDocument>();
    document->setUndoRedoEnabled(false);
    {
        QTextCursor edit(document.get());
        // Inside one edit block no insertion lays out its block to place the cursor.
        edit.beginEditBlock();
        BlockWriter writer(*document);
        const QStringView html = source.html ? QStringView(*source.html).trimmed() : QStringView();
        const bool markup = source.html && encodesAsUTF8(html);
        // Short notes, and the start of long ones, are read within moments on this thread alone.
        const bool alongside = markup && !reading.startLength && html.size() > kDescriptionReadingStep &&
                               readMarkupAlongside(html, writer, reading, token);
        if (!alongside) {
            DocumentBuilder builder(&writer, nullptr, reading.startLength);
            if (!source.html) {
                readPlain(source.plain, builder, token);
            } else if (!markup) {
                readPlain(html, builder, token);
            } else {
                HTMLReader(builder, reading, token).read(html);
            }
            builder.close();
        }
        edit.endEditBlock();
    }
    document->setUndoRedoEnabled(true);
    document->setModified(false);
    return document;
}

} // namespace Wavelore

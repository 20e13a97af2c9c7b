#include "Wavelore/Subscriptions/RSSFeedParser.h"

#include "Wavelore/Subscriptions/FeedEncodings.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"
#include "Wavelore/Subscriptions/TextScanning.h"
#include "Wavelore/Subscriptions/XHTMLEntities.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace Wavelore {

namespace {

// Element names are compared many times per item: the length, known here, rules out most at once.
template<size_t N>
bool is(std::string_view name, const char (&literal)[N])
{
    return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

// A URL taken as written apart from blanks around it (publishers leave them in attributes, and
// kept they would end up in the file name or drop the item): none for an empty text or one
// that makes no URL.
std::optional<QUrl> urlOf(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QUrl url(text.toString());
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

// A whole decimal number with an optional sign, within 64 bits; nothing else.
std::optional<qint64> wholeNumber(QStringView text)
{
    char ascii[24];
    if (text.isEmpty() || !TextScanning::copyASCII(text, ascii, sizeof ascii)) {
        return std::nullopt;
    }
    const char* begin = ascii;
    const char* end = begin + text.size();
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '-') {
            return std::nullopt;
        }
    }
    qint64 value = 0;
    const auto [ptr, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

template<typename Item>
bool plainDescriptionIsEmpty(Item& item)
{
    if (item.plainDescriptionSource) {
        item.plainDescription = htmlToPlainText(*item.plainDescriptionSource);
        item.plainIsFromHTML = item.sourceIsHTML;
        item.plainDescriptionSource.reset();
        item.sourceIsHTML = false;
    }
    return item.plainDescription.isEmpty();
}

// The HTML description and, from it, the plain one.
template<typename Item>
void setHTMLDescription(Item& item, const QString& html)
{
    item.htmlDescription = html;
    item.plainDescriptionSource = html;
    item.sourceIsHTML = true;
    item.plainIsFromHTML = false;
}

QString readError(const QString& reason, int line, int column)
{
    return QStringLiteral("The feed could not be read: %1 (line %2, column %3).").arg(reason).arg(line).arg(column);
}

QString readError(const QString& reason, int line)
{
    return QStringLiteral("The feed could not be read: %1 (line %2).").arg(reason).arg(line);
}

Platform::Error syntaxError(const QString& message)
{
    return subscriptionError(SubscriptionErrorCode::xmlSyntax, message);
}

bool isXMLCharacter(int c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool isASCIIBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// Where the document's type declaration stands before its first element: from "<!" to the first
// ">" after it, as an HTML reader takes it, in the markup of the document's units; none when the
// prolog holds no such declaration.
struct Span {
    qsizetype start = 0;
    qsizetype end = 0;
};

std::optional<Span> documentTypeDeclaration(const QByteArray& data)
{
    qsizetype at = 0;
    while (at < data.size()) {
        if (isASCIIBlank(data[at])) {
            ++at;
            continue;
        }
        const QByteArrayView rest = QByteArrayView(data).sliced(at);
        qsizetype close = -1;
        if (rest.startsWith("<?")) {
            close = data.indexOf("?>", at + 2);
            at = close < 0 ? close : close + 2;
        } else if (rest.startsWith("<!--")) {
            close = data.indexOf("-->", at + 4);
            at = close < 0 ? close : close + 3;
        } else if (rest.size() >= 9 && rest.startsWith("<!") && qstrnicmp(rest.data() + 2, "doctype", 7) == 0) {
            close = data.indexOf('>', at + 9);
            return close < 0 ? std::nullopt : std::optional<Span>(Span{at, close + 1});
        } else {
            return std::nullopt;
        }
        if (at < 0) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool isASCIILetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNameStart(char c)
{
    return isASCIILetter(c) || c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

bool isNameCharacter(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isPublicIDCharacter(char c, char quote)
{
    static constexpr std::string_view kMarks = " \r\n-'()+,./:=?;!*#@$_%";
    return c != quote && (isASCIILetter(c) || (c >= '0' && c <= '9') || kMarks.find(c) != std::string_view::npos);
}

// Whether the declaration at `at`, its keyword taken in any case, is one XML reads: a name and,
// optionally, a system identifier or a public identifier followed by a system one, then an
// internal subset or the end. Quoted identifiers may hold a ">".
bool isXMLDocumentType(const QByteArray& data, qsizetype at)
{
    const qsizetype size = data.size();
    at += 9; // "<!DOCTYPE"
    const auto blanks = [&] {
        const qsizetype from = at;
        while (at < size && isASCIIBlank(data[at])) {
            ++at;
        }
        return at > from;
    };
    const auto literal = [&](bool publicID) {
        if (at >= size || (data[at] != '"' && data[at] != '\'')) {
            return false;
        }
        const char quote = data[at++];
        while (at < size && data[at] != quote) {
            if (publicID && !isPublicIDCharacter(data[at], quote)) {
                return false;
            }
            ++at;
        }
        return at++ < size;
    };
    const auto keyword = [&](const char* word) {
        if (QByteArrayView(data).sliced(at).startsWith(word)) {
            at += qsizetype(std::strlen(word));
            return true;
        }
        return false;
    };
    if (!blanks() || at >= size || !isNameStart(data[at])) {
        return false;
    }
    while (at < size && isNameCharacter(data[at])) {
        ++at;
    }
    const bool separated = blanks();
    if (separated && keyword("SYSTEM")) {
        if (!blanks() || !literal(false)) {
            return false;
        }
    } else if (separated && keyword("PUBLIC")) {
        if (!blanks() || !literal(true) || !blanks() || !literal(false)) {
            return false;
        }
    }
    blanks();
    return at < size && (data[at] == '>' || data[at] == '[');
}

// The document's first bytes after its mark as the reader is given them, when they differ from
// the document's: a document type declaration that an HTML reader accepts and XML does not (a
// public identifier without a system one, the keyword in lower case) would otherwise refuse a
// document that is well formed apart from it. One XML reads apart from the keyword's case gets
// its keyword in capitals; any other becomes a comment of the same length, its line breaks kept,
// so every place in the document keeps its line and offset. Nothing of a document type is ever
// loaded, so nothing is lost but a declaration that was never read. Found in the document's
// markup, written back in its own units.
std::optional<QByteArray> readablePrologue(const QByteArray& data, const FeedEncodings::Layout& layout,
                                           const QByteArray& markup)
{
    const std::optional<Span> declaration = documentTypeDeclaration(markup);
    if (!declaration) {
        return std::nullopt;
    }
    const bool xml = isXMLDocumentType(markup, declaration->start);
    if (xml && QByteArrayView(markup).sliced(declaration->start).startsWith("<!DOCTYPE")) {
        return std::nullopt;
    }
    QByteArray edited = markup.left(declaration->end);
    if (xml) {
        edited.replace(declaration->start + 2, 7, "DOCTYPE");
    } else {
        for (qsizetype at = declaration->start; at < declaration->end; ++at) {
            if (edited[at] != '\n' && edited[at] != '\r') {
                edited[at] = ' ';
            }
        }
        edited.replace(declaration->start, 4, "<!--");
        edited.replace(declaration->end - 3, 3, "-->");
    }
    const int unit = layout.unitSize();
    QByteArray prologue = data.mid(layout.markLength, declaration->end * unit);
    for (qsizetype at = declaration->start; at < declaration->end; ++at) {
        if (edited[at] != markup[at]) {
            prologue.replace(at * unit, unit, layout.unitOf(edited[at]));
        }
    }
    return prologue;
}

// No network, no DTD loading (so no default attributes and no external entities) and no
// substitution flag: entities declared in the document itself are handed over as their text
// by the parser anyway, and the entity lookup below never hands out an external one. Very
// deep documents and very long texts are read: the body size and item caps of the callers are
// the guard, and the entity budget below stands in for the amplification limit that this
// libxml2 drops together with its size limits.
constexpr int kParserOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT | XML_PARSE_HUGE;

} // namespace

// Element callbacks hand over the attributes as name, value pairs ending in a null. Without
// entity substitution the parser leaves references in a value as written ("&#38;" for an
// escaped ampersand, "&name;" for a declared entity): they are expanded here, through the same
// entity lookup and budget as element text.
class RSSFeedParser::Attributes {
public:
    Attributes(const xmlChar** pairs, xmlParserCtxtPtr context) : m_pairs(pairs), m_context(context) {}
    bool any() const { return m_pairs && m_pairs[0]; }
    // The attribute's value by its qualified name; none when the element lacks it.
    std::optional<QString> value(const char* name) const
    {
        for (const xmlChar** at = m_pairs; at && at[0]; at += 2) {
            if (std::strcmp(reinterpret_cast<const char*>(at[0]), name) == 0) {
                const char* raw = at[1] ? reinterpret_cast<const char*>(at[1]) : "";
                if (!std::strchr(raw, '&')) {
                    return QString::fromUtf8(raw);
                }
                xmlChar* expanded = xmlStringDecodeEntities(m_context, at[1], XML_SUBSTITUTE_REF, 0, 0, 0);
                const auto freeExpanded = qScopeGuard([expanded] { xmlFree(expanded); });
                return QString::fromUtf8(expanded ? reinterpret_cast<const char*>(expanded) : "");
            }
        }
        return std::nullopt;
    }

private:
    const xmlChar** m_pairs;
    xmlParserCtxtPtr m_context;
};

// One pass of libxml2's SAX parser over a document. Every element, text and CDATA block before
// a break reaches the feed parser before the break is reported, so where a document breaks is
// known from the same single pass. Names arrive as written (the SAX1 callbacks: no namespace
// processing).
class RSSFeedParser::Reader {
public:
    // Read under `label` where given, in place of the one the document declares.
    Reader(RSSFeedParser& feed, const QByteArray& data, const std::optional<QByteArray>& label)
        : m_feed(feed), m_data(data), m_layout(FeedEncodings::layoutOf(data))
    {
        // The markup of a UTF-16 document is a copy half its size: it is let go before the
        // document is read, so reading it takes no more memory than reading any other.
        const QByteArray markup = FeedEncodings::markupOf(data, m_layout);
        m_label = label ? *label : FeedEncodings::declaredLabel(markup);
        m_prologue = readablePrologue(data, m_layout, markup);
        // Expanded entities may add at most this much text: a few ordinary declarations are
        // fine, a declaration that multiplies itself ("billion laughs") is not.
        m_entityBudget = 4 * 1024 * 1024 + 2 * data.size();
    }

    // Whether the document was read to its end without a fatal error.
    bool run()
    {
        xmlResetLastError();
        // The parser takes an int length; bodies are capped far below that.
        if (m_data.isEmpty() || m_data.size() >= std::numeric_limits<int>::max()) {
            return false;
        }
        xmlSAXHandler handler;
        std::memset(&handler, 0, sizeof handler);
        handler.initialized = 1; // SAX1: names as written, no namespace processing
        handler.startDocument = &Reader::startDocument;
        handler.internalSubset = &Reader::internalSubset;
        handler.entityDecl = &Reader::entityDecl;
        handler.getEntity = &Reader::getEntity;
        handler.getParameterEntity = &Reader::getParameterEntity;
        handler.resolveEntity = &Reader::resolveEntity;
        handler.isStandalone = &Reader::isStandalone;
        handler.hasInternalSubset = &Reader::hasInternalSubset;
        handler.hasExternalSubset = &Reader::hasExternalSubset;
        handler.startElement = &Reader::startElement;
        handler.endElement = &Reader::endElement;
        handler.characters = &Reader::characters;
        handler.ignorableWhitespace = &Reader::characters;
        handler.cdataBlock = &Reader::cdataBlock;
        handler.error = &Reader::record;
        // The document is handed over in blocks: the parser keeps only what it has not read
        // yet, where a parser over the whole memory would copy the document first and double
        // the memory a large feed takes.
        m_context = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr);
        if (!m_context) {
            return false;
        }
        const auto freeContext = qScopeGuard([this] {
            if (m_context->myDoc) {
                xmlFreeDoc(m_context->myDoc);
                m_context->myDoc = nullptr;
            }
            xmlFreeParserCtxt(m_context);
            m_context = nullptr;
        });
        int options = kParserOptions;
        const FeedEncodings::Reading reading = FeedEncodings::readingOf(m_layout, m_label);
        if (reading.decoder && xmlSwitchToEncoding(m_context, reading.decoder) != 0) {
            xmlCharEncCloseFunc(reading.decoder);
        } else if (reading.decided) {
            m_decoder = reading.decoder;
            // UTF-8 is said outright, or the document's first bytes would be read for another
            // encoding; and the declaration's label would switch to libxml2's own reading of it.
            if (!m_decoder) {
                xmlSwitchEncoding(m_context, XML_CHAR_ENCODING_UTF8);
            }
            options |= XML_PARSE_IGNORE_ENC;
        }
        xmlCtxtUseOptions(m_context, options);
        std::memcpy(m_context->sax, &handler, sizeof handler);
        // The callbacks get this object, also inside entity texts, which the parser reads
        // with contexts of their own; the declarations live in the main context.
        m_context->userData = this;
        // The mark is no text: the reader starts after it. The end is told apart from the last
        // block: the reader reads its first block only up to where a short declaration would
        // end, and a declaration that goes on was cut off if that block were the last.
        constexpr qsizetype kBlock = 1024 * 1024;
        int status = 0;
        qsizetype at = std::min(m_layout.markLength, m_data.size());
        if (m_prologue) {
            status = xmlParseChunk(m_context, m_prologue->constData(), int(m_prologue->size()), 0);
            at += m_prologue->size();
        }
        for (; at < m_data.size() && status == 0 && !fatal; at += kBlock) {
            const qsizetype length = std::min(kBlock, m_data.size() - at);
            status = xmlParseChunk(m_context, m_data.constData() + at, int(length), 0);
        }
        if (status == 0 && !fatal) {
            status = xmlParseChunk(m_context, nullptr, 0, 1);
        }
        // A byte that is no text where the reader takes in more of the document, rather than
        // where it reads on, stops it without a word to the callbacks (and lets go of what it
        // had taken in), also where the end converts what was left: the fault is told at the
        // line where the text ends.
        const xmlError* last = xmlGetLastError();
        const bool notText = (last && last->domain == XML_FROM_IO && last->code == XML_IO_ENCODER) ||
                             status == XML_ERR_INVALID_ENCODING ||
                             (m_context->input && m_context->input->buf &&
                              m_context->input->buf->error == XML_IO_ENCODER);
        if (!fatal && notText) {
            fatal = notInItsEncoding(true, lineAt(textEnd()));
        }
        return status == 0 && m_context->wellFormed && !fatal;
    }

    // The first fatal error, told as the message a failed run gives: what ended the document.
    std::optional<QString> fatal;

    // The error a failed run is told with.
    Platform::Error error() const
    {
        return syntaxError(fatal ? *fatal : readError(QStringLiteral("The document could not be read."), 1, 0));
    }

private:
    static Reader& self(void* context) { return *static_cast<Reader*>(context); }
    bool stopped() const { return bool(fatal); }

    // The line of a place in the document, counted in its own bytes: the reader's own count
    // stands still inside a CDATA section and knows nothing of the end of the document.
    int lineAt(qsizetype offset) const
    {
        offset = std::clamp<qsizetype>(offset, 0, m_data.size());
        const char* bytes = m_data.constData();
        // In UTF-16 a line feed is a 16-bit unit; its byte alone is part of many characters.
        int line = 1;
        if (m_layout.units != FeedEncodings::Layout::Units::bytes) {
            const int feedAt = m_layout.units == FeedEncodings::Layout::Units::utf16le ? 0 : 1;
            for (qsizetype at = m_layout.markLength; at + 1 < offset; at += 2) {
                line += bytes[at + feedAt] == '\n' && bytes[at + 1 - feedAt] == 0;
            }
            return line;
        }
        return line + int(std::count(bytes, bytes + offset, '\n'));
    }

    // Where in the document's bytes the reader stands: it is never handed the mark.
    qsizetype consumed() const
    {
        const long read = xmlByteConsumed(m_context);
        return read < 0 ? -1 : m_layout.markLength + qsizetype(read);
    }

    // Where the document's bytes stop being text in the reading of its decoder; where the reader
    // stands when it has none.
    qsizetype textEnd() const
    {
        if (!m_decoder || !m_decoder->input) {
            return consumed();
        }
        FeedEncodings::startOver();
        std::vector<unsigned char> text(64 * 1024);
        qsizetype at = m_layout.markLength;
        while (at < m_data.size()) {
            int taken = int(std::min<qsizetype>(m_data.size() - at, 8 * 1024));
            int made = int(text.size());
            const int result = m_decoder->input(
                text.data(), &made, reinterpret_cast<const unsigned char*>(m_data.constData() + at), &taken);
            at += taken;
            if (result == -2 || taken == 0) {
                break;
            }
        }
        return at;
    }

    // What the reader met, in words that name it and the line it is on.
    QString failure(const xmlError& error) const
    {
        // Bytes that are no text in the document's encoding (UTF-16, Shift_JIS) stop its
        // conversion, and the reader only notices that the text ends there.
        if (m_context->input && m_context->input->buf && m_context->input->buf->error == XML_IO_ENCODER) {
            return notInItsEncoding(true, lineAt(consumed()));
        }
        const QString reason = QString::fromUtf8(error.message ? error.message : "unknown error").trimmed();
        switch (error.code) {
        case XML_ERR_TAG_NAME_MISMATCH:
            return mismatchedTag(error);
        case XML_ERR_DOCUMENT_END:
            // Also said when the document stops short, which is not extra content.
            if (m_context->instate != XML_PARSER_EPILOG) {
                return endedEarly(error);
            }
            break;
        case XML_ERR_INVALID_CHAR:
            return invalidCharacter(error, reason);
        default:
            break;
        }
        return readError(reason, error.line, error.int2);
    }

    // The reader's own words name the line of the open element as 0.
    QString mismatchedTag(const xmlError& error) const
    {
        const QString opened = QString::fromUtf8(error.str1 ? error.str1 : "");
        const QString closing = QString::fromUtf8(error.str2 ? error.str2 : "");
        const QString reason = m_openLines.empty()
                                   ? QStringLiteral("the <%1> element is closed by </%2>").arg(opened, closing)
                                   : QStringLiteral("the <%1> element opened at line %2 is closed by </%3>")
                                         .arg(opened)
                                         .arg(m_openLines.back())
                                         .arg(closing);
        return readError(reason, error.line, error.int2);
    }

    // The document stops while a section or an element is still open. (A tag cut off is told
    // by the reader itself, at the end where it stops.)
    QString endedEarly(const xmlError& error) const
    {
        const int end = lineAt(m_data.size());
        QString reason;
        if (m_context->instate == XML_PARSER_CDATA_SECTION) {
            reason = QStringLiteral("it ends inside a CDATA section opened at line %1").arg(openSectionLine(error));
        } else if (m_context->nameNr > 0 && m_context->name) {
            const QString name = QString::fromUtf8(reinterpret_cast<const char*>(m_context->name));
            reason = m_openLines.empty() ? QStringLiteral("it ends before the <%1> element is closed").arg(name)
                                         : QStringLiteral("it ends before the <%1> element opened at line %2 is closed")
                                               .arg(name)
                                               .arg(m_openLines.back());
        } else {
            reason = QStringLiteral("it ends before its first element");
        }
        return readError(reason, end);
    }

    // A character XML does not allow is told as a fault of the encoding inside a CDATA section;
    // the character the reader stands on says which it is.
    QString invalidCharacter(const xmlError& error, const QString& reason) const
    {
        const qsizetype offset = consumed();
        const int line = offset >= 0 ? lineAt(offset) : error.line;
        // A character reference to what XML does not allow (half of a UTF-16 pair written as a
        // reference of its own, a control character, U+FFFE): the reader names the number only
        // in its own words.
        if (reason.startsWith(QLatin1String("xmlParseCharRef")) ||
            reason.startsWith(QLatin1String("xmlParseStringCharRef"))) {
            if (error.int1 > 0x10FFFF) {
                return readError(QStringLiteral("it refers to a character beyond U+10FFFF, which no text holds"), line);
            }
            const QString code = QString::number(error.int1, 16).toUpper().rightJustified(4, QLatin1Char('0'));
            return readError(QStringLiteral("it refers to the character U+%1, which XML does not allow").arg(code),
                             line);
        }
        const xmlParserInputPtr input = m_context->input;
        if (input && input->cur && input->end > input->cur) {
            int length = int(std::min<qsizetype>(input->end - input->cur, 4));
            const int character = xmlGetUTF8Char(input->cur, &length);
            if (character >= 0 && !isXMLCharacter(character)) {
                const QString code = QString::number(character, 16).toUpper().rightJustified(4, QLatin1Char('0'));
                return readError(QStringLiteral("it holds the character U+%1, which XML does not allow").arg(code),
                                 line);
            }
        }
        if (reason.startsWith(QLatin1String("Input is not proper UTF-8"))) {
            return notInItsEncoding(m_layout.markLength > 0 || !m_label.isEmpty(), line);
        }
        return readError(reason, line);
    }

    // Where the reader stands in the text it reads (UTF-8, after any decoding), counted from the
    // document's start; -1 when it cannot tell.
    qint64 readOffset(const xmlChar* at) const
    {
        const xmlParserInputPtr input = m_context->input;
        if (!input || !input->base || !at || at < input->base || at > input->end) {
            return -1;
        }
        return qint64(input->consumed) + (at - input->base);
    }

    // The line the CDATA section still open starts on. Before handing over its first block the
    // reader stands at the section's start; a long section is handed over in blocks, the reader's
    // line moving with each, and the line of its first block is the one kept.
    int openSectionLine(const xmlError& error) const
    {
        const xmlParserInputPtr input = m_context->input;
        const bool blocksHandedOver = m_sectionLine > 0 && input && m_sectionEnd == readOffset(input->cur);
        return blocksHandedOver ? m_sectionLine : error.line;
    }

    // A block of a CDATA section starts the section unless it starts where the last one ended.
    void noteSectionBlock(const xmlChar* text, int length)
    {
        const qint64 offset = readOffset(text);
        if (offset < 0 || length <= 0) {
            return;
        }
        if (offset != m_sectionEnd) {
            m_sectionLine = m_context->input->line;
        }
        m_sectionEnd = offset + length;
    }

    static QString notInItsEncoding(bool encodingNamed, int line)
    {
        return (encodingNamed
                    ? QStringLiteral("The feed is not valid in the encoding it names (line %1).")
                    : QStringLiteral("The feed is not valid UTF-8 and does not say which encoding it uses (line %1)."))
            .arg(line);
    }

    static void startDocument(void* context) { xmlSAX2StartDocument(self(context).m_context); }
    static void internalSubset(void* context, const xmlChar* name, const xmlChar* externalID, const xmlChar* systemID)
    {
        xmlSAX2InternalSubset(self(context).m_context, name, externalID, systemID);
    }
    static void entityDecl(void* context, const xmlChar* name, int type, const xmlChar* publicID,
                           const xmlChar* systemID, xmlChar* content)
    {
        xmlSAX2EntityDecl(self(context).m_context, name, type, publicID, systemID, content);
    }
    static int isStandalone(void* context) { return xmlSAX2IsStandalone(self(context).m_context); }
    static int hasInternalSubset(void* context) { return xmlSAX2HasInternalSubset(self(context).m_context); }
    static int hasExternalSubset(void* context) { return xmlSAX2HasExternalSubset(self(context).m_context); }
    // Nothing outside the document is ever read.
    static xmlParserInputPtr resolveEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

    // Only entities declared with their text in the document itself are handed out, each use
    // charged to the budget; an external one reads as undeclared.
    xmlEntityPtr charged(xmlEntityPtr entity)
    {
        if (!entity || stopped()) {
            return nullptr;
        }
        if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
            return entity;
        }
        if (entity->etype != XML_INTERNAL_GENERAL_ENTITY && entity->etype != XML_INTERNAL_PARAMETER_ENTITY) {
            return nullptr;
        }
        m_entityBudget -= entity->content ? qint64(std::strlen(reinterpret_cast<const char*>(entity->content))) : 0;
        if (m_entityBudget < 0) {
            stop(QStringLiteral("Its entities expand to far more text than the document holds"));
            return nullptr;
        }
        return entity;
    }
    // Ends the reading where the reader stands, for that reason.
    void stop(const QString& reason)
    {
        fatal = readError(reason, xmlSAX2GetLineNumber(m_context), xmlSAX2GetColumnNumber(m_context));
        xmlStopParser(m_context);
    }
    static xmlEntityPtr getEntity(void* context, const xmlChar* name)
    {
        Reader& reader = self(context);
        xmlEntityPtr entity = xmlSAX2GetEntity(reader.m_context, name);
        return reader.charged(entity ? entity : reader.undeclaredEntity(name));
    }
    // Feeds use the named entities of HTML without declaring them: under an XHTML, HTML 4 or
    // Netscape RSS 0.91 document type, which is never loaded, or under none at all. The one used
    // is declared for the document on first use, as a character reference (so that one standing
    // for "<" stays text). A name HTML does not have stands for itself, "&bogus;" as written:
    // never for nothing, and never a reason to refuse the whole feed. Inside the document type's
    // own declarations nothing is made up.
    xmlEntityPtr undeclaredEntity(const xmlChar* name)
    {
        xmlDocPtr document = m_context->myDoc;
        if (stopped() || !document || m_context->inSubset != 0) {
            return nullptr;
        }
        if (!document->intSubset && !xmlCreateIntSubset(document, nullptr, nullptr, nullptr)) {
            return nullptr;
        }
        const std::optional<char32_t> character = XHTMLEntities::codePoint(view(name));
        // Every name made up here is a declaration the reader keeps, and its tables slow down
        // more than in proportion as they fill: a document of a million different names would
        // hold it for minutes and take hundreds of megabytes. A feed uses a handful; all the
        // names HTML 5 adds are fewer than the limit.
        if (!character && ++m_unknownNames > kMaxUnknownNames) {
            stop(QStringLiteral("it uses thousands of entity names that it does not declare and HTML does not have"));
            return nullptr;
        }
        const QByteArray text = character ? "&#" + QByteArray::number(quint32(*character)) + ';'
                                          : "&#38;" + QByteArray(reinterpret_cast<const char*>(name)) + ';';
        return xmlAddDocEntity(document, name, XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr,
                               reinterpret_cast<const xmlChar*>(text.constData()));
    }
    static xmlEntityPtr getParameterEntity(void* context, const xmlChar* name)
    {
        Reader& reader = self(context);
        return reader.charged(xmlSAX2GetParameterEntity(reader.m_context, name));
    }

    static void startElement(void* context, const xmlChar* name, const xmlChar** attributes)
    {
        Reader& reader = self(context);
        if (!reader.stopped()) {
            reader.m_openLines.push_back(xmlSAX2GetLineNumber(reader.m_context));
            const Attributes pairs(attributes, reader.m_context);
            reader.m_feed.elementStarted(view(name), pairs);
        }
    }
    static void endElement(void* context, const xmlChar* name)
    {
        Reader& reader = self(context);
        if (!reader.stopped()) {
            if (!reader.m_openLines.empty()) {
                reader.m_openLines.pop_back();
            }
            reader.m_feed.elementEnded(view(name));
        }
    }
    static void characters(void* context, const xmlChar* text, int length)
    {
        Reader& reader = self(context);
        if (!reader.stopped() && length > 0) {
            reader.m_feed.buffer.append(reinterpret_cast<const char*>(text), length);
        }
    }
    static void cdataBlock(void* context, const xmlChar* text, int length)
    {
        self(context).noteSectionBlock(text, length);
        characters(context, text, length);
    }

    // SAX1 handlers are told errors as formatted text; the same error, with its position, is
    // the thread's last one.
    static void record(void* context, const char*, ...)
    {
        Reader& reader = self(context);
        const xmlErrorPtr error = xmlGetLastError();
        if (error && error->level == XML_ERR_FATAL && !reader.fatal) {
            reader.fatal = reader.failure(*error);
        }
    }

    static std::string_view view(const xmlChar* text)
    {
        return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
    }

    RSSFeedParser& m_feed;
    const QByteArray& m_data;
    const FeedEncodings::Layout m_layout;
    // The encoding its declaration names.
    QByteArray m_label;
    // Its first bytes after the mark as the reader is given them, when they differ.
    std::optional<QByteArray> m_prologue;
    xmlParserCtxtPtr m_context = nullptr;
    // The decoder the document is read with, ours or libxml2's (UTF-16), if any.
    xmlCharEncodingHandlerPtr m_decoder = nullptr;
    qint64 m_entityBudget = 0;
    static constexpr int kMaxUnknownNames = 4096;
    int m_unknownNames = 0;
    // The line the last CDATA section started on, and where in the read text its last block
    // handed over ends.
    int m_sectionLine = 0;
    qint64 m_sectionEnd = -1;
    // The line each open element starts on, innermost last.
    std::vector<int> m_openLines;
};

RSSChannel RSSFeedParser::parse(const QByteArray& data, const QUrl& source, const QUrl& foundAt,
                                 const QByteArray& servedCharset)
{
    // The library sets up its shared tables once, before any thread uses it.
    [[maybe_unused]] static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    if (data.isEmpty()) {
        throw syntaxError(readError(QStringLiteral("The document is empty."), 1, 0));
    }
    // UTF-32 would otherwise read as UTF-16 holding nothing, EBCDIC as bytes that are no markup,
    // and a label naming either would switch an ASCII declaration to bytes it is not written in:
    // each would be told in the reader's words about a document it never saw.
    const QString unread = FeedEncodings::unreadEncodingOf(data);
    if (!unread.isEmpty()) {
        throw syntaxError(
            readError(QStringLiteral("it is written in %1, an encoding podcast apps do not read").arg(unread), 1));
    }
    const FeedEncodings::Layout layout = FeedEncodings::layoutOf(data);
    const QByteArray declared = FeedEncodings::declaredLabel(FeedEncodings::markupOf(data, layout));
    // A mark decides, and so does a charset the server names that the web reads.
    const bool declarationDecides = layout.units == FeedEncodings::Layout::Units::bytes && layout.markLength == 0 &&
                                    (servedCharset.isEmpty() || !FeedEncodings::readingOf(layout, servedCharset).decided);
    if (declarationDecides && FeedEncodings::namesUnreadEncoding(declared)) {
        const QString label = QString::fromLatin1(declared.trimmed().left(40));
        throw syntaxError(
            readError(QStringLiteral("its declaration names %1, an encoding podcast apps do not read").arg(label), 1));
    }
    const QList<QByteArray> labels =
        servedCharset.isEmpty() || layout.units != FeedEncodings::Layout::Units::bytes
            ? QList<QByteArray>()
            : FeedEncodings::labelsInTurn(layout, declared, servedCharset);
    if (labels.size() < 2) {
        return read(data, source, foundAt, std::nullopt);
    }
    // The server and the declaration name different encodings: the first reading that takes the
    // whole document is kept, and where none does, the first reading's error is told.
    std::exception_ptr firstFailure;
    for (const QByteArray& label : labels) {
        *this = RSSFeedParser();
        try {
            return read(data, source, foundAt, label);
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    std::rethrow_exception(firstFailure);
}

RSSChannel RSSFeedParser::read(const QByteArray& data, const QUrl& source, const QUrl& foundAt,
                               const std::optional<QByteArray>& label)
{
    sourceURL = source;
    baseURL = foundAt.isEmpty() ? source : foundAt;
    Reader reader(*this, data, label);
    if (!reader.run()) {
        // Everything before the break has been read: the reader's error counts only while no
        // item is complete, a later break is reported as a corrupt feed.
        if (!items.isEmpty()) {
            throw corruptFeedError();
        }
        throw reader.error();
    }
    return channel();
}

RSSChannel RSSFeedParser::channel() const
{
    RSSChannel result;
    if (!channelTitle.isEmpty()) {
        result.title = channelTitle;
    } else if (sourceURL && !sourceURL->host().isEmpty()) {
        result.title = sourceURL->host();
    } else {
        result.title = QStringLiteral("Podcast");
    }
    result.description = channelDescription;
    result.htmlDescription = channelHTMLDescription;
    result.link = resolved(channelLink);
    result.language = channelLanguage;
    result.itunesType = channelItunesType;
    result.itunesCategory = channelCategory;
    result.author = channelAuthor;
    result.artworkURL = resolved(channelArtworkURL);
    result.canonicalFeedURL = canonicalFeedURL ? canonicalFeedURL : sourceURL;
    result.items = items;
    return result;
}

std::optional<QUrl> RSSFeedParser::resolved(const std::optional<QUrl>& url) const
{
    if (!url || !url->isRelative() || !baseURL || baseURL->isRelative() || baseURL->host().isEmpty()) {
        return url;
    }
    return baseURL->resolved(*url);
}

std::optional<QString> RSSFeedParser::resolved(const std::optional<QString>& link) const
{
    if (!link || link->trimmed().isEmpty()) {
        return link;
    }
    const QUrl url(link->trimmed());
    if (!url.isValid() || !url.isRelative()) {
        return link;
    }
    const std::optional<QUrl> absolute = resolved(std::optional<QUrl>(url));
    return absolute->isRelative() ? link : absolute->toString(QUrl::FullyEncoded);
}

void RSSFeedParser::elementStarted(std::string_view name, const Attributes& reader)
{
    buffer.clear();
    if (is(name, "item")) {
        inItem = true;
        currentItem = WorkingItem();
        return;
    }
    if (is(name, "image")) {
        (inItem ? inItemImage : inChannelImage) = true;
        return;
    }
    if (is(name, "itunes:category")) {
        if (inItem) {
            return;
        }
        const bool topLevel = categoryDepth == 0;
        ++categoryDepth;
        if (topLevel && !channelCategory && reader.any()) {
            const QString text = reader.value("text").value_or(QString()).trimmed();
            if (!text.isEmpty()) {
                channelCategory = text;
            }
        }
        return;
    }
    if (is(name, "enclosure")) {
        // The first audio or video enclosure is the episode's media; another one (a picture,
        // a transcript) only while the item has none.
        if (!inItem || !currentItem || currentItem->enclosureIsMedia || !reader.any()) {
            return;
        }
        const auto attribute = reader.value("url");
        const auto url = attribute ? urlOf(*attribute) : std::nullopt;
        if (!url) {
            return;
        }
        const auto type = reader.value("type");
        const QString mime = type && !type->isEmpty() ? *type : QStringLiteral("audio/mpeg");
        const bool isMedia = mime.startsWith(QLatin1String("audio/"), Qt::CaseInsensitive) ||
                             mime.startsWith(QLatin1String("video/"), Qt::CaseInsensitive);
        if (currentItem->enclosureURL && !isMedia) {
            return;
        }
        currentItem->enclosureURL = url;
        currentItem->enclosureMime = mime;
        currentItem->enclosureIsMedia = isMedia;
        currentItem->enclosureLength = wholeNumber(reader.value("length").value_or(QString())).value_or(0);
    } else if (is(name, "podcast:source")) {
        if (!inItem || !currentItem || !reader.any()) {
            return;
        }
        const auto url = urlOf(reader.value("uri").value_or(QString()));
        if (url && QFileInfo(url->path()).suffix().toLower() == QLatin1String("m3u8")) {
            currentItem->hlsVideoURL = url;
        }
    } else if (is(name, "itunes:image")) {
        if (!reader.any()) {
            return;
        }
        const auto url = urlFromFeedText(reader.value("href").value_or(QString()));
        if (!url) {
            return;
        }
        if (inItem) {
            if (currentItem) {
                currentItem->imageURL = url;
            }
        } else {
            channelArtworkURL = url;
        }
    } else if (is(name, "atom:link")) {
        if (reader.any() && reader.value("rel").value_or(QString()).toLower() == QLatin1String("self")) {
            if (auto url = urlOf(reader.value("href").value_or(QString()))) {
                canonicalFeedURL = url;
            }
        }
    }
}

void RSSFeedParser::elementEnded(std::string_view name)
{
    const QString text = buffer.isEmpty() ? QString() : QString::fromUtf8(buffer).trimmed();
    if (inItem) {
        if (inItemImage) {
            if (is(name, "url")) {
                if (currentItem && !currentItem->imageURL) {
                    currentItem->imageURL = urlFromFeedText(text);
                }
            } else if (is(name, "image")) {
                inItemImage = false;
            }
        } else {
            handleItemElement(name, text);
            if (is(name, "item")) {
                finishItem();
                currentItem.reset();
                inItem = false;
            }
        }
    } else if (inChannelImage) {
        if (is(name, "url")) {
            if (!channelArtworkURL) {
                channelArtworkURL = urlFromFeedText(text);
            }
        } else if (is(name, "image")) {
            inChannelImage = false;
        }
    } else {
        handleChannelElement(name, text);
    }
    buffer.clear();
}

void RSSFeedParser::handleItemElement(std::string_view name, const QString& text)
{
    if (!currentItem) {
        return;
    }
    WorkingItem& item = *currentItem;
    if (is(name, "title")) {
        if (item.title.isEmpty()) {
            item.title = text;
        }
    } else if (is(name, "itunes:title")) {
        if (!item.itunesTitle && !text.isEmpty()) {
            item.itunesTitle = text;
        }
    } else if (is(name, "guid")) {
        item.guid = text;
    } else if (is(name, "link")) {
        if (!item.link) {
            item.link = text;
        }
    } else if (is(name, "pubDate")) {
        item.pubDateRaw = text;
    } else if (is(name, "description")) {
        if (text.contains(u'<')) {
            setHTMLDescription(item, text);
        } else if (plainDescriptionIsEmpty(item)) {
            item.plainDescription = text;
            item.plainIsFromHTML = false;
        }
    } else if (is(name, "content:encoded")) {
        setHTMLDescription(item, text);
    } else if (is(name, "itunes:summary")) {
        if (plainDescriptionIsEmpty(item)) {
            item.plainDescriptionSource = text;
            item.sourceIsHTML = false;
        }
    } else if (is(name, "itunes:image")) {
        if (!item.imageURL && !text.isEmpty()) {
            item.imageURL = urlFromFeedText(text);
        }
    } else if (is(name, "itunes:subtitle")) {
        item.itunesSubtitle = text;
    } else if (is(name, "itunes:duration")) {
        item.durationRaw = text;
    } else if (is(name, "itunes:episode")) {
        item.itunesEpisode = wholeNumber(text);
    } else if (is(name, "itunes:season")) {
        item.itunesSeason = wholeNumber(text);
    } else if (is(name, "itunes:episodeType")) {
        item.itunesEpisodeType = text;
    } else if (is(name, "itunes:author") || is(name, "author")) {
        if (!item.author) {
            item.author = text;
        }
    }
}

void RSSFeedParser::handleChannelElement(std::string_view name, const QString& text)
{
    if (is(name, "title")) {
        if (channelTitle.isEmpty()) {
            channelTitle = text;
        }
    } else if (is(name, "description")) {
        if (channelDescription.isEmpty()) {
            channelDescription = htmlToPlainText(text);
            if (text.contains(u'<')) {
                channelHTMLDescription = text;
            }
        }
    } else if (is(name, "itunes:summary")) {
        if (channelDescription.isEmpty()) {
            channelDescription = htmlToPlainText(text);
        }
    } else if (is(name, "link")) {
        if (!channelLink && !text.isEmpty()) {
            channelLink = text;
        }
    } else if (is(name, "language")) {
        channelLanguage = text;
    } else if (is(name, "itunes:author")) {
        channelAuthor = text;
    } else if (is(name, "itunes:type")) {
        if (!text.isEmpty()) {
            channelItunesType = text.toLower();
        }
    } else if (is(name, "itunes:category")) {
        categoryDepth = std::max(0, categoryDepth - 1);
    }
}

void RSSFeedParser::finishItem()
{
    if (!currentItem || !currentItem->enclosureURL) {
        return;
    }
    WorkingItem& working = *currentItem;
    // A summary read after the HTML description is the plain description when it has any text,
    // else the HTML's plain text is.
    if (working.plainDescriptionSource && !working.sourceIsHTML && plainDescriptionIsEmpty(working)
        && working.htmlDescription) {
        working.plainIsFromHTML = true;
    }
    const bool plainFromHTML = working.htmlDescription
                               && (working.sourceIsHTML || working.plainIsFromHTML || working.plainDescription.isEmpty());
    // A relative media address is the publisher's file beside the feed, as relative artwork is.
    const QUrl enclosureURL = *resolved(working.enclosureURL);
    // Set in the order the item keeps its texts, so each is appended once.
    RSSItem item;
    item.setGuid(working.guid && !working.guid->isEmpty() ? *working.guid : enclosureURL.toString(QUrl::FullyEncoded));
    item.setTitle(working.title.isEmpty() ? QStringLiteral("Untitled Episode") : working.title);
    item.setItunesTitle(working.itunesTitle);
    item.setHtmlDescription(working.htmlDescription);
    if (plainFromHTML) {
        item.setPlainDescriptionFromHTML();
    } else {
        item.setPlainDescription(working.plainDescription);
    }
    item.setLink(resolved(working.link));
    item.setAuthor(working.author);
    item.setPubDate((working.pubDateRaw ? parseRSSDate(*working.pubDateRaw) : std::nullopt).value_or(distantPast()));
    item.setDurationSeconds(working.durationRaw ? parseDuration(*working.durationRaw) : 0);
    item.setEnclosureURL(enclosureURL);
    item.setEnclosureMime(working.enclosureMime);
    item.setEnclosureLength(working.enclosureLength);
    item.setHlsVideoURL(resolved(working.hlsVideoURL));
    item.setImageURL(resolved(working.imageURL));
    item.setItunesEpisodeNumber(working.itunesEpisode);
    item.setItunesSeasonNumber(working.itunesSeason);
    item.setItunesEpisodeType(working.itunesEpisodeType);
    item.setItunesSubtitle(working.itunesSubtitle);
    item.squeeze();
    items.append(std::move(item));
}

} // namespace Wavelore

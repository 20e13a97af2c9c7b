#include "Wavelore/Publishing/HTMLSanitizer.h"

#include <QByteArray>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>

#include <array>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace Wavelore {

namespace {

struct DocumentFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct BufferFree {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
struct OutputFree {
    void operator()(xmlOutputBuffer* output) const { xmlOutputBufferClose(output); }
};

QString textOf(const xmlChar* text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

bool nameIs(const xmlChar* name, const char* wanted)
{
    return name && xmlStrcasecmp(name, reinterpret_cast<const xmlChar*>(wanted)) == 0;
}

// Elements that run code or pull in other documents; they go with everything inside them.
bool isRemovedElement(const xmlNode* node)
{
    static constexpr std::array<const char*, 5> kRemoved{"script", "style", "iframe", "object", "embed"};
    // A browser reads the content of these as text up to their end tag, where the parser reads
    // markup: "<xmp><p title='</xmp><img onerror=...>'>" is an attribute to the parser and an
    // image with a handler to a browser, so the cleaning cannot judge what they hold.
    static constexpr std::array<const char*, 7> kReadAsText{"noscript", "noembed", "noframes", "xmp",
                                                            "textarea", "title",   "plaintext"};
    for (const char* name : kRemoved) {
        if (nameIs(node->name, name)) {
            return true;
        }
    }
    for (const char* name : kReadAsText) {
        if (nameIs(node->name, name)) {
            return true;
        }
    }
    return false;
}

// Browsers skip white space and control characters anywhere in a scheme ("java\tscript:"), so
// they are skipped here too before the scheme is compared. The parser knows only the older
// named references and leaves "&colon;", "&Tab;" and "&NewLine;" as written, while a browser
// reads them as the characters they name; they are read that way here.
bool isScriptAddress(const QString& value)
{
    static constexpr std::array<std::pair<QLatin1StringView, QChar>, 3> kLaterReferences{{
        {QLatin1StringView("&colon;"), u':'},
        {QLatin1StringView("&Tab;"), u'\t'},
        {QLatin1StringView("&NewLine;"), u'\n'},
    }};
    QString compact;
    compact.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        QChar c = value[i];
        if (c == u'&') {
            for (const auto& [reference, character] : kLaterReferences) {
                if (QStringView(value).sliced(i).startsWith(reference)) {
                    c = character;
                    i += reference.size() - 1;
                    break;
                }
            }
        }
        if (c.unicode() > 0x20) {
            compact += c;
        }
        if (compact.size() > 11) {
            break;
        }
    }
    return compact.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive);
}

// Whether the notes may hold anything that cleaning changes. It never says no where cleaning
// would change something, so notes without any of it skip the parser: most show notes are a
// few paragraphs of plain markup.
bool mayNeedCleaning(const QString& html)
{
    static constexpr std::array<QLatin1StringView, 8> kWords{
        QLatin1StringView("script"), QLatin1StringView("style"), QLatin1StringView("iframe"),
        QLatin1StringView("object"), QLatin1StringView("embed"), QLatin1StringView("href"),
        QLatin1StringView("src"),    QLatin1StringView("javascript")};
    for (const QLatin1StringView word : kWords) {
        if (html.contains(word, Qt::CaseInsensitive)) {
            return true;
        }
    }
    // Inside a tag: a character reference (it may spell a scheme) or a name starting with "on".
    const QStringView view(html);
    for (qsizetype open = view.indexOf(u'<'); open >= 0; open = view.indexOf(u'<', open + 1)) {
        qsizetype close = view.indexOf(u'>', open);
        if (close < 0) {
            close = view.size();
        }
        const QStringView tag = view.sliced(open, close - open);
        if (tag.contains(u'&')) {
            return true;
        }
        for (qsizetype at = tag.indexOf(QLatin1StringView("on"), 1, Qt::CaseInsensitive); at >= 0;
             at = tag.indexOf(QLatin1StringView("on"), at + 1, Qt::CaseInsensitive)) {
            const QChar before = tag[at - 1];
            if (!before.isLetterOrNumber() && before != u'-' && before != u'_' && before != u':') {
                return true;
            }
        }
        open = close - 1;
    }
    return false;
}

// A browser ends a comment written "<!-->" or "<!--->" right there and reads what follows as
// markup, while the parser reads on to the next "-->": such a comment may hide elements from
// the cleaning, so it goes with what it holds.
bool isCommentABrowserEndsAtOnce(const xmlNode* node)
{
    const xmlChar* text = node->content;
    return text && (text[0] == '>' || (text[0] == '-' && text[1] == '>'));
}

// Between attributes the parser takes only blanks, where a browser also takes "/" and a form
// feed: a handler written straight after one ("<svg/onload=...>") is skipped by the parser, so
// the cleaning never sees it, yet a browser runs it. Quoted values are passed over.
bool hasHandlerTheParserSkips(QStringView html)
{
    const auto isBlank = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
    };
    for (qsizetype open = html.indexOf(u'<'); open >= 0; open = html.indexOf(u'<', open + 1)) {
        qsizetype at = open + 1;
        for (; at < html.size() && html[at] != u'>'; ++at) {
            const QChar c = html[at];
            if (c == u'=') {
                qsizetype value = at + 1;
                while (value < html.size() && isBlank(html[value])) {
                    ++value;
                }
                if (value < html.size() && (html[value] == u'"' || html[value] == u'\'')) {
                    const qsizetype close = html.indexOf(html[value], value + 1);
                    at = close < 0 ? html.size() - 1 : close;
                }
            } else if ((c == u'/' || c == u'\f') && html.sliced(at + 1).startsWith(QLatin1StringView("on"), Qt::CaseInsensitive)) {
                return true;
            }
        }
        if (at >= html.size()) {
            break;
        }
        open = at;
    }
    return false;
}

bool isAddressAttribute(const xmlAttr* attribute)
{
    return nameIs(attribute->name, "href") || nameIs(attribute->name, "src");
}

// The address resolved against base; none when it is absolute already, a fragment of the
// page itself, or no URL.
std::optional<QString> resolvedAddress(const QString& value, const QUrl& base)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) {
        return std::nullopt;
    }
    const QUrl url(trimmed);
    if (!url.isValid() || !url.isRelative()) {
        return std::nullopt;
    }
    return base.resolved(url).toString(QUrl::FullyEncoded);
}

// Whether anything changed.
bool cleanAttributes(xmlNode* element, const std::optional<QUrl>& base)
{
    bool changed = false;
    std::vector<xmlAttr*> removed;
    for (xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
        const QString name = textOf(attribute->name);
        xmlChar* raw = xmlNodeListGetString(element->doc, attribute->children, 1);
        const QString value = textOf(raw);
        xmlFree(raw);
        if (name.startsWith(QLatin1String("on"), Qt::CaseInsensitive) || isScriptAddress(value)) {
            removed.push_back(attribute);
        } else if (base && isAddressAttribute(attribute)) {
            if (const std::optional<QString> resolved = resolvedAddress(value, *base)) {
                xmlSetProp(element, attribute->name, reinterpret_cast<const xmlChar*>(resolved->toUtf8().constData()));
                changed = true;
            }
        }
    }
    for (xmlAttr* attribute : removed) {
        xmlRemoveProp(attribute);
    }
    return changed || !removed.empty();
}

// Whether anything changed.
bool clean(xmlNode* parent, const std::optional<QUrl>& base)
{
    bool changed = false;
    xmlNode* child = parent->children;
    while (child) {
        xmlNode* next = child->next;
        if (child->type == XML_ELEMENT_NODE) {
            if (isRemovedElement(child)) {
                // An embed element has no content of its own, but the parser takes what follows
                // it for its content: that stays, in its place.
                if (nameIs(child->name, "embed")) {
                    while (xmlNode* inner = child->children) {
                        xmlUnlinkNode(inner);
                        xmlAddPrevSibling(child, inner);
                    }
                    next = child->next;
                }
                xmlUnlinkNode(child);
                xmlFreeNode(child);
                changed = true;
            } else {
                changed |= cleanAttributes(child, base);
                changed |= clean(child, base);
            }
        } else if (child->type == XML_COMMENT_NODE && isCommentABrowserEndsAtOnce(child)) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
            changed = true;
        }
        child = next;
    }
    return changed;
}

} // namespace

QString sanitizedHTML(const QString& html, const std::optional<QUrl>& base)
{
    if (!html.contains(QLatin1Char('<')) || !mayNeedCleaning(html)) {
        return html;
    }
    // The library sets up its shared tables once, before any thread uses it.
    [[maybe_unused]] static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    // Inside an open body the parser adds no paragraph around leading text, so the notes come
    // back as they were written.
    const QByteArray document = QByteArrayLiteral("<html><body>") + html.toUtf8() + QByteArrayLiteral("</body></html>");
    if (document.size() >= std::numeric_limits<int>::max()) {
        return QString();
    }
    const std::unique_ptr<xmlDoc, DocumentFree> doc(
        htmlReadMemory(document.constData(), int(document.size()), nullptr, "UTF-8",
                       HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) {
        return QString();
    }
    // A second <body> in the notes becomes a body of its own beside the first; both are kept.
    std::vector<xmlNode*> bodies;
    bool changed = false;
    for (xmlNode* body = root->children; body; body = body->next) {
        if (body->type == XML_ELEMENT_NODE && nameIs(body->name, "body")) {
            bodies.push_back(body);
            changed |= clean(body, base);
        }
    }
    // Notes with nothing to take out or resolve are republished exactly as the publisher wrote
    // them.
    if (!changed && !hasHandlerTheParserSkips(html)) {
        return html;
    }
    const std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
    const std::unique_ptr<xmlOutputBuffer, OutputFree> output(xmlOutputBufferCreateBuffer(buffer.get(), nullptr));
    for (xmlNode* body : bodies) {
        for (xmlNode* child = body->children; child; child = child->next) {
            htmlNodeDumpFormatOutput(output.get(), doc.get(), child, "UTF-8", 0);
        }
    }
    xmlOutputBufferFlush(output.get());
    return QString::fromUtf8(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                             xmlBufferLength(buffer.get()));
}

} // namespace Wavelore

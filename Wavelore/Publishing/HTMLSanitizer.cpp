#include "Wavelore/Publishing/HTMLSanitizer.h"

#include <QByteArray>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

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

QSet<QString> nameSet(std::initializer_list<const char*> names)
{
    QSet<QString> set;
    for (const char* name : names) {
        set.insert(QString::fromLatin1(name));
    }
    return set;
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// What becomes of an element of the notes.
enum class Treatment {
    keep,   // kept, with the attributes allowed for it
    unwrap, // the element goes, its content stays in its place
    drop,   // the element goes with everything inside it
};

// Plain text markup: what show notes are written with. Anything not named here is not kept.
bool isKeptElement(const QString& name)
{
    static const QSet<QString> kKept =
        nameSet({"a",      "abbr",       "acronym", "address", "article", "aside",  "b",    "bdi",     "bdo",
                 "big",    "blockquote", "br",      "caption", "center",  "cite",   "code", "col",     "colgroup",
                 "dd",     "del",        "details", "dfn",     "div",     "dl",     "dt",   "em",      "figcaption",
                 "figure", "font",       "footer",  "h1",      "h2",      "h3",     "h4",   "h5",      "h6",
                 "header", "hr",         "i",       "img",     "ins",     "kbd",    "li",   "main",    "mark",
                 "nav",    "ol",         "p",       "pre",     "q",       "rp",     "rt",   "ruby",    "s",
                 "samp",   "section",    "small",   "span",    "strike",  "strong", "sub",  "summary", "sup",
                 "table",  "tbody",      "td",      "tfoot",   "th",      "thead",  "time", "tr",      "tt",
                 "u",      "ul",         "var",     "wbr"});
    return kKept.contains(name);
}

Treatment treatmentOf(const xmlNode* node)
{
    // Elements that run code, pull in or replace documents, change where links lead, or hold
    // media; and elements a browser reads as text up to their end tag, where the parser reads
    // markup ("<xmp><p title='</xmp><img onerror=...>'>" is an attribute to the parser and an
    // image with a handler to a browser), so the cleaning cannot judge what they hold. Foreign
    // content (svg, math) is parsed by other rules in a browser, so it goes whole too.
    static const QSet<QString> kDropped = nameSet(
        {"script",  "style",    "iframe",  "frame",    "frameset", "object",    "embed",  "applet",      "param",
         "base",    "meta",     "link",    "head",     "template", "svg",       "math",   "audio",       "video",
         "source",  "track",    "picture", "canvas",   "input",    "select",    "portal", "fencedframe", "noscript",
         "noembed", "noframes", "xmp",     "textarea", "title",    "plaintext", "listing"});
    const QString name = textOf(node->name).toLower();
    if (isKeptElement(name)) {
        return Treatment::keep;
    }
    return kDropped.contains(name) ? Treatment::drop : Treatment::unwrap;
}

// Elements without content in a browser. The parser knows only the older of them as empty and
// takes what follows the others for their content: when one goes, that stays, in its place.
bool isVoidElement(const xmlNode* node)
{
    static const QSet<QString> kVoid = nameSet({"area", "base", "br", "col", "embed", "frame", "hr", "img", "input",
                                                "keygen", "link", "meta", "param", "source", "track", "wbr"});
    return kVoid.contains(textOf(node->name).toLower());
}

// What a kept element may keep of an attribute.
enum class AttributeKind {
    removed,
    kept,
    link,    // an address a person follows: http, https, mailto, tel or relative
    picture, // an address the reader fetches: http, https or relative
};

// Every attribute not named here goes: handlers, style, srcset, formaction, xlink:href and
// whatever a browser reads next.
AttributeKind attributeKind(const QString& element, const QString& attribute)
{
    static const QSet<QString> kEverywhere{QStringLiteral("title"), QStringLiteral("lang"), QStringLiteral("dir"),
                                           QStringLiteral("class")};
    static const QSet<QString> kAligned{QStringLiteral("align")};
    static const QSet<QString> kCells{QStringLiteral("colspan"), QStringLiteral("rowspan"), QStringLiteral("align"),
                                      QStringLiteral("valign"), QStringLiteral("scope")};
    static const QSet<QString> kColumns{QStringLiteral("span"), QStringLiteral("width"), QStringLiteral("align")};
    static const QHash<QString, QSet<QString>> kByElement{
        {QStringLiteral("a"), {QStringLiteral("name"), QStringLiteral("rel")}},
        {QStringLiteral("img"),
         {QStringLiteral("alt"), QStringLiteral("width"), QStringLiteral("height"), QStringLiteral("align"),
          QStringLiteral("border")}},
        {QStringLiteral("td"), kCells},
        {QStringLiteral("th"), kCells},
        {QStringLiteral("table"),
         {QStringLiteral("border"), QStringLiteral("cellpadding"), QStringLiteral("cellspacing"),
          QStringLiteral("width"), QStringLiteral("align"), QStringLiteral("summary")}},
        {QStringLiteral("col"), kColumns},
        {QStringLiteral("colgroup"), kColumns},
        {QStringLiteral("ol"), {QStringLiteral("start"), QStringLiteral("type"), QStringLiteral("reversed")}},
        {QStringLiteral("ul"), {QStringLiteral("type")}},
        {QStringLiteral("li"), {QStringLiteral("value"), QStringLiteral("type")}},
        {QStringLiteral("time"), {QStringLiteral("datetime")}},
        {QStringLiteral("font"), {QStringLiteral("color"), QStringLiteral("size"), QStringLiteral("face")}},
        {QStringLiteral("details"), {QStringLiteral("open")}},
        {QStringLiteral("p"), kAligned},
        {QStringLiteral("div"), kAligned},
        {QStringLiteral("hr"), {QStringLiteral("align"), QStringLiteral("width"), QStringLiteral("size")}},
    };
    static const QSet<QString> kQuoting{QStringLiteral("blockquote"), QStringLiteral("q"), QStringLiteral("del"),
                                        QStringLiteral("ins")};
    if ((element == QLatin1String("a") && attribute == QLatin1String("href")) ||
        (attribute == QLatin1String("cite") && kQuoting.contains(element))) {
        return AttributeKind::link;
    }
    if (element == QLatin1String("img") && attribute == QLatin1String("src")) {
        return AttributeKind::picture;
    }
    if (kEverywhere.contains(attribute) || kByElement.value(element).contains(attribute)) {
        return AttributeKind::kept;
    }
    return AttributeKind::removed;
}

// Between attributes the parser takes only blanks, where a browser also takes "/" and a form
// feed: an attribute written straight after one ("<svg/onload=...>", "<a/href=...>") is skipped
// by the parser, so the cleaning never sees it, yet a browser reads it. Quoted values are
// passed over.
bool hasAttributeTheParserSkips(QStringView html)
{
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; };
    for (qsizetype open = html.indexOf(u'<'); open >= 0; open = html.indexOf(u'<', open + 1)) {
        qsizetype at = open + 1;
        if (at < html.size() && html[at] == u'/') {
            ++at; // an end tag: a browser ignores what it holds besides its name
        }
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
            } else if ((c == u'/' || c == u'\f') && at + 1 < html.size() && html[at + 1].isLetter()) {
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

// Whether the notes hold an <html>, <head> or <body> tag: the parser merges these into the
// document's own elements and drops their attributes, where a browser puts the attributes
// (onload, say) on the page.
bool hasDocumentTag(const QString& html)
{
    static const QRegularExpression kDocumentTag(QStringLiteral("<(html|head|body)[\\s/>]"),
                                                 QRegularExpression::CaseInsensitiveOption);
    return kDocumentTag.match(html).hasMatch();
}

// The scheme of an address as a browser reads it, lower-cased; empty for an address without
// one (relative). Browsers skip white space and control characters in a scheme
// ("java\tscript:"), so they are skipped here too. The parser knows only the older named
// references and leaves "&colon;", "&Tab;" and "&NewLine;" as written, while a browser reads
// them as the characters they name; they are read that way here, and any other reference
// before the colon makes the scheme one that is not allowed.
QString schemeOf(const QString& value)
{
    static constexpr std::array<std::pair<QLatin1StringView, QChar>, 3> kLaterReferences{{
        {QLatin1StringView("&colon;"), u':'},
        {QLatin1StringView("&Tab;"), u'\t'},
        {QLatin1StringView("&NewLine;"), u'\n'},
    }};
    QString scheme;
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
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f) {
            continue;
        }
        if (c == u'/' || c == u'?' || c == u'#') {
            return QString();
        }
        if (c == u':') {
            if (scheme.contains(u'&')) {
                return QStringLiteral("&");
            }
            static const QRegularExpression kScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
            return kScheme.match(scheme).hasMatch() ? scheme.toLower() : QString();
        }
        scheme += c;
    }
    return QString();
}

bool isAllowedAddress(const QString& value, AttributeKind kind)
{
    const QString scheme = schemeOf(value);
    if (scheme.isEmpty()) {
        return true;
    }
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        return true;
    }
    // A call-in line's "tel:" link dials a number and runs nothing.
    return kind == AttributeKind::link && (scheme == QLatin1String("mailto") || scheme == QLatin1String("tel"));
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
    const QString elementName = textOf(element->name).toLower();
    bool changed = false;
    std::vector<xmlAttr*> removed;
    for (xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
        const AttributeKind kind = attributeKind(elementName, textOf(attribute->name).toLower());
        if (kind == AttributeKind::removed) {
            removed.push_back(attribute);
            continue;
        }
        if (kind == AttributeKind::kept) {
            continue;
        }
        xmlChar* raw = xmlNodeListGetString(element->doc, attribute->children, 1);
        const QString value = textOf(raw);
        xmlFree(raw);
        if (!isAllowedAddress(value, kind)) {
            removed.push_back(attribute);
        } else if (base) {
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

// Removes the node; with `keepContent`, what it holds takes its place first. Gives the node the
// walk goes on with: the first of the content moved out, else the removed node's next sibling.
xmlNode* removeNode(xmlNode* parent, xmlNode* node, bool keepContent)
{
    xmlNode* before = node->prev;
    if (keepContent) {
        // A moved text node may merge into a text node before it; the walk goes on from the
        // node before, which is never merged away.
        while (xmlNode* inner = node->children) {
            xmlUnlinkNode(inner);
            xmlAddPrevSibling(node, inner);
        }
    }
    xmlUnlinkNode(node);
    xmlFreeNode(node);
    return before ? before->next : parent->children;
}

// Whether anything changed. Kept: text and the allowed elements with their allowed attributes.
// Comments go too: browsers end them at places the parser does not ("<!-->", "--!>").
bool clean(xmlNode* parent, const std::optional<QUrl>& base)
{
    bool changed = false;
    xmlNode* child = parent->children;
    while (child) {
        if (child->type == XML_TEXT_NODE) {
            child = child->next;
            continue;
        }
        if (child->type == XML_ELEMENT_NODE) {
            const Treatment treatment = treatmentOf(child);
            if (treatment == Treatment::keep) {
                changed |= cleanAttributes(child, base);
                changed |= clean(child, base);
                child = child->next;
                continue;
            }
            // A void element has no content of its own, but the parser may take what follows
            // it for its content: that stays, in its place.
            child = removeNode(parent, child, treatment == Treatment::unwrap || isVoidElement(child));
        } else {
            child = removeNode(parent, child, false);
        }
        changed = true;
    }
    return changed;
}

// Whether every tag of the notes is a kept element's start or end tag without attributes
// ("<p>", "</b>"): then the cleaning has nothing to take out or resolve, and the parser is
// skipped. A "<" before anything but a letter, "/", "!" or "?" is text to a browser and the
// parser alike.
bool holdsOnlyBareKeptTags(QStringView html)
{
    if (html.contains(QChar(0))) {
        return false;
    }
    for (qsizetype open = html.indexOf(u'<'); open >= 0; open = html.indexOf(u'<', open + 1)) {
        qsizetype at = open + 1;
        if (at < html.size() && html[at] == u'/') {
            ++at;
        }
        if (at >= html.size()) {
            return false;
        }
        if (!isAsciiLetter(html[at])) {
            if (html[at] == u'!' || html[at] == u'?' || html[at] == u'/') {
                return false;
            }
            continue;
        }
        const qsizetype nameStart = at;
        while (at < html.size() && (isAsciiLetter(html[at]) || (html[at] >= u'0' && html[at] <= u'9'))) {
            ++at;
        }
        if (at >= html.size() || html[at] != u'>' ||
            !isKeptElement(html.sliced(nameStart, at - nameStart).toString().toLower())) {
            return false;
        }
        open = at;
    }
    return true;
}

// Numeric character references the parser cannot represent, read as a browser reads them.
// The parser turns a reference to a code point outside its character range (a control
// character, a surrogate, one beyond Unicode) or one without digits into a NUL, which ends the
// attribute value it stands in: "&#1;javascript:x()" would be cleaned as an empty address,
// while a browser reads U+0001, drops it and follows the script. Such a reference becomes
// U+FFFD, and a "&#" without digits stays text, as in a browser. Gives whether anything was
// replaced.
bool replaceReferencesTheParserRefuses(QString& notes)
{
    if (!notes.contains(QStringLiteral("&#"))) {
        return false;
    }
    static const QRegularExpression kReference(QStringLiteral("&#(?:([xX])([0-9A-Fa-f]*)|([0-9]*));?"));
    const auto isParserCharacter = [](uint c) {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
               (c >= 0x10000 && c <= 0x10FFFF);
    };
    QString replaced;
    qsizetype copied = 0;
    bool any = false;
    for (QRegularExpressionMatchIterator it = kReference.globalMatch(notes); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const bool hex = match.capturedLength(1) > 0;
        const QStringView digits = hex ? match.capturedView(2) : match.capturedView(3);
        QString replacement;
        if (digits.isEmpty()) {
            replacement = QStringLiteral("&amp;") + match.captured(0).mid(1);
        } else {
            bool fits = false;
            const uint value = digits.toUInt(&fits, hex ? 16 : 10);
            if (fits && isParserCharacter(value)) {
                continue;
            }
            replacement = QChar(0xFFFD);
        }
        replaced += QStringView(notes).sliced(copied, match.capturedStart() - copied);
        replaced += replacement;
        copied = match.capturedEnd();
        any = true;
    }
    if (any) {
        replaced += QStringView(notes).sliced(copied);
        notes = replaced;
    }
    return any;
}

} // namespace

QString sanitizedHTML(const QString& html, const std::optional<QUrl>& base)
{
    if (!html.contains(QLatin1Char('<')) || holdsOnlyBareKeptTags(html)) {
        return html;
    }
    // The library sets up its shared tables once, before any thread uses it.
    [[maybe_unused]] static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    // The parser stops at a NUL where a browser reads on: what follows would go unseen.
    QString notes = html;
    bool changed = notes.contains(QChar(0));
    notes.replace(QChar(0), QChar(0xFFFD));
    changed |= replaceReferencesTheParserRefuses(notes);
    // Inside an open body the parser adds no paragraph around leading text, so the notes come
    // back as they were written.
    const QByteArray document =
        QByteArrayLiteral("<html><body>") + notes.toUtf8() + QByteArrayLiteral("</body></html>");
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
    // Attributes of <html> or <body> tags in the notes land on the document's own elements,
    // where a browser would apply them to the page; they are never written back.
    changed |= root->properties != nullptr;
    // A second <body> in the notes becomes a body of its own beside the first; both are kept.
    // Whatever the parser put beside them (a head for a <meta> or <base>, a frameset) goes.
    std::vector<xmlNode*> bodies;
    for (xmlNode* node = root->children; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && nameIs(node->name, "body")) {
            bodies.push_back(node);
            changed |= node->properties != nullptr;
            changed |= clean(node, base);
        } else {
            changed = true;
        }
    }
    // Notes with nothing to take out or resolve are republished exactly as the publisher wrote
    // them.
    if (!changed && !hasAttributeTheParserSkips(html) && !hasDocumentTag(html)) {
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

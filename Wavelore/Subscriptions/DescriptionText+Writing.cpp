// The writing of the episode editor's document into the description's stored forms: its text
// and a compact HTML fragment, in one pass over its blocks. The blocks that continue a paragraph
// are joined to it again, so neither form holds a break the person did not make.
#include "Wavelore/Subscriptions/DescriptionText.h"

#include "Wavelore/Subscriptions/DescriptionStyle.h"
#include "Wavelore/Support/TextHelpers.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <vector>

namespace Wavelore {

using namespace DescriptionStyle;

namespace {

// Qt's text model puts these two characters inside a block's text: U+2028 for a line break within
// a paragraph, and U+FFFC in the place of an inline object such as a picture. Neither may reach
// the stored forms as it is, so both appendEscaped and appendPlain handle them.
constexpr QChar kLineSeparator(0x2028);
constexpr QChar kObject(0xfffc);

// Copies the text in stretches: `from` marks the first character not yet copied, and a replaced
// character first flushes the stretch before it. For "a<b" it appends "a", then the entity for the
// bracket, and the final append adds "b". Text with nothing to replace goes out in that last
// append alone.
void appendEscaped(QString& out, QStringView text, bool attribute = false)
{
    qsizetype from = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        QLatin1StringView replacement;
        switch (text[at].unicode()) {
        case u'&':
            replacement = QLatin1StringView("&amp;");
            break;
        case u'<':
            replacement = QLatin1StringView("&lt;");
            break;
        case u'>':
            replacement = QLatin1StringView("&gt;");
            break;
        case u'"':
            // A quotation mark needs an entity only inside an attribute value, which it would
            // otherwise end. In running text the view stays null, which the check below reads as
            // "leave this character in place".
            replacement = attribute ? QLatin1StringView("&quot;") : QLatin1StringView();
            break;
        case 0xa0:
            replacement = QLatin1StringView("&nbsp;");
            break;
        case 0x2028:
            replacement = QLatin1StringView("<br/>");
            break;
        case 0xfffc:
            // This view is empty but not null, and the difference matters: it passes the null
            // check below, so the object character is skipped over and nothing is written for it.
            // A default-constructed view here would leave the character in the output.
            replacement = QLatin1StringView("");
            break;
        default:
            continue;
        }
        if (replacement.data() == nullptr) {
            continue;
        }
        out.append(text.mid(from, at - from));
        out.append(replacement);
        from = at + 1;
    }
    out.append(text.mid(from));
}

// The tags that give a run of text its style, opening and closing.
struct Tags {
    QString opening;
    QString closing;
    // Comparing the opening tags is enough, because tagsOf builds the closing tags in step with
    // them: equal openings imply equal closings.
    bool operator==(const Tags& other) const { return opening == other.opening; }
};

// Opening tags are appended and closing tags prepended, so the two nest properly. A bold italic
// link opens a, b, i and closes i, b, a. The order of the tests is fixed, so runs of equal style
// give identical strings, which writeRuns relies on to join them. A style with nothing set gives
// two empty strings.
Tags tagsOf(const InlineStyle& style)
{
    Tags tags;
    const auto wrap = [&tags](QLatin1StringView name) {
        tags.opening += u'<' + name + u'>';
        tags.closing.prepend(QStringLiteral("</") + name + u'>');
    };
    if (!style.href.isEmpty()) {
        tags.opening += QStringLiteral("<a href=\"");
        appendEscaped(tags.opening, style.href, true);
        tags.opening += QStringLiteral("\">");
        tags.closing = QStringLiteral("</a>");
    }
    if (style.bold) {
        wrap(QLatin1StringView("b"));
    }
    if (style.italic) {
        wrap(QLatin1StringView("i"));
    }
    if (style.underline) {
        wrap(QLatin1StringView("u"));
    }
    if (style.strikeOut) {
        wrap(QLatin1StringView("s"));
    }
    if (style.code) {
        wrap(QLatin1StringView("code"));
    }
    if (style.vertical != 0) {
        wrap(style.vertical > 0 ? QLatin1StringView("sup") : QLatin1StringView("sub"));
    }
    QStringList css;
    if (style.color.isValid()) {
        css << QStringLiteral("color:") + style.color.name();
    }
    if (style.background.isValid()) {
        css << QStringLiteral("background-color:") + style.background.name();
    }
    // An explicit point size wins over a relative adjustment, so at most one font-size is written.
    if (style.pointSize > 0) {
        css << QStringLiteral("font-size:%1pt").arg(style.pointSize);
    } else if (style.sizeAdjustment != 0) {
        css << QStringLiteral("font-size:") + fontSizeName(style.sizeAdjustment);
    }
    if (!style.family.isEmpty()) {
        QString family;
        appendEscaped(family, style.family, true);
        css << QStringLiteral("font-family:'") + family + u'\'';
    }
    if (!css.isEmpty()) {
        tags.opening += QStringLiteral("<span style=\"") + css.join(u';') + QStringLiteral("\">");
        tags.closing.prepend(QStringLiteral("</span>"));
    }
    return tags;
}

// Whether the paragraph's white space reads differently once folded, as HTML folds it: a
// blank at its start or end or after a line break, two in a row, a tab.
bool keepsWhiteSpace(QStringView text)
{
    // Starting as if after a blank makes a leading space count. "a b" passes through without a
    // hit, while "a  b" returns true at its second space.
    bool afterBlank = true;
    for (const QChar c : text) {
        if (c == u' ') {
            if (afterBlank) {
                return true;
            }
            afterBlank = true;
        } else if (c == u'\t' || c == u'\r' || c == u'\f') {
            return true;
        } else {
            afterBlank = c == kLineSeparator;
        }
    }
    return !text.isEmpty() && text.back() == u' ';
}

class HTMLWriter {
public:
    explicit HTMLWriter(const Platform::CancellationToken& token) : m_token(token) {}

    // Ends the output by closing whatever is still open, the preformatted section before the lists
    // and quotes around it. The text is moved out, so this is called once, after the last
    // paragraph.
    QString finish()
    {
        closePreformatted();
        setContainers(0, nullptr);
        return std::move(m_html);
    }

    // One paragraph: `blocks` its first block and those that continue it; `text` their text.
    void paragraph(const std::vector<QTextBlock>& blocks, const QString& text)
    {
        const QTextBlock& first = blocks.front();
        const QTextBlockFormat format = first.blockFormat();
        const bool preformatted = format.nonBreakableLines();
        const int quoteDepth = format.intProperty(kQuoteDepthProperty);
        QTextList* list = first.textList();
        // Consecutive preformatted paragraphs share one pre element as long as quote depth and
        // list stay the same. Any change closes it here, before setContainers writes container
        // tags that would otherwise land inside it.
        if (!preformatted || quoteDepth != m_quoteDepth || (list != (m_lists.empty() ? nullptr : m_lists.back()))) {
            closePreformatted();
        }
        setContainers(quoteDepth, list);
        if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
            m_html += QStringLiteral("<hr/>\n");
            return;
        }
        InlineStyle implied;
        if (preformatted) {
            // The first paragraph opens the element and later ones add just a line break. HTML
            // parsers drop a newline directly after the opening pre tag, so the one written there
            // adds no blank line.
            m_html += m_preformattedOpen ? QStringLiteral("\n") : QStringLiteral("<pre>\n");
            m_preformattedOpen = true;
            // The pre element already conveys code, so writeRuns leaves the code tag off each run.
            implied.code = true;
            writeRuns(blocks, implied);
            return;
        }
        const int heading = format.headingLevel();
        // The heading level outranks the list: a paragraph with both gets the heading tag.
        const QString tag = heading > 0 ? QStringLiteral("h%1").arg(heading)
                            : list      ? QStringLiteral("li")
                                        : QStringLiteral("p");
        QStringList css;
        if (const Qt::Alignment alignment = format.alignment() & Qt::AlignHorizontal_Mask;
            format.hasProperty(QTextFormat::BlockAlignment) && alignment != Qt::AlignLeft) {
            css << QStringLiteral("text-align:") + (alignment == Qt::AlignHCenter  ? QStringLiteral("center")
                                                   : alignment == Qt::AlignRight   ? QStringLiteral("right")
                                                   : alignment == Qt::AlignJustify ? QStringLiteral("justify")
                                                                                   : QStringLiteral("left"));
        }
        if (text.isEmpty()) {
            // Qt's own HTML marks an empty paragraph with this property and a br inside it. A
            // paragraph holding just a picture isn't empty here, since its text contains the
            // object character.
            css << QStringLiteral("-qt-paragraph-type:empty");
        } else if (keepsWhiteSpace(text)) {
            css << QStringLiteral("white-space:pre-wrap");
        }
        m_html += u'<' + tag;
        if (!css.isEmpty()) {
            m_html += QStringLiteral(" style=\"") + css.join(u';') + u'"';
        }
        m_html += u'>';
        if (heading > 0) {
            implied.bold = true;
            // A heading's runs usually carry the weight and size that the heading tag implies.
            // Passing these on lets writeRuns drop them from each run.
            implied.sizeAdjustment = headingSizeAdjustment(heading);
        }
        if (text.isEmpty()) {
            m_html += QStringLiteral("<br/>");
        } else {
            writeRuns(blocks, implied);
        }
        m_html += QStringLiteral("</") + tag + QStringLiteral(">\n");
    }

private:
    void closePreformatted()
    {
        if (std::exchange(m_preformattedOpen, false)) {
            m_html += QStringLiteral("</pre>\n");
        }
    }

    // Opens and closes block quotes and lists until the paragraph stands in `quoteDepth` quotes
    // and in `list` (nested by its indent), or in no list.
    void setContainers(int quoteDepth, QTextList* list)
    {
        if (quoteDepth != m_quoteDepth) {
            closeListsAbove(0);
            for (; m_quoteDepth > quoteDepth; --m_quoteDepth) {
                m_html += QStringLiteral("</blockquote>\n");
            }
            for (; m_quoteDepth < quoteDepth; ++m_quoteDepth) {
                m_html += QStringLiteral("<blockquote>");
            }
        }
        if (!list) {
            closeListsAbove(0);
            return;
        }
        const int indent = list->format().indent();
        // Closes deeper lists, and a different list at the same indent. With list A at indent 1
        // and B at indent 2 open, a return to A closes B and finds A on top, so A goes on without
        // a new tag. A list deeper than the top one closes nothing and is opened inside it.
        while (!m_lists.empty() && (m_lists.back()->format().indent() > indent ||
                                    (m_lists.back()->format().indent() == indent && m_lists.back() != list))) {
            closeListsAbove(m_lists.size() - 1);
        }
        if (m_lists.empty() || m_lists.back() != list) {
            m_html += openingListTag(list->format().style());
            m_lists.push_back(list);
        }
    }

    void closeListsAbove(size_t kept)
    {
        while (m_lists.size() > kept) {
            const QTextListFormat::Style style = m_lists.back()->format().style();
            // Qt's list styles are negative numbers running down from disc to upper Roman, so the
            // numbered styles lie between ListUpperRoman, the lowest, and ListDecimal, the
            // highest. The test must agree with the ol cases of openingListTag, or the closing tag
            // wouldn't match.
            m_html += style <= QTextListFormat::ListDecimal && style >= QTextListFormat::ListUpperRoman
                          ? QStringLiteral("</ol>\n")
                          : QStringLiteral("</ul>\n");
            m_lists.pop_back();
        }
    }

    static QString openingListTag(QTextListFormat::Style style)
    {
        switch (style) {
        case QTextListFormat::ListCircle:
            return QStringLiteral("<ul type=\"circle\">");
        case QTextListFormat::ListSquare:
            return QStringLiteral("<ul type=\"square\">");
        case QTextListFormat::ListDecimal:
            return QStringLiteral("<ol>");
        case QTextListFormat::ListLowerAlpha:
            return QStringLiteral("<ol type=\"a\">");
        case QTextListFormat::ListUpperAlpha:
            return QStringLiteral("<ol type=\"A\">");
        case QTextListFormat::ListLowerRoman:
            return QStringLiteral("<ol type=\"i\">");
        case QTextListFormat::ListUpperRoman:
            return QStringLiteral("<ol type=\"I\">");
        default:
            return QStringLiteral("<ul>");
        }
    }

    void writePicture(const QTextImageFormat& format)
    {
        m_html += QStringLiteral("<img src=\"");
        appendEscaped(m_html, format.name(), true);
        m_html += u'"';
        const std::pair<QLatin1StringView, int> kept[] = {{QLatin1StringView("alt"), kImageAltProperty},
                                                          {QLatin1StringView("width"), kImageWidthProperty},
                                                          {QLatin1StringView("height"), kImageHeightProperty}};
        for (const auto& [attribute, property] : kept) {
            // An attribute is written only if the format holds its property, so a picture without
            // a stored width or height gets no such attribute.
            if (format.hasProperty(property)) {
                m_html += u' ' + attribute + QStringLiteral("=\"");
                appendEscaped(m_html, format.stringProperty(property), true);
                m_html += u'"';
            }
        }
        m_html += QStringLiteral("/>");
    }

    // Writes the runs of all the paragraph's blocks as one sequence. `open` holds the tags now in
    // force and outlives the change of block, so a style that spans two joined blocks is written
    // once, without a break in its tags.
    void writeRuns(const std::vector<QTextBlock>& blocks, const InlineStyle& implied)
    {
        Tags open;
        for (const QTextBlock& block : blocks) {
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QTextCharFormat format = fragment.charFormat();
                if (format.isImageFormat()) {
                    // Closes the current run's tags first, so a picture stands outside them.
                    // Resetting `open` makes the next styled run open its tags again.
                    m_html += open.closing;
                    open = Tags();
                    // Neighbouring pictures with the same format can share one fragment, so a
                    // picture is written for each object character.
                    for (const QChar c : fragment.text()) {
                        if (c == kObject) {
                            writePicture(format.toImageFormat());
                        }
                    }
                    continue;
                }
                InlineStyle style = inlineStyle(format);
                // Only a run at the heading's own size loses its bold and size. A run resized by
                // hand keeps both, as the tag no longer describes it.
                if (implied.bold && style.sizeAdjustment == implied.sizeAdjustment) {
                    style.bold = false;
                    style.sizeAdjustment = 0;
                }
                style.code = style.code && !implied.code;
                Tags tags = tagsOf(style);
                if (!(tags == open)) {
                    m_html += open.closing;
                    m_html += tags.opening;
                    open = std::move(tags);
                }
                appendEscaped(m_html, fragment.text());
                // Cancellation is looked at by length of output, not per fragment, so many short
                // runs cost little more than a comparison. The limit starts at 0, which makes the
                // first text run check at once.
                if (m_html.size() >= m_nextLook) {
                    m_token.throwIfCancelled();
                    m_nextLook = m_html.size() + kDescriptionReadingStep;
                }
            }
        }
        m_html += open.closing;
    }

    // Held by reference, so the token must outlive the writer.
    const Platform::CancellationToken& m_token;
    QString m_html;
    qsizetype m_nextLook = 0;
    int m_quoteDepth = 0;
    // The lists belong to the document, which has to stay alive and unchanged while the writer is
    // in use.
    std::vector<QTextList*> m_lists;
    bool m_preformattedOpen = false;
};

// A paragraph's text as the person reads it: a line break a "\n", no stand-in for a picture.
void appendPlain(QString& out, QStringView text)
{
    qsizetype from = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] == kLineSeparator || text[at] == kObject) {
            out.append(text.mid(from, at - from));
            if (text[at] == kLineSeparator) {
                out.append(u'\n');
            }
            from = at + 1;
        }
    }
    out.append(text.mid(from));
}

} // namespace

StoredDescription writeDescription(const QTextDocument& document, const Platform::CancellationToken& token)
{
    StoredDescription stored;
    // characterCount includes one separator per block, so it is enough room for the text and the
    // line breaks between paragraphs.
    stored.plain.reserve(document.characterCount());
    HTMLWriter html(token);
    std::vector<QTextBlock> blocks;
    QString paragraph;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A paragraph is written only once the next one begins, since until then another block may
        // still continue it. The first block is taken without asking, so `blocks` is never empty
        // when passed on.
        if (!blocks.empty() && !continuesParagraph(block)) {
            html.paragraph(blocks, paragraph);
            appendPlain(stored.plain, paragraph);
            stored.plain += u'\n';
            blocks.clear();
            paragraph.clear();
        }
        blocks.push_back(block);
        paragraph += block.text();
    }
    // The last paragraph has no successor to trigger its writing. It gets no "\n" after it:
    // paragraphs "a" and "b" are stored as "a\nb".
    html.paragraph(blocks, paragraph);
    appendPlain(stored.plain, paragraph);
    // An empty document still passes one empty paragraph through the writer, which would yield
    // markup for it. Skipping finish() leaves the stored HTML at its default instead.
    if (!document.isEmpty()) {
        stored.html = trimmedNonEmpty(html.finish());
    }
    return stored;
}

} // namespace Wavelore

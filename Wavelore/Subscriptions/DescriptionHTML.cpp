#include "Wavelore/Subscriptions/DescriptionHTML.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Subscriptions/TextScanning.h"
#include "Wavelore/Support/TextHelpers.h"

#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QVariant>

#include <algorithm>

namespace Wavelore {

namespace {

// UTF-16 with a lone surrogate has no UTF-8 form.
bool encodesAsUTF8(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate()) {
                return false;
            }
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<QTextDocument> plainDocument(const QString& text)
{
    auto document = std::make_unique<DescriptionDocument>();
    document->setPlainText(text);
    return document;
}

// Elements that never hold content, so they open nothing.
bool isVoidElement(QStringView name)
{
    static const QLatin1StringView names[] = {
        QLatin1StringView("br"),   QLatin1StringView("img"),   QLatin1StringView("hr"),    QLatin1StringView("meta"),
        QLatin1StringView("link"), QLatin1StringView("input"), QLatin1StringView("area"),  QLatin1StringView("base"),
        QLatin1StringView("col"),  QLatin1StringView("embed"), QLatin1StringView("source"), QLatin1StringView("wbr"),
        QLatin1StringView("param"), QLatin1StringView("track")};
    return std::any_of(std::begin(names), std::end(names),
                       [name](QLatin1StringView known) { return name.compare(known, Qt::CaseInsensitive) == 0; });
}

// Elements whose end ends a block of the styled text.
bool isBlockElement(QStringView name)
{
    static const QLatin1StringView names[] = {
        QLatin1StringView("p"),  QLatin1StringView("div"), QLatin1StringView("ul"), QLatin1StringView("ol"),
        QLatin1StringView("dl"), QLatin1StringView("table"), QLatin1StringView("blockquote"), QLatin1StringView("pre"),
        QLatin1StringView("h1"), QLatin1StringView("h2"), QLatin1StringView("h3"), QLatin1StringView("h4"),
        QLatin1StringView("h5"), QLatin1StringView("h6")};
    return std::any_of(std::begin(names), std::end(names),
                       [name](QLatin1StringView known) { return name.compare(known, Qt::CaseInsensitive) == 0; });
}

// The end of the tag that opens at `at` (after its '>'), stepping over quoted attribute values.
qsizetype tagEnd(QStringView html, qsizetype at)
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

// Where the text of a script or style element that starts at `from` ends: at its closing tag.
qsizetype rawTextEnd(QStringView html, qsizetype from, QStringView name)
{
    for (qsizetype at = html.indexOf(u'<', from); at >= 0; at = html.indexOf(u'<', at + 1)) {
        if (at + 1 < html.size() && html[at + 1] == u'/' &&
            html.mid(at + 2).startsWith(name, Qt::CaseInsensitive)) {
            return at;
        }
    }
    return html.size();
}

// Whether a block that is no list, table or quote opens at `at`.
bool startsPlainBlock(QStringView html, qsizetype at)
{
    if (at >= html.size() || html[at] != u'<') {
        return false;
    }
    qsizetype nameEnd = at + 1;
    while (nameEnd < html.size() && (TextScanning::isAsciiLetter(html[nameEnd]) || TextScanning::isDigit(html[nameEnd]))) {
        ++nameEnd;
    }
    const QStringView name = html.mid(at + 1, nameEnd - at - 1);
    static const QLatin1StringView names[] = {QLatin1StringView("p"),  QLatin1StringView("div"), QLatin1StringView("h1"),
                                              QLatin1StringView("h2"), QLatin1StringView("h3"),  QLatin1StringView("h4"),
                                              QLatin1StringView("h5"), QLatin1StringView("h6")};
    return std::any_of(std::begin(names), std::end(names),
                       [name](QLatin1StringView known) { return name.compare(known, Qt::CaseInsensitive) == 0; });
}

std::unique_ptr<QTextDocument> plainDocumentInParts(const QString& text, const Platform::CancellationToken& token,
                                                    qsizetype partLength, std::optional<qsizetype> startLength)
{
    auto document = std::make_unique<DescriptionDocument>();
    QTextCursor cursor(document.get());
    qsizetype from = 0;
    while (from < text.size()) {
        token.throwIfCancelled();
        qsizetype end = text.indexOf(u'\n', std::min(text.size(), from + partLength));
        end = end < 0 ? text.size() : end + 1;
        cursor.insertText(text.mid(from, end - from));
        from = end;
        if (startLength && from >= *startLength) {
            break;
        }
    }
    return document;
}

} // namespace

qsizetype htmlPartEnd(QStringView html, qsizetype from, qsizetype least)
{
    int depth = 0;
    qsizetype at = html.indexOf(u'<', from);
    while (at >= 0 && at < html.size()) {
        qsizetype next = at + 1;
        if (html.mid(at).startsWith(QLatin1StringView("<!--"))) {
            const qsizetype close = html.indexOf(QLatin1StringView("-->"), at + 4);
            next = close < 0 ? html.size() : close + 3;
        } else if (at + 1 < html.size() && (html[at + 1] == u'!' || html[at + 1] == u'?')) {
            next = tagEnd(html, at);
        } else if (at + 1 < html.size() && html[at + 1] == u'/') {
            qsizetype nameEnd = at + 2;
            while (nameEnd < html.size() && (TextScanning::isAsciiLetter(html[nameEnd]) || TextScanning::isDigit(html[nameEnd]))) {
                ++nameEnd;
            }
            next = tagEnd(html, at);
            depth = std::max(0, depth - 1);
            if (depth == 0 && next >= from + least && isBlockElement(html.mid(at + 2, nameEnd - at - 2))) {
                // The next part starts with a block of its own that belongs to no list or table,
                // so it reads alone as it does in the whole; white space between goes with it
                // (after a part's last block it would read as a space of that block).
                qsizetype start = next;
                while (start < html.size() && html[start].isSpace()) {
                    ++start;
                }
                if (startsPlainBlock(html, start)) {
                    return next;
                }
            }
        } else if (at + 1 < html.size() && TextScanning::isAsciiLetter(html[at + 1])) {
            qsizetype nameEnd = at + 1;
            while (nameEnd < html.size() && (TextScanning::isAsciiLetter(html[nameEnd]) || TextScanning::isDigit(html[nameEnd]))) {
                ++nameEnd;
            }
            const QStringView name = html.mid(at + 1, nameEnd - at - 1);
            next = tagEnd(html, at);
            const bool selfClosing = next >= 2 && html[next - 1] == u'>' && html[next - 2] == u'/';
            if (name.compare(QLatin1StringView("script"), Qt::CaseInsensitive) == 0 ||
                name.compare(QLatin1StringView("style"), Qt::CaseInsensitive) == 0) {
                // Its text is no markup; its closing tag is read next.
                if (!selfClosing) {
                    ++depth;
                    next = rawTextEnd(html, next, name);
                }
            } else if (!selfClosing && !isVoidElement(name)) {
                ++depth;
            }
        }
        at = next < html.size() ? html.indexOf(u'<', next) : -1;
    }
    return html.size();
}

std::unique_ptr<QTextDocument> descriptionDocument(const DescriptionSource& source,
                                                   const Platform::CancellationToken& token, qsizetype partLength,
                                                   std::optional<qsizetype> startLength)
{
    if (!source.html) {
        return plainDocumentInParts(source.plain, token, partLength, startLength);
    }
    const QString& html = *source.html;
    if (!encodesAsUTF8(html)) {
        return plainDocumentInParts(html, token, partLength, startLength);
    }
    auto document = std::make_unique<DescriptionDocument>();
    QTextCursor cursor(document.get());
    qsizetype from = 0;
    while (from < html.size()) {
        token.throwIfCancelled();
        const qsizetype end = htmlPartEnd(html, from, partLength);
        const QString part = html.mid(from, end - from);
        if (from == 0) {
            // The whole document's reading for its start: what the head sets holds for all.
            document->setHtml(part);
            cursor.movePosition(QTextCursor::End);
        } else {
            // Each part is read as a document of its own and added as a block of its own, with
            // the format its first block has there (the fragment keeps only the blocks after it).
            DescriptionDocument read;
            read.setHtml(part);
            const QTextBlock first = read.firstBlock();
            cursor.insertBlock(first.blockFormat(), first.charFormat());
            cursor.insertFragment(QTextDocumentFragment(&read));
        }
        from = end;
        if (startLength && from >= *startLength) {
            break;
        }
    }
    return document;
}

DescriptionDocument::DescriptionDocument(QObject* parent) : QTextDocument(parent)
{
    // Keeps a process-wide default provider from answering for this document; every name
    // then goes to loadResource.
    setResourceProvider([](const QUrl&) { return QVariant(); });
}

QVariant DescriptionDocument::loadResource(int type, const QUrl&)
{
    // A picture must be answered with a real image: for a missing one the layout would read a
    // plain path from disk itself.
    if (type == QTextDocument::ImageResource) {
        QImage placeholder(1, 1, QImage::Format_ARGB32);
        placeholder.fill(Qt::transparent);
        return placeholder;
    }
    return QVariant();
}

DescriptionSource descriptionSource(const Episode& episode)
{
    if (const RSSItemMetadata* metadata = episode.rssMetadata()) {
        if (auto html = trimmedNonEmpty(metadata->htmlDescription())) {
            return {std::move(html), QString()};
        }
    }
    return {std::nullopt, episode.episodeDescription()};
}

std::unique_ptr<QTextDocument> descriptionDocument(const DescriptionSource& source)
{
    return source.html ? attributedStringFromHTML(*source.html) : plainDocument(source.plain);
}

std::unique_ptr<QTextDocument> descriptionAttributedString(const Episode& episode)
{
    return descriptionDocument(descriptionSource(episode));
}

std::unique_ptr<QTextDocument> attributedStringFromHTML(const QString& html)
{
    if (!encodesAsUTF8(html)) {
        return plainDocument(html);
    }
    auto document = std::make_unique<DescriptionDocument>();
    document->setHtml(html);
    return document;
}

std::optional<QString> htmlFromAttributedString(const QTextDocument& document)
{
    if (document.isEmpty()) {
        return std::nullopt;
    }
    const QString html = document.toHtml();
    if (!encodesAsUTF8(html)) {
        return trimmedNonEmpty(document.toPlainText());
    }
    return trimmedNonEmpty(htmlBodyContent(html));
}

QString htmlBodyContent(const QString& document)
{
    const qsizetype open = document.indexOf(QLatin1StringView("<body"), 0, Qt::CaseInsensitive);
    if (open < 0) {
        return document;
    }
    const qsizetype openEnd = document.indexOf(u'>', open + 5);
    if (openEnd < 0) {
        return document;
    }
    const qsizetype close = document.indexOf(QLatin1StringView("</body>"), 0, Qt::CaseInsensitive);
    if (close < 0) {
        return document;
    }
    const qsizetype start = openEnd + 1;
    // A "</body>" before the end of the opening tag leaves nothing between them.
    return close <= start ? QString() : document.mid(start, close - start).trimmed();
}

} // namespace Wavelore

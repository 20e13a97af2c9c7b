#include "Platform/Async/CancellationToken.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Wavelore/Subscriptions/DescriptionStyle.h"
#include "Wavelore/Subscriptions/DescriptionText.h"

#include "support/TestSupport.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

using namespace Wavelore;

namespace {

// What a person reads in a document: its paragraphs a line each (blocks that continue one joined
// to it), and beside each character what its style shows (bold, italic, underline, strike-out,
// code, super- or subscript, size, link).
struct Read {
    QString text;
    QStringList styles;
};

QString styleOf(const QTextCharFormat& format)
{
    const DescriptionStyle::InlineStyle style = DescriptionStyle::inlineStyle(format);
    return QStringLiteral("%1%2%3%4%5 v%6 s%7 %8")
        .arg(QChar(style.bold ? u'b' : u'-'))
        .arg(QChar(style.italic ? u'i' : u'-'))
        .arg(QChar(style.underline ? u'u' : u'-'))
        .arg(QChar(style.strikeOut ? u's' : u'-'))
        .arg(QChar(style.code ? u'c' : u'-'))
        .arg(style.vertical)
        .arg(style.sizeAdjustment)
        .arg(style.href);
}

Read readOf(const QTextDocument& document)
{
    Read read;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin() && !continuesParagraph(block)) {
            read.text += u'\n';
            read.styles << QString();
        }
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QString style = styleOf(it.fragment().charFormat());
            for (const QChar c : it.fragment().text()) {
                if (c == QChar::ObjectReplacementCharacter) {
                    continue;
                }
                read.text += c == QChar::LineSeparator ? QChar(u'\n') : c == QChar::Nbsp ? QChar(u' ') : c;
                read.styles << style;
            }
        }
    }
    return read;
}

// Where two reads first differ, in words. The platform's reader keeps white space after the
// last paragraph, as a blank or an empty paragraph: what follows the last character of either
// is left out.
std::string difference(Read ours, Read theirs)
{
    for (Read* read : {&ours, &theirs}) {
        while (!read->text.isEmpty() && read->text.back().isSpace()) {
            read->text.chop(1);
            read->styles.removeLast();
        }
    }
    qsizetype at = 0;
    while (at < ours.text.size() && at < theirs.text.size() && ours.text[at] == theirs.text[at] &&
           ours.styles[at] == theirs.styles[at]) {
        ++at;
    }
    if (at == ours.text.size() && at == theirs.text.size()) {
        return {};
    }
    const auto around = [at](const Read& read) {
        return QStringLiteral("\"%1\" styled \"%2\"")
            .arg(read.text.mid(std::max<qsizetype>(0, at - 15), 40), read.styles.value(at));
    };
    return QStringLiteral("%1 against %2 characters, first differing at %3: %4 against %5")
        .arg(ours.text.size())
        .arg(theirs.text.size())
        .arg(at)
        .arg(around(ours), around(theirs))
        .toStdString();
}

Read platformRead(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return readOf(document);
}

std::unique_ptr<QTextDocument> read(const QString& html, const DescriptionReading& reading = {})
{
    return readDescription(DescriptionSource{html, QString()}, Platform::CancellationToken(), reading);
}

std::unique_ptr<QTextDocument> readPlain(const QString& text)
{
    return readDescription(DescriptionSource{std::nullopt, text}, Platform::CancellationToken());
}

QString repeated(const QString& part, qsizetype length)
{
    QString text;
    while (text.size() < length) {
        text += part;
    }
    return text.left(length);
}

std::vector<qsizetype> blockLengths(const QTextDocument& document)
{
    std::vector<qsizetype> lengths;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        lengths.push_back(block.length() - 1);
    }
    return lengths;
}

// Everything that tells two documents apart for a person and for the writer: the text of each
// block, whether it continues a paragraph, its heading, quote, list, rule, alignment and
// preformatting, and each character's style and picture.
QStringList structureOf(const QTextDocument& document)
{
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        const QTextList* list = block.textList();
        lines << QStringLiteral("%1 h%2 q%3 l%4/%5 r%6 a%7 p%8 [%9]")
                     .arg(continuesParagraph(block) ? u'~' : u'|')
                     .arg(format.headingLevel())
                     .arg(format.intProperty(DescriptionStyle::kQuoteDepthProperty))
                     .arg(list ? int(list->format().style()) : 0)
                     .arg(list ? list->format().indent() : 0)
                     .arg(format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
                     .arg(int(format.alignment()))
                     .arg(format.nonBreakableLines())
                     .arg(block.text());
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            const DescriptionStyle::InlineStyle style = DescriptionStyle::inlineStyle(format);
            QString picture;
            if (format.isImageFormat()) {
                picture = format.toImageFormat().name() + u'|' +
                          format.stringProperty(DescriptionStyle::kImageAltProperty) + u'|' +
                          format.stringProperty(DescriptionStyle::kImageWidthProperty);
            }
            lines << QStringLiteral("  \"%1\" %2 %3 %4 %5 %6 %7")
                         .arg(it.fragment().text(), styleOf(format), style.color.name(), style.background.name(),
                              QString::number(style.pointSize), style.family, picture);
        }
    }
    return lines;
}

// Each list item's place: its block, which of the document's lists it is in (by order of first
// item) and its number there.
QStringList listItemsOf(const QTextDocument& document)
{
    QStringList places;
    std::vector<const QTextList*> lists;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextList* list = block.textList();
        if (!list) {
            continue;
        }
        auto known = std::find(lists.begin(), lists.end(), list);
        if (known == lists.end()) {
            known = lists.insert(lists.end(), list);
        }
        places << QStringLiteral("%1: list %2 item %3")
                      .arg(block.blockNumber())
                      .arg(known - lists.begin())
                      .arg(list->itemNumber(block));
    }
    return places;
}

} // namespace

// For the shapes publishers write, the reader gives the paragraphs, line breaks and inline
// styles the platform's own HTML reader gives.
TEST(DescriptionText, ReadsTheParagraphsAndStylesThePlatformsReaderReads)
{
    const QString paragraphs = [] {
        QString html;
        for (int i = 0; i < 40; ++i) {
            html += QStringLiteral("<p>Paragraph %1 with <b>bold</b>, <a href=\"https://example.com/%1?a=1&amp;b=2\">a "
                                   "link</a> &amp; an entity.</p>\n")
                        .arg(i);
        }
        return html;
    }();
    const QString cases[] = {
        paragraphs,
        QStringLiteral("0:00 Welcome<br>4:10 Part one<ul><li>one</li><li><i>two</i></li></ul><!-- <p> -->"
                       "<h2>Heading</h2><div class=\"x>y\">in a div</div><p>tail <span style=\"color:#ff0000\">red</span>"
                       "</p>text after<blockquote>quoted</blockquote>"),
        QStringLiteral("<p>one<p>two<p>three</p>"),
        QStringLiteral("<html><head><title>Not shown</title><style>p { color: red }</style></head><body>") + paragraphs +
            QStringLiteral("</body></html>"),
        QStringLiteral("<p>a</p><p></p><p>b</p>"),
        QStringLiteral("<div><p>a</p></div>text<p>b</p>after"),
        QStringLiteral("<br><br>x"),
        QStringLiteral("a <br> b<br>"),
        QStringLiteral("<p>a</p><br><p>b</p>"),
        QStringLiteral("<b>a </b>b and a <b> b</b>"),
        QStringLiteral("<ul><li>x</li><li>y<ul><li>z</li></ul></li></ul>after"),
        QStringLiteral("<ol type=\"a\"><li>first<li>second</ol>"),
        QStringLiteral("<h1>One</h1><h3>Three</h3><h5>Five</h5>body"),
        QStringLiteral("<pre>a  b\n c\n\n  d\n</pre>x"),
        QStringLiteral("a&amp;b &lt; &nbsp;c &copy; &bogus; &#x41; &#66 &eacute;&#128512;"),
        QStringLiteral("x<hr>y<hr/>"),
        QStringLiteral("<blockquote>q<blockquote>qq</blockquote></blockquote>z"),
        QStringLiteral("<span>a</span> <span>b</span>a<!-- c -->b<p>x</p> <p>y</p><p>  </p>"),
        QStringLiteral("a\nb<p>a\n b</p>text<li>loose</li>"),
        QStringLiteral("<script>s</script>v"),
        QStringLiteral("<i>a</i><i>b</i><p>a<br></p><p>b</p><p><br></p><p>c</p>"),
        QStringLiteral("<dl><dt>t</dt><dd>d</dd></dl>a</b>b<p>a</p></div><p>b</p>"),
        QStringLiteral("<u>under</u> <s>struck</s> <em>em</em> <strong>strong</strong> <cite>cite</cite> "
                       "<sup>up</sup> <sub>down</sub> <small>small</small> <big>big</big> <code>code</code> <tt>tt</tt>"),
        QStringLiteral("<p style=\"font-weight:600; font-style:italic\">styled <span style=\"text-decoration: underline\">"
                       "under</span> <span style=\"font-weight:normal\">plain</span></p>"),
        QStringLiteral("<font color=\"red\" size=\"5\">font</font> <a name=\"x\">anchor</a> <a href=\"\">empty</a>"),
        QStringLiteral("<img src=\"pic.png\" alt=\"A picture\">pic <IMG SRC='x'> done"),
        QStringLiteral("<P ALIGN=center>Upper <B>case</B></P><center>centred</center>"),
        QStringLiteral("tabs\tand\r\nreturns\fand  spaces"),
    };
    for (const QString& html : cases) {
        SCOPED_TRACE(html.left(160).toStdString());
        EXPECT_EQ(difference(readOf(*read(html)), platformRead(html)), std::string());
    }
}

// A paragraph longer than the longest block is cut into blocks that continue each other: after
// a sentence or a line break in the second half of a block, else after a word there, else at the
// block's length but never inside a surrogate pair or before a combining mark. Written, the
// blocks join again into the paragraph as it was.
TEST(DescriptionText, AParagraphLongerThanTheLongestBlockIsCutWhereItReadsWellAndWrittenWhole)
{
    constexpr qsizetype longest = kLongestDescriptionBlock;
    const QString letters = repeated(QStringLiteral("abcdefghij"), 10 * longest);
    // A sentence's end (". ") whose blank is the block's character number `at`.
    const auto sentenceEndingAt = [&](qsizetype at) {
        QString text = letters.left(3 * longest);
        text[at - 2] = u'.';
        text[at - 1] = u' ';
        return text;
    };
    QString pair = letters.left(3 * longest);
    pair.replace(longest - 1, 2, QString::fromUcs4(U"\U0001F600"));
    QString mark = letters.left(3 * longest);
    mark[longest] = QChar(0x0301);
    const QString words = repeated(QStringLiteral("word "), 3 * longest);
    QString sentence = words;
    // ". " early in the block: still the sentence's end wins
    sentence[sentence.indexOf(u' ', longest / 2 + 10) - 1] = u'.';
    const QString lines = repeated(QStringLiteral("lines") + QChar(QChar::LineSeparator), 3 * longest);
    const struct {
        const char* name;
        QString text;
        qsizetype firstBlock;
    } cases[] = {
        {"exactly the longest block", letters.left(longest), longest},
        {"one character more", letters.left(longest + 1), longest},
        {"a sentence ending at the block's end", sentenceEndingAt(longest), longest},
        {"a sentence ending just past the block's half", sentenceEndingAt(longest / 2 + 1), longest / 2 + 1},
        {"a sentence ending at the block's half", sentenceEndingAt(longest / 2), longest},
        {"a pair of surrogates across the block's end", pair, longest - 1},
        {"a combining mark after the block's end", mark, longest - 1},
        {"words, one sentence among them", sentence, sentence.indexOf(QStringLiteral(". ")) + 2},
        {"words", words, words.lastIndexOf(u' ', longest - 1) + 1},
        {"line breaks", lines, lines.lastIndexOf(QChar(QChar::LineSeparator), longest - 1) + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool asHTML : {false, true}) {
            SCOPED_TRACE(asHTML ? "as HTML" : "as plain text");
            QString html = c.text.toHtmlEscaped();
            html.replace(QChar(QChar::LineSeparator), QStringLiteral("<br>"));
            const auto document = asHTML ? read(QStringLiteral("<p>") + html + QStringLiteral("</p>")) : readPlain(c.text);
            const std::vector<qsizetype> lengths = blockLengths(*document);
            ASSERT_FALSE(lengths.empty());
            EXPECT_EQ(lengths.front(), c.firstBlock);
            qsizetype total = 0;
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
                EXPECT_LE(block.length() - 1, longest);
                EXPECT_EQ(continuesParagraph(block), block != document->begin());
                total += block.length() - 1;
            }
            EXPECT_EQ(total, c.text.size());
            QString expected = c.text;
            expected.replace(QChar(QChar::LineSeparator), u'\n');
            const StoredDescription written = writeDescription(*document);
            EXPECT_TRUE(written.plain == expected) << written.plain.left(80).toStdString();
            ASSERT_TRUE(written.html.has_value());
            EXPECT_EQ(readOf(*read(*written.html)).text, expected);
        }
    }
}

// The HTML written of a document reads back, in the reader, as the same document, and in the
// platform's own reader as the same text; xmllint reads it as HTML without a complaint. Writing
// what was read back gives the same HTML again.
TEST(DescriptionText, WrittenNotesReadBackAsTheSameDocument)
{
    const QString html = QStringLiteral(
        "<h1>Show notes</h1><h2 align=\"center\">Centred <i>part</i></h2>"
        "<p>Plain, <b>bold</b>, <i>italic</i>, <u>under</u>, <s>struck</s>, <code>code</code>, x<sup>2</sup>, "
        "H<sub>2</sub>O, <small>small</small>, <span style=\"font-size:14pt\">points</span>, "
        "<span style=\"font-family:'Serif'\">serif</span>, <span style=\"color:#c01c28;background-color:#ffff00\">"
        "coloured</span>, <a href=\"https://example.com/?a=1&amp;b=&quot;2&quot;\">a <b>bold</b> link</a>.</p>"
        "<p>Two  spaces, a\ttab, <br> a break and&nbsp;a no-break space &lt;tag&gt; &amp; more.</p>"
        "<p> Leading and trailing blanks </p>"
        "<p style=\"-qt-paragraph-type:empty\"><br /></p>"
        "<ul><li>one</li><li>two<ul type=\"square\"><li>nested</li></ul></li><li>three</li></ul>"
        "<ol type=\"I\"><li>first</li><li>second</li></ol>"
        "<blockquote><p>Quoted</p><blockquote>Quoted twice</blockquote></blockquote>"
        "<pre>\n  indented\n\nafter an empty line &amp; <b>bold</b>\n</pre>"
        "<hr/><p style=\"text-align:right\">Right <img src=\"https://example.com/a.png?x=1&amp;y=2\" alt=\"A &quot;picture&quot;\" "
        "width=\"600\" height=\"400\"> and after</p>"
        "<p>") +
                         repeated(QStringLiteral("A long paragraph that the editor cuts into blocks. "), 3 * kLongestDescriptionBlock) +
                         QStringLiteral("</p><p>The end.</p>");
    const auto first = read(html, {QColor(0x1a, 0x5f, 0xb4), std::nullopt});
    const StoredDescription written = writeDescription(*first);
    ASSERT_TRUE(written.html.has_value());
    const auto again = read(*written.html, {QColor(0x1a, 0x5f, 0xb4), std::nullopt});
    EXPECT_EQ(structureOf(*again), structureOf(*first));
    const StoredDescription rewritten = writeDescription(*again);
    EXPECT_EQ(rewritten.plain, written.plain);
    EXPECT_EQ(rewritten.html, written.html);

    QString platformText = platformRead(*written.html).text;
    QString ours = written.plain;
    ours.replace(QChar::Nbsp, u' ');
    EXPECT_EQ(platformText, ours);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("notes.html"));
    TestSupport::writeFile(path, (QStringLiteral("<!DOCTYPE html><html><head><title>Notes</title></head><body>") +
                                  *written.html + QStringLiteral("</body></html>"))
                                     .toUtf8());
    const TestSupport::ProcessResult lint =
        TestSupport::runProcess(QStringLiteral("xmllint"), {QStringLiteral("--html"), QStringLiteral("--noout"), path});
    EXPECT_EQ(lint.exitCode, 0);
    EXPECT_EQ(lint.standardError, QByteArray());
}

// Every link keeps its own address, inside and around other styles, beside another link or
// the same address again, and however many styles the notes use: read as the platform reads
// it, and written it reads back the same.
TEST(DescriptionText, EveryLinkKeepsItsOwnAddressAmongOtherStylesReadAndWritten)
{
    const QString manyStyles = [] {
        QString html = QStringLiteral("<p>");
        for (int i = 0; i < 80; ++i) {
            const QString link = QStringLiteral("https://example.com/%1").arg(i % 3);
            html += QStringLiteral("<span style=\"color:#%1\">c%2 <a href=\"%3\">l%2</a> <b>b%2</b></span> "
                                   "<b><a href=\"%3\">bl%2</a></b> ")
                        .arg(0x100000 + i * 0x10101, 6, 16, QChar(u'0'))
                        .arg(i)
                        .arg(link);
        }
        return html + QStringLiteral("</p>");
    }();
    const QString cases[] = {
        QStringLiteral("<p><a href=\"https://a.example/\">first</a><a href=\"https://b.example/\">second</a></p>"),
        QStringLiteral("<p><a href=\"https://a.example/\">one</a> and <a href=\"https://a.example/\">again</a></p>"),
        QStringLiteral("<p><b>bold <a href=\"https://a.example/x\">link in bold</a> bold</b> "
                       "<a href=\"https://a.example/y\">link <b>bold in link</b> link</a></p>"),
        QStringLiteral("<p><b>b <i>bi <a href=\"https://a.example/1\">bil <u>bilu</u></a></i></b><i> i "
                       "<a href=\"https://a.example/2\">il</a></i><a href=\"https://a.example/1\">l</a></p>"),
        QStringLiteral("<ul><li><b>item <a href=\"https://a.example/li\">linked</a></b></li></ul>"
                       "<h2><a href=\"https://a.example/h\">heading link</a> <b>bold</b></h2>"
                       "<p><a href=\"https://a.example/p\"><span style=\"color:#ff0000\">red link</span></a></p>"),
        manyStyles,
    };
    const DescriptionReading reading{QColor(0x1a, 0x5f, 0xb4), std::nullopt};
    for (const QString& html : cases) {
        SCOPED_TRACE(html.left(160).toStdString());
        const auto first = read(html, reading);
        EXPECT_EQ(difference(readOf(*first), platformRead(html)), std::string());
        const StoredDescription written = writeDescription(*first);
        ASSERT_TRUE(written.html.has_value());
        const auto again = read(*written.html, reading);
        EXPECT_EQ(structureOf(*again), structureOf(*first));
        EXPECT_EQ(difference(readOf(*again), platformRead(html)), std::string());
    }
}

// Plain notes are written back character for character, empty lines, blanks and tabs included,
// and their HTML reads as the same text in the reader and in the platform's reader.
TEST(DescriptionText, PlainNotesAreWrittenBackCharacterForCharacter)
{
    const QString texts[] = {
        QStringLiteral("One line"),
        QStringLiteral("A line ending in a line break\n"),
        QStringLiteral("\n\nTwo empty lines before"),
        QStringLiteral("  Leading and trailing blanks  \nTwo  spaces\tand a tab\n\n\nthree line breaks"),
        QStringLiteral("<b>Not markup</b> & &amp; stays as typed"),
        QStringLiteral("0:00 Welcome\n4:10 Part one\n") + repeated(QStringLiteral("Lots of notes about the garden. "), 20000),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(60).toStdString());
        const StoredDescription written = writeDescription(*readPlain(text));
        EXPECT_TRUE(written.plain == text) << written.plain.left(200).toStdString();
        ASSERT_TRUE(written.html.has_value());
        EXPECT_TRUE(readOf(*read(*written.html)).text == text);
        EXPECT_TRUE(platformRead(*written.html).text == text) << platformRead(*written.html).text.left(200).toStdString();
    }
    // A line break written as "\r\n" or "\r" is one line break.
    EXPECT_EQ(writeDescription(*readPlain(QStringLiteral("a\r\nb\rc"))).plain, QStringLiteral("a\nb\nc"));
    // Nothing to store for nothing; and an HTML that has no UTF-8 form is its own text.
    EXPECT_EQ(writeDescription(*readPlain(QString())).html, std::nullopt);
    const QString broken = QStringLiteral("<p>a") + QChar(0xD800) + QStringLiteral("</p>");
    EXPECT_EQ(writeDescription(*read(broken)).plain, broken);
}

// Notes stored as the platform's rich text exports them (what the short form of the editor
// saves) read as the platform reads them.
TEST(DescriptionText, NotesExportedByThePlatformReadAsThePlatformReadsThem)
{
    QTextDocument exported;
    exported.setHtml(QStringLiteral("<h2>Head</h2><p>Some <b>bold</b>, <i>italic</i>, <a href=\"https://example.com\">a link"
                                    "</a>, <code>code</code> and <span style=\"color:#00ff00\">green</span>.</p><p></p>"
                                    "<ul><li>one</li><li>two</li></ul><p>x<sup>2</sup> and a <br>break</p>"));
    QTextCursor cursor(&exported);
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("After an empty paragraph"));
    const QString stored = htmlBodyContent(exported.toHtml());
    EXPECT_EQ(difference(readOf(*read(stored)), platformRead(stored)), std::string());
}

// Markup left open or nested without end reads as the text it holds: a paragraph each, the
// styles of the elements around it.
TEST(DescriptionText, MarkupLeftOpenOrNestedWithoutEndReadsAsItsText)
{
    QString html;
    QString wanted;
    for (int i = 0; i < 50000; ++i) {
        html += QStringLiteral("<span><b>");
    }
    for (int i = 0; i < 5000; ++i) {
        html += QStringLiteral("<p>Paragraph %1</x></span>").arg(i);
        wanted += (i == 0 ? QString() : QStringLiteral("\n")) + QStringLiteral("Paragraph %1").arg(i);
    }
    const auto document = read(html);
    const Read result = readOf(*document);
    EXPECT_TRUE(result.text == wanted) << result.text.left(100).toStdString();
    EXPECT_TRUE(result.styles.front().startsWith(u'b')) << "the paragraphs stand in the bold elements opened before";
}

// The start of a description is the whole's first blocks, as the whole has them; a cancelled
// token stops reading and writing.
TEST(DescriptionText, TheStartIsTheWholesFirstBlocksAndACancelledTokenStopsTheWork)
{
    QString html;
    for (int i = 0; i < 100; ++i) {
        html += QStringLiteral("<p>Paragraph %1 of the notes, <b>with a bold part</b>.</p>").arg(i);
    }
    html += QStringLiteral("<p>") + repeated(QStringLiteral("One long paragraph. "), 5 * kLongestDescriptionBlock) +
            QStringLiteral("</p>");
    for (const qsizetype startLength : {qsizetype(300), qsizetype(3000) + 2 * kLongestDescriptionBlock}) {
        SCOPED_TRACE(startLength);
        const auto start = read(html, {QColor(), startLength});
        const auto whole = read(html);
        const QStringList startBlocks = structureOf(*start);
        const QStringList wholeBlocks = structureOf(*whole);
        EXPECT_EQ(wholeBlocks.mid(0, startBlocks.size()), startBlocks);
        EXPECT_GE(start->characterCount() - 1, startLength);
        EXPECT_LT(start->characterCount(), whole->characterCount());
        EXPECT_LT(start->characterCount() - 1 - startLength, kLongestDescriptionBlock);
    }

    Platform::CancellationToken token;
    token.cancel();
    EXPECT_THROW(readDescription(DescriptionSource{html, QString()}, token), Platform::Error);
    EXPECT_THROW(readDescription(DescriptionSource{std::nullopt, html}, token), Platform::Error);
    EXPECT_THROW(writeDescription(*read(html), token), Platform::Error);
}

// Long notes are read on two threads at once, the markup on one and the document written on
// the other; the document is the one a single thread makes of them (a start as long as the whole
// is read on the calling thread alone): every block in its place, in its own list and at its
// number there, with every character's style, link and picture.
TEST(DescriptionText, LongNotesReadOnTwoThreadsAreTheDocumentOneThreadReads)
{
    const QString section = QStringLiteral(
        "<h2>Part %1</h2><p>Plain, <b>bold</b>, <i>italic</i> and <a href=\"https://example.com/%1\">a link</a>"
        "<br>after a break <img src=\"https://example.com/%1.png\" alt=\"Picture %1\" width=\"60\">.</p>"
        "<ul><li>one of %1</li><li>two<ol type=\"a\"><li>nested</li><li>again</li></ol></li><li>three</li></ul>"
        "<blockquote><p>Quoted <span style=\"color:#c01c28\">red</span></p></blockquote>"
        "<pre>  kept\n\n  as is</pre><hr/><p>");
    QString html;
    for (int part = 0; part < 300; ++part) {
        html += section.arg(part);
        // Now and then a paragraph longer than a block, so that some are cut.
        html += part % 25 == 0 ? repeated(QStringLiteral("A sentence <b>with</b> a <a href=\"#s\">link</a>. "),
                                          6 * kLongestDescriptionBlock)
                               : QStringLiteral("Closing words.");
        html += QStringLiteral("</p>");
    }
    ASSERT_GT(html.size(), kDescriptionReadingStep);
    const QColor link(0x1a, 0x5f, 0xb4);
    const auto alongside = read(html, {link, std::nullopt});
    const auto alone = read(html, {link, html.size() * 2});
    // Many more blocks than pass between the threads at a time.
    ASSERT_GT(alone->blockCount(), 3000);
    EXPECT_EQ(alongside->blockCount(), alone->blockCount());
    EXPECT_TRUE(structureOf(*alongside) == structureOf(*alone));
    EXPECT_EQ(listItemsOf(*alongside), listItemsOf(*alone));
    EXPECT_EQ(writeDescription(*alongside).html, writeDescription(*alone).html);
}

namespace {

// A deadlock guard only: far longer than any read here takes on a busy machine.
constexpr auto kReadEnds = std::chrono::minutes(2);
constexpr int kReadEndsMs = 2 * 60 * 1000;

// Notes long enough to be read on two threads: sections with headings, inline styles, links and
// lists inside lists.
QString longNotes(int sections)
{
    QString html;
    for (int part = 0; part < sections; ++part) {
        html += QStringLiteral("<h3>Part %1</h3><p>Plain, <b>bold</b> and <a href=\"https://example.com/%1\">a link</a>"
                               " in a paragraph of the notes that goes on for a while.</p>"
                               "<ul><li>one of %1</li><li>two<ol><li>nested</li><li>again</li></ol></li></ul>")
                    .arg(part);
    }
    return html;
}

// Holds threads of a pool until it goes, so that a read finds none of them free. Every held
// thread is running when the constructor returns.
class HeldThreads {
public:
    HeldThreads(QThreadPool& pool, int count) : m_count(count)
    {
        for (int i = 0; i < count; ++i) {
            pool.start([started = m_started, release = m_release] {
                started->release();
                release->acquire();
            });
        }
        m_held = m_started->tryAcquire(count, kReadEndsMs);
    }
    ~HeldThreads() { m_release->release(m_count); }
    bool held() const { return m_held; }

private:
    int m_count;
    std::shared_ptr<QSemaphore> m_started = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> m_release = std::make_shared<QSemaphore>();
    bool m_held = false;
};

// Reads on the work pool, as the sheets and the feeds do; the structure of what was read.
std::future<QStringList> readOnWorkPool(const QString& html)
{
    auto promise = std::make_shared<std::promise<QStringList>>();
    std::future<QStringList> future = promise->get_future();
    Platform::workPool().start([promise, html] {
        try {
            promise->set_value(structureOf(*read(html)));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future;
}

// Reads on a thread of its own, outside the work pool, as the main thread would.
std::future<QStringList> readOnAThreadOfItsOwn(const QString& html)
{
    auto promise = std::make_shared<std::promise<QStringList>>();
    std::future<QStringList> future = promise->get_future();
    // Left to end by itself: a read that never ends fails the test instead of holding it.
    std::thread([promise, html] {
        try {
            promise->set_value(structureOf(*read(html)));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    return future;
}

QStringList readWithin(std::future<QStringList> reading)
{
    if (reading.wait_for(kReadEnds) != std::future_status::ready) {
        ADD_FAILURE() << "a read waits for a thread that never comes";
        return {};
    }
    return reading.get();
}

} // namespace

// A long read wants a second thread of the work pool. When none is free (the pool is busy, or
// full of readers that each want one) it reads on its own thread, the same document, and never
// waits for a thread to come free.
TEST(DescriptionText, LongNotesAreReadWhenThePoolHasNoThreadToSpare)
{
    const QString html = longNotes(600);
    ASSERT_GT(html.size(), 2 * kDescriptionReadingStep);
    const QStringList wanted = structureOf(*read(html, {QColor(), html.size() * 2}));

    QThreadPool& pool = Platform::workPool();
    const int threads = pool.maxThreadCount();
    const auto restore = qScopeGuard([&pool, threads] { pool.setMaxThreadCount(threads); });

    for (const int size : {1, 2, 3}) {
        SCOPED_TRACE(size);
        pool.setMaxThreadCount(size);
        {
            // Every thread busy: read on this thread.
            const HeldThreads held(pool, size);
            ASSERT_TRUE(held.held());
            EXPECT_EQ(readWithin(readOnAThreadOfItsOwn(html)), wanted);
        }
        if (size >= 2) {
            // A reader on the pool's last free thread.
            const HeldThreads held(pool, size - 1);
            ASSERT_TRUE(held.held());
            EXPECT_EQ(readWithin(readOnWorkPool(html)), wanted);
        }
        // Readers on every thread of the pool and more queued, and one more here, all at once.
        std::vector<std::future<QStringList>> readings;
        for (int i = 0; i < size + 2; ++i) {
            readings.push_back(readOnWorkPool(html));
        }
        EXPECT_EQ(readWithin(readOnAThreadOfItsOwn(html)), wanted);
        for (std::future<QStringList>& reading : readings) {
            EXPECT_EQ(readWithin(std::move(reading)), wanted);
        }
    }
    EXPECT_TRUE(pool.waitForDone(kReadEndsMs)) << "a thread is left waiting";
}

// Cancelled at any point of a long read, whether the markup is still being read or only the
// document is still being written, the read ends with the cancellation or with the whole
// document, and no thread is left waiting on the other.
TEST(DescriptionText, ALongReadCancelledAtAnyPointEndsAndLeavesNoThreadWaiting)
{
    const QString html = longNotes(1500);
    const QStringList whole = structureOf(*read(html));
    int cancelled = 0;
    for (int point = 0; point < 16; ++point) {
        SCOPED_TRACE(point);
        Platform::CancellationToken token;
        auto promise = std::make_shared<std::promise<QStringList>>();
        std::future<QStringList> reading = promise->get_future();
        std::thread reader([promise, html, token] {
            try {
                promise->set_value(structureOf(*readDescription(DescriptionSource{html, QString()}, token)));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        // Each time a little later, counted in work rather than time: the points only vary.
        volatile unsigned spin = 0;
        for (unsigned i = 0; i < unsigned(point) * 400000u; ++i) {
            spin = spin + 1;
        }
        token.cancel();
        const bool ended = reading.wait_for(kReadEnds) == std::future_status::ready;
        if (!ended) {
            reader.detach();
            FAIL() << "the cancelled read did not end";
        }
        reader.join();
        try {
            EXPECT_EQ(reading.get(), whole);
        } catch (const Platform::Error& error) {
            EXPECT_TRUE(Platform::isCancellation(error));
            ++cancelled;
        }
    }
    EXPECT_GT(cancelled, 0);
    EXPECT_TRUE(Platform::workPool().waitForDone(kReadEndsMs)) << "a thread is left waiting";
}

// Blocks pass between the threads in handfuls: a read that ends anywhere in one, its last place
// included, and lists whose items fall in different handfuls, are the one-thread document.
TEST(DescriptionText, LongNotesReadOnTwoThreadsEndAnywhereInAHandover)
{
    const QString words = repeated(QStringLiteral("Words of an item of the list, "), 900);
    for (const int items : {118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 250, 251, 252,
                            253, 254, 255, 256, 257}) {
        SCOPED_TRACE(items);
        QString html = QStringLiteral("<p>Opening</p><ol>");
        for (int i = 0; i < items; ++i) {
            html += QStringLiteral("<li>%1 <i>item %2</i>").arg(words).arg(i);
            if (i % 30 == 29) {
                html += QStringLiteral("<ul><li>inner</li></ul>");
            }
            html += QStringLiteral("</li>");
        }
        html += QStringLiteral("</ol><p>Closing</p>");
        ASSERT_GT(html.size(), kDescriptionReadingStep);
        const auto alongside = read(html);
        const auto alone = read(html, {QColor(), html.size() * 2});
        EXPECT_EQ(alongside->blockCount(), alone->blockCount());
        EXPECT_EQ(structureOf(*alongside), structureOf(*alone));
        EXPECT_EQ(listItemsOf(*alongside), listItemsOf(*alone));
    }
}

// Cancelled once all the markup is read but while the document is still being written (the
// writing is the slower half), the read stops there too, instead of writing the rest of a
// document nobody waits for.
TEST(DescriptionText, ALongReadCancelledWhileOnlyTheDocumentIsWrittenStops)
{
    // Long paragraphs with links: many long blocks still to be written when the markup is read.
    const QString paragraph =
        QStringLiteral("<p>") +
        repeated(QStringLiteral("Some words and <a href=\"https://example.com/x\">a link</a> then more. "), 4000) +
        QStringLiteral("</p>");
    const QString html = repeated(paragraph, 1000 * paragraph.size());
    QThreadPool& pool = Platform::workPool();
    ASSERT_TRUE(pool.waitForDone(kReadEndsMs));
    int stopped = 0;
    int rounds = 0;
    for (int round = 0; round < 8 && stopped == 0; ++round) {
        Platform::CancellationToken token;
        auto promise = std::make_shared<std::promise<void>>();
        std::future<void> reading = promise->get_future();
        std::thread reader([promise, html, token] {
            try {
                readDescription(DescriptionSource{html, QString()}, token);
                promise->set_value();
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        // The markup is read on the pool, the only work there: once the pool has been busy and
        // is idle again while the read goes on, only the writing is left.
        bool markupRead = false;
        bool poolSeenBusy = false;
        while (reading.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (pool.activeThreadCount() > 0) {
                poolSeenBusy = true;
            } else if (poolSeenBusy) {
                token.cancel();
                markupRead = true;
                break;
            }
            std::this_thread::yield();
        }
        const bool ended = reading.wait_for(kReadEnds) == std::future_status::ready;
        if (!ended) {
            reader.detach();
            FAIL() << "the cancelled read did not end";
        }
        reader.join();
        if (!markupRead) {
            continue;
        }
        ++rounds;
        try {
            reading.get();
        } catch (const Platform::Error& error) {
            EXPECT_TRUE(Platform::isCancellation(error));
            ++stopped;
        }
    }
    ASSERT_GT(rounds, 0) << "the markup was never seen read before the document was written";
    EXPECT_GT(stopped, 0) << "the document is written whole after the read was cancelled";
}

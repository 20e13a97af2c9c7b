/*
 * Runs sanitizedHTML over snippets of show notes and compares what comes back with the exact text
 * expected, so case, quoting, blanks and attribute order count as much as which tags survive. Two
 * tests feed tables of rows through one helper, which cleans a row's markup against a shared feed
 * address and reports a mismatch under the row's name. A third uses the same string as input and
 * expectation, to show that harmless notes are not rewritten. Input that does not fit a row,
 * because it has no feed address or contains a NUL, is checked directly after the tables. The
 * tests change no shared state, so their order does not matter.
 */
#include "Wavelore/Publishing/HTMLSanitizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Wavelore;

namespace {

// The base for relative addresses. Its last path segment is replaced on resolving: "img/ep 1.png"
// becomes /shows/img/ep%201.png, while "/about" starts at the host's root and loses /shows as
// well. Expected strings spell out this host and folder, so changing the address means changing
// those rows too.
const QUrl kFeed(QStringLiteral("https://publisher.example/shows/feed.xml"));

// One row of a table. The texts are C strings, which end at their first NUL, so markup with a NUL
// inside cannot be a row and has to be built as a QString.
struct Case {
    // Shown only when the row fails; it is what tells rows apart, since they all fail on the same
    // line of the helper.
    const char* name;
    // Decoded as UTF-8 before cleaning, so a letter such as é can stand in a row as it is.
    const char* html;
    // The whole result, not a part of it: an empty string means that nothing at all may be left.
    const char* expected;
};

// Checks with EXPECT rather than ASSERT, so a failing row does not hide the ones after it.
void expectCleaned(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // toStdString gives UTF-8 bytes, which are compared with the row's text by content and
        // print readably on a failure.
        EXPECT_EQ(sanitizedHTML(QString::fromUtf8(c.html), kFeed).toStdString(), c.expected) << c.name;
    }
}

} // namespace

// The rows pin two outcomes. Markup with nothing to remove comes back untouched, so the upper-case
// <A HREF='...'> keeps its case and single quotes; once something has to go, the rest is written
// anew, so <DIV ONCLICK="x()"> becomes <div>. They also separate elements that go with their
// content (script, style, iframe, noscript, textarea) from those that lose only their tags: a form
// around "f" leaves "f".
TEST(HTMLSanitizer, ScriptsAndHandlersGoAndEverythingElseStays)
{
    // Some expectations look odd but follow from the input. A comment goes while the blanks on
    // both sides of it stay, hence two spaces before "tail". In "<p\fonclick" the escape is a form
    // feed, which separates attributes as a space does, so an onclick follows it.
    expectCleaned({
        {"script with its content", "<p>Hi</p><script>alert(1)</script><p>there</p>", "<p>Hi</p><p>there</p>"},
        {"style", "<style>p { color: red }</style><b>bold</b>", "<b>bold</b>"},
        {"iframe, object and embed",
         "a<iframe src=\"https://x.example/\">x</iframe>b<object data=\"x.swf\">"
         "<param name=\"a\" value=\"b\"></object>c<embed src=\"x.swf\">d",
         "abcd"},
        {"upper-case names", "<SCRIPT>x()</SCRIPT><DIV ONCLICK=\"x()\">k</DIV>", "<div>k</div>"},
        {"event handlers", "<a href=\"https://x.example/\" onclick=\"steal()\" onMouseOver=\"x()\">go</a>",
         "<a href=\"https://x.example/\">go</a>"},
        {"javascript addresses",
         "<a href=\"javascript:alert(1)\">a</a><a href=\" JaVa\tScRiPt:x\">b</a>"
         "<img src=\"&#106;avascript:x\" alt=\"c\">",
         "<a>a</a><a>b</a><img alt=\"c\">"},
        {"relative links resolved", "<a href=\"/about\">about</a> <img src=\"img/ep 1.png\"> <a href=\"#notes\">n</a>",
         "<a href=\"https://publisher.example/about\">about</a> "
         "<img src=\"https://publisher.example/shows/img/ep%201.png\"> <a href=\"#notes\">n</a>"},
        {"everything else kept",
         "Intro <b>bold</b> &amp; <i>é</i><br><script>x()</script><ul><li>one</li><li>two</li></ul>"
         "<a href=\"https://x.example/?a=1&amp;b=2\" title=\"t\">x</a> <!-- note --> tail",
         "Intro <b>bold</b> &amp; <i>é</i><br><ul><li>one</li><li>two</li></ul>"
         "<a href=\"https://x.example/?a=1&amp;b=2\" title=\"t\">x</a>  tail"},
        {"a handler right after a quote", "<p title=\"a\"onmouseover=\"x()\">t</p>", "<p title=\"a\">t</p>"},
        {"a script address spelled with a reference",
         "<form action=\"&#106;avascript:x()\">f</form>"
         "<a href=\"&#106;avascript:x()\">a</a>",
         "f<a>a</a>"},
        {"a script address spelled with later named references",
         "<form action=\"javascript&colon;x()\">f</form><button formaction=\"java&Tab;scr&NewLine;ipt:y()\">b</button>",
         "fb"},
        {"a comment a browser ends at once",
         "<p>a</p><!--> <script>x()</script> --><!---><img src=x onerror=y()>--><p>b</p>", "<p>a</p><p>b</p>"},
        {"a handler right after a slash or a form feed", "<svg/onload=x()></svg><p\fonclick=y()>t</p>", "<p>t</p>"},
        {"an address with /on in it unchanged as written", "<A HREF='https://x.example/onboarding'>a</A>",
         "<A HREF='https://x.example/onboarding'>a</A>"},
        {"elements a browser reads as text",
         "<p>a</p><noscript><p title=\"</noscript><img src=x onerror=x()>\"></noscript>"
         "<xmp><p title=\"</xmp><img src=x onerror=x()>\"></xmp>"
         "<textarea><p title=\"</textarea><img src=x onerror=x()>\"></textarea><p>b</p>",
         "<p>a</p><p>b</p>"},
        {"words about scripts in text only", "<p>Notes on the show</p>", "<p>Notes on the show</p>"},
        {"text without markup unchanged", "Tom & Jerry, 5 > 3", "Tom & Jerry, 5 > 3"},
        {"safe notes unchanged as written", "<P class=x>Unclosed <b>bold ]]> <a href='https://x.example/'>a</a>",
         "<P class=x>Unclosed <b>bold ]]> <a href='https://x.example/'>a</a>"},
    });
    // Without a feed address relative links stay as they are.
    EXPECT_EQ(sanitizedHTML(QStringLiteral("<a href=\"/about\" onclick=\"x\">a</a>"), std::nullopt),
              QStringLiteral("<a href=\"/about\">a</a>"));
    // &colon; stands for a colon, so this address reads as javascript:x(). It has to go without a
    // base too: judging the scheme must not depend on having a feed address to resolve against.
    EXPECT_EQ(sanitizedHTML(QStringLiteral("<a href=\"javascript&colon;x()\">a</a>"), std::nullopt),
              QStringLiteral("<a>a</a>"));
}

// Only plain markup is kept: every element and attribute not known to be harmless goes, and
// addresses keep only the schemes a reader may follow (http, https, mailto, tel) or fetch
// (http, https), however their scheme is spelled.
TEST(HTMLSanitizer, HostileMarkupGoesWhateverItIsCalledOrSpelled)
{
    // Rows worth tracing: the link beside <base> still resolves against the feed, not against the
    // address the notes name. The last iframe is not closed, so it takes "<p>b</p>" with it,
    // whereas a lone frame has no content and "b" stays. After "--!>" the comment is over, so the
    // img is real markup and the leftover "-->" is text, written as "--&gt;". A reference to a
    // control character turns into U+FFFD, percent-encoded as %EF%BF%BD; no scheme can start with
    // it, so what follows is no longer a script address. An img loses a tel: address because it
    // would fetch it, not follow it.
    expectCleaned({
        {"base", "<base href=\"https://evil.example/\"><a href=\"/x\">x</a>",
         "<a href=\"https://publisher.example/x\">x</a>"},
        {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0;url=javascript:x()\"><p>a</p>", "<p>a</p>"},
        {"meta refresh in upper case", "<p>a</p><META HTTP-EQUIV=REFRESH CONTENT=\"0;URL=https://evil.example/\">",
         "<p>a</p>"},
        {"link", "<link rel=\"stylesheet\" href=\"https://evil.example/x.css\"><p>a</p>", "<p>a</p>"},
        {"frameset and frame", "<p>a</p><frameset><frame src=\"https://evil.example/\"></frameset>", "<p>a</p>"},
        {"frame alone", "<p>a</p><frame src=\"javascript:x()\"><p>b</p>", "<p>a</p><p>b</p>"},
        {"iframe variants",
         "<p>a</p><IFRAME SRC=\"https://evil.example/\"></IFRAME><iframe srcdoc=\"&lt;script&gt;x()&lt;/script&gt;\">"
         "</iframe><iframe/src=\"javascript:x()\"><p>b</p>",
         "<p>a</p>"},
        {"srcset", "<img src=\"https://x.example/a.png\" srcset=\"https://evil.example/b.png 2x\" alt=\"a\">",
         "<img src=\"https://x.example/a.png\" alt=\"a\">"},
        {"data addresses",
         "<a href=\"data:text/html;base64,PHNjcmlwdD54KCk8L3NjcmlwdD4=\">d</a><img src=\" "
         "DaTa:image/png;base64,AA==\">",
         "<a>d</a><img>"},
        {"script addresses spelled with references, blanks and case",
         "<a href=\"&#x6A;&#x61;vascript&#58;x()\">a</a><a href=\"jav&#x09;ascript:x()\">b</a>"
         "<a href=\"&#0000106avascript:x()\">c</a><a href=\"JAVASCRIPT&colon;x()\">d</a>"
         "<a href=\"\x01javascript:x()\">e</a><a href=\"vbscript:x()\">f</a>",
         "<a>a</a><a>b</a><a>c</a><a>d</a><a>e</a><a>f</a>"},
        {"an address with a reference the parser leaves before its colon", "<a href=\"java&lpar;script:x()\">a</a>",
         "<a>a</a>"},
        // A browser reads U+0001 or U+0008, drops it before the scheme and follows the script.
        {"an address behind a reference to a control character",
         "<a href=\"&#1;javascript:x()\">a</a><a href=\"&#x8javascript:x()\">b</a>"
         "<img src=\"&#0;javascript:x()\"> &#; text",
         "<a href=\"%EF%BF%BDjavascript:x()\">a</a><a href=\"%EF%BF%BDjavascript:x()\">b</a>"
         "<img src=\"%EF%BF%BDjavascript:x()\"> &amp;#; text"},
        {"formaction",
         "<form><button formaction=\"https://evil.example/\">b</button>"
         "<input type=\"submit\" formaction=\"javascript:x()\"></form>",
         "b"},
        {"xlink:href",
         "<a xlink:href=\"javascript:x()\">t</a><svg><a xlink:href=\"javascript:x()\"><text>s</text></a>"
         "</svg>",
         "<a>t</a>"},
        {"style with url()",
         "<p style=\"background:url(javascript:x())\">t</p>"
         "<div style=\"background-image: url('https://evil.example/track.png')\">u</div>",
         "<p>t</p><div>u</div>"},
        {"an address attribute after a slash", "<a/href=\"javascript:x()\">a</a>", "<a>a</a>"},
        {"attributes of a body or html tag in the notes", "<body onload=\"x()\"><p>a</p><html onclick=\"y()\">",
         "<p>a</p>"},
        {"a comment a browser ends with --!>", "<!-- a --!><img src=x onerror=y()> --><p>b</p>",
         "<img src=\"https://publisher.example/shows/x\"> --&gt;<p>b</p>"},
        {"foreign content", "<math><mtext><table><mglyph><style><img src=x onerror=x()>", ""},
        {"media and plug-ins",
         "<video poster=\"https://evil.example/p.png\"><source src=\"x.mp4\"></video>"
         "<audio src=\"x.mp3\"></audio><applet code=\"x\"></applet><p>a</p>",
         "<p>a</p>"},
        {"unknown elements keep their text", "<custom-card onclick=\"x()\">card <b>bold</b></custom-card>",
         "card <b>bold</b>"},
        {"a target on a link", "<a href=\"https://x.example/\" target=\"_blank\" rel=\"noopener\">a</a>",
         "<a href=\"https://x.example/\" rel=\"noopener\">a</a>"},
        {"other schemes",
         "<a href=\"ftp://x.example/a\">f</a><img src=\"ftp://x.example/a.png\" alt=\"f\"><img src=\"tel:123\">",
         "<a>f</a><img alt=\"f\"><img>"},
    });
    // The parser stops at a NUL where a browser reads on.
    const QString withNul = QStringLiteral("<p>a</p>") + QChar(0) + QStringLiteral("<script>x()</script><p>b</p>");
    // Looks only for the word, so it leaves open whether the text after the NUL is dropped or
    // cleaned. An escaped script tag left in the text would fail as well.
    EXPECT_FALSE(sanitizedHTML(withNul, kFeed).contains(QStringLiteral("script")))
        << sanitizedHTML(withNul, kFeed).toStdString();
}

// What publishers write comes back as they wrote it.
TEST(HTMLSanitizer, OrdinaryShowNotesComeBackAsWritten)
{
    // Neighbouring literals without a comma join into one note, so this holds three. The last one,
    // with its upper-case P, unquoted class and unclosed tags, would show even a harmless
    // rewriting.
    const std::vector<const char*> notes{
        "<p>In this episode we talk about <strong>Rust</strong> &amp; <em>C++</em>.</p>"
        "<ul><li><a href=\"https://example.org/a?x=1&amp;y=2\" title=\"A\">Link A</a></li>"
        "<li><a href=\"http://example.org/b\">Link B</a></li>"
        "<li><a href=\"mailto:host@example.org\">Write to us</a></li>"
        "<li>Call in: <a href=\"tel:+1-555-0100\">555-0100</a></li></ul>"
        "<p><img src=\"https://example.org/cover.jpg\" alt=\"Cover\" width=\"300\" height=\"300\"></p>"
        "<h2>Chapters</h2><ol><li>00:00 Intro</li><li>12:30 Main part</li></ol>"
        "<blockquote cite=\"https://example.org/q\">A quote</blockquote><p>Bye<br>See you</p>",
        "Plain <i>italic</i> and <b>bold</b> words, <code>code</code>, <s>gone</s><hr>"
        "<table><tr><th>Guest</th><td>Ada</td></tr></table><a href=\"#chapters\">Jump</a>",
        "<P class=x>Unclosed <b>bold <a href='https://x.example/'>a</a>",
    };
    for (const char* html : notes) {
        // The input is its own expectation: &amp; must not be escaped twice, and "#chapters" must
        // stay a bare fragment although a feed address is given to resolve against.
        EXPECT_EQ(sanitizedHTML(QString::fromUtf8(html), kFeed).toStdString(), html);
    }
}

#include "Wavelore/Publishing/HTMLSanitizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Wavelore;

namespace {

const QUrl kFeed(QStringLiteral("https://publisher.example/shows/feed.xml"));

} // namespace

TEST(HTMLSanitizer, ScriptsAndHandlersGoAndEverythingElseStays)
{
    struct Case {
        const char* name;
        const char* html;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"script with its content", "<p>Hi</p><script>alert(1)</script><p>there</p>", "<p>Hi</p><p>there</p>"},
        {"style", "<style>p { color: red }</style><b>bold</b>", "<b>bold</b>"},
        {"iframe, object and embed", "a<iframe src=\"https://x.example/\">x</iframe>b<object data=\"x.swf\">"
                                     "<param name=\"a\" value=\"b\"></object>c<embed src=\"x.swf\">d",
         "abcd"},
        {"upper-case names", "<SCRIPT>x()</SCRIPT><DIV ONCLICK=\"x()\">k</DIV>", "<div>k</div>"},
        {"event handlers", "<a href=\"https://x.example/\" onclick=\"steal()\" onMouseOver=\"x()\">go</a>",
         "<a href=\"https://x.example/\">go</a>"},
        {"javascript addresses", "<a href=\"javascript:alert(1)\">a</a><a href=\" JaVa\tScRiPt:x\">b</a>"
                                 "<img src=\"&#106;avascript:x\" alt=\"c\">",
         "<a>a</a><a>b</a><img alt=\"c\">"},
        {"relative links resolved", "<a href=\"/about\">about</a> <img src=\"img/ep 1.png\"> <a href=\"#notes\">n</a>",
         "<a href=\"https://publisher.example/about\">about</a> "
         "<img src=\"https://publisher.example/shows/img/ep%201.png\"> <a href=\"#notes\">n</a>"},
        {"everything else kept",
         "Intro <b>bold</b> &amp; <i>é</i><br><script>x()</script><ul><li>one</li><li>two</li></ul>"
         "<a href=\"https://x.example/?a=1&amp;b=2\" title=\"t\">x</a> <!-- note --> tail",
         "Intro <b>bold</b> &amp; <i>é</i><br><ul><li>one</li><li>two</li></ul>"
         "<a href=\"https://x.example/?a=1&amp;b=2\" title=\"t\">x</a> <!-- note --> tail"},
        {"a handler right after a quote", "<p title=\"a\"onmouseover=\"x()\">t</p>", "<p title=\"a\">t</p>"},
        {"a script address spelled with a reference", "<form action=\"&#106;avascript:x()\">f</form>",
         "<form>f</form>"},
        {"a script address spelled with later named references",
         "<form action=\"javascript&colon;x()\">f</form><button formaction=\"java&Tab;scr&NewLine;ipt:y()\">b</button>",
         "<form>f</form><button>b</button>"},
        {"a comment a browser ends at once", "<p>a</p><!--> <script>x()</script> --><!---><img src=x onerror=y()>--><p>b</p>",
         "<p>a</p><p>b</p>"},
        {"a handler right after a slash or a form feed", "<svg/onload=x()></svg><p\fonclick=y()>t</p>",
         "<svg></svg><p>t</p>"},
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sanitizedHTML(QString::fromUtf8(c.html), kFeed).toStdString(), c.expected) << c.name;
    }
    // Without a feed address relative links stay as they are.
    EXPECT_EQ(sanitizedHTML(QStringLiteral("<a href=\"/about\" onclick=\"x\">a</a>"), std::nullopt),
              QStringLiteral("<a href=\"/about\">a</a>"));
    EXPECT_EQ(sanitizedHTML(QStringLiteral("<a href=\"javascript&colon;x()\">a</a>"), std::nullopt),
              QStringLiteral("<a>a</a>"));
}

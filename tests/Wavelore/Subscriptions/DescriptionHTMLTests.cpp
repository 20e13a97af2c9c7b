#include "Platform/Error.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Subscriptions/DescriptionHTML.h"

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextCharFormat>

#include <gtest/gtest.h>

using namespace Wavelore;
using TestSupport::FakeHttpServer;

namespace {

// Lays the document out and paints it, which is when pictures are asked for.
void render(QTextDocument& document)
{
    document.setTextWidth(400);
    QImage canvas(400, 400, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    document.drawContents(&painter);
}

} // namespace

TEST(DescriptionHTML, NeverLoadsPicturesOrStyleSheetsThatADescriptionNames)
{
    FakeHttpServer server([](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, "p { color: red }"); });
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("private.png"));
    QImage(37, 23, QImage::Format_RGB32).save(picture);
    const QString html = QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1/style.css\"></head>"
                                        "<body><p>Hi <img src=\"%1/track.png\"><img src=\"file://%2\"><img src=\"%2\"></p>"
                                        "</body></html>")
                             .arg(server.baseUrl(), picture);
    const auto document = attributedStringFromHTML(html);
    render(*document);
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty());
    for (const QUrl& name : {QUrl::fromLocalFile(picture), QUrl(picture)}) {
        EXPECT_NE(document->resource(QTextDocument::ImageResource, name).value<QImage>().size(), QSize(37, 23));
    }
    EXPECT_TRUE(document->toPlainText().contains(QStringLiteral("Hi")));
}

TEST(DescriptionHTML, PrefersTheStoredHTMLAndFallsBackToThePlainDescription)
{
    Episode episode;
    episode.setEpisodeDescription(QStringLiteral("Plain <b>text</b>"));
    EXPECT_EQ(descriptionAttributedString(episode)->toPlainText(), QStringLiteral("Plain <b>text</b>"));

    RSSItemMetadata metadata;
    episode.setRssMetadata(&metadata);
    metadata.setHtmlDescription(QStringLiteral(" \n "));
    EXPECT_EQ(descriptionAttributedString(episode)->toPlainText(), QStringLiteral("Plain <b>text</b>"));

    metadata.setHtmlDescription(QStringLiteral("  <p>Rich <b>bold</b></p> "));
    const auto document = descriptionAttributedString(episode);
    EXPECT_EQ(document->toPlainText(), QStringLiteral("Rich bold"));
    QTextCursor cursor(document.get());
    cursor.setPosition(7);
    EXPECT_GT(cursor.charFormat().fontWeight(), QFont::Normal);
    episode.setRssMetadata(nullptr);

    // A lone surrogate has no UTF-8 form: the text is shown as it stands.
    const QString broken = QStringLiteral("<p>a") + QChar(0xD800) + QStringLiteral("</p>");
    EXPECT_EQ(attributedStringFromHTML(broken)->toPlainText(), broken);
}

TEST(DescriptionHTML, GivesBackTheInsideOfTheBodyTrimmed)
{
    EXPECT_FALSE(htmlFromAttributedString(QTextDocument()));

    const auto document = attributedStringFromHTML(QStringLiteral("<p>One <i>two</i></p><p>Three</p>"));
    const auto html = htmlFromAttributedString(*document);
    ASSERT_TRUE(html);
    EXPECT_EQ(*html, html->trimmed());
    EXPECT_FALSE(html->contains(QStringLiteral("<body"), Qt::CaseInsensitive));
    EXPECT_FALSE(html->contains(QStringLiteral("</body>"), Qt::CaseInsensitive));
    EXPECT_FALSE(html->contains(QStringLiteral("<html"), Qt::CaseInsensitive));
    EXPECT_TRUE(html->startsWith(QStringLiteral("<p")));
    EXPECT_EQ(attributedStringFromHTML(*html)->toPlainText(), document->toPlainText());

    const QList<std::pair<QString, QString>> bodies = {
        {QStringLiteral("<html><BODY class=\"x\">\n<p>a</p>\n</Body></html>"), QStringLiteral("<p>a</p>")},
        {QStringLiteral("<p>no body</p>"), QStringLiteral("<p>no body</p>")},
        {QStringLiteral("<body class=x"), QStringLiteral("<body class=x")},
        {QStringLiteral("<body><p>open"), QStringLiteral("<body><p>open")},
        {QStringLiteral("</body><body>late"), QString()},
    };
    for (const auto& [documentText, content] : bodies) {
        EXPECT_EQ(htmlBodyContent(documentText), content) << documentText.toStdString();
    }
}

// A description made a part at a time reads as the one made whole: the same text in the same
// blocks with the same styles, wherever the parts are cut, for paragraphs, lists, styled words,
// comments, paragraphs left open and plain text.
TEST(DescriptionHTML, ADescriptionMadeInPartsIsTheOneMadeWhole)
{
    const QString paragraphs = [] {
        QString html;
        for (int i = 0; i < 40; ++i) {
            html += QStringLiteral("<p>Paragraph %1 with <b>bold</b>, <a href=\"https://example.com/%1\">a link</a> "
                                   "&amp; an entity.</p>\n")
                        .arg(i);
        }
        return html;
    }();
    const struct {
        const char* name;
        DescriptionSource source;
    } cases[] = {
        {"paragraphs", {paragraphs, QString()}},
        {"mixed blocks",
         {QStringLiteral("0:00 Welcome<br>4:10 Part one<ul><li>one</li><li><i>two</i></li></ul><!-- <p> -->"
                         "<h2>Heading</h2><div class=\"x>y\">in a div</div>"
                         "<p>tail <span style=\"color:#ff0000\">red</span></p>text after<blockquote>quoted</blockquote>") +
              paragraphs,
          QString()}},
        {"open paragraphs", {QStringLiteral("<p>one<p>two<p>three</p>") + paragraphs, QString()}},
        {"whole page", {QStringLiteral("<html><body>") + paragraphs + QStringLiteral("</body></html>"), QString()}},
        {"plain", {std::nullopt, QStringLiteral("0:00 Welcome\n4:10 Part one\n\nA line.\n").repeated(40)}},
    };
    for (const auto& [name, source] : cases) {
        SCOPED_TRACE(name);
        const std::unique_ptr<QTextDocument> whole = descriptionDocument(source);
        for (const qsizetype part : {qsizetype(1), qsizetype(50), qsizetype(300), qsizetype(1) << 20}) {
            SCOPED_TRACE(part);
            const std::unique_ptr<QTextDocument> inParts = descriptionDocument(source, {}, part);
            EXPECT_EQ(inParts->toPlainText(), whole->toPlainText());
            EXPECT_EQ(inParts->blockCount(), whole->blockCount());
            EXPECT_EQ(htmlBodyContent(inParts->toHtml()), htmlBodyContent(whole->toHtml()));
        }
    }
}

// The start of a long description is its first parts only, as they read in the whole; a token
// cancelled before the next part stops the making there.
TEST(DescriptionHTML, TheStartIsTheFirstPartsAndACancelledTokenStopsTheMaking)
{
    QString html;
    for (int i = 0; i < 100; ++i) {
        html += QStringLiteral("<p>Paragraph %1 of the notes.</p>").arg(i);
    }
    const DescriptionSource source{html, QString()};
    const std::unique_ptr<QTextDocument> start = descriptionDocument(source, {}, 100, 300);
    const QString whole = descriptionDocument(source)->toPlainText();
    EXPECT_GT(start->blockCount(), 5);
    EXPECT_LT(start->blockCount(), 20);
    EXPECT_TRUE(whole.startsWith(start->toPlainText())) << start->toPlainText().toStdString();

    Platform::CancellationToken token;
    token.cancel();
    EXPECT_THROW(descriptionDocument(source, token, 100), Platform::Error);
    EXPECT_THROW(descriptionDocument(DescriptionSource{std::nullopt, whole}, token, 100), Platform::Error);
}

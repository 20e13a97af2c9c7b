/*
 * Checks how a description's HTML becomes a text document and comes back as HTML. Small pieces of
 * markup go through attributedStringFromHTML directly, or are set on an Episode and its metadata
 * so that the choice between stored HTML and plain description is tested too. The results are
 * compared as plain text, as character formats or as the string htmlFromAttributedString returns.
 * Where an episode borrows metadata from the stack, the test sets that pointer back to null before
 * the two go out of scope.
 */
#include "Platform/Error.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Subscriptions/DescriptionHTML.h"
#include "Wavelore/Subscriptions/DescriptionText.h"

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
    // A width has to be set for the text to wrap inside the 400-pixel canvas; pictures laid out
    // beyond it might never be drawn.
    document.setTextWidth(400);
    QImage canvas(400, 400, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    document.drawContents(&painter);
}

} // namespace

TEST(DescriptionHTML, NeverLoadsPicturesOrStyleSheetsThatADescriptionNames)
{
    // Whatever path is asked for gets a 200 answer, so a fetch would succeed and show up in
    // requests().
    FakeHttpServer server([](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, "p { color: red }"); });
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("private.png"));
    // The unusual 37 by 23 size marks this file: an image of that size among the document's
    // resources can only have been read from it.
    QImage(37, 23, QImage::Format_RGB32).save(picture);
    const QString html = QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1/style.css\"></head>"
                                        "<body><p>Hi <img src=\"%1/track.png\"><img src=\"file://%2\"><img src=\"%2\"></p>"
                                        "</body></html>")
                             .arg(server.baseUrl(), picture);
    const auto document = attributedStringFromHTML(html);
    render(*document);
    // Gives work that painting merely queued a turn before the requests are counted.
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
    // The episode keeps the pointer, not a copy: later changes to metadata show through it. Being
    // declared second, metadata is destroyed first.
    episode.setRssMetadata(&metadata);
    // HTML of nothing but white space counts as none, so the plain text is still used, its tags
    // shown literally.
    metadata.setHtmlDescription(QStringLiteral(" \n "));
    EXPECT_EQ(descriptionAttributedString(episode)->toPlainText(), QStringLiteral("Plain <b>text</b>"));

    metadata.setHtmlDescription(QStringLiteral("  <p>Rich <b>bold</b></p> "));
    const auto document = descriptionAttributedString(episode);
    EXPECT_EQ(document->toPlainText(), QStringLiteral("Rich bold"));
    QTextCursor cursor(document.get());
    // A cursor reports the format of the character before it. In "Rich bold" position 7 follows
    // the "o" at index 6, inside the bold word.
    cursor.setPosition(7);
    EXPECT_GT(cursor.charFormat().fontWeight(), QFont::Normal);
    episode.setRssMetadata(nullptr);

    // A lone surrogate has no UTF-8 form: the text is shown as it stands.
    const QString broken = QStringLiteral("<p>a") + QChar(0xD800) + QStringLiteral("</p>");
    EXPECT_EQ(attributedStringFromHTML(broken)->toPlainText(), broken);
}

// Feeds end their HTML with a line break, and trimming megabytes copies them: the source the
// editor takes on the main thread is the stored text itself, and the trimming is done where the
// document is read, on the pool.
TEST(DescriptionHTML, TheSourceOfStoredHTMLIsTheStoredTextUncopiedAndReadsTrimmed)
{
    Episode episode;
    RSSItemMetadata metadata;
    episode.setRssMetadata(&metadata);
    QString html = QStringLiteral("\n ");
    while (html.size() < 20'000) {
        html += QStringLiteral("<p>We talk about <b>lathes</b>.</p>\n");
    }
    metadata.setHtmlDescription(html);
    const DescriptionSource source = descriptionSource(episode);
    ASSERT_TRUE(source.html.has_value());
    // Equal addresses mean both strings share one buffer; comparing the text would also pass for a
    // copy.
    EXPECT_EQ(source.html->constData(), metadata.htmlDescription()->constData()) << "the stored HTML was copied";
    EXPECT_EQ(readDescription(source, Platform::CancellationToken())->toPlainText(),
              descriptionAttributedString(episode)->toPlainText());

    // Without a UTF-8 form the HTML is its own text, trimmed as the stored HTML always is.
    const QString broken = QStringLiteral("<p>a") + QChar(0xD800) + QStringLiteral("</p>");
    metadata.setHtmlDescription(QStringLiteral("  ") + broken + QStringLiteral("\n"));
    EXPECT_EQ(readDescription(descriptionSource(episode), Platform::CancellationToken())->toPlainText(), broken);
    EXPECT_EQ(descriptionAttributedString(episode)->toPlainText(), broken);
    episode.setRssMetadata(nullptr);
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

    // Each pair is a document and its expected content. Tag case and attributes don't matter; a
    // missing body, an unfinished tag or an unclosed body returns the input whole, and an end tag
    // before the start gives an empty string.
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

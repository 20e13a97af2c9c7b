// Text pasted into the editors' one-line fields as a person copies it from a web page or a
// document: in several lines, with a tab and blanks around it. The field shows it on one line;
// what is kept, shown elsewhere, served and named after it is that line.
#include "RoadFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/Editors/FeedEditorView.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace Wavelore;
using RoadFixture::RoadTest;

class RoadPastedLines : public RoadTest {
protected:
    // Pastes the text over what the field holds, as Ctrl+V does.
    static void pasteInto(QLineEdit& field, const QString& text)
    {
        QGuiApplication::clipboard()->setText(text);
        field.setFocus();
        field.selectAll();
        field.paste();
    }

    template <typename Sheet> Sheet* sheetShown()
    {
        Sheet* sheet = nullptr;
        EXPECT_TRUE(runUntil([&] {
            sheet = mainWindow()->findChild<Sheet*>();
            return sheet && sheet->isVisible();
        }));
        return sheet;
    }

    // The served feed as feedparser reads it: the channel's title and author, then each item's
    // title.
    QStringList servedAsFeedparserReadsIt(const PodcastFeed& feed)
    {
        const QString document = scratch.filePath(QStringLiteral("served.xml"));
        TestSupport::writeFile(document, servedFeed(feed));
        const auto read = TestSupport::runProcess(
            TestSupport::python3(),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, json, feedparser\nd = feedparser.parse(sys.argv[1])\n"
                            "print(json.dumps([d.feed.title, d.feed.author] + [e.title for e in d.entries]))\n"),
             document});
        EXPECT_EQ(read.exitCode, 0) << read.standardError.toStdString();
        QStringList shown;
        for (const QJsonValue& text : QJsonDocument::fromJson(read.standardOutput).array()) {
            shown.append(text.toString());
        }
        return shown;
    }
};

// An episode's title, and a feed's title and author, pasted in lines are kept as the one line
// their fields show, and so named in the list, in the episode's file and in the served feed.
TEST_F(RoadPastedLines, TitlesAndAuthorsPastedInSeveralLinesAreKeptServedAndNamedAsTheOneLineTheirFieldsShow)
{
    Episode* episode = importAndSelect(RoadFixture::toneMp3(3));
    ASSERT_NE(episode, nullptr);
    const QUuid id = episode->id();

    app().setEditingEpisode(episode);
    EpisodeEditorView* episodeSheet = sheetShown<EpisodeEditorView>();
    ASSERT_NE(episodeSheet, nullptr);
    pasteInto(episodeSheet->titleField(), QStringLiteral("  Lathe Talk\nPart Two\r\n\tthe end  \n"));
    EXPECT_EQ(episodeSheet->titleField().displayText().simplified(), QStringLiteral("Lathe Talk Part Two the end"));
    episodeSheet->saveButton().click();
    ASSERT_TRUE(runUntil([&] { return !mainWindow()->findChild<EpisodeEditorView*>(); }));

    PodcastFeed* feed = context().object<Episode>(id)->feed();
    app().setEditingFeed(feed);
    QPointer<FeedEditorView> feedSheet = sheetShown<FeedEditorView>();
    ASSERT_NE(feedSheet, nullptr);
    pasteInto(feedSheet->titleField(), QStringLiteral("Wood\nTurning\n"));
    pasteInto(feedSheet->authorField(), QStringLiteral("\u2028Ann\r\nTurner "));
    feedSheet->confirmButton().click();
    ASSERT_TRUE(runUntil([&] { return feedSheet.isNull(); }));
    TestSupport::await(app().feedWritesFinished());
    settle();

    const Episode* edited = context().object<Episode>(id);
    EXPECT_EQ(edited->title(), QStringLiteral("Lathe Talk Part Two the end"));
    EXPECT_EQ(QFileInfo(app().mediaURL(*edited, MediaKind::audio)->toLocalFile()).fileName(),
              QStringLiteral("Lathe Talk Part Two the end.mp3"));
    EXPECT_EQ(feed->title(), QStringLiteral("Wood Turning"));
    EXPECT_EQ(feed->author(), QStringLiteral("Ann Turner"));
    EXPECT_EQ(servedAsFeedparserReadsIt(*feed),
              (QStringList{QStringLiteral("Wood Turning"), QStringLiteral("Ann Turner"),
                           QStringLiteral("Lathe Talk Part Two the end")}));
}

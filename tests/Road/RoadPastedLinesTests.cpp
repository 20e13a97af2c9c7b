// Text pasted into the one-line fields as a person copies it from a web page or a document: in
// several lines, with a tab and blanks around it, the field shows it on one line, and what is
// kept, shown elsewhere, served and named after it is that line. Longer than a one-line field
// holds (32,767 characters): what the field leaves out is said at the field, a link that long is
// refused with why and fetched from nowhere, and a title kept as its field shows it names its
// file within the file system's 255 bytes and is served. A row of the transcript window, edited
// in place, holds what a one-line field holds and says so alike.
#include "RoadFixture.h"

#include "ChapterTitleField.h"
#include "CuemarkKit/ChapterStoreBinding.h"
#include "Platform/Widgets/FullFieldsSaySo.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "TallyloomKit/Views/GeminiAPIKeyViews.h"
#include "TallyloomKit/Views/MainChapterGeneratorView.h"
#include "TallyloomKit/Views/SegmentListModel.h"
#include "TallyloomKit/Views/SegmentListView.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/Editors/FeedEditorView.h"

#include <QClipboard>
#include <QPlainTextEdit>
#include <QGuiApplication>
#include <QToolTip>
#include <QUrlQuery>

#include <cstring>

#include "support/MainThreadHolds.h"

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

constexpr int kFieldHolds = 32767;

// A text of that many characters beginning with `start`, whose character at `kFieldHolds` - 1
// is the first half of an emoji written as two UTF-16 units, as a field may cut it.
QString longerThanAFieldHolds(const QString& start, qsizetype characters = 40000)
{
    QString text = start;
    while (text.size() < kFieldHolds - 1) {
        text += QStringLiteral("wood é ");
    }
    text.truncate(kFieldHolds - 1);
    while (text.size() < characters) {
        text += QStringLiteral("🎙 chuck ");
    }
    return text;
}

} // namespace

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
    // The same; whether the field then said that it left part of the text out.
    static bool pasteIsToldCut(QLineEdit& field, const QString& text)
    {
        QToolTip::hideText();
        pasteInto(field, text);
        const bool told = QToolTip::isVisible() && QToolTip::text() == Platform::FullFieldsSaySo::fullText(kFieldHolds);
        settle();
        return told;
    }

    // Imports a tone of that many seconds, selects it and opens its chapter editor from the pane,
    // as a person does: the editor once it is loaded (none when it never came); `audio` is the
    // recording it edits.
    Cuemark::ChapterEditorWindow* openChapterEditorOnATone(int seconds, QString& audio)
    {
        Episode* episode = importAndSelect(RoadFixture::toneMp3(seconds));
        if (!episode) {
            return nullptr;
        }
        audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
        QTest::mouseClick(mainWindow()->episodePane().toolButton(kChapterEditorWindowID), Qt::LeftButton);
        settle();
        auto* editor = openWindow<Cuemark::ChapterEditorWindow>(kChapterEditorWindowID, audio);
        const bool loaded = editor && runUntil([&] { return editor->isLoaded() && editor->isEnabled(); });
        return loaded ? editor : nullptr;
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

    // What pasteTitlesAndSave did: the episode, whether each field said that it left part of what
    // was pasted out, and what each showed, in the order pasted.
    struct Pasted {
        QUuid episodeID;
        QList<bool> toldCut;
        QStringList shown;
    };
    // Imports a recording, pastes the texts into Edit Episode's title, then into Edit Feed's title
    // and author of its feed, and saves each sheet, as a person does.
    Pasted pasteTitlesAndSave(const QString& episodeTitle, const QString& feedTitle, const QString& author)
    {
        Pasted pasted;
        Episode* episode = importAndSelect(RoadFixture::toneMp3(3));
        [&] { ASSERT_NE(episode, nullptr); }();
        if (!episode) {
            return pasted;
        }
        pasted.episodeID = episode->id();
        app().setEditingEpisode(episode);
        EpisodeEditorView* episodeSheet = sheetShown<EpisodeEditorView>();
        [&] { ASSERT_NE(episodeSheet, nullptr); }();
        if (!episodeSheet) {
            return pasted;
        }
        pasted.toldCut.append(pasteIsToldCut(episodeSheet->titleField(), episodeTitle));
        pasted.shown.append(episodeSheet->titleField().text());
        episodeSheet->saveButton().click();
        [&] { ASSERT_TRUE(runUntil([&] { return !mainWindow()->findChild<EpisodeEditorView*>(); })); }();

        app().setEditingFeed(context().object<Episode>(pasted.episodeID)->feed());
        QPointer<FeedEditorView> feedSheet = sheetShown<FeedEditorView>();
        [&] { ASSERT_NE(feedSheet, nullptr); }();
        if (!feedSheet) {
            return pasted;
        }
        for (QLineEdit* field : {&feedSheet->titleField(), &feedSheet->authorField()}) {
            pasted.toldCut.append(pasteIsToldCut(*field, field == &feedSheet->titleField() ? feedTitle : author));
            pasted.shown.append(field->text());
        }
        feedSheet->confirmButton().click();
        [&] { ASSERT_TRUE(runUntil([&] { return feedSheet.isNull(); })); }();
        TestSupport::await(app().feedWritesFinished());
        settle();
        return pasted;
    }

    // The served feed document, judged well-formed by xmllint.
    QByteArray servedAndWellFormed(const PodcastFeed& feed)
    {
        const QByteArray served = servedFeed(feed);
        const QString document = scratch.filePath(QStringLiteral("served.xml"));
        TestSupport::writeFile(document, served);
        const auto lint = TestSupport::runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), document});
        EXPECT_EQ(lint.exitCode, 0) << lint.standardError.left(2000).toStdString();
        return served;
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
    const Pasted pasted = pasteTitlesAndSave(QStringLiteral("  Lathe Talk\nPart Two\r\n\tthe end  \n"),
                                             QStringLiteral("Wood\nTurning\n"), QStringLiteral("\u2028Ann\r\nTurner "));
    ASSERT_FALSE(HasFatalFailure());
    const QUuid id = pasted.episodeID;
    PodcastFeed* feed = context().object<Episode>(id)->feed();
    EXPECT_EQ(pasted.shown.value(0).simplified(), QStringLiteral("Lathe Talk Part Two the end"));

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

// An episode's title, and a feed's title and author, pasted at 40,000 characters: each field
// says it left the rest out; what it shows is kept (never half of a character), names the
// episode's file within 255 bytes of whole characters and is served in a well-formed document.
TEST_F(RoadPastedLines, TitlesAndAuthorsLongerThanTheirFieldsHoldAreToldAtTheFieldAndKeptWholeCharacters)
{
    const Pasted pasted = pasteTitlesAndSave(longerThanAFieldHolds(QStringLiteral("Lathe Talk ")),
                                             longerThanAFieldHolds(QStringLiteral("Wood Turning ")),
                                             longerThanAFieldHolds(QStringLiteral("Ann Turner ")));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(pasted.toldCut, (QList<bool>{true, true, true})) << "a field left text out without a word";
    const QUuid id = pasted.episodeID;
    PodcastFeed* feed = context().object<Episode>(id)->feed();
    const QString titleShown = pasted.shown.value(0);
    const QString authorShown = pasted.shown.value(2);

    const Episode* edited = context().object<Episode>(id);
    for (const QString& kept : {edited->title(), feed->title(), feed->author()}) {
        EXPECT_FALSE(kept.isEmpty() || kept.back().isHighSurrogate()) << "half of a character kept";
        EXPECT_TRUE(kept.size() <= kFieldHolds && kept.size() >= kFieldHolds - 1) << kept.size();
    }
    EXPECT_TRUE(titleShown.startsWith(edited->title()));
    EXPECT_TRUE(authorShown.startsWith(feed->author()));
    const QString fileName = QFileInfo(app().mediaURL(*edited, MediaKind::audio)->toLocalFile()).fileName();
    EXPECT_LE(fileName.toUtf8().size(), 255);
    EXPECT_EQ(QString::fromUtf8(fileName.toUtf8()), fileName);
    EXPECT_TRUE(fileName.startsWith(QStringLiteral("Lathe Talk wood é")) && fileName.endsWith(QStringLiteral(".mp3")))
        << fileName.toStdString();
    const QList<RoadFixture::ServedItem> items = servedItems(servedAndWellFormed(*feed));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.front().title, edited->title());
}

// A link of 40,000 characters, pasted into the import bar's link field and added, given by its
// Paste button, or pasted into the podcast field as a feed's address: each is refused with why,
// nothing is fetched and no feed is made.
TEST_F(RoadPastedLines, ALinkLongerThanAFieldHoldsIsRefusedWithWhyAndNothingIsFetched)
{
    TestSupport::FakeHttpServer publisher;
    publisher.setHandler([](const TestSupport::FakeHttpServer::Request&) {
        return TestSupport::FakeHttpServer::text(200, RoadFixture::podcastFeedXML(QStringLiteral("Long"), {}),
                                                 "application/rss+xml");
    });
    setScenario(videoMetadata(QStringLiteral("Long Link")), ImportFixture::sineM4a(), QStringLiteral("m4a"));
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    FeedDetailView& detail = mainWindow()->feedDetail();
    QString videoLink = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk&t=");
    while (videoLink.size() < 40000) {
        videoLink += QStringLiteral("1234567890");
    }
    QString feedLink = publisher.baseUrl() + QStringLiteral("/feed.xml?from=");
    while (feedLink.size() < 40000) {
        feedLink += QStringLiteral("abcdefghij");
    }
    const QString refused = QStringLiteral("The link is %L1 characters long, longer than any site takes.");
    const auto toldAndNothingDone = [&](qsizetype length) {
        EXPECT_TRUE(runUntil([&] { return app().importError().has_value() && app().pendingImports() == 0; }))
            << "nothing was told";
        const QString told = app().importError().value_or(QString());
        EXPECT_TRUE(told.contains(refused.arg(length))) << told.left(400).toStdString();
        settle();
        EXPECT_TRUE(app().downloads().downloadQueue().jobs().isEmpty());
        EXPECT_TRUE(context().fetch<PodcastFeed>().empty());
        EXPECT_TRUE(publisher.requests().isEmpty());
        app().setImportError(std::nullopt);
    };

    detail.sourceButton(1).click();
    settle();
    EXPECT_TRUE(pasteIsToldCut(detail.importBar().linkField(), videoLink)) << "the link field left text out without a word";
    QTest::keyClick(&detail.importBar().linkField(), Qt::Key_Return);
    toldAndNothingDone(kFieldHolds);

    pasteLink(videoLink);
    toldAndNothingDone(videoLink.size());

    detail.sourceButton(2).click();
    settle();
    EXPECT_TRUE(pasteIsToldCut(detail.importBar().searchField(), feedLink))
        << "the podcast field left text out without a word";
    QTest::keyClick(&detail.importBar().searchField(), Qt::Key_Return);
    toldAndNothingDone(kFieldHolds);
}

// A link copied from a chat, a document or a web page often carries characters no one sees: a
// byte-order mark from a file saved with one, zero-width spaces a chat puts in long words to break
// them, direction marks around it in right-to-left text, a soft hyphen. Pasted into the link
// field and added, given by the Paste button, or pasted into the podcast field as a feed's
// address, each is taken as the link it shows: the video is queued under its own address and the
// feed's publisher is asked for the feed's own path, and nothing is told.
TEST_F(RoadPastedLines, ALinkPastedWithCharactersNoOneSeesIsTakenAsTheLinkItShows)
{
    TestSupport::FakeHttpServer publisher;
    publisher.setHandler([](const TestSupport::FakeHttpServer::Request&) {
        return TestSupport::FakeHttpServer::text(200, RoadFixture::podcastFeedXML(QStringLiteral("Marked Feed"), {}),
                                                 "application/rss+xml");
    });
    setScenario(videoMetadata(QStringLiteral("Marked Link")), ImportFixture::sineM4a(), QStringLiteral("m4a"));
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    FeedDetailView& detail = mainWindow()->feedDetail();
    // The video links differ, so each road queues a job of its own: the `jobs`th.
    const auto queuedAsShown = [&](const char* road, qsizetype jobs, const QString& video) {
        const qsizetype before = jobs - 1;
        EXPECT_TRUE(runUntil([&] { return app().pendingImports() == 0 &&
                                    (app().downloads().downloadQueue().jobs().size() > before || app().importError()); }))
            << road << ": nothing was queued; told: " << app().importError().value_or(QString()).toStdString();
        EXPECT_FALSE(app().importError().has_value()) << road << ": " << app().importError()->toStdString();
        if (app().downloads().downloadQueue().jobs().size() > before) {
            EXPECT_EQ(app().downloads().downloadQueue().jobs().at(before)->sourceURL().toString(QUrl::FullyEncoded), video) << road;
        }
        app().setImportError(std::nullopt);
    };

    detail.sourceButton(1).click();
    settle();
    pasteInto(detail.importBar().linkField(),
              QStringLiteral("\uFEFFhttps://www.youtube.com/watch?v=abcdefghijk\u200B"));
    QTest::keyClick(&detail.importBar().linkField(), Qt::Key_Return);
    queuedAsShown("link field", 1, QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));

    pasteLink(QStringLiteral("\u200Ehttps://www.you\u00ADtube.com/watch?v=bcdef\u200Bghijkl\u200F\n"));
    queuedAsShown("Paste button", 2, QStringLiteral("https://www.youtube.com/watch?v=bcdefghijkl"));
    EXPECT_TRUE(runUntil([&] { return jobsSettled(); }));

    detail.sourceButton(2).click();
    settle();
    pasteInto(detail.importBar().searchField(),
              QStringLiteral("\u2060\u200B") + publisher.baseUrl() + QStringLiteral("/feed.xml\u200C\u2060"));
    QTest::keyClick(&detail.importBar().searchField(), Qt::Key_Return);
    EXPECT_TRUE(runUntil([&] { return feedTitled(QStringLiteral("Marked Feed")) || app().importError(); }))
        << "the feed was not subscribed";
    EXPECT_FALSE(app().importError().has_value()) << app().importError()->toStdString();
    ASSERT_FALSE(publisher.requests().isEmpty());
    EXPECT_EQ(publisher.requests().front().url().path(), QStringLiteral("/feed.xml"));
}

// A chapter's title pasted in lines into its row's field, which shows it on one line, is kept,
// written into the recording's tag and copied as chapter text as that one line: copied and pasted
// back, the chapter list is the same.
TEST_F(RoadPastedLines, AChapterTitlePastedInSeveralLinesIsKeptTaggedAndCopiedAsTheOneLineItsFieldShows)
{
    QString audio;
    Cuemark::ChapterEditorWindow* editor = openChapterEditorOnATone(30, audio);
    ASSERT_NE(editor, nullptr);
    editor->editor()->addChapterAction()->trigger();
    ASSERT_EQ(editor->editor()->chapterList()->rows()->model()->rowCount(), 1);
    QLineEdit* field = RoadFixture::editChapterTitle(*editor, 0, [] { settle(); });
    ASSERT_NE(field, nullptr) << "the title is being edited";
    pasteInto(*field, QStringLiteral("  Lathe Talk\nPart Two\r\n\tthe end  \n"));
    const QString shown = field->text().simplified();
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    const QString line = QStringLiteral("Lathe Talk Part Two the end");
    EXPECT_EQ(shown, line);
    ASSERT_EQ(editor->binding()->store().chapters.size(), 1);
    EXPECT_EQ(editor->binding()->store().chapters.front().title, line);

    bool saved = false;
    QObject::connect(editor, &Cuemark::ChapterEditorWindow::saved, editor, [&] { saved = true; });
    editor->saveAction()->trigger();
    ASSERT_TRUE(runUntil([&] { return saved; }));
    const QJsonArray tagged = RoadFixture::ffprobeChapterArray(audio);
    ASSERT_EQ(tagged.size(), 1);
    EXPECT_EQ(tagged.at(0)[QStringLiteral("tags")][QStringLiteral("title")].toString(), line);

    editor->editor()->copyChaptersAction()->trigger();
    const QString copied = clipboard.text().value_or(QString());
    EXPECT_EQ(copied.trimmed(), QStringLiteral("00:00 ") + line);
}

// A video's link copied with characters no one sees around and inside it (a byte-order mark, a
// zero-width space, a direction mark), pasted into the cut editor's link field, loads that
// video's segments from the database.
TEST_F(RoadPastedLines, AVideoLinkPastedIntoTheCutEditorWithCharactersNoOneSeesLoadsItsSegments)
{
    segmentAnswer = RoadFixture::databaseAnswer({{"read", "sponsor", 10, 20}});
    answerSegmentLookups();
    Episode* episode = importAndSelect(RoadFixture::toneMp3(30));
    ASSERT_NE(episode, nullptr);
    Snipwise::MainSnipwiseView* editor = openCutEditorFromPane();
    ASSERT_NE(editor, nullptr);
    Snipwise::ActionBar& bar = *editor->actionBar();
    pasteInto(*bar.linkField(),
              QStringLiteral("\uFEFF\u200Ehttps://www.youtube.com/watch?v=Garden\u200BHour1\u200B\n"));
    ASSERT_TRUE(bar.loadButton()->isEnabled());
    const qsizetype lookups = sponsorBlock.requests().size();
    bar.loadButton()->click();
    ASSERT_TRUE(runUntil([&] { return !editor->model()->isFetching(); }));
    EXPECT_EQ(editor->model()->segments().size(), 1) << editor->model()->status().value_or(QString()).toStdString();
    ASSERT_GT(sponsorBlock.requests().size(), lookups) << "the database was not asked";
    EXPECT_EQ(QUrlQuery(sponsorBlock.requests().back().url()).queryItemValue(QStringLiteral("videoID")),
              QStringLiteral("GardenHour1"));
}

// A transcript line and a chapter's title in the transcript window, each a row one edits in
// place, take a paste of a megabyte or of twelve as a one-line field does: the row keeps what a
// line holds (32,767 characters, never half of a character), says at the row that it left the
// rest out, and the window is held no longer than by a paste of 5 KiB into the same row, in one
// of three tries.
TEST_F(RoadPastedLines, MegabytesPastedIntoATranscriptRowAreCutToWhatALineHoldsToldAndNeverHoldTheWindow)
{
    Episode* episode = importAndSelect(RoadFixture::toneMp3(3));
    ASSERT_NE(episode, nullptr);
    const QUuid id = episode->id();
    const QString audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
    Tallyloom::TallyloomProcessingStore::save({{0, QStringLiteral("Welcome")}, {1, QStringLiteral("Roses")}},
                                              {{0, QStringLiteral("Opening")}, {2, QStringLiteral("Closing")}}, audio);
    QTest::mouseClick(mainWindow()->episodePane().toolButton(kTranscriptWindowID), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return program->windows().window(kTranscriptWindowID, id) != nullptr; }));
    auto* tool = qobject_cast<Tallyloom::MainChapterGeneratorView*>(program->windows().window(kTranscriptWindowID, id));
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(runUntil([&] { return tool->model()->transcriber()->segments().size() == 2; }));
    tool->show();
    settle();

    // The row of the list whose first row reads `first`.
    const auto listStarting = [&](const QString& first) -> Tallyloom::SegmentListView* {
        for (auto* list : tool->findChildren<Tallyloom::SegmentListView*>()) {
            const auto* rows = qobject_cast<const Tallyloom::SegmentListModel*>(list->model());
            if (rows && !rows->items().isEmpty() && rows->items().front().text == first) {
                return list;
            }
        }
        return nullptr;
    };
    // Pastes the text over the second row's, as Ctrl+V does, and ends the edit with Return; the
    // longest hold meanwhile, whether the row said it left text out, and what the row kept.
    struct Pasted {
        double held = 0;
        bool toldCut = false;
        QString kept;
    };
    const auto pasteIntoRow = [&](Tallyloom::SegmentListView& list, const QString& text) -> Pasted {
        Pasted pasted;
        const auto* rows = static_cast<const Tallyloom::SegmentListModel*>(list.model());
        QGuiApplication::clipboard()->setText(text);
        QToolTip::hideText();
        TestSupport::MainThreadHolds holds;
        holds.start();
        list.setCurrentIndex(rows->index(1));
        list.edit(rows->index(1));
        auto* row = qobject_cast<QPlainTextEdit*>(list.indexWidget(rows->index(1)));
        EXPECT_NE(row, nullptr) << "the row was not edited";
        if (!row) {
            return pasted;
        }
        row->setFocus();
        row->selectAll();
        row->paste();
        pasted.toldCut = QToolTip::isVisible() && QToolTip::text() == Platform::FullFieldsSaySo::fullText(kFieldHolds);
        settle();
        tool->grab();
        QTest::keyClick(row, Qt::Key_Return);
        settle();
        tool->grab();
        pasted.held = holds.stop();
        pasted.kept = rows->items().at(1).text;
        return pasted;
    };

    const QString twin = longerThanAFieldHolds(QStringLiteral("Roses "), 5 * 1024).left(5 * 1024);
    for (const QString& first : {QStringLiteral("Welcome"), QStringLiteral("Opening")}) {
        Tallyloom::SegmentListView* list = listStarting(first);
        ASSERT_NE(list, nullptr) << first.toStdString();
        for (const qsizetype size : {qsizetype(1024 * 1024), qsizetype(12 * 1024 * 1024)}) {
            SCOPED_TRACE(first.toStdString() + ", " + std::to_string(size) + " characters");
            const QString text = longerThanAFieldHolds(QStringLiteral("Roses "), size);
            std::string tries;
            bool held = true;
            for (int round = 1; round <= 3 && held && !HasFailure(); ++round) {
                const Pasted small = pasteIntoRow(*list, twin);
                EXPECT_EQ(small.kept, twin);
                EXPECT_FALSE(small.toldCut) << "a paste the row holds was told cut";
                const Pasted pasted = pasteIntoRow(*list, text);
                EXPECT_TRUE(pasted.toldCut) << "the row left text out without a word";
                EXPECT_EQ(pasted.kept, text.left(kFieldHolds - 1)) << "kept " << pasted.kept.size() << " characters";
                held = pasted.held > std::max(50.0, small.held + 60.0);
                tries += "\n  try " + std::to_string(round) + ": " + std::to_string(pasted.held) + " ms, twin " +
                         std::to_string(small.held) + " ms";
            }
            RecordProperty(first.toStdString() + "-" + std::to_string(size), tries);
            EXPECT_FALSE(held) << "the window was held longer than 50 ms and its twin's by 60 ms in every try:" << tries;
        }
    }
    tool->close();
}

// Chapter text pasted into the chapter editor whose titles hold characters beyond the BMP, a
// joined emoji, combining marks, right-to-left words with a direction mark, and control characters
// (NUL, BEL, ESC) a copy from a terminal or a broken page brings: saved, the recording's tag holds
// each title as mutagen and eyeD3 read it back, the first ones exactly as pasted, the one with
// control characters as one title on one line (a NUL inside an ID3 text ends its value).
TEST_F(RoadPastedLines, ChapterTitlesOfEveryScriptAreTaggedAsPastedAndControlCharactersAsOneLine)
{
    QString audio;
    Cuemark::ChapterEditorWindow* editor = openChapterEditorOnATone(40, audio);
    ASSERT_NE(editor, nullptr);
    const QStringList pasted = {QStringLiteral("Intro \U0001F339 \u05e9\u05dc\u05d5\u05dd"),
                                QStringLiteral("Ame\u0301lie \u0627\u0644\u0639\u0631\u0628\u064a\u0629 \u200f!"),
                                QStringLiteral("\U0001D11E e\u0301\u0302 \U0001F469\u200D\U0001F4BB end"),
                                QStringLiteral("Bell\u0000ring\u0007and\u001b[1mbold")};
    clipboard.setText(QStringLiteral("00:00 %1\n00:12 %2\n00:25 %3\n00:33 %4\n").arg(pasted[0], pasted[1], pasted[2], pasted[3]));
    editor->editor()->pasteChaptersAction()->trigger();
    settle();
    ASSERT_EQ(editor->binding()->store().chapters.size(), 4);
    bool saved = false;
    QObject::connect(editor, &Cuemark::ChapterEditorWindow::saved, editor, [&] { saved = true; });
    editor->saveAction()->trigger();
    ASSERT_TRUE(runUntil([&] { return saved; }));

    const QStringList tagged = {pasted[0], pasted[1], pasted[2], QStringLiteral("Bell ring and [1mbold")};
    QStringList readByMutagen;
    for (const QJsonValue& chapter : RoadFixture::mutagenChapterArray(audio)) {
        readByMutagen.append(chapter[QStringLiteral("title")].toString());
    }
    EXPECT_EQ(readByMutagen.join(u'|').toStdString(), tagged.join(u'|').toStdString());
    const TestSupport::ProcessResult eyed3 = TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, json, eyed3
tag = eyed3.load(sys.argv[1]).tag
sys.stdout.write(json.dumps([chapter.title for chapter in tag.chapters]))
)"), audio});
    ASSERT_EQ(eyed3.exitCode, 0) << eyed3.standardError.toStdString();
    QStringList readByEyeD3;
    for (const QJsonValue& title : QJsonDocument::fromJson(eyed3.standardOutput).array()) {
        readByEyeD3.append(title.toString());
    }
    EXPECT_EQ(readByEyeD3.join(u'|').toStdString(), tagged.join(u'|').toStdString());
}

// An episode's title pasted into Edit Episode and saved, measured in UTF-8 at a file system's
// 255-byte limit of a name (254, 255 and 256 bytes) and at the program's own longest name (a name
// of 199, 200 and 201 bytes with ".mp3"), in characters of two, three and four bytes: the
// episode's file is renamed to the longest run of whole characters from the title's start that
// fits the program's longest name, never half of a character, and exists under that name.
TEST_F(RoadPastedLines, AnEpisodeRetitledAroundTheLongestNameIsStoredUnderItsLongestWholeCharacterStartThatFits)
{
    Episode* episode = importAndSelect(RoadFixture::toneMp3(3));
    ASSERT_NE(episode, nullptr);
    const QUuid id = episode->id();
    const qsizetype extensionBytes = qsizetype(std::strlen(".mp3"));
    for (const QString& character : {QStringLiteral("\u00e9"), QStringLiteral("\u65e5"), QStringLiteral("\U0001F339")}) {
        const qsizetype width = character.toUtf8().size();
        for (const qsizetype bytes : {qsizetype(254), qsizetype(255), qsizetype(256), kMaxFileNameBytes - extensionBytes - 1,
                                      kMaxFileNameBytes - extensionBytes, kMaxFileNameBytes - extensionBytes + 1}) {
            // Letters first, to reach the measured length exactly with whole characters after them.
            const QString title = QString(bytes % width, QLatin1Char('a')) + character.repeated(bytes / width);
            SCOPED_TRACE(QStringLiteral("%1 bytes of %2").arg(bytes).arg(character).toStdString());
            ASSERT_EQ(title.toUtf8().size(), bytes);
            QString fits = title;
            while (fits.toUtf8().size() + extensionBytes > kMaxFileNameBytes) {
                fits.chop(fits.back().isLowSurrogate() ? 2 : 1);
            }
            const QString expected = fits + QStringLiteral(".mp3");

            app().setEditingEpisode(context().object<Episode>(id));
            EpisodeEditorView* sheet = sheetShown<EpisodeEditorView>();
            ASSERT_NE(sheet, nullptr);
            pasteInto(sheet->titleField(), title);
            sheet->saveButton().click();
            ASSERT_TRUE(runUntil([&] { return !mainWindow()->findChild<EpisodeEditorView*>(); }));
            const Episode* edited = context().object<Episode>(id);
            EXPECT_EQ(edited->title().toStdString(), title.toStdString());
            const QString file = app().mediaURL(*edited, MediaKind::audio)->toLocalFile();
            EXPECT_EQ(QFileInfo(file).fileName().toStdString(), expected.toStdString());
            EXPECT_LE(QFileInfo(file).fileName().toUtf8().size(), kMaxFileNameBytes);
            EXPECT_TRUE(QFileInfo::exists(file));
        }
    }
}

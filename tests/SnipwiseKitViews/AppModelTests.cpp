/*
 * Drives the cut editor's model against the fixture's local server, clipboard, file dialogs and
 * player. Imported chapters and fetched results both become segments, and the enabled ones form
 * the cuts from which totals, updated chapters and exportability follow. Loads, fetches and
 * exports end asynchronously, so a test waits with settled() before it reads their outcome. A
 * hosted model hands its exports to a callback and leaves the clipboard alone on import, while a
 * standalone one copies the updated chapters.
 */
#include "CutEditorFixture.h"

#include "SnipwiseKit/ChapterParser.h"
#include "SnipwiseKit/SnipwiseStore.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

using namespace Snipwise;

namespace {
// The times are passed on unchecked, so a test can build a segment with none or with its end
// before its start.
SnipwiseSegment segment(const QString& id, SponsorCategory category, QList<double> times, bool enabled = true,
                        bool fromChapters = false)
{
    return SnipwiseSegment{id, category, std::move(times), 0, enabled, fromChapters};
}

// Twelve chapters, two of them announcing a sponsor.
QString twelveChapters()
{
    QStringList lines;
    // Gives "0:00 Part 0" up to "11:00 Part 11", with index 3 and index 8 replaced by two
    // different sponsor wordings.
    for (int i = 0; i < 12; ++i) {
        const QString name = i == 3   ? QStringLiteral("Our Sponsor")
                             : i == 8 ? QStringLiteral("Ad break")
                                      : QStringLiteral("Part %1").arg(i);
        lines.append(QStringLiteral("%1:00 %2").arg(i).arg(name));
    }
    return lines.join(u'\n');
}
} // namespace

class AppModelTest : public CutEditorTest {};

TEST_F(AppModelTest, ImportingChaptersReportsWhatWasFoundAndCopiesOnlyWhenStandalone)
{
    const auto hosted = makeModel(true);
    hosted->importChapters(twelveChapters());
    EXPECT_EQ(hosted->status(), QStringLiteral("Imported 12 chapters, 2 marked as sponsor"));
    EXPECT_EQ(clipboard.writes, 0);
    EXPECT_EQ(hosted->chapters().size(), 12);

    const auto standalone = makeModel(false);
    standalone->importChapters(twelveChapters());
    EXPECT_EQ(standalone->status(),
              QStringLiteral("Imported 12 chapters, 2 marked as sponsor · updated chapters copied"));
    // What is copied is the chapter list as it stands after the cuts, not the text that was
    // imported.
    EXPECT_EQ(clipboard.text(), ChapterParser::formatChapterText(standalone->updatedChapters()));

    // With one chapter the noun is singular, and with no sponsor that part of the message is left
    // out.
    standalone->importChapters(QStringLiteral("0:00 Alone"));
    EXPECT_EQ(standalone->status(), QStringLiteral("Imported 1 chapter · updated chapters copied"));

    // The second line does hold a time, but behind the title, and that does not make it a chapter.
    standalone->importChapters(QStringLiteral("no times here\nIntro 0:00"));
    EXPECT_EQ(standalone->status(), QStringLiteral("No chapters found."));
    EXPECT_EQ(standalone->chapters().size(), 1) << "the earlier chapters stay";
}

TEST_F(AppModelTest, ChapterSegmentsKeepTheUsersChoiceWhileTheirStartStays)
{
    const auto model = makeModel(true);
    // A chapter ends where the next one starts, so the two sponsor chapters become the segments 60
    // to 120 and 180 to 240.
    model->importChapters(QStringLiteral("0:00 Intro\n1:00 Sponsor\n2:00 Main\n3:00 Ad break\n4:00 End"));
    ASSERT_EQ(model->segments().size(), 2);
    const QString first = model->segments()[0].id;
    model->setSegmentEnabled(first, false);

    // Imported again with the second sponsor moved: the first keeps its choice, the moved one is
    // new and follows the categories.
    model->setEnabledCategories({SponsorCategory::intro});
    model->importChapters(QStringLiteral("0:00 Intro\n1:00 Sponsor\n2:00 Main\n3:30 Ad break\n4:00 End"));
    ASSERT_EQ(model->segments().size(), 2);
    EXPECT_FALSE(model->segments()[0].isEnabled);
    EXPECT_EQ(model->segments()[0].segment, (QList<double>{60, 120}));
    EXPECT_FALSE(model->segments()[1].isEnabled) << "sponsor is not an enabled category";

    // The second sponsor moves again, from 3:30 to 3:40, so it counts as new and now follows the
    // enabled sponsor category. The first still starts at 1:00 and stays off, although its
    // category is on.
    model->setEnabledCategories({SponsorCategory::sponsor});
    model->importChapters(QStringLiteral("0:00 Intro\n1:00 Sponsor\n2:00 Main\n3:40 Ad break\n4:00 End"));
    EXPECT_FALSE(model->segments()[0].isEnabled);
    EXPECT_TRUE(model->segments()[1].isEnabled);
}

TEST_F(AppModelTest, TheDurationBoundsTheLastChapterOnceTheFileIsLoaded)
{
    const QString path = plainMP3(20, QStringLiteral("short.mp3"));
    const auto model = makeModel(false);
    model->setMediaURL(QUrl::fromLocalFile(path));
    // Sponsor is the last chapter, so only the length of the file can give it an end.
    model->setChapterText(QStringLiteral("0:00 Intro\n0:10 Sponsor"));
    model->loadInitialMedia();
    EXPECT_TRUE(model->segments().isEmpty()) << "the last chapter has no end before the duration is known";
    ASSERT_TRUE(settled(*model));
    ASSERT_TRUE(model->mediaDuration().has_value());
    // An MP3 consists of whole frames, so its length only comes close to the 20 s asked for.
    EXPECT_NEAR(*model->mediaDuration(), 20, 0.1);
    ASSERT_EQ(model->segments().size(), 1);
    EXPECT_EQ(model->segments()[0].start(), 10);
    // The cut changed once the duration arrived, so the standalone editor copied the new text.
    EXPECT_EQ(clipboard.text(), QStringLiteral("00:00 Intro"));
}

TEST_F(AppModelTest, ALaterLoadIsNotOvertakenByAnEarlierOne)
{
    const QString longer = plainMP3(30, QStringLiteral("longer.mp3"));
    const QString shorter = plainMP3(5, QStringLiteral("shorter.mp3"));
    const auto model = makeModel(false);
    // Both loads start before the event loop runs again, so two durations are on their way and the
    // 30 s of the first must not be taken for the second file's.
    model->loadMedia(QUrl::fromLocalFile(longer));
    model->loadMedia(QUrl::fromLocalFile(shorter));
    // This returns as soon as the model has a duration, which does not prove that the other load
    // is over.
    ASSERT_TRUE(settled(*model));
    // The earlier load's duration has arrived as well by now, however busy the machine.
    drainBackgroundWork();
    EXPECT_EQ(model->mediaURL(), QUrl::fromLocalFile(shorter));
    ASSERT_TRUE(model->mediaDuration().has_value());
    EXPECT_NEAR(*model->mediaDuration(), 5, 0.1);
}

TEST_F(AppModelTest, AFetchEnablesByCategoryAndReplacesEarlierResults)
{
    const auto model = makeModel(false);
    // Adds a chapter segment from 60 to 120, which has to outlive every fetch below.
    model->importChapters(QStringLiteral("0:00 Intro\n1:00 Sponsor\n2:00 Main"));
    // The blanks and the newline around the 11 characters must not keep the ID from being
    // accepted.
    model->setInput(QStringLiteral("  abcdefghijk \n"));
    answerStatus = 200;
    // The answer is deliberately out of order, with starts at 300, 10 and 0. Together with the
    // chapter segment at 60, the list must come out sorted as c, b, chapter, a.
    answerBody = "[" + segmentJSON(QStringLiteral("a"), QStringLiteral("sponsor"), 300, 320) + "," +
                 segmentJSON(QStringLiteral("b"), QStringLiteral("filler"), 10, 20) + "," +
                 segmentJSON(QStringLiteral("c"), QStringLiteral("intro"), 0, 5) + "]";
    model->startFetch();
    // The answer cannot be taken up until the event loop runs, so the fetch is sure to be under
    // way here.
    EXPECT_TRUE(model->isFetching());
    EXPECT_FALSE(model->canFetch()) << "a second fetch waits for the first";
    ASSERT_TRUE(settled(*model));

    // Counts what the fetch brought; the chapter segment is in the list as well but not in this
    // number.
    EXPECT_EQ(model->status(), QStringLiteral("3 segments found."));
    QStringList order;
    for (const SnipwiseSegment& s : model->segments()) {
        // Fetched segments have one-letter IDs in this test, so a longer ID marks the one made
        // from a chapter.
        order.append(s.id.size() == 1 ? s.id : QStringLiteral("chapter"));
    }
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("chapter"), QStringLiteral("a")}));
    EXPECT_FALSE(model->segments()[1].isEnabled) << "filler is not a default category";
    EXPECT_TRUE(model->segments()[0].isEnabled);

    answerBody = "[" + segmentJSON(QStringLiteral("d"), QStringLiteral("hook"), 1, 2) + "]";
    model->startFetch();
    ASSERT_TRUE(settled(*model));
    EXPECT_EQ(model->status(), QStringLiteral("1 segments found."));
    // One is the new "d", the other the chapter segment.
    EXPECT_EQ(model->segments().size(), 2) << "the earlier fetch's segments are replaced";

    answerStatus = 500;
    model->startFetch();
    ASSERT_TRUE(settled(*model));
    EXPECT_EQ(model->status(), QStringLiteral("Request failed (HTTP 500)."));
    // A failed fetch also removes the earlier results: "d" is gone and just the chapter segment is
    // left.
    ASSERT_EQ(model->segments().size(), 1);
    EXPECT_TRUE(model->segments()[0].isFromChapters);

    // Status 404 means that the database has nothing for this video, so it is reported as an empty
    // result and not as a failed request like the 500 above.
    answerStatus = 404;
    model->startFetch();
    ASSERT_TRUE(settled(*model));
    EXPECT_EQ(model->status(), QStringLiteral("No segments found."));
}

TEST_F(AppModelTest, FetchingNeedsALinkAndSaysWhenItIsNotOne)
{
    const auto model = makeModel(false);
    // With blank input startFetch() does nothing at all, even when it is called in spite of
    // canFetch().
    for (const QString& blank : {QString(), QStringLiteral(" \n\t ")}) {
        model->setInput(blank);
        EXPECT_FALSE(model->canFetch());
        model->startFetch();
        EXPECT_FALSE(model->isFetching());
    }
    // Ten characters are one too few for an ID. Unlike blank input this gives a message, and the
    // text is turned down before any request reaches the server.
    model->setInput(QStringLiteral("abcdefghij"));
    model->startFetch();
    ASSERT_TRUE(settled(*model));
    EXPECT_EQ(model->status(), QStringLiteral("Enter a valid YouTube URL or 11-character video ID."));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AppModelTest, CategoriesSwitchTheirSegmentsAndAllSwitchesEverySegment)
{
    const auto model = makeModel(false);
    model->setSegments({segment(QStringLiteral("i1"), SponsorCategory::intro, {0, 5}),
                        segment(QStringLiteral("s1"), SponsorCategory::sponsor, {10, 20}),
                        segment(QStringLiteral("i2"), SponsorCategory::intro, {30, 35}, false, true)});
    // Switched on by hand first, as this segment starts disabled and the category switch would
    // otherwise have nothing to turn off in it.
    model->setSegmentEnabled(QStringLiteral("i2"), true);
    // Changes the enabled set and the segments of that category together, those from chapters
    // included.
    model->setCategory(SponsorCategory::intro, false);
    EXPECT_FALSE(model->enabledCategories().contains(SponsorCategory::intro));
    EXPECT_FALSE(model->segments()[0].isEnabled);
    EXPECT_TRUE(model->segments()[1].isEnabled);
    EXPECT_FALSE(model->segments()[2].isEnabled);
    model->setCategory(SponsorCategory::intro, true);
    EXPECT_TRUE(model->segments()[0].isEnabled && model->segments()[2].isEnabled);

    const SponsorCategorySet categories = model->enabledCategories();
    // Touches the segments only. The enabled categories stay, so segments from a later fetch would
    // still be switched by them.
    model->setAllSegments(false);
    EXPECT_EQ(model->enabledCategories(), categories);
    EXPECT_TRUE(model->currentCutRanges().isEmpty());
}

// The totals count what the cuts take out of the file: before its duration is known every cut
// counts whole; once it is known, what lies past the end of the file counts for nothing.
TEST_F(AppModelTest, TotalsTimelineAndExportabilityFollowTheEnabledSegments)
{
    const QString path = plainMP3(20, QStringLiteral("twenty.mp3"));
    const auto model = makeModel(false);
    // The first two overlap and merge into 10 to 30, which is 20 s, and the third adds 10 s: two
    // cuts, 30 s removed.
    model->setSegments({segment(QStringLiteral("a"), SponsorCategory::sponsor, {10, 20}),
                        segment(QStringLiteral("b"), SponsorCategory::intro, {15, 30}),
                        segment(QStringLiteral("c"), SponsorCategory::outro, {50, 60})});
    EXPECT_EQ(model->cutCountText(), QStringLiteral("2 cuts"));
    EXPECT_EQ(model->removedText(), QStringLiteral("00:30 removed"));
    // Without a duration there is nothing to subtract the cuts from, so no text is given rather
    // than a zero.
    EXPECT_EQ(model->remainingText(), std::nullopt);
    model->loadMedia(QUrl::fromLocalFile(path));
    ASSERT_TRUE(settled(*model));
    // In a 20 s file the merged cut counts only from 10 to 20, and the one at 50 lies past the
    // end: one cut, 10 s removed, 10 s left.
    EXPECT_EQ(model->cutCountText(), QStringLiteral("1 cut"));
    EXPECT_EQ(model->removedText(), QStringLiteral("00:10 removed"));
    EXPECT_EQ(model->remainingText(), QStringLiteral("00:10 remaining"));
    EXPECT_TRUE(model->canExport());

    struct Case {
        const char* what;
        QList<SnipwiseSegment> segments;
        bool exportable;
    };
    // The file stays loaded for all rows, so the outcome turns on the segments. An enabled segment
    // is not enough: it must also give a range with its end after its start.
    const QList<Case> cases = {
        {"all disabled", {segment(QStringLiteral("a"), SponsorCategory::sponsor, {1, 2}, false)}, false},
        {"empty and reversed only",
         {segment(QStringLiteral("a"), SponsorCategory::sponsor, {}),
          segment(QStringLiteral("b"), SponsorCategory::sponsor, {9, 3})},
         false},
        {"one usable", {segment(QStringLiteral("a"), SponsorCategory::sponsor, {3, 9})}, true},
    };
    for (const Case& c : cases) {
        model->setSegments(c.segments);
        EXPECT_EQ(model->canExport(), c.exportable) << c.what;
    }

    // The player shows disabled segments as well, and a reversed one is turned round to 10 to 30,
    // although the same segment would give no cut.
    model->setSegments({segment(QStringLiteral("r"), SponsorCategory::hook, {30, 10}, false)});
    const QList<Brindle::PlayerRange> ranges = model->segmentRanges();
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges[0].start(), 10);
    EXPECT_EQ(ranges[0].end(), 30);
    EXPECT_FALSE(ranges[0].isEnabled);
    EXPECT_EQ(ranges[0].title(), QStringLiteral("Hook/Greetings"));

    // "Adventure" begins with "Ad" but must not be taken for an ad, while the plural "sponsors"
    // does count.
    model->setChapters({{QUuid::createUuid(), QStringLiteral("Our sponsors"), 5},
                        {QUuid::createUuid(), QStringLiteral("Adventure"), 9}});
    const QList<Brindle::PlayerMarker> markers = model->chapterMarkers();
    ASSERT_EQ(markers.size(), 2);
    EXPECT_EQ(markers[0].color, QColor(Qt::red));
    EXPECT_NE(markers[1].color, QColor(Qt::red));
    EXPECT_EQ(markers[1].time, 9);
}

TEST_F(AppModelTest, InspectorChaptersAndTheirCopy)
{
    const auto model = makeModel(true);
    model->setChapters({{QUuid::createUuid(), QStringLiteral("Cold open"), 0},
                        {QUuid::createUuid(), QStringLiteral("Story"), 5},
                        {QUuid::createUuid(), QStringLiteral("Credits"), 100}});
    // Cold open keeps 5 s, also without a cut: it goes, and Story, the first chapter kept, starts
    // at the beginning.
    const QList<SnipwiseChapter> updated = model->updatedChapters();
    ASSERT_EQ(updated.size(), 2);
    EXPECT_EQ(ChapterParser::formatSeconds(updated[0].start), QStringLiteral("00:00"));
    // Dropping a chapter cuts nothing from the media. Credits stays at 100 s, shown as 01:40, and
    // only Story's start moves, from 5 to 0.
    EXPECT_EQ(ChapterParser::formatSeconds(updated[1].start), QStringLiteral("01:40"));
    EXPECT_EQ(model->removedChaptersText(), QStringLiteral("1 chapter removed or merged"));

    // The copy works in a hosted editor as well.
    model->copyUpdatedChaptersReporting();
    EXPECT_EQ(model->status(), QStringLiteral("Updated chapters copied to clipboard."));
    EXPECT_EQ(clipboard.text(), QStringLiteral("00:00 Story\n01:40 Credits"));

    // Story keeps 5 s of its own as well: both go, and Credits starts at the beginning.
    model->setSegments({segment(QStringLiteral("story"), SponsorCategory::sponsor, {5, 95})});
    // Story runs from 5 to 100 and the cut takes 5 to 95, leaving 95 to 100. Credits would move
    // from 100 to 10, but with both chapters before it gone it is the first and goes to 0.
    EXPECT_EQ(model->removedChaptersText(), QStringLiteral("2 chapters removed or merged"));
    model->copyUpdatedChaptersReporting();
    EXPECT_EQ(clipboard.text(), QStringLiteral("00:00 Credits"));
}

TEST_F(AppModelTest, CopyingWhenTheCutsLeaveNoChapterSaysSo)
{
    const QString path = plainMP3(20, QStringLiteral("twenty.mp3"));
    const auto model = makeModel(false);
    // The duration is needed to give Story, the last chapter, an end at 20.
    model->loadMedia(QUrl::fromLocalFile(path));
    ASSERT_TRUE(settled(*model));
    model->setChapters(
        {{QUuid::createUuid(), QStringLiteral("Cold open"), 0}, {QUuid::createUuid(), QStringLiteral("Story"), 12}});
    // Leaves 0 to 2 of Cold open and 18 to 20 of Story, 2 s each and too short to keep either.
    model->setSegments({segment(QStringLiteral("most"), SponsorCategory::sponsor, {2, 18})});
    EXPECT_TRUE(model->updatedChapters().isEmpty());
    EXPECT_EQ(model->removedChaptersText(), QStringLiteral("2 chapters removed or merged"));
    model->copyUpdatedChaptersReporting();
    EXPECT_EQ(model->status(), QStringLiteral("No chapters left to copy."));
    // With nothing to copy, the clipboard keeps what it held instead of being overwritten with
    // empty text.
    EXPECT_EQ(clipboard.writes, 0);
}

TEST_F(AppModelTest, StandaloneExportAsksWhereAndNamesTheResult)
{
    const QString path = sponsoredMP3(QStringLiteral("talk.mp3"));
    const auto model = makeModel(false);
    model->loadMedia(QUrl::fromLocalFile(path));
    ASSERT_TRUE(settled(*model));
    model->setSegments({segment(QStringLiteral("a"), SponsorCategory::sponsor, {20, 30})});

    // Cancelled: nothing happens.
    model->startExport();
    // No reply was queued, which the fake dialogs treat as a cancelled panel, though the request
    // is still recorded.
    EXPECT_FALSE(model->isExporting());
    ASSERT_EQ(dialogs.requests.size(), 1);
    EXPECT_EQ(dialogs.requests[0].suggestedName, QStringLiteral("talk (Cleaned)"));
    // The panel itself adds the extension, so it asks about the very file that is written.
    EXPECT_EQ(dialogs.requests[0].defaultSuffix, QStringLiteral("mp3"));
    EXPECT_EQ(dialogs.requests[0].nameFilters, QStringList{QStringLiteral("MP3 audio (*.mp3)")});

    // The panel's choice gets the type's extension when it lacks one.
    dialogs.queueReply({folder.filePath(QStringLiteral("talk (Cleaned)"))});
    // The queued path has no extension, so the written file shows whether ".mp3" was added.
    model->startExport();
    ASSERT_TRUE(settled(*model));
    EXPECT_EQ(model->status(), QStringLiteral("Exported talk (Cleaned).mp3."));
    // The 60 s source less the cut from 20 to 30 leaves 50 s; the tolerance allows for whole MP3
    // frames.
    EXPECT_NEAR(TestSupport::ffprobeDuration(folder.filePath(QStringLiteral("talk (Cleaned).mp3"))), 50, 0.15);
    EXPECT_FALSE(QFileInfo::exists(SnipwiseStore::sidecarPath(path))) << "a standalone editor keeps no record";
    EXPECT_TRUE(handed.isEmpty());

    // An MPEG-4 source is offered as a movie.
    const auto movie = makeModel(false);
    // This file is never created, because the name alone decides what the panel offers. The
    // upper-case extension is matched regardless of case and proposed in lower case.
    movie->setMediaURL(QUrl::fromLocalFile(folder.filePath(QStringLiteral("clip.MP4"))));
    movie->startExport();
    // The dialogs are shared by both models, so this is the third request, after the cancelled and
    // the accepted one.
    ASSERT_EQ(dialogs.requests.size(), 3);
    EXPECT_EQ(dialogs.requests[2].nameFilters, QStringList{QStringLiteral("MPEG-4 movie (*.mp4)")});
    EXPECT_EQ(dialogs.requests[2].suggestedName, QStringLiteral("clip (Cleaned)"));
    EXPECT_EQ(dialogs.requests[2].defaultSuffix, QStringLiteral("mp4"));
}

// The Import panel starts in the person's Videos folder, or in the home folder while there is
// none: never in the folder the program was started from.
TEST_F(AppModelTest, TheImportPanelStartsInTheVideosFolderOrElseTheHomeFolder)
{
    const QString videos = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
    ASSERT_TRUE(videos.startsWith(QDir::homePath() + QLatin1Char('/'))) << videos.toStdString();
    // The guard further down deletes this folder with everything in it, so the test must stop here
    // if the folder already exists. The first half also needs it to be absent.
    ASSERT_FALSE(QFileInfo::exists(videos));
    const auto model = makeModel(false);
    model->openMedia();
    ASSERT_EQ(dialogs.requests.size(), 1);
    EXPECT_EQ(dialogs.requests[0].directory, QDir::homePath());

    ASSERT_TRUE(QDir().mkpath(videos));
    // A failing ASSERT returns from the test early, and the guard still removes the folder then,
    // so no later run finds it.
    const auto removeVideos = qScopeGuard([&] { QDir(videos).removeRecursively(); });
    model->openMedia();
    ASSERT_EQ(dialogs.requests.size(), 2);
    EXPECT_EQ(dialogs.requests[1].directory, videos);
}

TEST_F(AppModelTest, OpeningAFileLoadsItAndCancellingDoesNothing)
{
    const QString path = plainMP3(5, QStringLiteral("opened.mp3"));
    const auto model = makeModel(false);
    // No reply is queued yet, so this panel counts as cancelled and the model stays without media.
    model->openMedia();
    EXPECT_EQ(model->mediaURL(), std::nullopt);
    dialogs.queueReply({path});
    model->openMedia();
    // The URL is set as soon as the panel returns; the duration follows later.
    EXPECT_EQ(model->mediaURL(), QUrl::fromLocalFile(path));
    ASSERT_TRUE(settled(*model));
    // The player must hold the same file as the model, or the preview would show something other
    // than what is cut.
    EXPECT_EQ(model->player().player().itemUrl(), QUrl::fromLocalFile(path));
}

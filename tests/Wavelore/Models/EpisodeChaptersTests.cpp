#include "Wavelore/Models/EpisodeChapters.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/Episode.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Wavelore;

namespace {

ListedChapter chapter(qint64 startMs, const QString& title, ChapterOrigin origin = ChapterOrigin::description)
{
    ListedChapter made;
    made.startMs = startMs;
    made.title = title;
    made.origin = origin;
    return made;
}

EpisodeChapters listOf(std::initializer_list<ListedChapter> chapters, ChapterRemoval removal = {})
{
    EpisodeChapters list;
    list.chapters = chapters;
    list.removal = ChapterTimeline::normalized(removal);
    list.ownChaptersTaken = true;
    list.sort();
    return list;
}

// "start title" of each placed chapter, for readable comparisons.
std::string placedText(const QList<PlacedChapter>& placed)
{
    QStringList lines;
    for (const PlacedChapter& chapter : placed) {
        lines.append(QStringLiteral("%1 %2").arg(chapter.startMs).arg(chapter.title));
    }
    return lines.join(QStringLiteral("; ")).toStdString();
}

SavedChapter saved(const PlacedChapter& shown)
{
    return {shown.id, shown.startMs, shown.title, shown.picture};
}

} // namespace

// Times move between the uncut timeline and the files' timeline to the millisecond, through
// any number of cuts and back: nothing is rounded to whole seconds on the way.
TEST(ChapterTimeline, TimesGoToTheCutFilesAndBackExactly)
{
    const ChapterRemoval twoCuts = ChapterTimeline::normalized({{10000, 20000}, {45000, 50000}});
    EXPECT_EQ(ChapterTimeline::toCut(twoCuts, 29610), 19610);
    EXPECT_EQ(ChapterTimeline::toUncut(twoCuts, 19610), 29610);
    EXPECT_EQ(ChapterTimeline::toCut(twoCuts, 51234), 36234);
    EXPECT_EQ(ChapterTimeline::toUncut(twoCuts, 36234), 51234);
    // Inside a cut: where the cut ends; from the cut's place back: after the cut.
    EXPECT_EQ(ChapterTimeline::toCut(twoCuts, 15000), 10000);
    EXPECT_EQ(ChapterTimeline::toUncut(twoCuts, 10000), 20000);
    EXPECT_EQ(ChapterTimeline::removedLength(twoCuts), 15000);
    EXPECT_EQ(ChapterTimeline::removedWithin(twoCuts, 15000, 47000), 7000);
    EXPECT_EQ(ChapterTimeline::milliseconds(29.61), 29610);
    EXPECT_EQ(ChapterTimeline::milliseconds(10.5), 10500);

    // A cut made from files that already lacked 10–20 s: its 30–35 s are 40–45 s uncut.
    EXPECT_EQ(ChapterTimeline::composed({{10000, 20000}}, {{30000, 35000}}),
              (ChapterRemoval{{10000, 20000}, {40000, 45000}}));
    // One that reaches over the earlier cut's place takes it in.
    EXPECT_EQ(ChapterTimeline::composed({{10000, 20000}}, {{5000, 12000}}), (ChapterRemoval{{5000, 22000}}));
    EXPECT_EQ(ChapterTimeline::normalized({{5000, 1000}, {3000, 4000}, {3500, 6000}, {-10, -5}}),
              (ChapterRemoval{{3000, 6000}}));
}

// The chapters the cut files carry: a chapter inside a cut is left out and comes back when the
// cut goes; one that starts inside a cut starts where it ends; once anything is cut, every chapter
// that keeps less than ten seconds, touched by a cut or not, gives its time to its neighbour
// instead of leaving a hole, and the first chapter kept starts at the beginning; nothing past the
// end. Files nothing was cut from carry the chapters as they are.
TEST(EpisodeChapters, TheFilesCarryTheChaptersPlacedThroughTheRemoval)
{
    const struct {
        const char* name;
        ChapterRemoval removal;
        std::optional<qint64> uncutEnd;
        const char* placed;
    } cases[] = {
        {"no cut: every chapter as it is",
         {},
         71500,
         "0 Welcome; 12000 Acme seeds; 20000 Roses; 41390 Tomatoes; 64000 Compost"},
        {"the sponsor read cut: Compost, 7.5 s long, goes though no cut touched it",
         {{12000, 20000}},
         71500,
         "0 Welcome; 12000 Roses; 33390 Tomatoes"},
        {"a cut from inside Roses to inside Tomatoes: Roses keeps exactly 10 s and stays, the 8 s of Acme seeds go",
         {{30000, 45000}},
         71500,
         "0 Welcome; 20000 Roses; 30000 Tomatoes"},
        {"Tomatoes shortened to 4.61 s: Roses runs on to the end", {{46000, 64000}}, 71500, "0 Welcome; 20000 Roses"},
        {"the first chapters cut: the next starts at the beginning", {{0, 20000}}, 71500, "0 Roses; 21390 Tomatoes"},
        {"Welcome shortened to 5 s goes: the first chapter kept starts at the beginning",
         {{5000, 12000}},
         71500,
         "0 Roses; 34390 Tomatoes"},
        {"Compost cut to 4 s goes", {{66000, 69500}}, 71500, "0 Welcome; 20000 Roses; 41390 Tomatoes"},
        {"a file that ends before Compost", {}, 60000, "0 Welcome; 12000 Acme seeds; 20000 Roses; 41390 Tomatoes"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const EpisodeChapters list =
            listOf({chapter(0, QStringLiteral("Welcome")), chapter(12000, QStringLiteral("Acme seeds")),
                    chapter(20000, QStringLiteral("Roses")), chapter(41390, QStringLiteral("Tomatoes")),
                    chapter(64000, QStringLiteral("Compost"))},
                   test.removal);
        EXPECT_EQ(placedText(list.placed(test.uncutEnd)), test.placed);
    }
}

// The uncut media ends where its original was measured to end, for each kind of file; only
// while that is unknown, or for a file of another length, is it the file's own length and what
// the file lacks.
TEST(EpisodeChapters, TheUncutEndIsTheOriginalsOwnLengthWhereItIsKnown)
{
    EpisodeChapters list = listOf({chapter(0, QStringLiteral("Welcome"))}, {{10000, 20000}});
    EXPECT_EQ(list.uncutEndMs(MediaKind::audio, 49.99), 59990);
    EXPECT_EQ(list.uncutEndMs(MediaKind::video, 0), std::nullopt);
    list.uncutAudioEndMs = 60000;
    EXPECT_EQ(list.uncutEndMs(MediaKind::audio, 49.99), 60000);
    EXPECT_EQ(list.uncutEndMs(MediaKind::video, 50.2), 60200);
    list.uncutVideoEndMs = 60040;
    EXPECT_EQ(list.uncutEndMs(MediaKind::video, 50.2), 60040);
    EXPECT_EQ(list.uncutEndMs(MediaKind::video, 0), 60040);
    // A video of another length fetched since has its own end.
    EXPECT_EQ(list.uncutEndMs(MediaKind::video, 60.0), 70000);
}

// The chapters in force are the media's own (its file's, else its description's) while there
// are any, deleted ones included; generated chapters take over only without them.
TEST(EpisodeChapters, OwnChaptersAreInForceOverGeneratedOnes)
{
    EpisodeChapters list = listOf({chapter(0, QStringLiteral("Generated"), ChapterOrigin::generated),
                                   chapter(0, QStringLiteral("Described"), ChapterOrigin::description)});
    EXPECT_EQ(list.originInForce(), ChapterOrigin::description);
    EXPECT_TRUE(list.hasOwnChapters());
    list.chapters[1].origin = ChapterOrigin::generated;
    EXPECT_EQ(list.originInForce(), ChapterOrigin::generated);
    EXPECT_EQ(list.inForce().size(), 2);
    list.chapters.append(chapter(5000, QStringLiteral("Gone"), ChapterOrigin::file));
    list.chapters.last().deleted = true;
    EXPECT_EQ(list.originInForce(), ChapterOrigin::file);
    EXPECT_TRUE(list.inForce().isEmpty()) << "the person deleted the file's only chapter";
}

// A chapter renamed in the chapter editor keeps the exact time it has on the uncut timeline,
// however the files were cut when it was shown, and through the cuts after it; a chapter moved
// by the person goes exactly where they put it.
TEST(ChapterListEdits, AnEditorSaveKeepsUncutTimesOfChaptersLeftInPlace)
{
    EpisodeChapters list = listOf({chapter(0, QStringLiteral("Welcome")), chapter(12000, QStringLiteral("Sponsor")),
                                   chapter(20000, QStringLiteral("Garden")), chapter(41390, QStringLiteral("Roses")),
                                   chapter(57000, QStringLiteral("Tomatoes"))},
                                  {{12000, 20000}, {30000, 34390}});
    QList<PlacedChapter> shown = list.placed(71500);
    ASSERT_EQ(placedText(shown), "0 Welcome; 12000 Garden; 29000 Roses; 44610 Tomatoes");
    ShownChapters shownAs = list.shown(71500);
    QList<SavedChapter> edits;
    for (const PlacedChapter& chapter : shown) {
        edits.append(saved(chapter));
    }
    edits[2].title = QStringLiteral("Roses in Winter");
    ChapterListEdits::takeEditorSave(list, shownAs, edits);
    EXPECT_EQ(list.chapters[3].title, QStringLiteral("Roses in Winter"));
    EXPECT_EQ(list.chapters[3].startMs, 41390);
    EXPECT_TRUE(list.chapters[3].edited);
    EXPECT_FALSE(list.chapters[4].edited);
    EXPECT_FALSE(list.chapters[1].deleted) << "a chapter inside a cut was never shown, so never deleted";

    // Another cut, then the next chapter renamed: the first rename stays where it was.
    list.removal = ChapterTimeline::normalized({{12000, 20000}});
    shown = list.placed(71500);
    shownAs = list.shown(71500);
    ASSERT_EQ(placedText(shown), "0 Welcome; 12000 Garden; 33390 Roses in Winter; 49000 Tomatoes");
    edits.clear();
    for (const PlacedChapter& chapter : shown) {
        edits.append(saved(chapter));
    }
    edits[3].title = QStringLiteral("Tomatoes in Pots");
    edits[0].startMs = 2500; // moved by the person
    ChapterListEdits::takeEditorSave(list, shownAs, edits);
    EXPECT_EQ(list.chapters[0].startMs, 2500);
    EXPECT_EQ(list.chapters[3].startMs, 41390);
    EXPECT_EQ(list.chapters[4].title, QStringLiteral("Tomatoes in Pots"));

    // Switched off again: the chapter the cut hid comes back, the edits with it.
    list.removal.clear();
    EXPECT_EQ(placedText(list.placed(71500)),
              "2500 Welcome; 12000 Sponsor; 20000 Garden; 41390 Roses in Winter; 57000 Tomatoes in Pots");

    // A chapter deleted in the editor stays deleted; one added takes the chapters' origin.
    shown = list.placed(71500);
    shownAs = list.shown(71500);
    edits.clear();
    for (const PlacedChapter& chapter : shown) {
        if (chapter.title != QStringLiteral("Sponsor")) {
            edits.append(saved(chapter));
        }
    }
    edits.append({QUuid::createUuid(), 65000, QStringLiteral("Goodbye"), std::nullopt});
    ChapterListEdits::takeEditorSave(list, shownAs, edits);
    EXPECT_EQ(placedText(list.placed(71500)),
              "2500 Welcome; 20000 Garden; 41390 Roses in Winter; 57000 Tomatoes in Pots; 65000 Goodbye");
    EXPECT_EQ(list.ofOrigin(ChapterOrigin::description).size(), 6) << "the deleted one stays in the list";
    EXPECT_TRUE(list.hasPersonEdits(ChapterOrigin::description));
}

// Chapters from outside take the place of those of their origin only while the person has not
// touched any of them; times at or past the end of the audio are dropped.
TEST(ChapterListEdits, OutsideChaptersNeverReplaceThePersonsAndStayWithinTheAudio)
{
    EpisodeChapters list;
    EXPECT_TRUE(ChapterListEdits::takeOutside(
        list, ChapterOrigin::generated,
        {chapter(0, QStringLiteral("Welcome")), chapter(40000, QStringLiteral("Roses")),
         chapter(71500, QStringLiteral("At the end")), chapter(150000, QStringLiteral("Past the end"))},
        71500));
    EXPECT_EQ(placedText(list.placed(71500)), "0 Welcome; 40000 Roses");
    EXPECT_EQ(list.chapters[0].origin, ChapterOrigin::generated);
    EXPECT_FALSE(ChapterListEdits::takeOutside(
        list, ChapterOrigin::generated,
        {chapter(0, QStringLiteral("Welcome")), chapter(40000, QStringLiteral("Roses"))}, 71500))
        << "the same chapters change nothing";

    list.chapters[1].title = QStringLiteral("Climbing roses");
    list.chapters[1].edited = true;
    EXPECT_FALSE(
        ChapterListEdits::takeOutside(list, ChapterOrigin::generated, {chapter(0, QStringLiteral("Other"))}, 71500));
    EXPECT_EQ(placedText(list.placed(71500)), "0 Welcome; 40000 Climbing roses");
}

// The transcript window's saves: an edit there marks the chapter edited, a chapter the person
// deleted from it is deleted for good, and a generation the person agreed to replaces them all.
TEST(ChapterListEdits, TranscriptWindowSavesEditDeleteOrReplaceTheGeneratedChapters)
{
    EpisodeChapters list = listOf({chapter(0, QStringLiteral("Welcome"), ChapterOrigin::generated),
                                   chapter(20000, QStringLiteral("Roses"), ChapterOrigin::generated),
                                   chapter(40000, QStringLiteral("Tulips"), ChapterOrigin::generated)});
    const QList<ListedChapter> before = list.chapters;
    ChapterListEdits::takeGeneratedSave(list,
                                        {{before[0].id, 0, QStringLiteral("Welcome"), std::nullopt},
                                         {before[1].id, 20000, QStringLiteral("Climbing roses"), std::nullopt}},
                                        false, {before[1].id, before[2].id}, 60000);
    EXPECT_EQ(placedText(list.placed(60000)), "0 Welcome; 20000 Climbing roses");
    EXPECT_FALSE(list.chapters[0].edited);
    EXPECT_TRUE(list.chapters[1].edited);
    EXPECT_TRUE(list.chapters[2].deleted);
    EXPECT_TRUE(list.hasPersonEdits(ChapterOrigin::generated));

    const QUuid fresh = QUuid::createUuid();
    ChapterListEdits::takeGeneratedSave(list,
                                        {{QUuid::createUuid(), 0, QStringLiteral("Hello"), std::nullopt},
                                         {fresh, 30000, QStringLiteral("Garden"), std::nullopt}},
                                        true, {fresh}, 60000);
    EXPECT_EQ(placedText(list.placed(60000)), "0 Hello; 30000 Garden");
    EXPECT_EQ(list.chapters.size(), 2);
    EXPECT_FALSE(list.chapters[0].edited);
    EXPECT_TRUE(list.chapters[1].edited);
}

// A transcript window's save is read through what it showed: the chapters the person changed,
// added or deleted there change the list, and nothing else does. What the chapter editor changed
// since the window last showed the list (a rename, a deletion, an added chapter) stays, however
// stale the window's copy of those chapters.
TEST(ChapterListEdits, ATranscriptWindowSaveChangesOnlyWhatThePersonChangedThere)
{
    EpisodeChapters list = listOf({chapter(0, QStringLiteral("Welcome"), ChapterOrigin::generated),
                                   chapter(20000, QStringLiteral("Roses"), ChapterOrigin::generated),
                                   chapter(40000, QStringLiteral("Tulips"), ChapterOrigin::generated),
                                   chapter(50000, QStringLiteral("Goodbye"), ChapterOrigin::generated)});
    const QList<ListedChapter> shown = list.chapters;
    // Meanwhile, in the chapter editor: Welcome renamed, Goodbye deleted, Mid B added.
    ChapterListEdits::takeEditorSave(list, list.shown(60000),
                                     {{shown[0].id, 0, QStringLiteral("Hello"), std::nullopt},
                                      {QUuid::createUuid(), 5000, QStringLiteral("Mid B"), std::nullopt},
                                      {shown[1].id, 20000, QStringLiteral("Roses"), std::nullopt},
                                      {shown[2].id, 40000, QStringLiteral("Tulips"), std::nullopt}});
    ASSERT_EQ(placedText(list.placed(60000)), "0 Hello; 5000 Mid B; 20000 Roses; 40000 Tulips");

    // The window still shows the four chapters as they were; the person renamed Tulips there,
    // deleted Roses and added Compost.
    const QUuid compost = QUuid::createUuid();
    ChapterListEdits::takeGeneratedSave(list,
                                        {{shown[0].id, 0, QStringLiteral("Welcome"), std::nullopt},
                                         {shown[2].id, 40000, QStringLiteral("Tulips in Pots"), std::nullopt},
                                         {compost, 45000, QStringLiteral("Compost"), std::nullopt},
                                         {shown[3].id, 50000, QStringLiteral("Goodbye"), std::nullopt}},
                                        false, {shown[1].id, shown[2].id, compost}, 60000);
    EXPECT_EQ(placedText(list.placed(60000)), "0 Hello; 5000 Mid B; 40000 Tulips in Pots; 45000 Compost");
    EXPECT_EQ(std::count_if(list.chapters.begin(), list.chapters.end(),
                            [](const ListedChapter& listed) { return listed.deleted; }),
              2)
        << "Goodbye stays deleted, Roses is deleted";
}

// The list is stored with its episode: every field comes back as it was saved.
TEST(EpisodeChapters, TheListIsStoredWithItsEpisode)
{
    EpisodeChapters list =
        listOf({chapter(29610, QStringLiteral("Roses «in» \"Winter\""), ChapterOrigin::file)}, {{12000, 20000}});
    list.chapters[0].picture = QStringLiteral("chapter-0123.picture");
    list.chapters[0].edited = true;
    list.chapters.append(chapter(5000, QStringLiteral("Gone"), ChapterOrigin::generated));
    list.chapters.last().deleted = true;
    list.keptOriginalLacks = {{1000, 2000}};
    list.defaultPictureChosen = true;
    list.uncutAudioEndMs = 60012;
    list.uncutVideoEndMs = 60040;
    list.sort();
    EXPECT_EQ(EpisodeChapters::fromJson(list.toJson()), list);
    EXPECT_EQ(EpisodeChapters::fromJson({}), EpisodeChapters{});
    EXPECT_FALSE(EpisodeChapters::fromJson("{\"chapters\":[{\"id\":\"x\"}]}").has_value());

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Wavelore.store"));
    QUuid id;
    {
        auto container = ModelContainer::open(path);
        auto* episode = container->mainContext().insert(std::make_unique<Episode>());
        episode->setChapterList(list);
        id = episode->id();
        container->mainContext().save();
    }
    auto container = ModelContainer::open(path);
    EXPECT_EQ(container->mainContext().object<Episode>(id)->chapterList(), list);
}

// The video lacks what it removed itself (here 2 s more, to its next key frame, at 20–22 s):
// its chapters are placed through that, at the removal's exact edges, and its uncut end counts
// it; the sound, which lacks only 10–20 s, carries no 2 s chapter either. A list that names no removal of the video's
// own (one stored before the video's was kept) places the video's chapters through the audio's; one the same as the
// audio's is not kept apart.
TEST(EpisodeChapters, TheVideoPlacesItsChaptersThroughItsOwnRemovalElseTheAudios)
{
    EpisodeChapters list = listOf({chapter(0, QStringLiteral("Welcome")), chapter(20000, QStringLiteral("Roses")),
                                   chapter(22000, QStringLiteral("Tulips")), chapter(40000, QStringLiteral("Compost"))},
                                  {{10000, 20000}});
    const QByteArray stored = list.toJson();
    EXPECT_FALSE(stored.contains("videoRemoval"));
    EXPECT_EQ(placedText(list.placed(MediaKind::video, 60000)), placedText(list.placed(60000)));

    list.setVideoRemoval({{10000, 22000}});
    ASSERT_TRUE(list.videoRemoval.has_value());
    EXPECT_EQ(placedText(list.placed(60000)), "0 Welcome; 12000 Tulips; 30000 Compost");
    EXPECT_EQ(placedText(list.placed(MediaKind::video, 60000)), "0 Welcome; 10000 Tulips; 28000 Compost");
    EXPECT_EQ(list.uncutEndMs(MediaKind::audio, 50.0), 60000);
    EXPECT_EQ(list.uncutEndMs(MediaKind::video, 48.0), 60000);
    EXPECT_EQ(EpisodeChapters::fromJson(list.toJson()), list);

    // A video left uncut lacks nothing.
    list.setVideoRemoval({});
    EXPECT_EQ(placedText(list.placed(MediaKind::video, 60000)), "0 Welcome; 20000 Roses; 22000 Tulips; 40000 Compost");
    EXPECT_EQ(EpisodeChapters::fromJson(list.toJson()), list);

    list.setVideoRemoval({{10000, 20000}});
    EXPECT_FALSE(list.videoRemoval.has_value());
    EXPECT_EQ(EpisodeChapters::fromJson(stored), list);
    EXPECT_FALSE(EpisodeChapters::fromJson(R"({"chapters":[],"videoRemoval":[[1,"x"]]})").has_value());
}

// A video cut alone lacks more than its segments asked (here it stops 40 ms before 10 s and resumes
// on its key frame at 21 s): the list keeps what the segments take, chapters are measured on that
// (Welcome keeps exactly 10 s of it and stays) and placed through what the file lacks. Stored and
// read back; what the file lacks is what was asked when nothing says otherwise.
TEST(EpisodeChapters, ChaptersAreMeasuredOnWhatTheSegmentsAskedAndPlacedThroughWhatTheFileLacks)
{
    EpisodeChapters list = listOf({chapter(0, QStringLiteral("Welcome")), chapter(20000, QStringLiteral("Roses")),
                                   chapter(40000, QStringLiteral("Compost"))},
                                  {{9960, 21000}});
    EXPECT_EQ(placedText(list.placed(MediaKind::video, 60000)), "0 Roses; 28960 Compost");
    EXPECT_EQ(list.asked(), list.removal);

    list.setAskedRemoval({{10000, 20000}});
    ASSERT_TRUE(list.askedRemoval.has_value());
    EXPECT_EQ(placedText(list.placed(MediaKind::video, 60000)), "0 Welcome; 9960 Roses; 28960 Compost");
    EXPECT_EQ(placedText(list.placed(60000)), "0 Welcome; 9960 Roses; 28960 Compost");
    EXPECT_EQ(EpisodeChapters::fromJson(list.toJson()), list);

    list.setAskedRemoval({{9999, 20000}});
    EXPECT_EQ(placedText(list.placed(MediaKind::video, 60000)), "0 Roses; 28960 Compost") << "9.999 s goes";

    list.setAskedRemoval(list.removal);
    EXPECT_FALSE(list.askedRemoval.has_value());
    EXPECT_FALSE(list.toJson().contains("askedRemoval"));
    EXPECT_FALSE(EpisodeChapters::fromJson(R"({"chapters":[],"askedRemoval":[[1,"x"]]})").has_value());
}

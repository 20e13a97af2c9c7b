/*
 * Checks the chapter code of ChapterParser from text to text: lines are read into chapters,
 * sponsor names become segments, starts are moved onto the timeline of a cut file and back, and
 * times are written out again. Most tests walk a table of inputs and expected results and attach
 * the case's text to a failure. The small builders make chapters with fresh random ids, so the
 * placement checks can follow a chapter by its id from input to result. Starts are compared as
 * exact doubles, so a rounding remainder left by the arithmetic would fail a case.
 */
#include "SnipwiseKit/ChapterParser.h"

#include "SnipwisePrinting.h"

#include <QSet>

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace Snipwise;
using namespace Qt::StringLiterals;

namespace {
// Serves as an unusable duration, as the end of an open cut and as a time that has no text form.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Goes in as input only: NaN is unequal to itself, so an expected value of NaN could not match.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The default name must hold no sponsor keyword. The sponsor cases write chapter(0) or chapter(60)
// for the ordinary neighbours of an "Ads" chapter, and a keyword here would give them segments of
// their own.
SnipwiseChapter chapter(double start, const QString& name = u"Chapter"_s)
{
    return {QUuid::createUuid(), name, start};
}

// Puts the start into the name ("Part 7.5"), so chapters with different starts also differ by name
// and expectPlacements can tell a wrong one from either field.
QList<SnipwiseChapter> chaptersAt(std::initializer_list<double> starts)
{
    QList<SnipwiseChapter> chapters;
    for (double start : starts) {
        chapters.append(chapter(start, u"Part %1"_s.arg(start)));
    }
    return chapters;
}

// Reduces a result to its starts, in the result's order, so one comparison covers count, order and
// values together.
QList<double> startsOf(const QList<SnipwiseChapter>& chapters)
{
    QList<double> starts;
    for (const auto& c : chapters) {
        starts.append(c.start);
    }
    return starts;
}

struct LineCase {
    QString line;
    std::optional<double> start; // none: the line yields no chapter
    // Left empty where no chapter is expected, since the name is not looked at then.
    QString name = {};
};
} // namespace

TEST(ChapterParser, ReadsOneLine)
{
    // The table separates a field that is no number from one that is a bad number. In "1:xx:30"
    // the middle field is skipped and 1 and 30 remain, 1 × 60 + 30 = 90; in "1:infinity:00" the
    // whole line goes. Fields are not held to 0–59 ("1:75" is 60 + 75 = 135) and may carry a sign
    // or an exponent after a leading digit ("1:-30" is 60 − 30 = 30, "1e1:00" is 10 × 60 = 600).
    // Separators are trimmed from both ends of a title but stay inside it.
    const std::vector<LineCase> cases = {
        {u"0:00 Intro"_s, 0, u"Intro"_s},
        {u"00:00:00 - Intro"_s, 0, u"Intro"_s},
        {u"1:02:03 | Outro"_s, 3723, u"Outro"_s},
        {u"12:30 Sponsor: a word from our partner"_s, 750, u"Sponsor: a word from our partner"_s},
        {u"1:75 Loose minutes"_s, 135, u"Loose minutes"_s},
        {u"0:30.5 Half"_s, 30.5, u"Half"_s},
        {u"0:.5 Leading point"_s, 0.5, u"Leading point"_s},
        {u"1:-30 Signed"_s, 30, u"Signed"_s},
        {u"0:+5 Plus"_s, 5, u"Plus"_s},
        {u"1e1:00 Exponent"_s, 600, u"Exponent"_s},
        {u"0:5. Trailing point"_s, 5, u"Trailing point"_s},
        {u"1:xx:30 Title"_s, 90, u"Title"_s},
        {u"1::30 Doubled colon"_s, 90, u"Doubled colon"_s},
        {u"  \t 2:00   Spaced  \t"_s, 120, u"Spaced"_s},
        {u"\u00A05:00\u2003Wide"_s, std::nullopt}, // only U+0020 separates
        {u"0:00 \u2014 \u2022 Bullet \u2013 title | -:"_s, 0, u"Bullet \u2013 title"_s},
        {u"0:00 - A - B -"_s, 0, u"A - B"_s},
        {u"0:00 Caf\u00E9 \U0001F3B5"_s, 0, u"Caf\u00E9 \U0001F3B5"_s},
        // Non-ASCII digits start a time field but do not read as numbers.
        {u"\u0661:\u0663\u0660 Arabic digits"_s, std::nullopt},
        {u"\u0663:1:30 Arabic first"_s, 90, u"Arabic first"_s},
        {u"\u00BD:1:30 Fraction sign first"_s, 90, u"Fraction sign first"_s},
        {u"\U0001D7CE:1:30 Mathematical digit"_s, 90, u"Mathematical digit"_s},
        {u"[0:00] Intro"_s, std::nullopt},
        {u"Intro 0:00"_s, std::nullopt},
        {u"0:00"_s, std::nullopt},
        {u"0:00 \u2014"_s, std::nullopt},
        {u"0:00 - | :"_s, std::nullopt},
        {u"5 Intro"_s, std::nullopt},
        {u"1:2:3:4 Title"_s, std::nullopt},
        {u"0:00\tIntro"_s, std::nullopt},
        {u".5:00 Point first"_s, std::nullopt},
        {u"-1:00 Sign first"_s, std::nullopt},
        {u"1: 30 Space inside"_s, std::nullopt},
        // Times that are not finite decimal numbers drop the line.
        {u"0:inf Infinite"_s, std::nullopt},
        {u"1:infinity:00 Infinite"_s, std::nullopt},
        {u"0:nan Not a number"_s, std::nullopt},
        {u"0:NaN(12) Not a number"_s, std::nullopt},
        {u"0:0x1e Hexadecimal"_s, std::nullopt},
        {u"0:-0X1p3 Hexadecimal"_s, std::nullopt},
        {u"1:1e999 Overflow"_s, std::nullopt},
        {u"1e308:1e308 Overflow after folding"_s, std::nullopt},
        {u"0:1e-999 Underflow"_s, 0, u"Underflow"_s},
    };
    for (const auto& testCase : cases) {
        const auto chapters = ChapterParser::parseChapterList(testCase.line);
        // Asks whether a start is expected, not whether it is zero: the "0:00" lines with a title
        // hold 0 and go on to the checks below.
        if (!testCase.start) {
            EXPECT_TRUE(chapters.isEmpty()) << testCase.line.toStdString();
            continue;
        }
        // Has to stop the test on a wrong count, because the next checks index the first chapter.
        // The remaining lines of the table are then not tried.
        ASSERT_EQ(chapters.size(), 1) << testCase.line.toStdString();
        EXPECT_EQ(chapters[0].start, *testCase.start) << testCase.line.toStdString();
        EXPECT_EQ(chapters[0].name, testCase.name) << testCase.line.toStdString();
        // Version and variant together show that the id is a well-formed random UUID and not a
        // null one, which would have neither.
        EXPECT_EQ(chapters[0].id.version(), QUuid::Random);
        EXPECT_EQ(chapters[0].id.variant(), QUuid::DCE);
    }
}

TEST(ChapterParser, SplitsLinesSortsStablyAndGivesFreshIDs)
{
    // B and C share 2:00 and stand in this order in the text, so an unstable sort could swap them.
    // The prose line and the blank one must yield nothing, not end the reading.
    const QString lf = u"Some prose\n\n2:00 B\n0:00 A\n2:00 C\n"_s;
    const QString crlf = u"Some prose\r\n\r\n2:00 B\r\n0:00 A\r\n2:00 C\r\n"_s;
    const QString mixed = u"Some prose\u20282:00 B\u20290:00 A\u00852:00 C\x0B\x0C\r"_s;
    for (const QString& text : {lf, crlf, mixed}) {
        const auto chapters = ChapterParser::parseChapterList(text);
        ASSERT_EQ(chapters.size(), 3);
        EXPECT_EQ(chapters[0].name, u"A"_s);
        EXPECT_EQ(chapters[1].name, u"B"_s);
        EXPECT_EQ(chapters[2].name, u"C"_s);
        // A set drops equal ids, so a size of 3 means the three differ.
        EXPECT_EQ(QSet<QUuid>({chapters[0].id, chapters[1].id, chapters[2].id}).size(), 3);
    }
    EXPECT_TRUE(ChapterParser::parseChapterList(QString()).isEmpty());
    // A long line of nothing but separators must come out empty as well, like the null text above.
    EXPECT_TRUE(ChapterParser::parseChapterList(QString(100000, u' ')).isEmpty());
}

TEST(ChapterParser, SponsorKeywordsMatchWholeWordsOnly)
{
    // Covers capitals, plurals and a keyword that ends at a hyphen, as in "Ad-free".
    for (const char* name : {"Sponsor", "Our Sponsors", "ADS", "Ad-free break", "Promo", "Werbung", "Advertisement",
                             "promotions and more", "An advert"}) {
        EXPECT_TRUE(ChapterParser::containsSponsorKeyword(QString::fromUtf8(name))) << name;
    }
    // The accented names show that é counts as a letter. With ASCII word boundaries, "ads" would
    // be found at the end of "Caféads" and "ad" at the front of "adé".
    for (const char* name : {"Adventure", "Sponsorship", "Badass", "Advertising", "Caf\u00E9ads", "ad\u00E9"}) {
        EXPECT_FALSE(ChapterParser::containsSponsorKeyword(QString::fromUtf8(name))) << name;
    }
}

// A segment runs from the sponsor's start to the earlier of the next chapter's start and the
// duration, and is left out if nothing lies between. With chapters at 0, 60 and 120 and a duration
// of 100, the sponsor at 60 gives 60–100. An infinite or NaN duration counts as none: a last
// chapter then has no end and gives no segment, while an earlier one still ends at the next
// chapter, as the 0–60 case shows.
TEST(ChapterParser, SponsorSegmentsEndAtTheNextChapterOrTheDuration)
{
    const QList<SnipwiseChapter> chapters = {chapter(0, u"Intro"_s), chapter(60, u"Sponsor"_s),
                                             chapter(120, u"Talk"_s)};
    struct Case {
        const char* name;
        QList<SnipwiseChapter> chapters;
        std::optional<double> duration;
        // One start and end pair per segment, in seconds.
        QList<QList<double>> expected;
    };
    const std::vector<Case> cases = {
        {"duration before the next chapter", chapters, 100.0, {{60, 100}}},
        {"no duration", chapters, std::nullopt, {{60, 120}}},
        {"last chapter without duration", {chapter(0), chapter(60, u"Ads"_s)}, std::nullopt, {}},
        {"last chapter with duration", {chapter(0), chapter(60, u"Ads"_s)}, 90.0, {{60, 90}}},
        {"duration before the start", {chapter(0), chapter(60, u"Ads"_s)}, 50.0, {}},
        {"equal starts give no span", {chapter(10, u"Promo"_s), chapter(10)}, 90.0, {}},
        {"empty list", {}, 90.0, {}},
        {"infinite duration", {chapter(0), chapter(60, u"Ads"_s)}, kInfinity, {}},
        {"NaN duration", {chapter(0, u"Ads"_s), chapter(60)}, kNaN, {{0, 60}}},
    };
    for (const auto& testCase : cases) {
        const auto segments = ChapterParser::chapterSponsorSegments(testCase.chapters, testCase.duration);
        ASSERT_EQ(segments.size(), testCase.expected.size()) << testCase.name;
        for (qsizetype i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].segment, testCase.expected[i]) << testCase.name;
            EXPECT_EQ(segments[i].category, SponsorCategory::sponsor);
            EXPECT_EQ(segments[i].votes, 0);
            EXPECT_TRUE(segments[i].isEnabled);
            EXPECT_TRUE(segments[i].isFromChapters);
            // 36 characters is a UUID with hyphens but without braces; with braces it would have
            // 38. The length is checked apart because QUuid reads both forms.
            EXPECT_EQ(segments[i].id.size(), 36);
            EXPECT_FALSE(QUuid::fromString(segments[i].id).isNull());
        }
    }
}

namespace {

// Chapters placed after cuts: where the kept ones start, and which of the given ones they are.
struct PlacementCase {
    const char* name;
    QList<SnipwiseChapter> chapters;
    TimeRanges cuts;
    // Without a value the last chapter has no known end, so its length cannot count against it.
    std::optional<double> duration;
    QList<double> expectedStarts;
    // Runs parallel to expectedStarts: the chapter at position i of the result is
    // chapters[keptIndices[i]] at expectedStarts[i]. A new case must give both lists the same
    // length.
    QList<qsizetype> keptIndices;
};

// Returns void because ASSERT_EQ leaves the function with a plain return. A wrong count therefore
// ends this table, though not the calling test.
void expectPlacements(const std::vector<PlacementCase>& cases)
{
    for (const auto& testCase : cases) {
        const auto result = ChapterParser::chaptersAfterCuts(testCase.chapters, testCase.cuts, testCase.duration);
        EXPECT_EQ(startsOf(result), testCase.expectedStarts) << testCase.name;
        ASSERT_EQ(result.size(), testCase.keptIndices.size()) << testCase.name;
        for (qsizetype i = 0; i < result.size(); ++i) {
            // Comparing ids shows that the right chapters were kept, which starts alone can't:
            // when the first chapter is dropped, the next one takes over its start of 0.
            EXPECT_EQ(result[i].id, testCase.chapters[testCase.keptIndices[i]].id) << testCase.name;
            EXPECT_EQ(result[i].name, testCase.chapters[testCase.keptIndices[i]].name) << testCase.name;
        }
    }
}

} // namespace

// A kept start moves back by the cut time before it. With chapters at 0, 50, 60 and 100 and a cut
// of 55–58, the second keeps 10 − 3 = 7 s and goes, and the others land at 0, 57 and 97.
// Overlapping cuts must count once: 60–65 and 50–62 merge to 50–65, so 120 becomes 105, where
// adding 5 and 12 would give 103. A cut from −10 to 20 takes 20 s, not 30.
TEST(ChapterParser, ChaptersAfterCutsKeepLongChaptersOnTheCutTimeline)
{
    expectPlacements({
        {"no cuts: a chapter past the end is not in the file", chaptersAt({0, 100, 250}), {}, 200.0, {0, 100}, {0, 1}},
        {"a short chapter gives its time to the one before",
         chaptersAt({0, 50, 60, 100}),
         {{55, 58}},
         200.0,
         {0, 57, 97},
         {0, 2, 3}},
        {"a short first chapter goes, the next one kept starts at 0",
         chaptersAt({0, 20, 100}),
         {{5, 17}},
         200.0,
         {0, 88},
         {1, 2}},
        {"short chapters at the start go whether or not a cut touched them",
         chaptersAt({0, 7.5, 12.6, 16, 18}),
         {{7.5, 12.6}, {16, 18}},
         60.0,
         {0},
         {4}},
        {"a short last chapter a cut touched goes",
         chaptersAt({0, 30, 59}),
         {{10, 12}, {59.5, 59.8}},
         60.0,
         {0, 28},
         {0, 1}},
        {"a short last chapter no cut touched goes too", chaptersAt({0, 30, 59.95}), {{10, 12}}, 60.0, {0, 28}, {0, 1}},
        {"chapters of 5.6 s and 3.4 s that no cut touched go, as does one a cut left with 9 s",
         chaptersAt({0, 20, 25.6, 29, 40}),
         {{5, 7.5}, {29, 31}},
         60.0,
         {0, 35.5},
         {0, 4}},
        {"a short remnant with no chapter after it is no chapter", chaptersAt({0, 12}), {{0, 19.95}}, 20.0, {}, {}},
        {"cut inside two chapters", chaptersAt({0, 60, 120}), {{50, 70}}, 180.0, {0, 50, 100}, {0, 1, 2}},
        {"chapter wholly inside a cut", chaptersAt({0, 60, 120}), {{55, 125}}, 180.0, {0, 55}, {0, 2}},
        {"exactly 10 s kept", chaptersAt({0, 20}), {{0, 10}}, 30.0, {0, 10}, {0, 1}},
        {"last chapter without duration always kept",
         chaptersAt({0, 100}),
         {{100, 1000}},
         std::nullopt,
         {0, 100},
         {0, 1}},
        {"open cut swallows an open chapter", chaptersAt({0, 100}), {{90, kInfinity}}, std::nullopt, {0}, {0}},
        {"unsorted, overlapping cuts are merged first",
         chaptersAt({0, 60, 120}),
         {{60, 65}, {50, 62}},
         180.0,
         {0, 50, 105},
         {0, 1, 2}},
        {"negative cut start counts from 0", chaptersAt({0, 60}), {{-10, 20}}, 120.0, {0, 40}, {0, 1}},
    });
}

// The 10 s rule on the worked examples: every chapter that keeps less than 10 s of the file's
// kept timeline goes, whether or not a cut touched it, its time going to the chapter before (the
// first chapter kept starts at 0); a chapter that keeps exactly 10 s stays. Lengths are measured
// to the millisecond on the file's own end.
TEST(ChapterParser, EveryChapterKeepingLessThanTenSecondsGoesAndExactlyTenSecondsStays)
{
    // What a chapter keeps is summed over its pieces. With cuts of 55–65 and 70–75, the chapter
    // from 60 to 80 keeps 65–70 and 75–80, exactly 10 s, and stays; its start lies inside a cut,
    // so it lands at 55, where that cut closes up. The 59.999 case sits just below the limit: the
    // last chapter from 50 keeps 9.999 s and goes.
    expectPlacements({
        {"no cuts: the 5 s first chapter goes, the next starts at 0",
         chaptersAt({0, 5, 100}),
         {},
         200.0,
         {0, 100},
         {1, 2}},
        {"no cuts: every chapter of 10 s or more keeps its start",
         chaptersAt({0, 60, 120}),
         {},
         180.0,
         {0, 60, 120},
         {0, 1, 2}},
        {"a cut inside two chapters, 50 s kept of each",
         chaptersAt({0, 60, 120}),
         {{50, 70}},
         180.0,
         {0, 50, 100},
         {0, 1, 2}},
        {"a 5 s cut moves the later chapters back",
         chaptersAt({0, 60, 120}),
         {{30, 35}},
         180.0,
         {0, 55, 115},
         {0, 1, 2}},
        {"a chapter a cut leaves with 5 s goes", chaptersAt({0, 60, 70}), {{55, 65}}, 180.0, {0, 60}, {0, 2}},
        {"a chapter a cut leaves with exactly 10 s stays",
         chaptersAt({0, 60, 80}),
         {{55, 65}, {70, 75}},
         180.0,
         {0, 55, 65},
         {0, 1, 2}},
        {"a chapter wholly inside a cut goes", chaptersAt({0, 60, 120}), {{55, 125}}, 180.0, {0, 55}, {0, 2}},
        {"an untouched last chapter of 9.5 s goes", chaptersAt({0, 30, 50.5}), {{10, 12}}, 60.0, {0, 28}, {0, 1}},
        {"an untouched chapter of 9 s beside a cut goes",
         chaptersAt({0, 30, 39, 50}),
         {{39, 40}},
         70.0,
         {0, 39, 49},
         {0, 2, 3}},
        {"an untouched last chapter of exactly 10 s stays",
         chaptersAt({0, 20, 40, 50}),
         {{10, 20}},
         60.0,
         {0, 10, 30, 40},
         {0, 1, 2, 3}},
        {"the same chapter on a file that ends 1 ms sooner goes",
         chaptersAt({0, 20, 40, 50}),
         {{10, 20}},
         59.999,
         {0, 10, 30},
         {0, 1, 2}},
        {"a last chapter of 34 ms goes", chaptersAt({0, 12}), {{1, 2}}, 12.034, {0}, {0}},
    });
}

// A video cut loses more than the cuts asked for: it stops a frame or so before a cut and resumes
// on its next key frame. Chapters are measured on what the asked cuts take (a chapter they leave
// exactly 10 s stays, 9.999 s goes) and placed where the file's own cut puts them; only a chapter
// the file lost wholly goes however long the asked cuts leave it.
TEST(ChapterParser, ChaptersAreMeasuredOnTheCutsAsAskedAndPlacedOnTheFilesOwnCut)
{
    using Spans = QList<ChapterParser::CutSpan>;
    // Times here are whole milliseconds. In the first case the file lost 9960–21000, which is
    // 11040, so 40000 lands at 28960 and 20000, inside the cut, at 9960. The first chapter keeps
    // 10000 by the asked cut and stays, though the file holds only 9960 of it. In the last case
    // the chapter from 20000 to 30000 lies wholly inside the file's cut and goes, although the
    // asked cut leaves it 10000.
    const struct {
        const char* name;
        QList<qint64> starts;
        Spans fileCuts;
        Spans asked;
        // Pairs the chapter's index in starts with its new start, so a dropped chapter shows as a
        // gap in the indices.
        QList<ChapterParser::PlacedStart> placed;
    } cases[] = {
        {"asked cut leaves exactly 10 s, the video 9.96 s: it stays",
         {0, 20000, 40000},
         {{9960, 21000}},
         {{10000, 20000}},
         {{0, 0}, {1, 9960}, {2, 28960}}},
        {"asked cut leaves 9.999 s: it goes", {0, 20000, 40000}, {{9960, 21000}}, {{9999, 20000}}, {{1, 0}, {2, 28960}}},
        {"the same cuts measured on the file's own: it goes",
         {0, 20000, 40000},
         {{9960, 21000}},
         {{9960, 21000}},
         {{1, 0}, {2, 28960}}},
        {"a last chapter the asked cut leaves 10 s, the video's key frame 9 s: it stays",
         {0, 50000},
         {{44720, 51000}},
         {{44800, 48900}},
         {{0, 0}, {1, 44720}}},
        {"a file that lost less than asked counts only what it lost",
         {0, 20000},
         {{10000, 15000}},
         {{10000, 20000}},
         {{0, 0}, {1, 15000}}},
        {"a chapter the file lost wholly goes though the asked cut leaves it 10 s",
         {0, 20000, 30000, 50000},
         {{19000, 45000}},
         {{19000, 20000}},
         {{0, 0}, {2, 19000}, {3, 24000}}},
    };
    for (const auto& c : cases) {
        QList<ChapterParser::ChapterToPlace> chapters;
        for (const qint64 start : c.starts) {
            // False marks a chapter the person did not choose, which keeps the 10 s rule in force
            // for it.
            chapters.append({start, false});
        }
        EXPECT_EQ(ChapterParser::placeAfterCuts(chapters, c.fileCuts, c.asked, 60000), c.placed) << c.name;
    }
    // The cut editor's chapters after a saved video cut: the same rule on seconds.
    const QList<SnipwiseChapter> chapters = chaptersAt({0, 20, 40});
    // The last argument holds the asked cuts, which decide who stays, while the second holds the
    // file's and decides the places. Left out, as in the next check, the file's cuts do both: the
    // first chapter then keeps 9.96 s and goes, and the one after it starts at 0.
    EXPECT_EQ(startsOf(ChapterParser::chaptersAfterCuts(chapters, {{9.96, 21}}, 60.0, TimeRanges{{10, 20}})),
              (QList<double>{0, 9.96, 28.96}));
    EXPECT_EQ(startsOf(ChapterParser::chaptersAfterCuts(chapters, {{9.96, 21}}, 60.0)), (QList<double>{0, 28.96}));
}

// A chapter the person added, moved or renamed stays however short the cuts leave it, at the
// place what is left of it starts; only a cut that takes all of it takes it out.
TEST(ChapterParser, ChaptersThePersonChoseStayHoweverShortTheCutsLeaveThem)
{
    // The chapter at 12 with its neighbour at 29 keeps 17 − 10 = 7 s, and only its edited flag
    // decides whether it stays. An edited chapter is also not pulled to 0 when the one before it
    // goes: with starts 0, 5 and 22 the first is dropped, yet the second stays at 5.
    const struct {
        const char* name;
        QList<double> starts;
        // Matches starts by position, so both lists need the same length.
        QList<bool> edited;
        TimeRanges cuts;
        QList<double> placed;
    } cases[] = {
        {"an added chapter shortened to 7 s", {0, 12, 29}, {false, true, false}, {{15, 25}}, {0, 12, 19}},
        {"the same chapter nobody chose", {0, 12, 29}, {false, false, false}, {{15, 25}}, {0, 19}},
        {"an added chapter after a short one that goes keeps its own start",
         {0, 5, 22},
         {false, true, false},
         {{10, 20}},
         {5, 12}},
        {"a renamed chapter starting inside a cut", {0, 15, 24}, {false, true, false}, {{10, 20}}, {0, 10, 14}},
        {"a renamed chapter the cut takes wholly",
         {0, 12, 18, 30},
         {false, true, false, false},
         {{10, 20}},
         {0, 10, 20}},
        {"a 50 ms chapter of the person's at the end", {0, 59.95}, {false, true}, {{10, 12}}, {0, 57.95}},
    };
    for (const auto& c : cases) {
        QList<SnipwiseChapter> chapters;
        for (qsizetype i = 0; i < c.starts.size(); ++i) {
            chapters.append(chapter(c.starts[i]));
            chapters.last().edited = c.edited[i];
        }
        EXPECT_EQ(startsOf(ChapterParser::chaptersAfterCuts(chapters, c.cuts, 60.0)), c.placed) << c.name;
    }
    // Placed to the millisecond on the uncut timeline's own numbers.
    const QList<ChapterParser::PlacedStart> placed =
        ChapterParser::placeAfterCuts({{0, false}, {12001, true}, {28999, false}}, {{15000, 25000}}, 60000);
    // The middle chapter keeps 28999 − 12001 − 10000 = 6998 ms and stays because it is marked as
    // chosen; the last moves back by the 10000 cut, to 18999.
    EXPECT_EQ(placed, (QList<ChapterParser::PlacedStart>{{0, 0}, {1, 12001}, {2, 18999}}));
}

// Chapters of a cut file placed back on the uncut timeline, where the cut timeline's chapters
// come from again.
TEST(ChapterParser, ChaptersBeforeCutsUndoTheMoveOntoTheCutTimeline)
{
    // Going back, the cuts are taken in time order and each is compared with the start as already
    // moved. With cuts of 20–35 and 50–55, a start of 40 becomes 55, which is past 50, and so 60;
    // a start of 25 becomes 40 and stops there. A start exactly at a cut's place moves to its end,
    // so 20 becomes 35.
    const struct {
        const char* name;
        QList<double> starts;
        TimeRanges cuts;
        QList<double> placed;
    } cases[] = {
        {"no cuts", {0, 30}, {}, {0, 30}},
        {"one cut before the second chapter", {0, 25, 40}, {{20, 35}}, {0, 40, 55}},
        {"a chapter at the cut's place lands at its end", {0, 20}, {{20, 35}}, {0, 35}},
        {"a cut at the start moves every chapter", {0, 10}, {{0, 5}}, {5, 15}},
        {"two cuts, unsorted", {0, 25, 40}, {{50, 55}, {20, 35}}, {0, 40, 60}},
    };
    for (const auto& c : cases) {
        QList<SnipwiseChapter> chapters;
        for (double start : c.starts) {
            chapters.append(chapter(start));
        }
        EXPECT_EQ(startsOf(ChapterParser::chaptersBeforeCuts(chapters, c.cuts)), c.placed) << c.name;
        // And forward again: the cut timeline's starts come back for chapters of 10 s or more.
        if (c.cuts.isEmpty() || c.starts.front() != 0) {
            continue;
        }
        // Without a duration the last chapter is open and stays, so the round trip needs the 10 s
        // length only of the chapters before it.
        const auto back = ChapterParser::chaptersAfterCuts(ChapterParser::chaptersBeforeCuts(chapters, c.cuts), c.cuts,
                                                           std::nullopt);
        EXPECT_EQ(startsOf(back), c.starts) << c.name;
    }
}

TEST(ChapterParser, FormatsTimes)
{
    // Fractions are cut off, not rounded (59.9 is 00:59), and hours appear from 3600 on, without
    // wrapping into days. Negative zero is still zero, but −0.001 gets the dash even though
    // cutting it off would give 0. The value 9.2e18 still fits a signed 64-bit integer and leaves
    // 2000 s after its hours, hence 33:20; 1e300 does not fit and gets the dash.
    const std::vector<std::pair<double, QString>> cases = {
        {0, u"00:00"_s},      {-0.0, u"00:00"_s},     {59.9, u"00:59"_s},
        {307, u"05:07"_s},    {3599, u"59:59"_s},     {3600, u"1:00:00"_s},
        {3723, u"1:02:03"_s}, {36000, u"10:00:00"_s}, {97200, u"27:00:00"_s},
        {-1, u"\u2014"_s},    {-0.001, u"\u2014"_s},  {kInfinity, u"\u2014"_s},
        {kNaN, u"\u2014"_s},  {1e300, u"\u2014"_s},   {9.2e18, u"2555555555555555:33:20"_s},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(ChapterParser::formatSeconds(seconds), text) << seconds;
    }
}

// The round trip holds for whole seconds, since the text carries no fraction. Lines are joined
// without a newline at the end, and a time that can't be written leaves a dash before its name
// instead of dropping the chapter.
TEST(ChapterParser, FormattedTextReadsBack)
{
    const QList<SnipwiseChapter> chapters = {chapter(0, u"Intro"_s), chapter(3723, u"Outro"_s)};
    const QString text = ChapterParser::formatChapterText(chapters);
    EXPECT_EQ(text, u"00:00 Intro\n1:02:03 Outro"_s);
    const auto read = ChapterParser::parseChapterList(text);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].name, u"Intro"_s);
    EXPECT_EQ(read[1].start, 3723);
    // QString compares a null and an empty string as equal, so this accepts either.
    EXPECT_EQ(ChapterParser::formatChapterText({}), QString());
    EXPECT_EQ(ChapterParser::formatChapterText({chapter(kNaN, u"Lost"_s)}), u"\u2014 Lost"_s);
}

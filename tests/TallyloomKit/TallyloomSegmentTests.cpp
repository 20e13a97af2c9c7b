#include "TallyloomKit/TallyloomSegment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Tallyloom;

namespace {
// Lines starting at `starts` (each named by its place), after the cuts: which stay, and where.
void expectLinesAfterCuts(const char* name, const QList<double>& starts, const QList<CutRange>& cuts,
                          std::optional<double> uncutEnd, const QList<double>& after, const QList<int>& kept)
{
    SCOPED_TRACE(name);
    TallyloomSegments segments;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        segments.append(TallyloomSegment(starts[i], QString::number(i)));
    }
    QList<double> shownStarts;
    QList<int> shown;
    for (const TallyloomSegment& segment : segmentsAfterCuts(segments, cuts, uncutEnd)) {
        shownStarts.append(segment.start);
        shown.append(segment.text.toInt());
    }
    EXPECT_EQ(shown, kept);
    ASSERT_EQ(shownStarts.size(), after.size());
    for (qsizetype i = 0; i < shownStarts.size(); ++i) {
        EXPECT_NEAR(shownStarts[i], after[i], 1e-9) << "line " << i;
    }
}
} // namespace

TEST(TallyloomSegment, FormattedTimeRoundsTiesToEvenAndSwitchesToHoursOnTheUnroundedValue)
{
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00"},         {307, "05:07"},         {12.5, "00:12"},     {13.5, "00:14"},
        {59.5, "01:00"},      {3599.4, "59:59"},      {3599.6, "60:00"},   {3600, "01:00:00"},
        {3723, "01:02:03"},   {360000, "100:00:00"},  {-30, "-00:30"},     {-0.3, "00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00"},
        {std::numeric_limits<double>::infinity(), "00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TallyloomSegment(c.seconds, QString()).formattedTime(), QString::fromLatin1(c.text)) << c.seconds;
    }
}

TEST(TallyloomSegment, EqualityComparesIdStartAndTextAndNaNNeverEquals)
{
    const TallyloomSegment a(5, QStringLiteral("Hello"));
    TallyloomSegment b = a;
    EXPECT_EQ(a, b);
    b.text = QStringLiteral("Hello!");
    EXPECT_NE(a, b);
    EXPECT_NE(a, TallyloomSegment(5, QStringLiteral("Hello"))); // a fresh id
    const TallyloomSegment nan(std::numeric_limits<double>::quiet_NaN(), QStringLiteral("x"));
    EXPECT_NE(nan, nan);
}

TEST(TallyloomSegment, SegmentsAfterCutsDropSegmentsInsideCutsAndShiftLaterOnes)
{
    const struct {
        QList<CutRange> cuts;
        double start;
        std::optional<double> after;
    } cases[] = {
        {{{10, 20}}, 15, std::nullopt}, {{{10, 20}}, 10, std::nullopt}, {{{10, 20}}, 20, 10},
        {{{10, 20}}, 9.5, 9.5},         {{{10, 20}, {30, 35}}, 40, 25}, {{{10, 20}, {30, 35}}, 32, std::nullopt},
        {{}, 7, 7},
    };
    for (const auto& c : cases) {
        const TallyloomSegment segment(c.start, QStringLiteral("line"));
        const TallyloomSegments result = segmentsAfterCuts({segment}, c.cuts, std::nullopt);
        if (!c.after) {
            EXPECT_TRUE(result.isEmpty()) << c.start;
            continue;
        }
        ASSERT_EQ(result.size(), 1) << c.start;
        EXPECT_EQ(result[0].start, *c.after);
        EXPECT_EQ(result[0].id, segment.id);
        EXPECT_EQ(result[0].text, segment.text);
    }
}

// A line lasts until the next one starts, the last one until the media ends: the part of it
// after a cut stays, retimed to where the cut was; only a line wholly inside a cut goes.
TEST(TallyloomSegment, SegmentsAfterCutsKeepThePartOfALineBeyondACut)
{
    const struct {
        const char* name;
        QList<CutRange> cuts;
        QList<double> starts;
        std::optional<double> uncutEnd;
        QList<double> after; // the kept lines' starts, in order
        QList<int> kept; // which lines stay, by their place in the input
    } cases[] = {
        {"line starting just before the cut's end", {{70, 100}}, {60, 99.99, 150}, 180, {60, 70, 120}, {0, 1, 2}},
        {"line wholly inside, the next one straddles", {{70, 100}}, {60, 75, 80, 150}, 180, {60, 70, 120}, {0, 2, 3}},
        {"line ending exactly at the cut's end", {{70, 100}}, {60, 75, 100}, 180, {60, 70}, {0, 2}},
        {"line starting at the cut's start and reaching beyond", {{70, 100}}, {70, 130}, 180, {70, 100}, {0, 1}},
        {"line across two cuts side by side", {{10, 20}, {20, 30}}, {0, 15, 40}, 60, {0, 10, 20}, {0, 1, 2}},
        {"last line starting deep inside a cut in the middle", {{70, 100}}, {60, 80}, 150, {60, 70}, {0, 1}},
        {"last line straddling a cut in the middle", {{70, 100}}, {60, 99.99}, 150, {60, 70}, {0, 1}},
        {"last line inside a cut that reaches the end", {{70, 150}}, {60, 80}, 150, {60}, {0}},
        {"last line inside a cut ending a few frames before the measured end", {{70, 149.8}}, {60, 80}, 150.05,
         {60}, {0}},
        {"last line inside a cut, the end unknown", {{70, 100}}, {60, 80}, std::nullopt, {60}, {0}},
    };
    for (const auto& c : cases) {
        expectLinesAfterCuts(c.name, c.starts, c.cuts, c.uncutEnd, c.after, c.kept);
    }
}

// A line is shown only for its part outside the cuts: where a cut clips it, a part too short to
// hold a word does not count, so the recogniser's line of a sponsor read that starts a moment
// before the cut goes with the cut.
TEST(TallyloomSegment, SegmentsAfterCutsShowALineOnlyForItsPartOutsideTheCuts)
{
    const struct {
        const char* name;
        QList<double> starts;
        QList<double> after; // the kept lines' starts, in order
        QList<int> kept;     // which lines stay, by their place in the input
    } cases[] = {
        {"a read starting 0.02 s before the cut", {0, 11.98, 20.3}, {0, 12.3}, {0, 2}},
        {"a line reaching 2 s into the cut keeps its part before it", {0, 10, 20}, {0, 10, 12}, {0, 1, 2}},
        {"a line running 0.2 s past the cut's end", {0, 14, 20.2}, {0, 12.2}, {0, 2}},
        {"a line across the whole cut, a moment of it before", {0, 11.9, 25}, {0, 12, 17}, {0, 1, 2}},
        {"a short line wholly outside the cuts stays", {0, 10, 10.2, 20}, {0, 10, 10.2, 12}, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        expectLinesAfterCuts(c.name, c.starts, {{12, 20}}, 60, c.after, c.kept);
    }
}

TEST(TallyloomSegment, SegmentsAfterCutsKeepTheOrderWithoutSorting)
{
    const TallyloomSegments segments = {TallyloomSegment(40, QStringLiteral("late")),
                                        TallyloomSegment(5, QStringLiteral("early"))};
    const TallyloomSegments result = segmentsAfterCuts(segments, {{10, 20}}, std::nullopt);
    ASSERT_EQ(result.size(), 2);
    EXPECT_EQ(result[0].text, QStringLiteral("late"));
    EXPECT_EQ(result[0].start, 30);
    EXPECT_EQ(result[1].start, 5);
}

// A line that knows where its words end is heard only until then: the silence after a sponsor
// read that a cut takes whole is not the read, and the line goes with the cut. A line without an
// end (a transcript stored before lines kept one) still lasts until the next line starts.
TEST(TallyloomSegment, SegmentsAfterCutsHearALineOnlyUntilItsOwnWordsEnd)
{
    struct Line {
        double start;
        std::optional<double> end;
    };
    const struct {
        const char* name;
        QList<Line> lines;
        QList<double> after;    // the kept lines' starts, in order
        QList<int> kept;        // which lines stay, by their place in the input
        QList<double> endsAfter; // the kept lines' ends, NaN for none
    } cases[] = {
        {"a read wholly inside the cut, silence after it up to the next line",
         {{0, 4}, {11, 18}, {21.4, 26}}, {0, 11.4}, {0, 2}, {4, 16}},
        {"the same read without word times lasts into the silence",
         {{0, 4}, {11, std::nullopt}, {21.4, 26}}, {0, 10, 11.4}, {0, 1, 2}, {4, NAN, 16}},
        {"words running a second past the cut are heard there",
         {{0, 4}, {11, 21}, {23, 26}}, {0, 10, 13}, {0, 1, 2}, {4, 11, 16}},
        {"words that start before the cut keep their first part",
         {{0, 4}, {8, 14}, {21, 26}}, {0, 8, 11}, {0, 1, 2}, {4, 10, 16}},
        {"an end before the start counts as the start", {{0, 4}, {9, 3}}, {0, 9}, {0, 1}, {4, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TallyloomSegments segments;
        for (qsizetype i = 0; i < c.lines.size(); ++i) {
            TallyloomSegment line(c.lines[i].start, QString::number(i));
            line.end = c.lines[i].end;
            segments.append(line);
        }
        QList<int> shown;
        QList<double> starts;
        QList<double> ends;
        for (const TallyloomSegment& line : segmentsAfterCuts(segments, {{10, 20}}, 60)) {
            shown.append(line.text.toInt());
            starts.append(line.start);
            ends.append(line.end.value_or(NAN));
        }
        EXPECT_EQ(shown, c.kept);
        ASSERT_EQ(starts.size(), c.after.size());
        for (qsizetype i = 0; i < starts.size(); ++i) {
            EXPECT_NEAR(starts[i], c.after[i], 1e-9) << "start of line " << i;
            if (std::isnan(c.endsAfter[i])) {
                EXPECT_TRUE(std::isnan(ends[i])) << "line " << i << " has no end";
            } else {
                EXPECT_NEAR(ends[i], c.endsAfter[i], 1e-9) << "end of line " << i;
            }
        }
    }
}

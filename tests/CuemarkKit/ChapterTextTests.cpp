/*
 * Checks the conversion between times and text in both directions, for single timestamps and for
 * whole chapter lists. Most tests run a table of inputs, where std::nullopt as the expected time
 * means that the text must be rejected or the line skipped. The two readers follow different
 * rules: parseTimestamp() takes signs, fractions and plain seconds, while parseChapterText() looks
 * for a clock time at the start of each line and needs a title after it. Writing keeps whole
 * seconds only, so a round trip loses the milliseconds.
 */
#include "CuemarkKit/CuemarkChapter.h"
#include "CuemarkKit/CuemarkError.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Cuemark;

TEST(TimeText, FormatsMinutesBelowAnHourAndHoursFromThenOn)
{
    // Parts of a second are cut, so 65'999 ms prints as 01:05, not 01:06. Negative times print as
    // zero. The hour field appears at exactly 3'600'000 ms and grows past two digits when needed.
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {
        {-5, "00:00"},           {0, "00:00"},
        {65'999, "01:05"},       {59'999, "00:59"},
        {3'599'999, "59:59"},    {3'600'000, "01:00:00"},
        {3'723'000, "01:02:03"}, {360'000'000, "100:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeStyle().format(c.ms), QString::fromUtf8(c.text)) << c.ms;
    }
}

TEST(ParseTimestamp, ReadsOneToThreeDecimalPieces)
{
    // Pieces count from the right in steps of 60, so 1:02:03 is 3600 + 120 + 3 = 3723 seconds. A
    // fraction may stand in any piece: 1.5:00 is one and a half minutes. Empty pieces are dropped,
    // which makes 1::30 equal to 1:30, but a lone colon leaves nothing to read. The result is cut
    // to whole milliseconds, so 0.0019 s gives 1.
    const struct {
        const char* text;
        std::optional<qint64> ms;
    } cases[] = {
        {"90", 90'000},
        {"1:30", 90'000},
        {" 1:30 ", 90'000},
        {"\t1:30\xC2\xA0", 90'000}, // tab and no-break space are trimmed
        {"1:02:03", 3'723'000},
        {"1.5:00", 90'000},
        {"-1:00", -60'000},
        {"1::30", 90'000},
        {":45", 45'000},
        {"1e1", 10'000},
        {"0.0019", 1},
        {"1:2:3:4", std::nullopt},
        {"abc", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
        {"1:30\n", std::nullopt}, // newlines are not trimmed
        {"0x10", std::nullopt},
        {"1e400", std::nullopt},             // not finite
        {"99999999999999999", std::nullopt}, // does not fit 64 bits once in milliseconds
        {"\xD9\xA1:00", std::nullopt},       // Arabic-Indic digit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseTimestamp(QString::fromUtf8(c.text)), c.ms) << c.text;
    }
}

TEST(TimeStyle, ParseThrowsTheFormattingErrorForNonTimes)
{
    // These texts give no value in parseTimestamp(); TimeStyle::parse() must turn that into an
    // exception with a fixed domain and code.
    for (const char* text : {"1:2:3:4", "abc", "inf", ""}) {
        try {
            TimeStyle().parse(QString::fromUtf8(text));
            ADD_FAILURE() << "expected an error for " << text;
        } catch (const Platform::Error& error) {
            EXPECT_EQ(error.domain(), QStringLiteral("Cuemark"));
            EXPECT_EQ(error.code(), 2048);
        }
    }
    EXPECT_EQ(TimeStyle().parse(QStringLiteral(" 1:30 ")), 90'000);
    EXPECT_TRUE(TimeStyle() == TimeStyle());
}

TEST(ParseChapterText, AcceptsTheCommonLineShapes)
{
    // A title is required, and the time gives up digits to provide one: 12:34 reads as 12:3 with
    // title "4", which is 12 * 60 + 3 = 723 seconds. In the same way 00:00 - 01:00 reads as a
    // range ending at 01:0 with title "0". Only one separator is dropped, so a second dash stays
    // in the title. Seconds may exceed 59: 0:75 is 75'000 ms. Three digits before the first colon
    // make the line no chapter.
    const struct {
        const char* line;
        std::optional<qint64> startMs; // nothing: the line is skipped
        const char* title;
    } cases[] = {
        {"00:00 Intro", 0, "Intro"},
        {"0:00 - Intro", 0, "Intro"},
        {"(0:00) Intro", 0, "Intro"},
        {"[1:02:03] - Part", 3'723'000, "Part"},
        {"0:00 \xE2\x80\x93 5:00 Intro", 0, "Intro"},
        {"{0:00}: Intro", 0, "Intro"},
        {"  05:30 |  Topic  ", 330'000, "Topic"},
        {"100:00 X", std::nullopt, ""},
        {"12:34", 723'000, "4"},
        {"00:00 - 01:00", 0, "0"},
        {"0:00 -- Intro", 0, "- Intro"},
        {"0:00 Intro 1:00", 0, "Intro 1:00"},
        {"0:75 Late", 75'000, "Late"},
        {"Intro 0:00", std::nullopt, ""},
        {"\xD9\xA1:00 Arabic digits", std::nullopt, ""},
        {"0:00\xE2\x80\x83"
         "Em space",
         0, "Em space"},
    };
    for (const auto& c : cases) {
        const QList<CuemarkChapter> chapters = parseChapterText(QString::fromUtf8(c.line));
        // A skipped line yields an empty list, so there is no first chapter to inspect.
        if (!c.startMs) {
            EXPECT_TRUE(chapters.isEmpty()) << c.line;
            continue;
        }
        ASSERT_EQ(chapters.size(), 1) << c.line;
        EXPECT_EQ(chapters[0].startMs, *c.startMs) << c.line;
        EXPECT_EQ(chapters[0].title, QString::fromUtf8(c.title)) << c.line;
        // The end stays 0 even for the row that holds a time range; the second time is read past
        // and not stored.
        EXPECT_EQ(chapters[0].endMs, 0);
        EXPECT_FALSE(chapters[0].imageId);
    }
}

TEST(ParseChapterText, SplitsAtEveryLineBreakAndSortsStably)
{
    // Each line ends in a different break: CR LF, CR, LF, vertical tab, form feed, NEL, and the
    // Unicode line and paragraph separators. The literal is split after the hex escapes because an
    // escape takes in every hex digit that follows, so "\x0B1" would be one character.
    const QString text = QString::fromUtf8("10:00 Later\r\n0:00 First\r5:00 Same A\n\n5:00 Same B\x0B"
                                           "1:00 VT\x0C"
                                           "2:00 FF\xC2\x85"
                                           "3:00 NEL\xE2\x80\xA8"
                                           "4:00 LS\xE2\x80\xA9"
                                           "no time here");
    const QList<CuemarkChapter> chapters = parseChapterText(text);
    QStringList titles;
    for (const CuemarkChapter& chapter : chapters) {
        titles << chapter.title;
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("First"), QStringLiteral("VT"), QStringLiteral("FF"),
                                   QStringLiteral("NEL"), QStringLiteral("LS"), QStringLiteral("Same A"),
                                   QStringLiteral("Same B"), QStringLiteral("Later")}));
    // Same A and Same B start at the same time and keep their text order, yet each must have its
    // own id.
    EXPECT_NE(chapters[5].id, chapters[6].id);
    EXPECT_TRUE(parseChapterText(QStringLiteral("nothing\nat all")).isEmpty());
}

TEST(ParseChapterText, ReadsLongRunsOfBlanksInOnePass)
{
    // Pasted or downloaded text may hold huge runs of blanks; they must neither lose the
    // chapter nor keep the reader busy for minutes.
    const QString blanks(200'000, QLatin1Char(' '));
    // The first run sits inside a title and must be kept. The second leads a line without a time,
    // which yields nothing. The last two surround the second chapter and must be trimmed away.
    const QString text = QStringLiteral("0:00 Intro") + blanks + QStringLiteral("end\n") + blanks +
                         QStringLiteral("no time\n") + blanks + QStringLiteral("1:00 Two") + blanks;
    const QList<CuemarkChapter> chapters = parseChapterText(text);
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[0].title, QStringLiteral("Intro") + blanks + QStringLiteral("end"));
    EXPECT_EQ(chapters[1].startMs, 60'000);
    EXPECT_EQ(chapters[1].title, QStringLiteral("Two"));
}

TEST(ChapterText, RoundTripsTitlesAndWholeSeconds)
{
    QList<CuemarkChapter> chapters(3);
    chapters[0].title = QStringLiteral("Intro");
    chapters[0].startMs = 0;
    chapters[1].title = QStringLiteral("- dash title");
    // The 999 ms are there to be lost: the text says 01:05 and comes back as 65'000.
    chapters[1].startMs = 65'999;
    chapters[2].title = QStringLiteral("Late");
    chapters[2].startMs = 3'723'456;
    const QString text = chapterText(chapters);
    EXPECT_EQ(text, QStringLiteral("00:00 Intro\n01:05 - dash title\n01:02:03 Late"));
    const QList<CuemarkChapter> back = parseChapterText(text);
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[1].startMs, 65'000);
    EXPECT_EQ(back[1].title, QStringLiteral("dash title")); // a leading separator is read as one
    EXPECT_EQ(back[2].startMs, 3'723'000);
    // An empty list gives empty text, without a stray line break.
    EXPECT_EQ(chapterText({}), QString());
}

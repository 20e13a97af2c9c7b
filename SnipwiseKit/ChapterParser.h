#pragma once

#include "SnipwiseKit/SnipwiseRecord.h"
#include "SnipwiseKit/TimeRange.h"

#include <QList>
#include <QString>

#include <optional>

namespace Snipwise::ChapterParser {

// Chapter names that announce a paid or promotional part, matched case-insensitively as whole
// words anywhere in the name.
inline const QString kSponsorKeywordPattern =
    QStringLiteral("\\b(sponsors?|ads?|adverts?|advertisements?|promos?|promotions?|werbung)\\b");

bool containsSponsorKeyword(const QString& name);

// Reads lines of the form "<m:ss or h:mm:ss> <title>" into chapters sorted by start (stable).
// Lines that do not have that form are skipped, as are lines whose time is not a finite
// decimal number. Every chapter gets a fresh random id. Linear in the length of the text.
QList<SnipwiseChapter> parseChapterList(const QString& text);

// One enabled sponsor segment per chapter whose name holds a sponsor keyword and that has a
// finite end after its start. A chapter ends where the next one starts, or at the duration
// when that is earlier; without a duration the last chapter has no end and yields nothing.
QList<SnipwiseSegment> chapterSponsorSegments(const QList<SnipwiseChapter>& chapters, std::optional<double> duration);

// The shortest chapter a file keeps, in seconds: a shorter one is dropped after a cut.
inline constexpr double kShortestChapterSeconds = 10.0;
inline constexpr qint64 kShortestChapterMs = 10000;

// A chapter to be placed after cuts: its start on the uncut timeline in milliseconds, and
// whether the person chose it (added, moved or renamed it).
struct ChapterToPlace {
    qint64 startMs = 0;
    bool edited = false;
};
// A stretch the cuts take out, in milliseconds on the uncut timeline, start included, end not.
struct CutSpan {
    qint64 start = 0;
    qint64 end = 0;
};
// A chapter the cut file keeps: its position in the list given and its start in the cut file.
struct PlacedStart {
    qsizetype index = 0;
    qint64 startMs = 0;

    friend bool operator==(const PlacedStart&, const PlacedStart&) = default;
};

// The one rule for chapters after cuts, which every place that shows or writes chapters of a cut
// file follows. `chapters` are in order of start; a chapter lasts until the next one of the list
// starts, or until `endMs` (where the uncut media ends) when that comes first.
// - A chapter from `endMs` on is left out.
// - A chapter the cuts take wholly is left out.
// - A chapter nobody chose that keeps less than kShortestChapterMs outside the cuts is left out,
//   whether or not a cut touched it; its time goes to the chapter before it. One that keeps
//   exactly that long stays. One the person chose stays however short.
// - A kept chapter starts where what is left of it starts in the cut file (a start inside a cut
//   lands where the cut ends). The first chapter kept starts at 0, taking the time of any dropped
//   before it, unless the person chose it.
QList<PlacedStart> placeAfterCuts(const QList<ChapterToPlace>& chapters, QList<CutSpan> cuts,
                                  std::optional<qint64> endMs);
// The same for a file that lost more than the cuts asked for (`asked`): a video stops before a cut
// and resumes after it only on frames it can. A chapter's time is measured on what the asked cuts
// take of it, so a chapter they leave kShortestChapterMs stays in every file cut by them, however
// much more the file lost for its frames; it is placed on the file's own timeline (`cuts`), and
// goes only when the file lacks all of it.
QList<PlacedStart> placeAfterCuts(const QList<ChapterToPlace>& chapters, QList<CutSpan> cuts, QList<CutSpan> asked,
                                  std::optional<qint64> endMs);

// The chapters as they will be in a file from which `cuts` were removed, placed by
// placeAfterCuts (to the millisecond); they keep their ids, names and marks. With `asked`, the
// file lost more than the cuts asked for, and chapters are measured on those.
QList<SnipwiseChapter> chaptersAfterCuts(const QList<SnipwiseChapter>& chapters, const TimeRanges& cuts,
                                         std::optional<double> duration,
                                         const std::optional<TimeRanges>& asked = std::nullopt);

// The other way: chapters of a file from which `cuts` were removed, placed on the timeline of
// the uncut media (each start moved on by the cut time up to it; a start at a cut's place
// lands at the cut's end). Nothing is dropped.
QList<SnipwiseChapter> chaptersBeforeCuts(const QList<SnipwiseChapter>& chapters, const TimeRanges& cuts);

// One line "<time> <name>" per chapter, joined by "\n" without a final line break.
QString formatChapterText(const QList<SnipwiseChapter>& chapters);

// "mm:ss" below an hour, "h:mm:ss" from an hour on (whole seconds, truncated); "—" for a time
// that is negative, infinite, not a number, or too large for whole seconds.
QString formatSeconds(double seconds);

} // namespace Snipwise::ChapterParser

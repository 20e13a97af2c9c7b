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

// The chapters as they will be in a file from which `cuts` were removed: chapters keeping at
// least kShortestChapterSeconds outside the cuts survive, moved back by the time cut before
// them, and the first survivor starts at 0.
QList<SnipwiseChapter> chaptersAfterCuts(const QList<SnipwiseChapter>& chapters, const TimeRanges& cuts,
                                         std::optional<double> duration);

// The other way: chapters of a file from which `cuts` were removed, placed on the timeline of
// the uncut media (each start moved on by the cut time up to it; a start at a cut's place
// lands at the cut's end). Nothing is dropped.
QList<SnipwiseChapter> chaptersBeforeCuts(const QList<SnipwiseChapter>& chapters, const TimeRanges& cuts);

// Whether the line reads as one chapter line.
bool isChapterLine(const QString& line);

// The text with its chapter lines replaced by `chapterText`, which takes the place of the first
// chapter line; every other line stays as it is. A text without chapter lines is given back
// unchanged.
QString replacingChapterLines(const QString& text, const QString& chapterText);

// One line "<time> <name>" per chapter, joined by "\n" without a final line break.
QString formatChapterText(const QList<SnipwiseChapter>& chapters);

// "mm:ss" below an hour, "h:mm:ss" from an hour on (whole seconds, truncated); "—" for a time
// that is negative, infinite, not a number, or too large for whole seconds.
QString formatSeconds(double seconds);

} // namespace Snipwise::ChapterParser

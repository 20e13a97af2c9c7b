#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace Cuemark {

// One editable chapter. Times are whole milliseconds from the start of the media.
struct CuemarkChapter {
    QUuid id = QUuid::createUuid();
    QString title;
    qint64 startMs = 0;
    // 0 for chapters made from text or added by hand; the tag writer computes ends itself.
    qint64 endMs = 0;
    // The picture of this chapter in the store's image list; none means the default picture.
    std::optional<QUuid> imageId;

    double startSeconds() const { return double(startMs) / 1000.0; }

    friend bool operator==(const CuemarkChapter&, const CuemarkChapter&) = default;
};

// The start-time format of a chapter row: "mm:ss" below one hour, "hh:mm:ss" from one hour on.
struct TimeStyle {
    QString format(qint64 milliseconds) const;
    // Throws the "Cuemark" formatting error when the text is not a time.
    qint64 parse(const QString& text) const;

    friend bool operator==(const TimeStyle&, const TimeStyle&) { return true; }
};

inline size_t qHash(const TimeStyle&, size_t seed = 0)
{
    return seed;
}

// "mm:ss" or "hh:mm:ss" of a millisecond count; fractions of a second are dropped.
QString timeText(qint64 milliseconds);

// Seconds, "m:ss" or "h:mm:ss" (each piece a decimal number) to milliseconds; nothing when the
// text is not a time or does not fit 64 bits.
std::optional<qint64> parseTimestamp(const QString& text);

// The chapters of the lines of a text that look like "0:00 Intro", sorted by start (stable).
// Lines that are not chapter lines are skipped.
QList<CuemarkChapter> parseChapterText(const QString& text);

// A stretch of a text, in UTF-16 positions.
struct TextSpan {
    qsizetype start = 0;
    qsizetype length = 0;

    qsizetype end() const { return start + length; }
    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// One line that parseChapterText takes, with where it lies in the text it was read from: the
// whole line (without its line break), its start time, the end time it names after the start
// (if it names one) and its title.
struct ChapterLine {
    CuemarkChapter chapter;
    TextSpan line;
    TextSpan start;
    std::optional<TextSpan> end;
    TextSpan title;

    friend bool operator==(const ChapterLine&, const ChapterLine&) = default;
};

// The lines parseChapterText takes, each with its chapter, sorted by start (stable): the one
// reading of chapter lines for whoever takes them and whoever rewrites them.
QList<ChapterLine> readChapterLines(const QString& text);

// The chapters as chapter text, one "time title" line each, in list order.
QString chapterText(const QList<CuemarkChapter>& chapters);

// Stable sort by start time.
void sortByStart(QList<CuemarkChapter>& chapters);

} // namespace Cuemark

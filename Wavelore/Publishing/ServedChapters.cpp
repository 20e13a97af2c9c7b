#include "Wavelore/Publishing/ServedChapters.h"

#include "CuemarkKit/CuemarkChapter.h"
#include "Platform/Text.h"
#include "SnipwiseKit/ChapterParser.h"
#include "Wavelore/Models/Episode.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace Wavelore::ServedChapters {

namespace {

using Cuemark::ChapterLine;
using Cuemark::TextSpan;

QList<Snipwise::SnipwiseChapter> asSnipwise(const QList<PlacedChapter>& chapters)
{
    QList<Snipwise::SnipwiseChapter> converted;
    for (const PlacedChapter& chapter : chapters) {
        converted.append({chapter.id, chapter.title, double(chapter.startMs) / 1000.0});
    }
    return converted;
}

EpisodeChapters listOrLines(const EpisodeChapters& chapterList, const QList<ChapterLine>& lines)
{
    EpisodeChapters list = chapterList;
    if (list.hasOwnChapters() || lines.isEmpty()) {
        return list;
    }
    list.chapters.clear();
    for (const ChapterLine& line : lines) {
        ListedChapter chapter;
        chapter.startMs = line.chapter.startMs;
        chapter.title = line.chapter.title;
        chapter.origin = ChapterOrigin::description;
        list.chapters.append(chapter);
    }
    list.sort();
    return list;
}

// The description's lines as kept with it, else read now without keeping them: this runs on the
// thread pool as well, on copies of the episode that several documents may read at once.
QList<ChapterLine> describedLines(const Episode& episode)
{
    const std::shared_ptr<const Episode::DescribedChapters> kept = episode.keptDescribedChapters();
    return kept && kept->isFor(episode.episodeDescription()) ? kept->lines
                                                              : Cuemark::readChapterLines(episode.episodeDescription());
}

// The chapter of the list that each line is, when the chapters in force are the description's
// and the list holds them as the lines say (deleted ones too, each at its line's time with its
// title): then each line can say where its own chapter is in the file. None where the person
// added, moved or renamed a chapter, or the file's own chapters are in force.
std::optional<QList<QUuid>> chapterOfEachLine(const EpisodeChapters& list, const QList<ChapterLine>& lines)
{
    if (list.originInForce() != ChapterOrigin::description) {
        return std::nullopt;
    }
    const QList<ListedChapter> described = list.ofOrigin(ChapterOrigin::description);
    if (described.size() != lines.size()) {
        return std::nullopt;
    }
    QList<QUuid> ids;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (described[i].startMs != lines[i].chapter.startMs || described[i].title != lines[i].chapter.title) {
            return std::nullopt;
        }
        ids.append(described[i].id);
    }
    return ids;
}

// `milliseconds` (whole seconds of it) written the way `written` writes a time: with as many
// groups, the first as wide, and hours once there are any.
QString timeWrittenLike(QStringView written, qint64 milliseconds)
{
    const qint64 seconds = std::max<qint64>(0, milliseconds / 1000);
    const qsizetype groups = written.count(u':') + 1;
    const int firstWidth = int(std::max<qsizetype>(1, written.indexOf(u':')));
    const QLatin1Char zero('0');
    if (groups < 3 && seconds < 3600) {
        return QStringLiteral("%1:%2").arg(seconds / 60, firstWidth, 10, zero).arg(seconds % 60, 2, 10, zero);
    }
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, groups < 3 ? 1 : firstWidth, 10, zero)
        .arg(seconds % 3600 / 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

// A line of the text put in place of a line that was there; none: the line goes, with its line
// break.
struct LineEdit {
    TextSpan line;
    std::optional<QString> replacement;
};

// The text with the lines edited; every other character stays as it was. A last line that goes
// takes the line break before it, so the text does not end in one it did not end in.
QString edited(const QString& text, QList<LineEdit> edits)
{
    std::sort(edits.begin(), edits.end(),
              [](const LineEdit& a, const LineEdit& b) { return a.line.start < b.line.start; });
    QString result;
    result.reserve(text.size());
    qsizetype at = 0;
    for (const LineEdit& edit : std::as_const(edits)) {
        result += QStringView(text).sliced(at, edit.line.start - at);
        at = edit.line.end();
        if (edit.replacement) {
            result += *edit.replacement;
            continue;
        }
        const qsizetype lineBreak = Platform::lineBreakLength(text, at);
        if (lineBreak > 0) {
            at += lineBreak;
        } else if (!result.isEmpty() && Platform::isLineBreak(result.back())) {
            result.chop(result.endsWith(QLatin1String("\r\n")) ? 2 : 1);
        }
    }
    result += QStringView(text).sliced(at);
    return result;
}

// Each line says where its chapter is in the file, written as the person wrote it: only its
// times change. A line whose chapter the file does not carry goes. Lines that already say where
// their chapters are stay as they were written, and so do lines past the end of the file while
// nothing else changed: they are the publisher's text, which no file of ours contradicts.
QString retimedLines(const QString& description, const QList<ChapterLine>& lines, const QList<QUuid>& ids,
                     const QList<PlacedChapter>& placed, const ChapterRemoval& lacks, std::optional<qint64> end)
{
    QHash<QUuid, qint64> placedStarts;
    for (const PlacedChapter& chapter : placed) {
        placedStarts.insert(chapter.id, chapter.startMs);
    }
    const QStringView text(description);
    const auto wholeSeconds = [](qint64 milliseconds) { return milliseconds / 1000; };
    QList<LineEdit> edits;
    bool changed = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const ChapterLine& line = lines[i];
        const auto placedStart = placedStarts.constFind(ids[i]);
        if (placedStart == placedStarts.constEnd()) {
            changed = changed || !(end && line.chapter.startMs >= *end);
            edits.append({line.line, std::nullopt});
            continue;
        }
        // The times as the line writes them, later one first so that the earlier one's place holds.
        QString rewritten = text.sliced(line.line.start, line.line.length).toString();
        if (line.end) {
            const QStringView written = text.sliced(line.end->start, line.end->length);
            const std::optional<qint64> writtenEnd = Cuemark::parseTimestamp(written.toString());
            if (writtenEnd && wholeSeconds(ChapterTimeline::toCut(lacks, *writtenEnd)) != wholeSeconds(*writtenEnd)) {
                rewritten.replace(line.end->start - line.line.start, line.end->length,
                                  timeWrittenLike(written, ChapterTimeline::toCut(lacks, *writtenEnd)));
            }
        }
        if (wholeSeconds(*placedStart) != wholeSeconds(line.chapter.startMs)) {
            rewritten.replace(line.start.start - line.line.start, line.start.length,
                              timeWrittenLike(text.sliced(line.start.start, line.start.length), *placedStart));
        }
        changed = changed || rewritten != text.sliced(line.line.start, line.line.length);
        edits.append({line.line, std::move(rewritten)});
    }
    return changed ? edited(description, edits) : description;
}

// The lines' place taken by `chapterText` where the first of them was; the others go.
QString replacedLines(const QString& description, const QList<ChapterLine>& lines, const QString& chapterText)
{
    QList<LineEdit> edits;
    const ChapterLine* first = nullptr;
    for (const ChapterLine& line : lines) {
        if (!first || line.line.start < first->line.start) {
            first = &line;
        }
    }
    for (const ChapterLine& line : lines) {
        edits.append({line.line, &line == first && !chapterText.isEmpty() ? std::optional<QString>(chapterText)
                                                                           : std::nullopt});
    }
    return edited(description, edits);
}

} // namespace

EpisodeChapters listOrDescription(const Episode& episode)
{
    // The lines kept with the description: a long one is not read again each time.
    return listOrLines(episode.chapterList(), episode.describedChapters()->lines);
}

EpisodeChapters listOrDescription(const EpisodeChapters& chapterList, const QString& description)
{
    return listOrLines(chapterList, Cuemark::readChapterLines(description));
}

double fileSeconds(const Episode& episode, MediaKind kind)
{
    return kind == MediaKind::video && episode.videoDurationSeconds() > 0 ? episode.videoDurationSeconds()
                                                                          : episode.durationSeconds();
}

std::optional<qint64> uncutEndMs(const Episode& episode, MediaKind kind)
{
    return episode.chapterList().uncutEndMs(kind, fileSeconds(episode, kind));
}

std::optional<qint64> uncutEndMs(const Episode& episode)
{
    std::optional<qint64> longest;
    for (const MediaKind kind : {MediaKind::audio, MediaKind::video}) {
        if (const std::optional<qint64> end = uncutEndMs(episode, kind); end && (!longest || *end > *longest)) {
            longest = end;
        }
    }
    return longest;
}

QList<PlacedChapter> placedChapters(const Episode& episode)
{
    return listOrDescription(episode).placed(uncutEndMs(episode));
}

QList<PlacedChapter> placedChapters(const EpisodeChapters& list, const QString& description,
                                    std::optional<qint64> uncutEnd, MediaKind kind)
{
    return listOrDescription(list, description).placed(kind, uncutEnd);
}

QString servedDescription(const Episode& episode, MediaKind kind)
{
    const QString& description = episode.episodeDescription();
    // The lines the list takes, read once: each of them is rewritten, once, and no other line.
    const QList<ChapterLine> described = describedLines(episode);
    if (described.isEmpty()) {
        return description;
    }
    const EpisodeChapters list = listOrLines(episode.chapterList(), described);
    const std::optional<qint64> end = uncutEndMs(episode, kind);
    const QList<PlacedChapter> placed = list.placed(kind, end);
    if (const std::optional<QList<QUuid>> ids = chapterOfEachLine(list, described)) {
        return retimedLines(description, described, *ids, placed, list.removalOf(kind), end);
    }
    // Chapters other than the lines say (the file's own, or the person's edits): they take the
    // lines' place, unless they say what the lines already say within the file.
    QList<PlacedChapter> withinFile;
    for (const ChapterLine& line : described) {
        if (!end || line.chapter.startMs < *end) {
            withinFile.append({line.chapter.id, line.chapter.startMs, line.chapter.title, std::nullopt});
        }
    }
    const QString lines = chapterLines(placed);
    if (chapterLines(withinFile) == lines) {
        return description;
    }
    return replacedLines(description, described, lines);
}

QString chapterLines(const QList<PlacedChapter>& chapters)
{
    return Snipwise::ChapterParser::formatChapterText(asSnipwise(chapters));
}

QString exactChapterLines(const QList<PlacedChapter>& chapters)
{
    QStringList lines;
    for (const PlacedChapter& chapter : chapters) {
        const qint64 fraction = chapter.startMs % 1000;
        QString time = Snipwise::ChapterParser::formatSeconds(double(chapter.startMs / 1000));
        if (fraction != 0) {
            time += QStringLiteral(".%1").arg(fraction, 3, 10, QLatin1Char('0'));
        }
        lines.append(time + QLatin1Char(' ') + chapter.title);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace Wavelore::ServedChapters

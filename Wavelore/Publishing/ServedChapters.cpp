#include "Wavelore/Publishing/ServedChapters.h"

#include "SnipwiseKit/ChapterParser.h"
#include "Wavelore/Models/Episode.h"

#include <algorithm>
#include <cmath>

namespace Wavelore::ServedChapters {

namespace {

QList<Snipwise::SnipwiseChapter> asSnipwise(const QList<PlacedChapter>& chapters)
{
    QList<Snipwise::SnipwiseChapter> converted;
    for (const PlacedChapter& chapter : chapters) {
        converted.append({chapter.id, chapter.title, double(chapter.startMs) / 1000.0});
    }
    return converted;
}

} // namespace

namespace {

EpisodeChapters listOrLines(const EpisodeChapters& chapterList, const QList<Snipwise::SnipwiseChapter>& lines)
{
    EpisodeChapters list = chapterList;
    if (list.hasOwnChapters() || lines.isEmpty()) {
        return list;
    }
    list.chapters.clear();
    for (const Snipwise::SnipwiseChapter& line : lines) {
        ListedChapter chapter;
        chapter.startMs = ChapterTimeline::milliseconds(line.start);
        chapter.title = line.name;
        chapter.origin = ChapterOrigin::description;
        list.chapters.append(chapter);
    }
    list.sort();
    return list;
}

// The description's lines as kept with it, else read now without keeping them: this runs on the
// thread pool as well, on copies of the episode that several documents may read at once.
QList<Snipwise::SnipwiseChapter> describedLines(const Episode& episode)
{
    const std::shared_ptr<const Episode::DescribedChapters> kept = episode.keptDescribedChapters();
    return kept && kept->isFor(episode.episodeDescription())
               ? kept->lines
               : Snipwise::ChapterParser::parseChapterList(episode.episodeDescription());
}

} // namespace

EpisodeChapters listOrDescription(const Episode& episode)
{
    // The lines kept with the description: a long one is not read again each time.
    return listOrLines(episode.chapterList(), episode.describedChapters()->lines);
}

EpisodeChapters listOrDescription(const EpisodeChapters& chapterList, const QString& description)
{
    return listOrLines(chapterList, Snipwise::ChapterParser::parseChapterList(description));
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
    using namespace Snipwise::ChapterParser;
    const QString& description = episode.episodeDescription();
    const QList<Snipwise::SnipwiseChapter> described = describedLines(episode);
    if (described.isEmpty()) {
        return description;
    }
    const std::optional<qint64> end = uncutEndMs(episode, kind);
    const QString lines = chapterLines(listOrLines(episode.chapterList(), described).placed(kind, end));
    // Lines that already say what the file carries stay as the publisher wrote them, and so do
    // lines past the end of the file while nothing else about the chapters changed: they are
    // the publisher's text, which no file of ours contradicts.
    QList<Snipwise::SnipwiseChapter> withinFile = described;
    if (end) {
        withinFile.removeIf([end](const Snipwise::SnipwiseChapter& chapter) {
            return ChapterTimeline::milliseconds(chapter.start) >= *end;
        });
    }
    if (formatChapterText(withinFile) == lines) {
        return description;
    }
    return replacingChapterLines(description, lines);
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

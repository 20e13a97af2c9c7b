#pragma once

#include "Wavelore/Models/EpisodeChapters.h"

#include <QList>
#include <QString>

#include <optional>

namespace Wavelore {

class Episode;

// What the episode's files and its served description say about its chapters, made from its
// chapter list: the chapters in force placed through the removal its files carry.
namespace ServedChapters {

// The episode's chapter list. While it holds none of the media's own chapters (the processing has
// not seen the episode yet, or its description got chapter lines since), the description's
// chapter lines stand in for them, with the removal the list holds. The lines are read once per
// description and kept with the episode (Episode::describedChapters). Main thread.
EpisodeChapters listOrDescription(const Episode& episode);
// Where the uncut media ends: the length of the episode's longest file (or of the one file given)
// and what its files lack; none while the length is unknown.
std::optional<qint64> uncutEndMs(const Episode& episode);
std::optional<qint64> uncutEndMs(const Episode& episode, double fileSeconds);
// The chapters in force as the episode's cut files carry them: placed on the episode's duration,
// or on the length of the one file given.
QList<PlacedChapter> placedChapters(const Episode& episode);
QList<PlacedChapter> placedChapters(const Episode& episode, double fileSeconds);
// The stored description with its chapter lines replaced by the chapters the file of that length
// carries, when those differ from what the lines say; every other line stays as the publisher
// wrote it. A description without chapter lines is served as it is.
QString servedDescription(const Episode& episode, double fileSeconds);
// The length of the episode's longest file, on which its chapters are placed where no one file
// is meant.
double longestFileSeconds(const Episode& episode);
// The same from the episode's chapter list, description and a length, taken on the main thread:
// finding the description's chapter lines reads the whole description, so it may run on any
// thread.
EpisodeChapters listOrDescription(const EpisodeChapters& list, const QString& description);
std::optional<qint64> uncutEndMs(const EpisodeChapters& list, double durationSeconds);
QList<PlacedChapter> placedChapters(const EpisodeChapters& list, const QString& description, double durationSeconds);
// "mm:ss title" lines ("h:mm:ss" from an hour on; times truncated to whole seconds), as the
// description and chapter-text readers show them.
QString chapterLines(const QList<PlacedChapter>& chapters);
// Chapter lines with the milliseconds as well ("mm:ss.mmm title" where there are any), for a
// tool that reads chapter text: nothing of the time is lost on the way.
QString exactChapterLines(const QList<PlacedChapter>& chapters);

} // namespace ServedChapters

} // namespace Wavelore

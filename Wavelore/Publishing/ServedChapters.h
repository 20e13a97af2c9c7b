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
// Where the uncut media ends: that of the episode's longest file, or of its file of that kind
// (EpisodeChapters::uncutEndMs); none while its length is unknown.
std::optional<qint64> uncutEndMs(const Episode& episode);
std::optional<qint64> uncutEndMs(const Episode& episode, MediaKind kind);
// The length of the episode's file of that kind (the audio's length stands in for a video that
// was not measured apart).
double fileSeconds(const Episode& episode, MediaKind kind);
// The chapters in force as the episode's cut files carry them, placed on the end of its longest
// file.
QList<PlacedChapter> placedChapters(const Episode& episode);
// The stored description as its file of that kind has its chapters (placed through what that
// file lacks). The lines read are those the chapter list takes: while the chapters in force are
// those lines, each says where its chapter is in the file, in the form it was written (only its
// times change), and a line whose chapter the file lacks goes; other chapters (the file's own,
// or the person's edits) take the lines' place where the first one was. Every other line stays
// as the publisher wrote it; a description without chapter lines is served as it is.
QString servedDescription(const Episode& episode, MediaKind kind);
// The same from the episode's chapter list, description and uncut end, taken on the main thread:
// finding the description's chapter lines reads the whole description, so it may run on any
// thread. The chapters are placed through what the file of that kind lacks.
EpisodeChapters listOrDescription(const EpisodeChapters& list, const QString& description);
QList<PlacedChapter> placedChapters(const EpisodeChapters& list, const QString& description,
                                    std::optional<qint64> uncutEndMs, MediaKind kind);
// "mm:ss title" lines ("h:mm:ss" from an hour on; times truncated to whole seconds), as the
// description and chapter-text readers show them.
QString chapterLines(const QList<PlacedChapter>& chapters);
// Chapter lines with the milliseconds as well ("mm:ss.mmm title" where there are any), for a
// tool that reads chapter text: nothing of the time is lost on the way.
QString exactChapterLines(const QList<PlacedChapter>& chapters);

} // namespace ServedChapters

} // namespace Wavelore

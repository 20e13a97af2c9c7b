#pragma once

#include "TallyloomKit/TallyloomSegment.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Chapter text of an episode's files: one "time title" line per chapter. The player's markers
// read it from the media's own chapter tag, from generated chapters or from the description.
namespace Wavelore::EpisodeChapterText {

// The chapter lines of the ID3 tag at the start of an MP3 file. Only the tag is read, never
// the audio behind it, so a long file costs no more than a short one. Empty for a file of
// another kind, a file without chapters and any failure. Blocking; call it off the main thread.
QString readTagChapterText(const QString& path);

// readTagChapterText on the thread pool.
QCoro::Task<QString> readChapterText(QString path);

// The text's chapters moved onto the timeline of the media cut from `mediaPath`, using the
// cuts in its sidecar record; the text unchanged without a path or without cuts. Chapters left
// with less than 10 s go. Never fails: an unreadable duration counts as unknown.
QCoro::Task<QString> chapterTextWithoutSponsors(QString text, std::optional<QString> mediaPath);

// One line per generated chapter (its start, a blank, its title), passed through
// chapterTextWithoutSponsors.
QCoro::Task<QString> chapterTextFromSegments(Tallyloom::TallyloomSegments chapters, std::optional<QString> mediaPath);

// Where the uncut copy of a media file is kept: "talk.mp3" keeps "talk.original.mp3" beside it.
QString keptOriginalPath(const QString& mediaPath);

} // namespace Wavelore::EpisodeChapterText

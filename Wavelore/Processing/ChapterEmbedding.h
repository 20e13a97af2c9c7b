#pragma once

#include "CuemarkKit/FileStamp.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Chapters in and out of the chapter tag of episodes' MP3 files. The tag is always written whole
// from what the caller hands in (the episode's chapter list, placed on the file's timeline); the
// file work runs on the thread pool.
namespace Wavelore::ChapterEmbedding {

// Whether chapters are ever read from or written into the file: MP3 files only (any case).
bool isChapterFile(const QString& path);

// One line of a title: line breaks become blanks, so a title never spills into a second
// chapter line.
QString foldedTitle(const QString& title);

// The bytes of the tag at the start of the file (empty when it has none). Throws
// Platform::Error when the file cannot be read.
QByteArray readTagBytes(const QString& path);

// A chapter as a tag holds it, with its own picture (the bytes the chapter editor shows).
struct TagChapter {
    qint64 startMs = 0;
    QString title;
    std::optional<QByteArray> picture;

    friend bool operator==(const TagChapter&, const TagChapter&) = default;
};

// The chapters of an MP3 file's tag in order, with their pictures; none for other files and
// for a file that cannot be read.
std::optional<QList<TagChapter>> readTagChaptersNow(const QString& path);
QCoro::Task<std::optional<QList<TagChapter>>> readTagChapters(QString path);

// The tag's picture for chapters without one of their own: the picture's bytes, none for no
// picture, or the one the file has.
struct DefaultPicture {
    bool keepFiles = true;
    std::optional<QByteArray> picture;
};

// Writes exactly these chapters (sorted by start) into the MP3 file's tag, the last ending where
// the audio ends, streaming the file's audio: nothing read earlier is written back. An unusable
// picture counts as none. With `expected`, a file that is no longer that version is refused.
// Gives whether the file was written (false when the tag was already this one, or for a file
// that is no MP3). Throws Platform::Error on failure; the file is then unchanged.
bool writeTagChaptersNow(const QString& audioPath, const QList<TagChapter>& chapters,
                         const DefaultPicture& defaultPicture,
                         const std::optional<Cuemark::FileStamp>& expected = std::nullopt);
// The same on the thread pool; a failure is logged with the title and gives false.
QCoro::Task<bool> writeTagChapters(QString audioPath, QList<TagChapter> chapters, DefaultPicture defaultPicture,
                                   QString title, std::optional<Cuemark::FileStamp> expected = std::nullopt);

// Writes the chapters another container of the sound held (an M4A's chapter list, read before
// it was converted) into the MP3 made from it, where the processing takes a file's own chapters
// from: those that start within the sound, as any chapter the program writes. The file keeps
// its picture. Runs on the thread pool; a failure is logged with the title and leaves the file
// as it was. Gives whether the file was written.
QCoro::Task<bool> writeBroughtChapters(QString audioPath, QList<TagChapter> chapters, QString title);

// The chapter text of an MP3 file's own chapters ("mm:ss title" lines); empty for other files and
// on any failure.
QString readChapterTextNow(const QString& path);

} // namespace Wavelore::ChapterEmbedding

#pragma once

#include "CuemarkKit/ChapterImage.h"
#include "CuemarkKit/FileStamp.h"
#include "TallyloomKit/TallyloomSegment.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

#include <qcoro/qcorotask.h>

#include <optional>

// Chapter text in and out of episodes' MP3 files, and onto the timeline of a cut file. The file
// work runs on the thread pool; nothing here fails loudly to its caller.
namespace Wavelore::ChapterEmbedding {

struct WriteOutcome {
    // The file holds the wanted tag (rewritten, or already equal).
    bool written = false;
    // The file carries at least one chapter.
    bool hasChapters = false;
    friend bool operator==(const WriteOutcome&, const WriteOutcome&) = default;
};

// Every chapter of a file in order, with its title and its own picture if it has one, so the
// pictures can be given back to the chapters of that title in a file rewritten from elsewhere (a
// cut made from the kept original). A title may be repeated: its second chapter takes the
// second entry of that title.
using ChapterPictures = QList<std::pair<QString, std::optional<Cuemark::ChapterImage>>>;

// Whether chapters are ever read from or written into the file: MP3 files only (any case).
bool isChapterFile(const QString& path);

// One line of a title: line breaks become blanks, so a title never spills into a second
// chapter line.
QString foldedTitle(const QString& title);

// The bytes of the tag at the start of the file (empty when it has none). Throws
// Platform::Error when the file cannot be read.
QByteArray readTagBytes(const QString& path);

// Writes the chapters of the text into the MP3 file unless it has chapters of its own, with the
// picture (when readable and usable) as default picture. The tag is rewritten straight into the
// current file, streaming its audio, in one piece of work, so nothing read earlier is written
// back. With `expected`, a file that is no longer that version is refused. With
// `replaceFileChapters`, chapters in the text take the place of the file's. A chapter without a
// picture of its own takes the one `pictures` hold for its title (the n-th chapter of a title the
// n-th entry of that title). Throws Platform::Error on
// failure; the file is then unchanged.
WriteOutcome writeChapterTextNow(const QString& audioPath, const std::optional<QString>& imagePath,
                                 const QString& chapterText,
                                 const std::optional<Cuemark::FileStamp>& expected = std::nullopt,
                                 bool replaceFileChapters = false, const ChapterPictures& pictures = {});
// The same on the thread pool; a failure is logged with the title and gives (false, false).
QCoro::Task<WriteOutcome> writeChapterText(QString audioPath, std::optional<QString> imagePath, QString chapterText,
                                           QString title, std::optional<Cuemark::FileStamp> expected = std::nullopt,
                                           bool replaceFileChapters = false, ChapterPictures pictures = {});

// The chapters of an MP3 file with their own pictures; none for other files and on any failure.
QCoro::Task<ChapterPictures> chapterPictures(QString path);

// The chapter text of an MP3 file's own chapters; empty for other files and on any failure.
QString readChapterTextNow(const QString& path);
QCoro::Task<QString> readChapterText(QString path);
// The same, telling a file without chapters (the empty text) from one that is no MP3 file or
// cannot be read (none).
std::optional<QString> readableChapterTextNow(const QString& path);
QCoro::Task<std::optional<QString>> readableChapterText(QString path);

// Rewrites the MP3 file's tag without chapters; its default picture stays. Gives whether the
// file was written; a failure is logged with the title and leaves the file unchanged.
QCoro::Task<bool> removeChapters(QString audioPath, QString title);

// The text's chapters moved onto the timeline of the media after the cuts recorded beside it;
// the text unchanged without a media file or without a recorded cut.
QCoro::Task<QString> chapterTextWithoutSponsors(QString chapterText, std::optional<QString> mediaPath);

// "time title" lines of generated chapters, then moved as above.
QString chapterTextFromSegmentsNow(const Tallyloom::TallyloomSegments& chapters);
QCoro::Task<QString> chapterTextFromSegments(Tallyloom::TallyloomSegments chapters, std::optional<QString> mediaPath);

} // namespace Wavelore::ChapterEmbedding

/*
 * Reads and writes the chapters in an MP3 file's ID3 tag. The functions ending in Now do the file
 * work in the calling thread, and the coroutines run that work in the background. A write loads
 * the existing tag into a chapter store, replaces its chapters and pictures, and exports it to the
 * same file. Readers of chapters turn a failure into no result, the writing coroutines log it and
 * return false, while readTagBytes and writeTagChaptersNow let it reach the caller.
 */
#include "Wavelore/Processing/ChapterEmbedding.h"

#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/ChapterStore.h"
#include "CuemarkKit/ID3Service.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/Media/MediaProbe.h"
#include "Wavelore/Models/EpisodeChapters.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace Wavelore::ChapterEmbedding {

namespace {

using ChapterTimeline::milliseconds;

// An ID3v2 tag starts with a fixed header of ten bytes that holds the tag's size, so this much is
// enough to work out how far to read.
constexpr qint64 kID3HeaderSize = 10;

// The file's tag as the chapter editor loads it, measured as the editor measures it.
Cuemark::ChapterStore loadStore(const QString& path)
{
    // The audio's own length, not the container's estimate.
    const double duration = Platform::Media::playbackDurationSeconds(path);
    return Cuemark::ChapterLoader::load(readTagBytes(path), duration);
}

} // namespace

bool isChapterFile(const QString& path)
{
    // The name alone decides: "Show.MP3" passes, and the contents are not looked at.
    return QFileInfo(path).suffix().compare(QLatin1String("mp3"), Qt::CaseInsensitive) == 0;
}

QString foldedTitle(const QString& title)
{
    // A run of breaks becomes a single space, so "Intro\r\nPart 1" turns into "Intro Part 1" and a
    // title always fits on one line.
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}\\x{0B}\\x{0C}\\x{85}]+"));
    QString folded = title;
    folded.replace(lineBreaks, QStringLiteral(" "));
    return folded.trimmed();
}

QByteArray readTagBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Platform::waveloreError(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    }
    // peek leaves the read position at the start, so the read below returns the header along with
    // the rest of the tag.
    const qint64 length = Cuemark::ID3Service::tagLength(file.peek(kID3HeaderSize), file.size());
    const QByteArray tag = file.read(length);
    // A short read counts as a failure, so a tag cut off midway is never handed to the parser. A
    // length of 0 passes and gives an empty array.
    if (tag.size() != length) {
        throw Platform::waveloreError(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    }
    return tag;
}

// None means the file is no chapter file or could not be read; an empty list means it was read and
// has no chapters.
std::optional<QList<TagChapter>> readTagChaptersNow(const QString& path)
{
    if (!isChapterFile(path)) {
        return std::nullopt;
    }
    try {
        QList<TagChapter> chapters;
        for (const Cuemark::ID3Service::ParsedChapter& parsed :
             Cuemark::ID3Service::parseTag(readTagBytes(path)).chapters) {
            chapters.append({parsed.startMs, foldedTitle(parsed.title), parsed.imageData});
        }
        // The stable sort keeps chapters with the same start in the order the tag lists them.
        std::stable_sort(chapters.begin(), chapters.end(),
                         [](const TagChapter& a, const TagChapter& b) { return a.startMs < b.startMs; });
        return chapters;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QList<TagChapter>>> readTagChapters(QString path)
{
    // The path is taken by value and copied into the lambda, so the work doesn't depend on the
    // caller's string staying alive.
    co_return co_await Platform::runInBackground([path] { return readTagChaptersNow(path); });
}

bool writeTagChaptersNow(const QString& audioPath, const QList<TagChapter>& chapters,
                         const DefaultPicture& defaultPicture, const std::optional<Cuemark::FileStamp>& expected)
{
    if (!isChapterFile(audioPath)) {
        return false;
    }
    // Checked before the tag is loaded, so chapters prepared for earlier contents don't go into a
    // file that has changed since. Without an expected stamp the check is skipped.
    if (expected && Cuemark::FileStamp::of(audioPath) != expected) {
        throw Platform::waveloreError(QStringLiteral("“%1” was changed by another program while its chapters were "
                                                     "being prepared.")
                                          .arg(QFileInfo(audioPath).fileName()));
    }
    Cuemark::ChapterStore store = loadStore(audioPath);
    // A file without chapters that gets none and keeps its picture has nothing to change.
    if (chapters.isEmpty() && store.chapters.isEmpty() && defaultPicture.keepFiles) {
        return false;
    }
    // The old chapters' pictures go, and the loop adds back those that the new chapters bring. The
    // default picture is held separately and survives this.
    store.images.clear();
    QList<Cuemark::CuemarkChapter> written;
    for (const TagChapter& chapter : chapters) {
        Cuemark::CuemarkChapter made;
        made.title = foldedTitle(chapter.title);
        made.startMs = chapter.startMs;
        if (chapter.picture) {
            made.imageId = store.addImage(*chapter.picture);
        }
        written.append(made);
    }
    Cuemark::sortByStart(written);
    store.chapters = written;
    // With keepFiles the loaded default picture stays. Otherwise it is replaced by the given
    // picture, or removed when none is given.
    if (!defaultPicture.keepFiles) {
        store.defaultImage.reset();
        if (defaultPicture.picture) {
            store.defaultImage = Cuemark::makeChapterImage(*defaultPicture.picture);
        }
    }
    return store.exportToFile(audioPath);
}

QCoro::Task<bool> writeTagChapters(QString audioPath, QList<TagChapter> chapters, DefaultPicture defaultPicture,
                                   QString title, std::optional<Cuemark::FileStamp> expected)
{
    if (!isChapterFile(audioPath)) {
        co_return false;
    }
    try {
        // An exception from the background work resurfaces at this co_await, inside the try block.
        // False can therefore mean a logged failure as well as nothing to change.
        co_return co_await Platform::runInBackground([audioPath, chapters, defaultPicture, expected] {
            return writeTagChaptersNow(audioPath, chapters, defaultPicture, expected);
        });
    } catch (const std::exception& error) {
        Platform::logFailure(QStringLiteral("chapter embedding"), title, Platform::errorText(error));
    }
    co_return false;
}

QCoro::Task<bool> writeBroughtChapters(QString audioPath, QList<TagChapter> chapters, QString title)
{
    try {
        co_return co_await Platform::runInBackground([audioPath, chapters] {
            // Measured as the chapter editor and the chapter embedding measure the sound.
            const qint64 end = milliseconds(Platform::Media::playbackDurationSeconds(audioPath));
            QList<TagChapter> within = chapters;
            // A start equal to the end is dropped too: in a sound of 60,000 ms, a chapter at
            // 59,999 stays and one at 60,000 goes.
            within.removeIf([end](const TagChapter& chapter) { return chapter.startMs < 0 || chapter.startMs >= end; });
            // The emptiness check comes first because an empty list passed on would clear the
            // chapters the file already has.
            return !within.isEmpty() && writeTagChaptersNow(audioPath, within, DefaultPicture{});
        });
    } catch (const std::exception& error) {
        Platform::logFailure(QStringLiteral("chapter embedding"), title, Platform::errorText(error));
    }
    co_return false;
}

QString readChapterTextNow(const QString& path)
{
    const std::optional<QList<TagChapter>> chapters = readTagChaptersNow(path);
    QList<Cuemark::CuemarkChapter> listed;
    // A file that can't be read is treated like one without chapters, so callers can't tell the
    // two apart from the text.
    for (const TagChapter& chapter : chapters.value_or(QList<TagChapter>{})) {
        Cuemark::CuemarkChapter made;
        made.title = chapter.title;
        made.startMs = chapter.startMs;
        listed.append(made);
    }
    return Cuemark::chapterText(listed);
}

} // namespace Wavelore::ChapterEmbedding

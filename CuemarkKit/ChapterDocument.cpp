/*
 * Opens an MP3 file as chapters and saves them back under a new tag. Reading takes the file's
 * stamp first, then its bytes, and hands them to the loader only once they have passed the MPEG
 * audio check. Saving compares the stamp again, builds the complete new file in memory and
 * replaces the old one in a single step. Both have versions that run on the thread pool.
 */
#include "CuemarkKit/ChapterDocument.h"

#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/CuemarkError.h"
#include "CuemarkKit/ID3Service.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/AtomicFile.h"
#include "Platform/Error.h"
#include "Platform/Media/MediaProbe.h"

#include <QFile>
#include <QFileInfo>

namespace Cuemark {

namespace {

// The sizes are compared first, so files of different length are told apart without reading them.
// The rest goes in pieces to avoid a second full copy in memory: 10 MiB takes reads of 4, 4 and 2
// MiB.
bool fileHolds(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != bytes.size()) {
        return false;
    }
    constexpr qint64 chunkSize = 4 << 20;
    for (qint64 offset = 0; offset < bytes.size(); offset += chunkSize) {
        const QByteArray chunk = file.read(chunkSize);
        // An empty chunk means the read failed or the file shrank after the size check. Both count
        // as different.
        if (chunk.isEmpty() || chunk != QByteArrayView(bytes.constData() + offset, chunk.size())) {
            return false;
        }
    }
    return true;
}

} // namespace

QString ChapterDocument::refusalFor(const QByteArray& bytes, const QString& fileName)
{
    const qint64 length = ID3Service::tagLength(bytes.left(10), bytes.size());
    // The check starts behind the tag, on a view, so the audio is not copied.
    return ID3Service::holdsMPEGAudio(QByteArrayView(bytes).sliced(length))
               ? QString()
               : ID3Service::notMPEGAudioError(fileName).message();
}

QStringList ChapterDocument::contentTypes()
{
    return {QStringLiteral("audio/mpeg")};
}

ChapterDocument ChapterDocument::read(const QString& path)
{
    ChapterDocument document;
    QFile file(path);
    // Directories and missing paths end here too. The result has no stamp and no refusal, like a
    // new document.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        return document;
    }
    // Stamped before reading: a rewrite during the read then shows as a change at the save.
    const std::optional<FileStamp> stamp = FileStamp::of(file);
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got before an error. Taken as the whole file, such a part would
    // replace the complete one at the next save.
    if (file.error() != QFileDevice::NoError) {
        return document;
    }
    // Without the duration the last chapter would be saved as ending at 0.
    double duration = 0;
    try {
        duration = Platform::Media::playbackDurationSeconds(path);
    } catch (const Platform::Error&) {
    }
    document.refusal = refusalFor(bytes, QFileInfo(path).fileName());
    if (!document.refusal.isEmpty()) {
        return document; // nothing of it is taken in, so nothing can be written back
    }
    document.store = ChapterLoader::load(bytes, duration);
    // Copied after loading, so the loader's own changes, such as clearing picture ids that equal
    // the default, do not count as edits.
    document.asRead = document.store;
    document.stamp = stamp;
    return document;
}

QCoro::Task<ChapterDocument> ChapterDocument::readInBackground(QString path)
{
    co_return co_await Platform::runInBackground([path = std::move(path)] { return read(path); });
}

void ChapterDocument::write(const QString& path) const
{
    // A chapter tag in front of anything but MPEG audio (an M4A, say) makes the file unreadable.
    if (store.originalData) {
        if (const QString refused = refusalFor(*store.originalData, QFileInfo(path).fileName()); !refused.isEmpty()) {
            throw cuemarkError(NotMPEGAudio, refused);
        }
    }
    // Rewriting an unchanged document would only put the file's tag into this writer's layout.
    if (store.originalData && store == asRead && fileHolds(path, *store.originalData)) {
        return;
    }
    // A failure to build the bytes throws here, before the file is touched.
    const QByteArray bytes = store.exportData();
    if (fileHolds(path, bytes)) {
        return;
    }
    try {
        Platform::writeFileAtomically(path, bytes);
    } catch (const Platform::Error& error) {
        throw cuemarkError(FileWriteFailed, error.message());
    }
}

QCoro::Task<std::optional<FileStamp>> ChapterDocument::save(ChapterStore store, QString path,
                                                             std::optional<FileStamp> expected)
{
    co_return co_await Platform::runInBackground(
        [store = std::move(store), path = std::move(path), expected]() -> std::optional<FileStamp> {
            // Without an expected stamp this check is skipped, which lets a caller overwrite after
            // asking.
            if (expected && FileStamp::of(path) != expected) {
                throw cuemarkError(FileChangedOnDisk,
                                   QStringLiteral("“%1” was changed by another program after it was opened.")
                                       .arg(QFileInfo(path).fileName()));
            }
            ChapterDocument document;
            document.store = store;
            document.write(path);
            // Taken after the write, so the caller can pass it as `expected` for the next save.
            return FileStamp::of(path);
        });
}

} // namespace Cuemark

/*
 * Holds the editing operations on a document's chapters and pictures. Supplied picture bytes are
 * normalised, looked up by hash and stored at most once; chapters refer to them by id alone.
 * Removing a picture therefore has to clear those references as well. Export passes chapters,
 * pictures, default picture and duration together to the tag writer.
 */
#include "CuemarkKit/ChapterStore.h"

#include "CuemarkKit/CuemarkError.h"
#include "CuemarkKit/ID3Service.h"
#include "CuemarkKit/ImageService.h"

#include <QHash>

#include <cmath>

namespace Cuemark {

std::optional<ChapterImage> makeChapterImage(const QByteArray& bytes)
{
    const std::optional<ImageService::Processed> processed = ImageService::processImage(bytes);
    if (!processed) {
        return std::nullopt;
    }
    // The id is created with the object, so the same bytes processed twice give equal hashes but
    // different ids.
    ChapterImage image;
    image.data = processed->displayData;
    image.exportData = processed->exportData;
    image.hash = processed->hash;
    return image;
}

std::optional<QUuid> ChapterStore::addImage(const QByteArray& bytes)
{
    const std::optional<ChapterImage> image = makeChapterImage(bytes);
    if (!image) {
        return std::nullopt;
    }
    return addImage(*image);
}

// When an equal picture is already held, the id of `processed` is dropped. Callers must use the
// returned id.
QUuid ChapterStore::addImage(const ChapterImage& processed)
{
    for (const ChapterImage& image : std::as_const(images)) {
        if (image.hash == processed.hash) {
            return image.id;
        }
    }
    if (defaultImage && defaultImage->hash == processed.hash) {
        return defaultImage->id;
    }
    images.append(processed);
    return processed.id;
}

// The result is empty both for a chapter without a picture and for an id not found in `images`.
// The default picture is not substituted here.
std::optional<ChapterImage> ChapterStore::imageForChapter(const CuemarkChapter& chapter) const
{
    if (!chapter.imageId) {
        return std::nullopt;
    }
    for (const ChapterImage& image : images) {
        if (image.id == *chapter.imageId) {
            return image;
        }
    }
    return std::nullopt;
}

void ChapterStore::replaceChapters(const QList<CuemarkChapter>& newChapters)
{
    QHash<QString, QUuid> pictureByTitle;
    for (const CuemarkChapter& chapter : std::as_const(chapters)) {
        // The first picture for a title wins: with two old chapters "Intro" carrying A and then B,
        // a new "Intro" without a picture gets A.
        if (chapter.imageId && !pictureByTitle.contains(chapter.title)) {
            pictureByTitle.insert(chapter.title, *chapter.imageId);
        }
    }
    QList<CuemarkChapter> adjusted = newChapters;
    for (CuemarkChapter& chapter : adjusted) {
        if (!chapter.imageId) {
            const auto found = pictureByTitle.constFind(chapter.title);
            if (found != pictureByTitle.constEnd()) {
                chapter.imageId = *found;
            }
        }
    }
    chapters = adjusted;
}

QString ChapterStore::chapterText() const
{
    // Qualified because the member of the same name hides the free function.
    return Cuemark::chapterText(chapters);
}

void ChapterStore::addChapter(double seconds)
{
    CuemarkChapter chapter;
    chapter.title = QStringLiteral("Chapter %1").arg(chapters.size() + 1);
    // Cut, not rounded: 12.3459 seconds become 12345 ms. The bound below stays under 2^63, beyond
    // which the cast to qint64 would be undefined.
    const double ms = std::trunc(seconds * 1000);
    // A playhead time is finite and small; anything else starts the chapter at the beginning.
    chapter.startMs = std::isfinite(ms) && std::abs(ms) < 9.2e18 ? qint64(ms) : 0;
    chapters.append(chapter);
    sortChapters();
}

void ChapterStore::sortChapters()
{
    // The sort is stable, so a chapter just appended lands behind those with the same start.
    sortByStart(chapters);
}

// An empty image id takes the chapter's picture away; an unknown chapter id changes nothing.
void ChapterStore::setImage(const std::optional<QUuid>& imageId, const QUuid& chapterId)
{
    for (CuemarkChapter& chapter : chapters) {
        if (chapter.id == chapterId) {
            chapter.imageId = imageId;
            return;
        }
    }
}

void ChapterStore::removeImage(const QUuid& imageId)
{
    images.removeIf([&](const ChapterImage& image) { return image.id == imageId; });
    for (CuemarkChapter& chapter : chapters) {
        if (chapter.imageId == imageId) {
            chapter.imageId.reset();
        }
    }
    if (defaultImage && defaultImage->id == imageId) {
        defaultImage.reset();
    }
}

QByteArray ChapterStore::exportData() const
{
    // The new tag is written around the loaded audio, so there is nothing to export without it.
    if (!originalData) {
        throw fileWriteError();
    }
    return ID3Service::writeTag(*originalData, chapters, images, defaultImage, duration);
}

bool ChapterStore::exportToFile(const QString& path) const
{
    return ID3Service::writeTagToFile(path, chapters, images, defaultImage, duration);
}

std::optional<QUuid> mostUsedImageId(const QList<CuemarkChapter>& chapters)
{
    QHash<QUuid, int> counts;
    int highest = 0;
    for (const CuemarkChapter& chapter : chapters) {
        if (chapter.imageId) {
            highest = std::max(highest, ++counts[*chapter.imageId]);
        }
    }
    // Covers chapters without pictures as well as pictures that are each used once.
    if (highest < 2) {
        return std::nullopt;
    }
    // Walks the chapters because a QHash has no dependable order. For pictures A, B, B, A both
    // counts are 2, and A is returned.
    for (const CuemarkChapter& chapter : chapters) {
        if (chapter.imageId && counts.value(*chapter.imageId) == highest) {
            return chapter.imageId;
        }
    }
    return std::nullopt;
}

} // namespace Cuemark

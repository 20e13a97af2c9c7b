#pragma once

#include "CuemarkKit/ChapterImage.h"
#include "CuemarkKit/CuemarkChapter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace Cuemark {

// Everything the chapter editor edits for one MP3 file. A plain value: copies are independent.
struct ChapterStore {
    QList<CuemarkChapter> chapters;
    // Every picture of the file, each once (by hash).
    QList<ChapterImage> images;
    // The picture of chapters without one of their own, and the tag's own picture.
    std::optional<ChapterImage> defaultImage;
    // The complete bytes of the loaded file; absent in a new document.
    std::optional<QByteArray> originalData;
    // Seconds; 0 when not measured.
    double duration = 0;

    // Normalises the picture and gives the id of an equal picture already held, else of a new
    // entry of `images`; nothing when the bytes are no usable picture.
    std::optional<QUuid> addImage(const QByteArray& bytes);
    // The same for a picture already normalised.
    QUuid addImage(const ChapterImage& processed);
    // The entry of `images` the chapter refers to.
    std::optional<ChapterImage> imageForChapter(const CuemarkChapter& chapter) const;
    // Replaces the chapters; a new chapter without a picture takes the picture of the first old
    // chapter with the same title that had one. The list is taken in its own order.
    void replaceChapters(const QList<CuemarkChapter>& newChapters);
    QString chapterText() const;
    // Adds "Chapter <n>" at the time (seconds) and sorts.
    void addChapter(double seconds);
    void sortChapters();
    void setImage(const std::optional<QUuid>& imageId, const QUuid& chapterId);
    void removeImage(const QUuid& imageId);
    // The file bytes with a new chapter tag. Throws the "Cuemark" file-write error (code 512)
    // without file bytes, and the tag writer's errors.
    QByteArray exportData() const;
    // Writes the new chapter tag straight into the file at path, streaming its audio rather
    // than using `originalData`; skipped when the tag is unchanged. Returns whether it wrote.
    bool exportToFile(const QString& path) const;

    friend bool operator==(const ChapterStore&, const ChapterStore&) = default;
};

// The picture most chapters carry, when at least two carry it; ties go to the picture met
// first in chapter order.
std::optional<QUuid> mostUsedImageId(const QList<CuemarkChapter>& chapters);

} // namespace Cuemark

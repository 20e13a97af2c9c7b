#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace Cuemark {

// A chapter picture in its two encodings, identified by `id` and compared by `hash`.
struct ChapterImage {
    QUuid id = QUuid::createUuid();
    // Shown in the editor: the supplied bytes when the picture was small enough, else a JPEG.
    QByteArray data;
    // Written into tags: a square JPEG, the picture centred on black.
    QByteArray exportData;
    // SHA-256 of `data` as 64 lower-case hexadecimal digits.
    QString hash;

    friend bool operator==(const ChapterImage&, const ChapterImage&) = default;
};

// A picture normalised for the store (display and tag encodings, hash) with a new id;
// nothing when the bytes are no usable picture.
std::optional<ChapterImage> makeChapterImage(const QByteArray& bytes);

} // namespace Cuemark

#pragma once

#include "CuemarkKit/ChapterImage.h"
#include "CuemarkKit/CuemarkChapter.h"

#include "Platform/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// Reading chapters and pictures from ID3v2 tags (versions 2.2 to 2.4) and writing ID3v2.3
// chapter tags (CHAP, CTOC, TIT2, APIC) in front of MP3 audio.
namespace Cuemark::ID3Service {

// One frame of a tag. The body has unsynchronisation and a data-length indicator removed;
// compressed or encrypted bodies stay as stored.
struct RawFrame {
    QString id;
    QByteArray data;
    // The frame's flag bytes as the tag's version defines them (0 for version 2.2).
    quint8 statusFlags = 0;
    quint8 formatFlags = 0;
};

struct FrameList {
    int majorVersion = 0;
    QList<RawFrame> frames;
};

struct ParsedChapter {
    QString elementID;
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString title;
    std::optional<QByteArray> imageData;
};

struct ParsedTag {
    QList<ParsedChapter> chapters;
    std::optional<QByteArray> defaultImage;
};

// The largest time a chapter frame holds, in milliseconds.
inline constexpr qint64 kMaximumTimeMs = 0xFFFFFFFFLL;

// The frames of the tag at the start of the bytes, or nothing when there is no usable tag.
std::optional<FrameList> readFrames(const QByteArray& fileBytes);

// Chapters in playing order and the tag's own picture. Never fails.
ParsedTag parseTag(const QByteArray& fileBytes);

// The file bytes with a new ID3v2.3 chapter tag in place of the old tag. Its chapters and tables
// of contents are replaced, and the default picture is the tag's front cover: it takes the old
// front cover's place, or comes as a front cover of its own; without a default picture no front
// cover the chapter editor could show stays. Every other frame is carried in version 2.3's
// terms: pictures and objects with their own bytes, types and descriptions, several frames of
// one text kind as one; only frames version 2.3 has no place for, and damaged ones, are left
// out, and logged. Throws a "Cuemark" error for times a frame cannot hold, a duration that is not
// finite or a tag too large for its size field.
QByteArray writeTag(const QByteArray& fileBytes, const QList<CuemarkChapter>& chapters,
                    const QList<ChapterImage>& images, const std::optional<ChapterImage>& defaultImage,
                    double duration);

// Writes a new chapter tag into the file at path without loading its audio: the new tag and
// the audio bytes are streamed to a temporary sibling that then replaces the file. Nothing is
// written when the new tag equals the old one; returns whether the file was rewritten. Throws
// a "Cuemark" error (and leaves the file untouched) on any failure, NotMPEGAudio for a file
// whose content is no MPEG audio.
bool writeTagToFile(const QString& path, const QList<CuemarkChapter>& chapters, const QList<ChapterImage>& images,
                    const std::optional<ChapterImage>& defaultImage, double duration);

// Whether the bytes that follow a file's tag are MPEG audio: two frame headers in a row, the
// second where the first frame ends, within the first 64 KiB. Nothing at all counts as audio (a
// file that holds only a tag). A chapter tag goes in front of MPEG audio only: in front of an MP4
// or any other container it makes the file unreadable.
bool holdsMPEGAudio(QByteArrayView afterTag);
// The same for the file at path; false when it cannot be read.
bool isMPEGAudioFile(const QString& path);
// The error thrown for a file whose content is no MPEG audio.
Platform::Error notMPEGAudioError(const QString& fileName);

// The length of the tag at the start of the bytes (header, frames and a version-4 footer), or
// 0 when there is none or its header claims more bytes than `available`.
qint64 tagLength(const QByteArray& header, qint64 available);

// Inner steps, public for tests.
std::optional<ParsedChapter> parseChapterFrame(const QByteArray& body, int majorVersion);
QStringList parseTableOfContents(const QByteArray& body);
std::optional<QByteArray> parsePicture(const QByteArray& body);
QString decodeTextFrame(const QByteArray& body);
QByteArray makeFrame(const QString& id, const QByteArray& body);

} // namespace Cuemark::ID3Service

#pragma once

// The byte-level vocabulary of ID3v2 tags shared by the tag reader and writer.

#include "CuemarkKit/ID3Service.h"

#include <QByteArray>

#include <algorithm>
#include <optional>

namespace Cuemark::ID3Service::detail {

inline constexpr qint64 kHeaderSize = 10;
inline constexpr qint64 kMaximumTagSize = (1LL << 28) - 1; // what a syncsafe size field holds
inline constexpr qint64 kMaximumFrameBody = 0xFFFFFFFFLL;
inline constexpr qsizetype kMaximumTableEntries = 255;

// Version-2.3 frame flags.
inline constexpr quint8 kGrouping23 = 0x20;
// Version-2.4 frame flags.
inline constexpr quint8 kGrouping24 = 0x40;
inline constexpr quint8 kCompression24 = 0x08;
inline constexpr quint8 kEncryption24 = 0x04;
inline constexpr quint8 kUnsynchronised24 = 0x02;
inline constexpr quint8 kDataLength24 = 0x01;
// Tag header flags.
inline constexpr quint8 kTagUnsynchronised = 0x80;
inline constexpr quint8 kTagExtendedHeader = 0x40; // compression in version 2.2
inline constexpr quint8 kTagFooter = 0x10;

struct FrameHeader {
    QByteArray id;
    qint64 bodyLength = 0;
    quint8 statusFlags = 0;
    quint8 formatFlags = 0;
};

inline quint8 byteAt(const QByteArray& bytes, qint64 offset)
{
    return static_cast<quint8>(bytes.at(offset));
}

inline qint64 bigEndian32(const QByteArray& bytes, qint64 offset)
{
    return (qint64(byteAt(bytes, offset)) << 24) | (qint64(byteAt(bytes, offset + 1)) << 16) |
           (qint64(byteAt(bytes, offset + 2)) << 8) | qint64(byteAt(bytes, offset + 3));
}

inline qint64 bigEndian24(const QByteArray& bytes, qint64 offset)
{
    return (qint64(byteAt(bytes, offset)) << 16) | (qint64(byteAt(bytes, offset + 1)) << 8) |
           qint64(byteAt(bytes, offset + 2));
}

inline qint64 syncsafe(const QByteArray& bytes, qint64 offset)
{
    return (qint64(byteAt(bytes, offset)) << 21) + (qint64(byteAt(bytes, offset + 1)) << 14) +
           (qint64(byteAt(bytes, offset + 2)) << 7) + qint64(byteAt(bytes, offset + 3));
}

inline void appendBigEndian32(QByteArray& out, quint32 value)
{
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

inline void appendSyncsafe(QByteArray& out, quint32 value)
{
    out.append(char((value >> 21) & 0x7F))
        .append(char((value >> 14) & 0x7F))
        .append(char((value >> 7) & 0x7F))
        .append(char(value & 0x7F));
}

inline bool isCapitalLetter(char c)
{
    return c >= 'A' && c <= 'Z';
}

inline bool isFrameId(const QByteArray& id, qsizetype length)
{
    return id.size() == length &&
           std::all_of(id.begin(), id.end(), [](char c) { return isCapitalLetter(c) || (c >= '0' && c <= '9'); });
}

inline bool isTagHeader(const QByteArray& bytes)
{
    return bytes.size() >= kHeaderSize && bytes.startsWith("ID3");
}

inline // A slice of `bytes` that shares its memory; valid while `bytes` is.
    QByteArray
    rawSlice(const QByteArray& bytes, qint64 offset, qint64 length)
{
    return QByteArray::fromRawData(bytes.constData() + offset, length);
}

inline std::optional<qsizetype> indexOfZero(const QByteArray& bytes, qsizetype from)
{
    if (from > bytes.size()) {
        return std::nullopt;
    }
    const qsizetype at = bytes.indexOf('\0', from);
    if (at < 0) {
        return std::nullopt;
    }
    return at;
}

inline QByteArray pictureBody(const QByteArray& jpeg)
{
    QByteArray body;
    body.reserve(jpeg.size() + 14);
    body.append('\0').append("image/jpeg").append('\0').append('\x03').append('\0').append(jpeg);
    return body;
}

// Where the picture bytes of an APIC body lie, without copying them; nothing when the body
// holds none.
std::optional<QByteArrayView> pictureView(const QByteArray& body);
// The picture type of an APIC body (3 is the front cover), or nothing when the body ends first.
std::optional<quint8> pictureType(const QByteArray& body);
// A picture frame's body in the APIC layout: an APIC body as it is, a version 2.2 PIC body with
// its three-letter image format as a MIME type. Nothing for other frames and damaged PIC bodies.
std::optional<QByteArray> pictureFrameBody(const RawFrame& frame, int majorVersion);
// The tag's own picture: the first front cover whose frame holds picture bytes, else the first
// picture frame that holds any. Taggers write pictures in any order (mutagen sorts them by their
// descriptions), so the first one is often the back cover. Its index in the frames, or -1.
qsizetype ownPictureFrame(const FrameList& tag);

// Unsynchronisation inserts a 00 after every FF; this takes them out again.
QByteArray removeUnsynchronisation(const QByteArray& bytes);
// A version-2.4 frame body as its flags declare it, turned back into plain frame data where
// that is possible: unsynchronisation undone, compressed data inflated, a data-length indicator
// removed. Encrypted bodies, and compressed ones that do not inflate to the size their
// indicator gives or beyond what `inflatable` still allows, stay as stored (their flags say so).
// `inflatable` shrinks by what is inflated.
void decodeFrameBody24(RawFrame& frame, bool tagUnsynchronised, qint64& inflatable);
// Version 2.2 frames have three-byte IDs and sizes; later versions four-byte ones, plain below
// version 4 and syncsafe from version 4 on. The caller makes sure enough bytes remain.
FrameHeader frameHeader(const QByteArray& bytes, qint64 p, int majorVersion);
qint64 frameHeaderSize(int majorVersion);
// Walks the frames of `bytes` from offset p and hands each to `visit`. The walk ends at a byte
// that cannot begin a frame ID (padding, anything else) and at a frame that overruns the end.
// Frame bodies point into `bytes` unless they had to be decoded. Compressed frames inflate to
// `inflatable` bytes in all: no more than a tag can hold, however far a damaged or hostile file's
// frames would inflate.
template <typename Visit>
void walkFrames(const QByteArray& bytes, qint64 p, int majorVersion, bool tagUnsynchronised, qint64 inflatable,
                Visit&& visit)
{
    const qint64 end = bytes.size();
    const qint64 headerSize = frameHeaderSize(majorVersion);
    while (p + headerSize <= end && isCapitalLetter(bytes.at(p))) {
        const FrameHeader header = frameHeader(bytes, p, majorVersion);
        const qint64 next = p + headerSize + header.bodyLength;
        if (next > end) {
            return;
        }
        RawFrame frame{QString::fromLatin1(header.id), rawSlice(bytes, p + headerSize, header.bodyLength),
                       header.statusFlags, header.formatFlags};
        if (majorVersion >= 4) {
            decodeFrameBody24(frame, tagUnsynchronised, inflatable);
        }
        visit(std::move(frame));
        p = next;
    }
}

// The frames of the tag; bodies that need no decoding point into `bytes` (or into `storage`
// when the whole tag had to be decoded), so both must outlive the result.
std::optional<FrameList> readFramesShallow(const QByteArray& bytes, QByteArray& storage);

} // namespace Cuemark::ID3Service::detail

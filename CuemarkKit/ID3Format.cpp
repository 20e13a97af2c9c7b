#include "CuemarkKit/ID3Format.h"

#include <zlib.h>

namespace Cuemark::ID3Service::detail {

namespace {

// Deflate gives at most 1032 bytes for each byte it reads (a 258-byte match in two bits).
constexpr qint64 kMostInflatedPerByte = 1032;

// zlib data inflated to exactly `size` bytes; nothing when it does not inflate to that size, so a
// body that claims a small size and inflates to a huge one costs no more than its claim. A claim
// beyond what the data could give is refused before room for it is taken: a few damaged bytes
// would otherwise hold hundreds of megabytes.
std::optional<QByteArray> inflated(QByteArrayView packed, qint64 size)
{
    if (size > packed.size() * kMostInflatedPerByte) {
        return std::nullopt;
    }
    QByteArray out(size, Qt::Uninitialized);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return std::nullopt;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = uInt(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(size);
    const bool whole = inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.avail_out == 0;
    inflateEnd(&stream);
    return whole ? std::optional<QByteArray>(std::move(out)) : std::nullopt;
}

// How many bytes at the start of the tag content an extended header takes, or nothing when its
// size is impossible: more than the content holds, or less than the smallest such header.
std::optional<qint64> extendedHeaderLength(const QByteArray& content, int majorVersion)
{
    if (content.size() < 4) {
        return std::nullopt;
    }
    // Version 2.3 counts the bytes after the size field, version 2.4 the whole header.
    const qint64 length = majorVersion == 3 ? 4 + bigEndian32(content, 0) : syncsafe(content, 0);
    if (length > content.size() || length < 6) {
        return std::nullopt;
    }
    return length;
}

} // namespace

std::optional<QByteArrayView> pictureView(const QByteArray& body)
{
    if (body.size() < 3) {
        return std::nullopt;
    }
    const quint8 encoding = byteAt(body, 0);
    const std::optional<qsizetype> mimeEnd = indexOfZero(body, 1);
    if (!mimeEnd) {
        return std::nullopt;
    }
    const qsizetype description = *mimeEnd + 2;
    qsizetype pictureStart = description;
    if (encoding == 1 || encoding == 2) {
        for (qsizetype i = description; i + 1 < body.size(); i += 2) {
            if (body.at(i) == 0 && body.at(i + 1) == 0) {
                pictureStart = i + 2;
                break;
            }
        }
    } else {
        const std::optional<qsizetype> terminator = indexOfZero(body, description);
        if (!terminator) {
            return std::nullopt;
        }
        pictureStart = *terminator + 1;
    }
    if (pictureStart >= body.size()) {
        return std::nullopt;
    }
    return QByteArrayView(body).sliced(pictureStart);
}

std::optional<quint8> pictureType(const QByteArray& body)
{
    const std::optional<qsizetype> mimeEnd = indexOfZero(body, 1);
    if (!mimeEnd || *mimeEnd + 1 >= body.size()) {
        return std::nullopt;
    }
    return byteAt(body, *mimeEnd + 1);
}

std::optional<QByteArray> pictureFrameBody(const RawFrame& frame, int majorVersion)
{
    if (majorVersion >= 3) {
        return frame.id == QLatin1String("APIC") ? std::optional<QByteArray>(frame.data) : std::nullopt;
    }
    // Encoding, image format, picture type, then the description and picture as in APIC.
    if (frame.id != QLatin1String("PIC") || frame.data.size() < 5) {
        return std::nullopt;
    }
    const QByteArray format = frame.data.mid(1, 3);
    const QByteArray upper = format.toUpper();
    const QByteArray mime = upper == "JPG"    ? QByteArrayLiteral("image/jpeg")
                            : format == "-->" ? format // the picture is a link
                                              : "image/" + format.toLower();
    return frame.data.left(1) + mime + '\0' + frame.data.mid(4);
}

qsizetype ownPictureFrame(const FrameList& tag)
{
    qsizetype first = -1;
    for (qsizetype i = 0; i < tag.frames.size(); ++i) {
        const std::optional<QByteArray> body = pictureFrameBody(tag.frames.at(i), tag.majorVersion);
        if (!body || !pictureView(*body)) {
            continue;
        }
        if (pictureType(*body) == 3) {
            return i;
        }
        if (first < 0) {
            first = i;
        }
    }
    return first;
}

QByteArray removeUnsynchronisation(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out.append(bytes.at(i));
        if (byteAt(bytes, i) == 0xFF && i + 1 < bytes.size() && bytes.at(i + 1) == 0) {
            ++i;
        }
    }
    return out;
}

void decodeFrameBody24(RawFrame& frame, bool tagUnsynchronised, qint64& inflatable)
{
    if ((frame.formatFlags & kUnsynchronised24) || tagUnsynchronised) {
        frame.data = removeUnsynchronisation(frame.data);
        frame.formatFlags &= ~kUnsynchronised24;
    }
    // The group byte comes first, then the data-length indicator, which a compressed body must
    // carry: the size of the frame data once inflated.
    const qsizetype at = (frame.formatFlags & kGrouping24) ? 1 : 0;
    const bool hasLength = (frame.formatFlags & kDataLength24) && frame.data.size() >= at + 4;
    if (hasLength && (frame.formatFlags & kCompression24) && !(frame.formatFlags & kEncryption24)) {
        const qint64 size = syncsafe(frame.data, at);
        if (size > inflatable) {
            return;
        }
        if (const std::optional<QByteArray> plain = inflated(QByteArrayView(frame.data).sliced(at + 4), size)) {
            frame.data = frame.data.left(at) + *plain;
            frame.formatFlags &= ~(kCompression24 | kDataLength24);
            inflatable -= size;
        }
        return;
    }
    if (hasLength && !(frame.formatFlags & (kCompression24 | kEncryption24))) {
        frame.data.remove(at, 4);
        frame.formatFlags &= ~kDataLength24;
    }
}

FrameHeader frameHeader(const QByteArray& bytes, qint64 p, int majorVersion)
{
    FrameHeader header;
    if (majorVersion == 2) {
        header.id = bytes.mid(p, 3);
        header.bodyLength = bigEndian24(bytes, p + 3);
        return header;
    }
    header.id = bytes.mid(p, 4);
    header.bodyLength = majorVersion < 4 ? bigEndian32(bytes, p + 4) : syncsafe(bytes, p + 4);
    header.statusFlags = byteAt(bytes, p + 8);
    header.formatFlags = byteAt(bytes, p + 9);
    return header;
}

qint64 frameHeaderSize(int majorVersion)
{
    return majorVersion == 2 ? 6 : kHeaderSize;
}

std::optional<FrameList> readFramesShallow(const QByteArray& bytes, QByteArray& storage)
{
    if (!isTagHeader(bytes)) {
        return std::nullopt;
    }
    const int majorVersion = byteAt(bytes, 3);
    const quint8 flags = byteAt(bytes, 5);
    const qint64 size = syncsafe(bytes, 6);
    if (bytes.size() < size + kHeaderSize) {
        return std::nullopt;
    }
    FrameList result;
    result.majorVersion = majorVersion;
    if (size < kHeaderSize) {
        return result;
    }
    QByteArray content = QByteArray::fromRawData(bytes.constData() + kHeaderSize, size);
    const bool tagUnsynchronised = flags & kTagUnsynchronised;
    if (tagUnsynchronised && majorVersion < 4) {
        storage = removeUnsynchronisation(content);
        content = QByteArray::fromRawData(storage.constData(), storage.size());
    }
    qint64 p = 0;
    if (flags & kTagExtendedHeader) {
        if (majorVersion == 2) {
            return result; // a compressed version 2.2 tag: no scheme was ever defined
        }
        // Some taggers set the flag without writing the header: its "size" is then the first
        // frame's ID. The frames are read from right after the tag header, as other readers do.
        p = extendedHeaderLength(content, majorVersion).value_or(0);
    }
    walkFrames(content, p, majorVersion, tagUnsynchronised, kMaximumTagSize,
               [&](RawFrame&& frame) { result.frames.append(std::move(frame)); });
    return result;
}

} // namespace Cuemark::ID3Service::detail

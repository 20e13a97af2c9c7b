/*
 * Reads chapters, their titles and pictures out of an ID3 tag, and replaces the tag at the front
 * of a file with a new version 2.3 one. Reading walks the tag as views into the caller's bytes,
 * and then either copies every frame out or turns CHAP, CTOC and APIC frames into a parsed tag.
 * Writing measures the old tag, carries over the frames that chapters do not replace, builds the
 * new tag in one buffer and puts the untouched rest of the file behind it. The in-memory and the
 * on-disk writer share the same builder, so both produce the same tag bytes. Damaged input gives
 * empty or partial results, while values that cannot be written throw.
 */
#include "CuemarkKit/ID3Service.h"

#include "CuemarkKit/CuemarkError.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

namespace Cuemark::ID3Service {

namespace {

constexpr qint64 kHeaderSize = 10;
constexpr qint64 kMaximumTagSize = (1LL << 28) - 1; // what a syncsafe size field holds
// Frame sizes are written as plain 32-bit numbers, so this is the largest body makeFrame can
// describe. The tag-wide limit above is smaller and is checked separately when a frame joins the
// tag.
constexpr qint64 kMaximumFrameBody = 0xFFFFFFFFLL;
// The table of contents stores its entry count in one byte. buildTag stops listing here, and
// parseTag treats a table of this length as possibly cut short.
constexpr qsizetype kMaximumTableEntries = 255;

// Version-2.3 frame flags.
constexpr quint8 kGrouping23 = 0x20;
// Version-2.4 frame flags.
constexpr quint8 kGrouping24 = 0x40;
constexpr quint8 kCompression24 = 0x08;
constexpr quint8 kEncryption24 = 0x04;
constexpr quint8 kUnsynchronised24 = 0x02;
constexpr quint8 kDataLength24 = 0x01;
// Tag header flags.
constexpr quint8 kTagUnsynchronised = 0x80;
constexpr quint8 kTagExtendedHeader = 0x40; // compression in version 2.2
constexpr quint8 kTagFooter = 0x10;

quint8 byteAt(const QByteArray& bytes, qint64 offset)
{
    return static_cast<quint8>(bytes.at(offset));
}

// The result is 64 bits wide so that a size with its top bit set stays positive and adding an
// offset to it cannot wrap. The caller must know that four bytes remain.
qint64 bigEndian32(const QByteArray& bytes, qint64 offset)
{
    return (qint64(byteAt(bytes, offset)) << 24) | (qint64(byteAt(bytes, offset + 1)) << 16) |
           (qint64(byteAt(bytes, offset + 2)) << 8) | qint64(byteAt(bytes, offset + 3));
}

qint64 bigEndian24(const QByteArray& bytes, qint64 offset)
{
    return (qint64(byteAt(bytes, offset)) << 16) | (qint64(byteAt(bytes, offset + 1)) << 8) |
           qint64(byteAt(bytes, offset + 2));
}

// Each byte carries seven bits, so the bytes 00 00 02 01 give 2 * 128 + 1 = 257, where a plain
// big-endian reading would give 513.
qint64 syncsafe(const QByteArray& bytes, qint64 offset)
{
    return (qint64(byteAt(bytes, offset)) << 21) + (qint64(byteAt(bytes, offset + 1)) << 14) +
           (qint64(byteAt(bytes, offset + 2)) << 7) + qint64(byteAt(bytes, offset + 3));
}

void appendBigEndian32(QByteArray& out, quint32 value)
{
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

// The inverse of syncsafe: 257 becomes 00 00 02 01. Bits above the 28th are dropped, so the value
// has to be within kMaximumTagSize; TagBuffer checks that before it grows.
void appendSyncsafe(QByteArray& out, quint32 value)
{
    out.append(char((value >> 21) & 0x7F))
        .append(char((value >> 14) & 0x7F))
        .append(char((value >> 7) & 0x7F))
        .append(char(value & 0x7F));
}

// Compares against ASCII directly, independent of locale. The frame walks use it on the first byte
// of an ID to tell a further frame from zero padding.
bool isCapitalLetter(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool isFrameId(const QByteArray& id, qsizetype length)
{
    return id.size() == length &&
           std::all_of(id.begin(), id.end(), [](char c) { return isCapitalLetter(c) || (c >= '0' && c <= '9'); });
}

bool isTagHeader(const QByteArray& bytes)
{
    return bytes.size() >= kHeaderSize && bytes.startsWith("ID3");
}

// Unsynchronisation inserts a 00 after every FF; this takes them out again.
QByteArray removeUnsynchronisation(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out.append(bytes.at(i));
        // Only the one 00 right after an FF is dropped: FF 00 E0 becomes FF E0, and FF 00 00
        // becomes FF 00. Skipping it here also keeps it from being looked at again. An FF at the
        // very end stays as it is.
        if (byteAt(bytes, i) == 0xFF && i + 1 < bytes.size() && bytes.at(i + 1) == 0) {
            ++i;
        }
    }
    return out;
}

// A version-2.4 frame body as its flags declare it, turned back into plain frame data where
// that is possible: unsynchronisation undone, a data-length indicator removed. Compressed or
// encrypted bodies stay as stored (their flags say so).
void decodeFrameBody24(RawFrame& frame, bool tagUnsynchronised)
{
    // This has to come first, because the length indicator removed below is part of the bytes that
    // were unsynchronised. The tag-wide flag counts even when the frame's own flag is clear.
    // Clearing the flag records that the body is now plain, which carriedFrames relies on when it
    // decides what it can keep.
    if ((frame.formatFlags & kUnsynchronised24) || tagUnsynchronised) {
        frame.data = removeUnsynchronisation(frame.data);
        frame.formatFlags &= ~kUnsynchronised24;
    }
    const bool opaque = frame.formatFlags & (kCompression24 | kEncryption24);
    if ((frame.formatFlags & kDataLength24) && !opaque) {
        // A grouping byte sits ahead of the length indicator, so with grouping the four bytes
        // start at offset 1. The grouping byte itself stays in the data and its flag stays set.
        const qsizetype at = (frame.formatFlags & kGrouping24) ? 1 : 0;
        if (frame.data.size() >= at + 4) {
            // The data may be a view into the tag. Changing it makes the array detach into a copy
            // of its own, so the tag bytes are not altered.
            frame.data.remove(at, 4);
            frame.formatFlags &= ~kDataLength24;
        }
    }
}

struct FrameHeader {
    QByteArray id;
    qint64 bodyLength = 0;
    quint8 statusFlags = 0;
    quint8 formatFlags = 0;
    qint64 size = kHeaderSize;
};

// Version 2.2 frames have three-byte IDs and sizes; later versions four-byte ones, plain below
// version 4 and syncsafe from version 4 on. The caller makes sure enough bytes remain.
FrameHeader frameHeader(const QByteArray& bytes, qint64 p, int majorVersion)
{
    FrameHeader header;
    if (majorVersion == 2) {
        header.id = bytes.mid(p, 3);
        header.bodyLength = bigEndian24(bytes, p + 3);
        header.size = 6;
        return header;
    }
    header.id = bytes.mid(p, 4);
    // The two readings agree only below 128. The size bytes 00 00 01 00 mean 256 in version 2.3
    // but 128 in version 2.4, so a wrong version here would send the frame walk to the wrong
    // offset.
    header.bodyLength = majorVersion < 4 ? bigEndian32(bytes, p + 4) : syncsafe(bytes, p + 4);
    header.statusFlags = byteAt(bytes, p + 8);
    header.formatFlags = byteAt(bytes, p + 9);
    return header;
}

qint64 frameHeaderSize(int majorVersion)
{
    return majorVersion == 2 ? 6 : kHeaderSize;
}

// How many bytes at the start of the tag content an extended header takes, or nothing when it
// claims more than the content holds.
std::optional<qint64> extendedHeaderLength(const QByteArray& content, int majorVersion)
{
    if (content.size() < 4) {
        return std::nullopt;
    }
    // Version 2.3 counts the bytes after the size field, version 2.4 the whole header.
    const qint64 length = majorVersion == 3 ? 4 + bigEndian32(content, 0) : syncsafe(content, 0);
    if (length > content.size()) {
        return std::nullopt;
    }
    return length;
}

// A slice of `bytes` that shares its memory; valid while `bytes` is.
QByteArray rawSlice(const QByteArray& bytes, qint64 offset, qint64 length)
{
    return QByteArray::fromRawData(bytes.constData() + offset, length);
}

// Turns picture views into owned bytes. Sharing equal pictures copies a picture that many
// chapters carry only once.
class PictureBytes {
public:
    enum Mode { CopyEach, ShareEqual };
    explicit PictureBytes(Mode mode = CopyEach) : m_mode(mode) {}

    // No view gives no picture, so callers can pass the result of pictureView straight in. The
    // result owns its bytes and may outlive the tag that the view points into.
    std::optional<QByteArray> take(std::optional<QByteArrayView> view)
    {
        if (!view) {
            return std::nullopt;
        }
        if (m_mode == CopyEach) {
            return view->toByteArray();
        }
        const size_t key = qHash(*view);
        // Entries with the same key lie next to each other in the multi-hash, so the loop ends at
        // the first different key. Equal hashes do not prove equal pictures, hence the byte
        // comparison before an entry is reused.
        for (auto it = m_known.constFind(key); it != m_known.constEnd() && it.key() == key; ++it) {
            if (QByteArrayView(*it) == *view) {
                return *it;
            }
        }
        const QByteArray copy = view->toByteArray();
        // QByteArray shares its buffer between copies, so the stored entry and everything returned
        // for this picture later use one allocation.
        m_known.insert(key, copy);
        return copy;
    }

private:
    Mode m_mode;
    QMultiHash<size_t, QByteArray> m_known;
};

std::optional<qsizetype> indexOfZero(const QByteArray& bytes, qsizetype from)
{
    // Callers step past a terminator before they search again and may land beyond the end. In
    // pictureView, a MIME terminator in the last byte puts the next search at size + 1. A start
    // exactly at the end is allowed and simply finds nothing.
    if (from > bytes.size()) {
        return std::nullopt;
    }
    const qsizetype at = bytes.indexOf('\0', from);
    if (at < 0) {
        return std::nullopt;
    }
    return at;
}

// The prefix is 14 bytes: the text encoding, the ten letters of the MIME type with their
// terminator, the picture type, and the terminator of an empty description. pictureView takes the
// same layout apart, so the two must change together. An empty argument yields just the prefix,
// which appendPicture uses to avoid an extra copy of the picture.
QByteArray pictureBody(const QByteArray& jpeg)
{
    QByteArray body;
    body.reserve(jpeg.size() + 14);
    body.append('\0').append("image/jpeg").append('\0').append('\x03').append('\0').append(jpeg);
    return body;
}

// buildTag runs this over every start time before it writes anything, because the times are later
// narrowed to 32 bits without another look.
void checkTime(qint64 ms, const QString& what)
{
    if (ms < 0 || ms > kMaximumTimeMs) {
        throw cuemarkError(ChapterTimeOutOfRange,
                           QStringLiteral("%1 lies at %2 ms, which a chapter tag cannot hold (0 to %3 ms).")
                               .arg(what)
                               .arg(ms)
                               .arg(kMaximumTimeMs));
    }
}

qint64 lastChapterEnd(double duration)
{
    // This must precede the clamp below: std::max(0.0, NaN) returns 0.0, so a missing duration
    // would otherwise quietly become an end time of zero.
    if (!std::isfinite(duration)) {
        throw cuemarkError(InvalidDuration, QStringLiteral("The media duration is not a number, so the last chapter "
                                                           "has no end."));
    }
    // Fractions of a millisecond are cut off, not rounded, so 12.3456 seconds gives 12345.
    // Negative durations become 0. The limit is compared as a double because converting an
    // out-of-range double to an integer is undefined.
    const double ms = std::max(0.0, std::trunc(duration * 1000));
    if (ms > double(kMaximumTimeMs)) {
        throw cuemarkError(
            ChapterTimeOutOfRange,
            QStringLiteral("The media is too long for a chapter tag (more than %1 ms).").arg(kMaximumTimeMs));
    }
    return qint64(ms);
}

// Version 2.2 frames that have a version 2.3 twin with the same body layout.
const QHash<QByteArray, QByteArray>& version22Names()
{
    static const QHash<QByteArray, QByteArray> names{
        {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
        {"TP4", "TPE4"}, {"TAL", "TALB"}, {"TYE", "TYER"}, {"TRK", "TRCK"}, {"TPA", "TPOS"}, {"TCO", "TCON"},
        {"TCM", "TCOM"}, {"TXT", "TEXT"}, {"TEN", "TENC"}, {"TCR", "TCOP"}, {"TPB", "TPUB"}, {"TBP", "TBPM"},
        {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TXX", "TXXX"}, {"COM", "COMM"}, {"ULT", "USLT"}, {"WXX", "WXXX"},
    };
    return names;
}

// The old tag's frames that a chapter tag does not replace, as version 2.3 frames. Frames whose
// layout differs between versions in ways that cannot be translated safely (compressed or
// encrypted version 2.4 frames, version 2.2 frames without a plain twin) are not carried.
QByteArray carriedFrames(const std::optional<FrameList>& old)
{
    QByteArray out;
    if (!old) {
        return out;
    }
    // buildTag writes these kinds afresh from the caller's chapters and images. Carrying the old
    // ones as well would leave stale chapters and pictures in the tag.
    static const QList<QByteArray> replaced{"CHAP", "CTOC", "APIC"};
    for (const RawFrame& frame : old->frames) {
        QByteArray id = frame.id.toLatin1();
        quint8 status = frame.statusFlags;
        quint8 format = frame.formatFlags;
        switch (old->majorVersion) {
        case 2:
            // An ID without a twin looks up as an empty array, which the isFrameId check below
            // then rejects. Version 2.2 frames have no flags, so both flag bytes start from zero.
            id = version22Names().value(id);
            status = format = 0;
            break;
        case 3:
            break;
        case 4:
            // decodeFrameBody24 has already cleared the flags it could resolve. One that is still
            // set means the body is not plain data, and version 2.3 would misread it.
            if (format & (kCompression24 | kEncryption24 | kDataLength24 | kUnsynchronised24)) {
                continue;
            }
            // The three status bits sit one place higher in version 2.3, so 0x40 becomes 0x80 and
            // 0x10 becomes 0x20. Of the format flags only grouping can be left here, and it moves
            // from 0x40 to 0x20.
            status = quint8((status & 0x70) << 1);
            format = (format & kGrouping24) ? kGrouping23 : 0;
            break;
        default:
            return QByteArray();
        }
        // Also drops IDs that contain anything but capitals and digits, since a reader that walks
        // frames by ID could stop there and miss whatever follows.
        if (!isFrameId(id, 4) || replaced.contains(id)) {
            continue;
        }
        out.append(id);
        appendBigEndian32(out, quint32(frame.data.size()));
        out.append(char(status)).append(char(format)).append(frame.data);
    }
    return out;
}

// Builds a tag in one buffer: frame sizes are filled in when a frame ends, so every picture is
// copied once, and a tag that would outgrow its size field is refused before the copy.
class TagBuffer {
public:
    // The size bytes stay zero until finish fills them in. The version byte 3 fixes the format of
    // everything appended: plain 32-bit frame sizes and version 2.3 flags.
    TagBuffer() : m_bytes("ID3\x03\x00\x00\x00\x00\x00\x00", kHeaderSize) {}

    void ensureRoom(qint64 extra) const
    {
        // The size field does not count the ten header bytes, so they are left out of the sum.
        // `extra` has to include the headers of the frames about to be added.
        const qint64 size = m_bytes.size() - kHeaderSize + extra;
        if (size > kMaximumTagSize) {
            throw cuemarkError(TagTooLarge, QStringLiteral("The chapter tag would take more than %1 bytes, the most an "
                                                           "ID3 tag can hold; use fewer or smaller pictures.")
                                                .arg(kMaximumTagSize));
        }
    }
    // Writes the four ID bytes, which `id` must supply, and leaves size and flags zero. It returns
    // an offset and not a pointer because the buffer may move as it grows. Frames can nest: a CHAP
    // stays open while its APIC is begun and ended.
    qsizetype beginFrame(const char* id)
    {
        const qsizetype start = m_bytes.size();
        m_bytes.append(id, 4).append(6, '\0');
        return start;
    }
    void endFrame(qsizetype start)
    {
        // Everything appended since beginFrame counts, nested frames included, but not the frame's
        // own ten header bytes. A body of 300 bytes is stored as 00 00 01 2C. An inner frame must
        // be ended before its outer one goes on.
        const quint32 length = quint32(m_bytes.size() - start - kHeaderSize);
        for (int i = 0; i < 4; ++i) {
            m_bytes[start + 4 + i] = char(length >> (24 - 8 * i));
        }
    }
    // The picture goes wherever the buffer ends: inside a chapter while its CHAP frame is open,
    // otherwise at tag level.
    void appendPicture(const QByteArray& jpeg)
    {
        const QByteArray prefix = pictureBody(QByteArray());
        ensureRoom(kHeaderSize + prefix.size() + jpeg.size());
        const qsizetype start = beginFrame("APIC");
        m_bytes.append(prefix).append(jpeg);
        endFrame(start);
    }
    QByteArray& bytes() { return m_bytes; }
    // Moves the buffer out, so this has to be the last call on the object.
    QByteArray finish()
    {
        const quint32 size = quint32(m_bytes.size() - kHeaderSize);
        QByteArray field;
        appendSyncsafe(field, size);
        m_bytes.replace(6, 4, field);
        return std::move(m_bytes);
    }

private:
    QByteArray m_bytes;
};

QByteArray buildTag(const QList<CuemarkChapter>& unsorted, const QList<ChapterImage>& images,
                    const std::optional<ChapterImage>& defaultImage, double duration, const QByteArray& carried)
{
    QList<CuemarkChapter> chapters = unsorted;
    // Each chapter ends where the next one starts, and element IDs are numbered by position, so
    // the order must be settled before the loop. Sorting works on a copy and leaves the caller's
    // list alone.
    sortByStart(chapters);
    for (const CuemarkChapter& chapter : chapters) {
        checkTime(chapter.startMs, QStringLiteral("The start of chapter “%1”").arg(chapter.title));
    }
    QHash<QUuid, const ChapterImage*> imagesById;
    for (const ChapterImage& image : images) {
        // When two images share an ID, the first one is used. The map holds pointers into
        // `images`, which stays unchanged for the whole call.
        if (!imagesById.contains(image.id)) {
            imagesById.insert(image.id, &image);
        }
    }
    // The duration matters only as the end of the last chapter. Without chapters it is not
    // examined, so a tag can be built even when the duration is unknown.
    const qint64 finalEnd = chapters.isEmpty() ? 0 : lastChapterEnd(duration);

    TagBuffer tag;
    QByteArray toc("toc");
    // Every chapter gets its CHAP frame, but the table names 255 at most. With 300 chapters it
    // lists chp0 to chp254, and parseTag appends the other 45 by start time.
    const qsizetype listed = std::min(chapters.size(), kMaximumTableEntries);
    toc.append('\0').append('\x03').append(char(listed));
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const CuemarkChapter& chapter = chapters.at(i);
        const QByteArray elementID = "chp" + QByteArray::number(i);
        const qint64 end = i + 1 < chapters.size() ? chapters.at(i + 1).startMs : finalEnd;
        const QByteArray title = makeFrame(QStringLiteral("TIT2"), '\x03' + chapter.title.toUtf8());
        // The 17 bytes are the terminator of the element ID, two four-byte times and the eight
        // filler bytes. The picture is not included, because appendPicture checks room for itself.
        tag.ensureRoom(kHeaderSize + elementID.size() + 17 + title.size());
        const qsizetype start = tag.beginFrame("CHAP");
        QByteArray& out = tag.bytes();
        out.append(elementID).append('\0');
        appendBigEndian32(out, quint32(chapter.startMs));
        appendBigEndian32(out, quint32(std::max<qint64>(0, end)));
        out.append(8, '\xFF').append(title);
        const ChapterImage* picture = chapter.imageId ? imagesById.value(*chapter.imageId) : nullptr;
        // Applies to a chapter without an image as well as to one whose image ID is not in the
        // list. The default picture is then stored inside the chapter too, and reads back as that
        // chapter's own image.
        if (!picture && defaultImage) {
            picture = &*defaultImage;
        }
        if (picture) {
            tag.appendPicture(picture->exportData);
        }
        // Comes after the picture on purpose: the size of the CHAP frame has to cover its nested
        // APIC.
        tag.endFrame(start);
        if (i < listed) {
            toc.append(elementID).append('\0');
        }
    }
    const QByteArray tocFrame = makeFrame(QStringLiteral("CTOC"), toc);
    tag.ensureRoom(tocFrame.size());
    tag.bytes().append(tocFrame);
    if (defaultImage) {
        // This one lies outside any chapter. parseTag takes the first APIC at tag level as the
        // default image, and carriedFrames lets no older one through.
        tag.appendPicture(defaultImage->exportData);
    }
    tag.ensureRoom(carried.size());
    tag.bytes().append(carried);
    return tag.finish();
}

// Copies the bytes of `from` starting at `offset` to the end of `to` (positioned at
// `toOffset`), in the kernel when it can.
void copyTail(QFile& from, qint64 offset, QSaveFile& to, qint64 toOffset, const QString& path)
{
    const qint64 total = from.size() - offset;
    loff_t in = offset;
    loff_t out = toOffset;
    qint64 copied = 0;
    while (copied < total) {
        // Offsets are passed explicitly, so the call advances `in` and `out` but not the file
        // positions. It also bypasses Qt's write buffer, so the caller must have flushed `to`
        // beforehand.
        const ssize_t n = ::copy_file_range(from.handle(), &in, to.handle(), &out, size_t(total - copied), 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0) {
            break; // the file shrank under us; the check below reports it
        }
        if (errno == EINTR) {
            continue;
        }
        // Falling back is allowed only while nothing has been copied. The same error after some
        // progress is treated as a real failure and throws.
        if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            break; // not possible here: fall back to reading and writing
        }
        throw cuemarkError(FileWriteFailed,
                           QStringLiteral("Could not write %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    }
    if (copied == total) {
        return;
    }
    // Neither file position followed the kernel copy, so both are set before ordinary reads and
    // writes take over. Chunks are at most 4 MiB, which bounds memory use for long recordings. An
    // empty read before `total` is reached throws, so a truncated copy is not committed.
    from.seek(offset + copied);
    to.seek(toOffset + copied);
    QByteArray chunk;
    while (copied < total) {
        chunk = from.read(std::min<qint64>(total - copied, 4 << 20));
        if (chunk.isEmpty() || to.write(chunk) != chunk.size()) {
            throw cuemarkError(FileWriteFailed,
                               QStringLiteral("Could not copy the audio of %1: %2")
                                   .arg(path, chunk.isEmpty() ? from.errorString() : to.errorString()));
        }
        copied += chunk.size();
    }
}

// Bytes that are not UTF-16 (an odd count, an unpaired surrogate) give no text rather than
// replacement characters.
QString decodeUtf16(const QByteArray& bytes, QStringConverter::Encoding encoding)
{
    if (bytes.size() % 2 != 0) {
        return QString();
    }
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        return QString();
    }
    // Checks pairing by hand: a high surrogate must be followed directly by a low one, and the
    // pair is then skipped as a unit. A half left on its own in either order rejects the whole
    // text.
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const QChar c = decoded.at(i);
        if (c.isHighSurrogate() && i + 1 < decoded.size() && decoded.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            return QString();
        }
    }
    return decoded;
}

QString decodeText(const QByteArray& body)
{
    if (body.isEmpty()) {
        return QString();
    }
    // The first byte names the encoding and is not part of the text. Values other than 0, 1 and 2
    // are read as UTF-8, which is what buildTag writes with its leading 3. Invalid UTF-8 gives no
    // text, in line with decodeUtf16.
    QByteArray text = body.mid(1);
    switch (byteAt(body, 0)) {
    case 0:
        return QString::fromLatin1(text);
    case 1:
        // With a byte-order mark as the format asks; without one, big-endian like encoding 2.
        if (text.startsWith("\xFF\xFE")) {
            return decodeUtf16(text.mid(2), QStringConverter::Utf16LE);
        }
        if (text.startsWith("\xFE\xFF")) {
            text.remove(0, 2);
        }
        return decodeUtf16(text, QStringConverter::Utf16BE);
    case 2:
        return decodeUtf16(text, QStringConverter::Utf16BE);
    default: {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString decoded = decoder.decode(text);
        return decoder.hasError() ? QString() : decoded;
    }
    }
}

} // namespace

// Needs only the first ten bytes, plus the number of bytes the file really has. A stored size of
// 257 gives 267 with the header, and 277 when a version 2.4 footer follows. The result 0 means
// there is nothing to strip, and callers then keep the whole file as audio.
qint64 tagLength(const QByteArray& header, qint64 available)
{
    if (!isTagHeader(header)) {
        return 0;
    }
    qint64 length = kHeaderSize + syncsafe(header, 6);
    if (byteAt(header, 3) >= 4 && (byteAt(header, 5) & kTagFooter)) {
        length += kHeaderSize;
    }
    // A header that claims more than the file holds is no tag we can strip: keep every byte.
    return length <= available ? length : 0;
}

namespace {

// The frames of the tag; bodies that need no decoding point into `bytes` (or into `storage`
// when the whole tag had to be decoded), so both must outlive the result.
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
    // Before version 2.4 the sizes describe the decoded bytes, so the whole content, extended
    // header included, is decoded before the walk. In version 2.4 they count stored bytes, so
    // decoding waits until each frame has been cut out.
    if (tagUnsynchronised && majorVersion < 4) {
        storage = removeUnsynchronisation(content);
        content = QByteArray::fromRawData(storage.constData(), storage.size());
    }
    qint64 p = 0;
    if (flags & kTagExtendedHeader) {
        if (majorVersion == 2) {
            return result; // a compressed version 2.2 tag: no scheme was ever defined
        }
        const std::optional<qint64> skip = extendedHeaderLength(content, majorVersion);
        if (!skip) {
            return result;
        }
        p = *skip;
    }
    const qint64 end = content.size();
    const qint64 headerSize = frameHeaderSize(majorVersion);
    // Padding after the last frame is zero bytes, which fail the capital-letter test and end the
    // walk. The length test comes first so that the header can be read without running off the
    // end.
    while (p + headerSize <= end && isCapitalLetter(content.at(p))) {
        const FrameHeader header = frameHeader(content, p, majorVersion);
        const qint64 next = p + headerSize + header.bodyLength;
        // A frame that claims more than is left ends the walk, since no later offset can be relied
        // on. The frames found so far are still returned.
        if (next > end) {
            break;
        }
        RawFrame frame{QString::fromLatin1(header.id), rawSlice(content, p + headerSize, header.bodyLength),
                       header.statusFlags, header.formatFlags};
        if (majorVersion >= 4) {
            decodeFrameBody24(frame, tagUnsynchronised);
        }
        result.frames.append(std::move(frame));
        p = next;
    }
    return result;
}

} // namespace

std::optional<FrameList> readFrames(const QByteArray& bytes)
{
    QByteArray storage;
    std::optional<FrameList> frames = readFramesShallow(bytes, storage);
    if (frames) {
        for (RawFrame& frame : frames->frames) {
            // Builds a deep copy from pointer and length. Plain assignment would keep pointing
            // into `bytes` or `storage`, and `storage` is gone once this function returns.
            frame.data = QByteArray(frame.data.constData(), frame.data.size());
        }
    }
    return frames;
}

// Where the picture bytes of an APIC body lie, without copying them.
std::optional<QByteArrayView> pictureView(const QByteArray& body);

namespace {

std::optional<ParsedChapter> parseChapterFrameInto(const QByteArray& body, int majorVersion, PictureBytes& pictures)
{
    const std::optional<qsizetype> zero = indexOfZero(body, 0);
    if (!zero) {
        return std::nullopt;
    }
    const qint64 q = *zero + 1;
    // After the element ID come two four-byte times and eight bytes that are skipped. For "chp0"
    // the terminator is at 4, the start time at 5, the end time at 9 and the sub-frames begin at
    // 21, so a shorter body is not a chapter.
    if (body.size() < q + 16) {
        return std::nullopt;
    }
    ParsedChapter chapter;
    chapter.elementID = QString::fromLatin1(body.left(*zero));
    chapter.startMs = bigEndian32(body, q);
    chapter.endMs = bigEndian32(body, q + 4);
    const qint64 size = body.size();
    qint64 p = q + 16;
    while (size - p >= kHeaderSize && isCapitalLetter(body.at(p))) {
        // Sub-frames have ten-byte headers here whatever the tag version, so version 2 is read
        // like version 3. That matches the fixed header size used to step through the loop.
        const FrameHeader header = frameHeader(body, p, majorVersion < 4 ? 3 : majorVersion);
        const qint64 next = p + kHeaderSize + header.bodyLength;
        if (next > size) {
            break;
        }
        RawFrame sub{QString::fromLatin1(header.id), rawSlice(body, p + kHeaderSize, header.bodyLength),
                     header.statusFlags, header.formatFlags};
        if (majorVersion >= 4) {
            // Passes false because readFramesShallow has already undone tag-wide unsynchronisation
            // for the whole CHAP body. A second pass would delete genuine 00 bytes after FF, which
            // JPEG data contains. A sub-frame's own flag is still honoured.
            decodeFrameBody24(sub, false);
        }
        if (sub.id == QLatin1String("TIT2")) {
            chapter.title = decodeTextFrame(sub.data);
        } else if (sub.id == QLatin1String("APIC")) {
            // The view points into `sub.data`, which lasts only for this round of the loop, so the
            // bytes are taken at once. If a chapter repeats a title or picture frame, the last one
            // counts.
            chapter.imageData = pictures.take(pictureView(sub.data));
        }
        p = next;
    }
    return chapter;
}

} // namespace

std::optional<ParsedChapter> parseChapterFrame(const QByteArray& body, int majorVersion)
{
    PictureBytes pictures;
    return parseChapterFrameInto(body, majorVersion, pictures);
}

QStringList parseTableOfContents(const QByteArray& body)
{
    QStringList children;
    const std::optional<qsizetype> zero = indexOfZero(body, 0);
    if (!zero) {
        return children;
    }
    // Behind the table's own ID come a flags byte and the entry count. In "toc", 00, 03, 02,
    // "chp0", 00, "chp1", 00 the terminator is at 3, the count at 5 and the first name at 6. A
    // count larger than the names present just ends the list early.
    const qsizetype q = *zero + 1;
    if (body.size() < q + 2) {
        return children;
    }
    const int count = byteAt(body, q + 1);
    qsizetype p = q + 2;
    for (int i = 0; i < count; ++i) {
        const std::optional<qsizetype> terminator = indexOfZero(body, p);
        if (!terminator) {
            break;
        }
        children.append(QString::fromLatin1(body.mid(p, *terminator - p)));
        p = *terminator + 1;
    }
    return children;
}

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
    // Steps over the MIME terminator and the single picture-type byte. For the layout pictureBody
    // writes, the terminator is at 11, the description at 13 and the picture starts at 14. The
    // returned view is valid only as long as `body` is.
    const qsizetype description = *mimeEnd + 2;
    qsizetype pictureStart = description;
    if (encoding == 1 || encoding == 2) {
        // UTF-16 descriptions end in a zero pair, and moving two bytes at a time keeps the search
        // on character boundaries. In 01 00 00 41 the middle zeros belong to two different
        // characters and must not count as the end.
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
    // A body that ends with its description holds no picture, which is reported as none and not as
    // an empty one.
    if (pictureStart >= body.size()) {
        return std::nullopt;
    }
    return QByteArrayView(body).sliced(pictureStart);
}

std::optional<QByteArray> parsePicture(const QByteArray& body)
{
    return PictureBytes().take(pictureView(body));
}

QString decodeTextFrame(const QByteArray& body)
{
    QString text = decodeText(body);
    // Writers end text with a terminator; it is not part of the title.
    while (text.endsWith(QChar(0))) {
        text.chop(1);
    }
    return text;
}

// Builds a complete version 2.3 frame with both flag bytes zero. Only the first four bytes of the
// ID are used, so it has to be exactly four ASCII characters for the header to keep its ten bytes.
QByteArray makeFrame(const QString& id, const QByteArray& body)
{
    if (body.size() > kMaximumFrameBody) {
        throw cuemarkError(TagTooLarge,
                           QStringLiteral("A %1 frame of %2 bytes does not fit an ID3 tag.").arg(id).arg(body.size()));
    }
    QByteArray frame = id.toUtf8().left(4);
    frame.reserve(frame.size() + 6 + body.size());
    appendBigEndian32(frame, quint32(body.size()));
    frame.append('\0').append('\0').append(body);
    return frame;
}

ParsedTag parseTag(const QByteArray& fileBytes)
{
    ParsedTag result;
    QByteArray storage;
    const std::optional<FrameList> tag = readFramesShallow(fileBytes, storage);
    if (!tag) {
        return result;
    }
    // Chapters often carry the same picture; equal pictures share one buffer.
    PictureBytes pictures(PictureBytes::ShareEqual);
    QHash<QString, ParsedChapter> chaptersById;
    QList<QString> firstSeen; // element IDs in tag order
    QStringList order;
    for (const RawFrame& frame : tag->frames) {
        if (frame.id == QLatin1String("CHAP")) {
            if (std::optional<ParsedChapter> chapter = parseChapterFrameInto(frame.data, tag->majorVersion, pictures)) {
                // When an element ID occurs twice, the later chapter replaces the earlier one but
                // keeps the place where the ID first appeared. Recording the ID only once also
                // keeps the chapter from being appended twice below.
                if (!chaptersById.contains(chapter->elementID)) {
                    firstSeen.append(chapter->elementID);
                }
                chaptersById.insert(chapter->elementID, std::move(*chapter));
            }
        } else if (frame.id == QLatin1String("CTOC")) {
            // Chapters may come after the table, so the names are only kept here and resolved when
            // the walk is done. If there are several tables, the last one decides.
            order = parseTableOfContents(frame.data);
        } else if (frame.id == QLatin1String("APIC") && !result.defaultImage) {
            result.defaultImage = pictures.take(pictureView(frame.data));
        }
    }
    QSet<QString> listed;
    for (const QString& elementID : std::as_const(order)) {
        const auto found = chaptersById.constFind(elementID);
        // Names in the table without a matching CHAP frame are passed over. The table's order is
        // kept even where it differs from the order of start times.
        if (found != chaptersById.constEnd()) {
            result.chapters.append(*found);
            listed.insert(elementID);
        }
    }
    // A table names at most 255 chapters. A full one may have been cut short, so the chapters it
    // could not name follow; a table with room left names exactly the chapters it wants.
    if (order.isEmpty() || order.size() >= kMaximumTableEntries) {
        QList<ParsedChapter> unlisted;
        for (const QString& elementID : std::as_const(firstSeen)) {
            if (!listed.contains(elementID)) {
                unlisted.append(chaptersById.value(elementID));
            }
        }
        // The sort is stable, so chapters that start at the same time keep their order in the tag.
        // Without any table, this alone determines the order of the result.
        std::stable_sort(unlisted.begin(), unlisted.end(),
                         [](const ParsedChapter& a, const ParsedChapter& b) { return a.startMs < b.startMs; });
        result.chapters.append(unlisted);
    }
    return result;
}

// Builds the complete new file in memory and leaves `fileBytes` unchanged. Without a usable old
// tag the length is 0, so nothing is carried and every input byte follows the new tag.
QByteArray writeTag(const QByteArray& fileBytes, const QList<CuemarkChapter>& chapters,
                    const QList<ChapterImage>& images, const std::optional<ChapterImage>& defaultImage, double duration)
{
    const qint64 oldLength = tagLength(fileBytes.left(kHeaderSize), fileBytes.size());
    const QByteArray oldTag = fileBytes.left(oldLength);
    QByteArray result = buildTag(chapters, images, defaultImage, duration, carriedFrames(readFrames(oldTag)));
    result.reserve(result.size() + fileBytes.size() - oldLength);
    result.append(fileBytes.constData() + oldLength, fileBytes.size() - oldLength);
    return result;
}

bool writeTagToFile(const QString& path, const QList<CuemarkChapter>& chapters, const QList<ChapterImage>& images,
                    const std::optional<ChapterImage>& defaultImage, double duration)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        throw cuemarkError(FileUnreadable, QStringLiteral("Could not read %1: %2").arg(path, source.errorString()));
    }
    // Peeking leaves the read position at 0, so the read that follows returns the old tag from its
    // first byte, header included.
    const qint64 oldLength = tagLength(source.peek(kHeaderSize), source.size());
    const QByteArray oldTag = source.read(oldLength);
    if (oldTag.size() != oldLength) {
        throw cuemarkError(FileUnreadable, QStringLiteral("Could not read %1: %2").arg(path, source.errorString()));
    }
    const QByteArray tag = buildTag(chapters, images, defaultImage, duration, carriedFrames(readFrames(oldTag)));
    // Returning false means the file already holds exactly this tag and was not touched, which
    // spares a rewrite of all the audio. Padding in the old tag makes the two differ, because the
    // new tag has none.
    if (tag == oldTag) {
        return false;
    }
    QSaveFile target(path);
    // Never fall back to writing in place: a failure then would leave half a file.
    target.setDirectWriteFallback(false);
    // The flush matters: copyTail writes through the file descriptor, and tag bytes still sitting
    // in Qt's buffer would not yet be in the file.
    if (!target.open(QIODevice::WriteOnly) || target.write(tag) != tag.size() || !target.flush()) {
        throw cuemarkError(FileWriteFailed, QStringLiteral("Could not write %1: %2").arg(path, target.errorString()));
    }
    copyTail(source, oldLength, target, tag.size(), path);
    // QSaveFile writes to a temporary file and replaces the one at `path` only here. An exception
    // thrown earlier discards the temporary file and leaves the original in place.
    if (!target.commit()) {
        throw cuemarkError(FileWriteFailed, QStringLiteral("Could not write %1: %2").arg(path, target.errorString()));
    }
    return true;
}

} // namespace Cuemark::ID3Service

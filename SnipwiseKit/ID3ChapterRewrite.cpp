/*
 * Rewrites an ID3 tag so that its chapters fit a copy from which stretches were cut. The tag is
 * brought to plain bytes and split into frames, ChapterParser decides which chapters stay, and the
 * times of those are patched inside their frame bodies. The frames are then written in their
 * original order, without the dropped chapters and with tables of contents that no longer list
 * them. Chapter records refer to frames by index, so the frame list must not be reordered or
 * resized between collecting the chapters and patching them.
 */
#include "SnipwiseKit/ID3ChapterRewrite.h"

#include "SnipwiseKit/ChapterParser.h"
#include "SnipwiseKit/MP3FrameCutter.h"
#include "SnipwiseKit/MediaExporterBytes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Snipwise::MediaExporter {

using namespace Bytes;

namespace {

constexpr quint32 kNoEndTime = 0xFFFFFFFFu;

// Each byte carries seven bits, highest first: 00 00 02 01 is 2 * 128 + 1 = 257. The caller makes
// sure that four bytes are there.
qint64 readSynchsafe(std::span<const std::uint8_t> bytes, qint64 at)
{
    return (qint64(bytes[at]) << 21) | (qint64(bytes[at + 1]) << 14) | (qint64(bytes[at + 2]) << 7) |
           qint64(bytes[at + 3]);
}

void appendSynchsafe(QByteArray& out, qint64 value)
{
    const char bytes[4] = {char((value >> 21) & 0x7F), char((value >> 14) & 0x7F), char((value >> 7) & 0x7F),
                           char(value & 0x7F)};
    out.append(bytes, 4);
}

// Without a terminator the whole body is the ID, so callers check the body's size before they read
// anything after it.
QByteArray elementID(const QByteArray& body)
{
    const qsizetype end = body.indexOf('\0');
    return end < 0 ? body : body.left(end);
}

// Times are in seconds, and an end of 0 stands for none given. The frame is an index into the
// tag's frame list, and the time offset is where the start field lies in that frame's body, with
// the end field four bytes on.
struct Chapter {
    qsizetype frame = 0;
    QByteArray id;
    qint64 timeOffset = 0;
    double start = 0;
    double end = 0;
};

// Milliseconds for a 32-bit time field; out-of-range values are pinned to the field's limits
// instead of being converted with undefined results.
quint32 milliseconds(double seconds)
{
    const double value = std::trunc(seconds * 1000.0);
    // The negated test also catches NaN, which would pass a plain check for values of 0 or less.
    if (!(value > 0)) {
        return 0;
    }
    return value >= double(kNoEndTime) ? kNoEndTime : quint32(value);
}

// Undoes the unsynchronisation scheme: every 0xFF 0x00 pair stands for a plain 0xFF.
QByteArray resynchronised(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out.append(bytes[i]);
        // Only one zero goes with each 0xFF: FF 00 00 becomes FF 00. A 0xFF at the very end is
        // kept.
        if (quint8(bytes[i]) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == '\0') {
            ++i;
        }
    }
    return out;
}

// A frame is a four-byte ID, a four-byte size, two flag bytes and the body; the size is synchsafe
// in version 2.4 and a plain number in 2.3. Reading stops at a zero byte, where padding begins, or
// at a size that is 0 or runs past the tag, and returns the frames found up to there.
std::vector<ID3Frame> readFrames(std::span<const std::uint8_t> tag, int version, qint64 start)
{
    std::vector<ID3Frame> frames;
    const qint64 n = qint64(tag.size());
    const auto* data = reinterpret_cast<const char*>(tag.data());
    qint64 p = start;
    while (p + 10 <= n && tag[p] != 0) {
        const qint64 size = version == 4 ? readSynchsafe(tag, p + 4) : qint64(read32(tag, p + 4));
        if (size == 0 || size > n - p - 10) {
            break;
        }
        frames.push_back({QByteArray(data + p, 4), QByteArray(data + p + 8, 2), QByteArray(data + p + 10, size)});
        p += 10 + size;
    }
    return frames;
}

// Where each chapter of the sorted list ends: its own end when that is after its start, else the
// next chapter's start, else (the last one) never.
std::vector<double> chapterEnds(const std::vector<Chapter>& chapters)
{
    std::vector<double> ends;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const Chapter& chapter = chapters[i];
        // A missing end was stored as 0 and so never exceeds the start: chapters at 0 and 60
        // without ends get 60 and infinity.
        ends.push_back(chapter.end > chapter.start ? chapter.end
                       : i + 1 < chapters.size()   ? chapters[i + 1].start
                                                   : std::numeric_limits<double>::infinity());
    }
    return ends;
}

// What the cut takes, in milliseconds: the stretches between the kept ranges, and after the last
// one up to the source's end (to no end while that is unknown).
QList<ChapterParser::CutSpan> removedSpans(const TimeRanges& keptRanges, std::optional<double> sourceDuration)
{
    // The clamp keeps the rounding defined for huge or infinite times: 9.0e15 seconds are 9.0e18
    // milliseconds, just under the limit of qint64.
    const auto ms = [](double seconds) { return qint64(std::llround(std::clamp(seconds, 0.0, 9.0e15) * 1000.0)); };
    QList<ChapterParser::CutSpan> spans;
    // The cursor is the end of what is kept so far, so the ranges must come in order of time.
    // Keeping 10-20 s and 30-40 s of 60 s removes 0-10000, 20000-30000 and 40000-60000.
    qint64 cursor = 0;
    for (const TimeRange& range : keptRanges) {
        if (ms(range.start) > cursor) {
            spans.append({cursor, ms(range.start)});
        }
        cursor = std::max(cursor, ms(range.end));
    }
    const qint64 end = sourceDuration ? ms(*sourceDuration) : std::numeric_limits<qint64>::max();
    if (end > cursor) {
        spans.append({cursor, end});
    }
    return spans;
}

} // namespace

// Gives nothing when there is no complete tag at the start of the bytes, when a flagged extended
// header cannot fit, or when no frame is left to write.
std::optional<QByteArray> rewriteID3Tag(std::span<const std::uint8_t> bytes, const TimeRanges& keptRanges,
                                        std::optional<double> sourceDuration)
{
    const auto size = id3TagSize(bytes);
    if (!size || qint64(bytes.size()) < *size) {
        return std::nullopt;
    }
    auto tag = bytes.first(std::size_t(*size));
    const int version = tag[3];
    // Version 2.2 has shorter frame headers, which readFrames does not parse, so such a tag is
    // copied as it is.
    if (version < 3) {
        return QByteArray(reinterpret_cast<const char*>(tag.data()), tag.size());
    }
    const std::uint8_t flags = tag[5];
    // The copy is written without unsynchronisation (no reader of today needs it), so an
    // unsynchronised tag is read back to its plain bytes first: in version 2.3 the whole tag
    // after its header, in 2.4 each frame marked for it.
    const bool isUnsynchronised = flags & 0x80;
    QByteArray plain;
    if (isUnsynchronised && version == 3) {
        const auto* data = reinterpret_cast<const char*>(tag.data());
        // The ten header bytes are not part of the scheme and are taken over as they are. The tag
        // now views this buffer, which is declared outside the block so that it outlives the view.
        plain = QByteArray(data, 10) + resynchronised(QByteArrayView(data + 10, qsizetype(tag.size()) - 10));
        tag = view(plain);
    }
    qint64 framesStart = 10;
    if (flags & 0x40) {
        if (tag.size() < 14) {
            return std::nullopt;
        }
        // The size of the extended header counts its own four bytes in version 2.4 but not in 2.3:
        // a size of 6 puts the first frame at 16 or at 20.
        framesStart = version == 4 ? 10 + readSynchsafe(tag, 10) : 10 + qint64(read32(tag, 10)) + 4;
    }
    std::vector<ID3Frame> frames = readFrames(tag, version, framesStart);
    if (version == 4) {
        for (ID3Frame& frame : frames) {
            if ((frame.flags[1] & 0x02) || isUnsynchronised) {
                frame.body = resynchronised(frame.body);
                // The body is plain now, so the frame's mark must go, or a reader would drop zeros
                // that belong to the data.
                frame.flags[1] = char(frame.flags[1] & ~0x02);
            }
        }
    }

    std::vector<Chapter> chapters;
    for (qsizetype i = 0; i < qsizetype(frames.size()); ++i) {
        const ID3Frame& frame = frames[std::size_t(i)];
        if (frame.id != "CHAP") {
            continue;
        }
        const QByteArray id = elementID(frame.body);
        const qint64 at = id.size() + 1;
        // Both time fields must be there. A shorter frame gets no chapter record, so its times are
        // not touched.
        if (frame.body.size() < at + 8) {
            continue;
        }
        const auto body = view(frame.body);
        const quint32 end = read32(body, at + 4);
        chapters.push_back({i, id, at, read32(body, at) / 1000.0, end == kNoEndTime ? 0.0 : end / 1000.0});
    }
    // From here on the ends, the places and the kept flags all share the index of this sorted
    // list; chapters with equal starts stay in file order.
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const Chapter& a, const Chapter& b) { return a.start < b.start; });

    // Which chapters stay and where they start follows the one rule for chapters after cuts;
    // each kept chapter ends where its own end lands.
    const std::vector<double> ends = chapterEnds(chapters);
    QList<ChapterParser::ChapterToPlace> toPlace;
    for (const Chapter& chapter : chapters) {
        toPlace.append({qint64(std::llround(chapter.start * 1000.0)), false});
    }
    // Without a known duration, the last chapter's end serves if it has one; otherwise the end
    // stays unset.
    std::optional<qint64> endMs;
    if (sourceDuration) {
        endMs = qint64(std::llround(*sourceDuration * 1000.0));
    } else if (!chapters.empty() && std::isfinite(ends.back())) {
        endMs = qint64(std::llround(ends.back() * 1000.0));
    }
    QSet<QByteArray> removed;
    QList<bool> kept(qsizetype(chapters.size()), false);
    for (const ChapterParser::PlacedStart& placed :
         ChapterParser::placeAfterCuts(toPlace, removedSpans(keptRanges, sourceDuration), endMs)) {
        kept[placed.index] = true;
    }
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const Chapter& chapter = chapters[i];
        if (!kept[qsizetype(i)]) {
            removed.insert(chapter.id);
            continue;
        }
        const double newStart = keptTimeBefore(keptRanges, chapter.start);
        // The worked-out end is mapped, not the chapter's own, which may be missing.
        const double newEnd = keptTimeBefore(keptRanges, ends[i]);
        QByteArray& body = frames[std::size_t(chapter.frame)].body;
        put32(body, chapter.timeOffset, milliseconds(newStart));
        put32(body, chapter.timeOffset + 4, milliseconds(newEnd));
    }

    QByteArray written;
    for (const ID3Frame& frame : frames) {
        QByteArray body = frame.body;
        if (frame.id == "CHAP" && removed.contains(elementID(frame.body))) {
            continue;
        }
        if (frame.id == "CTOC") {
            const auto rewritten = rewriteCTOC(frame.body, removed);
            // A table left without children is dropped whole.
            if (!rewritten) {
                continue;
            }
            body = *rewritten;
        }
        written.append(frame.id);
        // The size field must match the version: 257 is written as 00 00 02 01 in 2.4 and as 00 00
        // 01 01 in 2.3.
        if (version == 4) {
            appendSynchsafe(written, body.size());
        } else {
            append32(written, quint32(body.size()));
        }
        written.append(frame.flags);
        written.append(body);
    }

    // A tag needs at least one frame: a copy that keeps none of them has no tag at all.
    if (written.isEmpty()) {
        return std::nullopt;
    }
    QByteArray out(reinterpret_cast<const char*>(tag.data()), 6);
    // Clears the flags for unsynchronisation, extended header and footer, since none of them is
    // written. The size that follows leaves out the ten header bytes.
    out[5] = char(flags & 0x2F);
    appendSynchsafe(out, written.size());
    out.append(written);
    return out;
}

// The body holds the table's ID with its zero, a flag byte, a child count, the child IDs each
// ended by a zero, and then any embedded frames. With children a, b and c and b removed, the count
// becomes 2 and a and c stay in order.
std::optional<QByteArray> rewriteCTOC(const QByteArray& body, const QSet<QByteArray>& removed)
{
    const QByteArray id = elementID(body);
    const qsizetype length = id.size();
    if (body.size() < length + 3) {
        return body;
    }
    const char flags = body[length + 1];
    const int count = quint8(body[length + 2]);
    qsizetype q = length + 3;
    QList<QByteArray> kept;
    // Bounded by the body as well as the count, which may promise more children than there are.
    // The new count is taken from the children kept and still fits its byte.
    for (int i = 0; i < count && q < body.size(); ++i) {
        const qsizetype terminator = body.indexOf('\0', q);
        const qsizetype childEnd = terminator < 0 ? body.size() : terminator;
        const QByteArray child = body.mid(q, childEnd - q);
        // If the last child has no terminator, this lands past the end, which stops the loop and
        // leaves nothing to append below.
        q = childEnd + 1;
        if (!removed.contains(child)) {
            kept.append(child);
        }
    }
    if (kept.isEmpty()) {
        return std::nullopt;
    }
    QByteArray out = id;
    out.append('\0');
    out.append(flags);
    out.append(char(kept.size()));
    for (const QByteArray& child : kept) {
        out.append(child);
        out.append('\0');
    }
    if (q < body.size()) {
        out.append(body.mid(q));
    }
    return out;
}

} // namespace Snipwise::MediaExporter

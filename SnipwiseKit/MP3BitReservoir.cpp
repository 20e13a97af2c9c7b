#include "SnipwiseKit/MP3BitReservoir.h"

#include "SnipwiseKit/MP3FrameHeader.h"
#include "SnipwiseKit/MediaExporterBytes.h"

#include <algorithm>

namespace Snipwise::MediaExporter {

namespace {

using namespace MP3Header;

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    qint64 read(int count)
    {
        qint64 value = 0;
        for (int i = 0; i < count; ++i, ++m_position) {
            value = (value << 1) | ((m_bytes[std::size_t(m_position >> 3)] >> (7 - (m_position & 7))) & 1);
        }
        return value;
    }

    void skip(int count) { m_position += count; }

private:
    std::span<const std::uint8_t> m_bytes;
    qint64 m_position = 0;
};

// Where a frame's own sound data lies, as its side information states it.
struct MainData {
    qint64 regionOffset = 0; // from the header to the frame's data area (after the side information)
    qint64 begin = 0;        // bytes of earlier frames' data areas in which its data starts
    qint64 length = 0;       // bytes of its data (whole bytes: the next frame's data starts on one)
    int granules = 0;
};

// The side information: where it starts in the frame, how its granules' records lie in it. Each
// granule states, for each channel in turn, the bits of its scale factors and sound values first.
struct SideLayout {
    qint64 offset = 0;
    qint64 size = 0;
    int granules = 1;
    int channels = 1;
    int beginBits = 8;      // of the field that says where the frame's data starts
    int firstRecordBit = 0; // after that field, private bits and scale factor reuse
    int recordBits = 0;
};

SideLayout sideLayoutOf(const FrameHeader& header)
{
    SideLayout side;
    side.offset = 4 + (header.hasChecksum ? 2 : 0);
    side.size = sideInformationSize(header);
    side.channels = header.isMono ? 1 : 2;
    if (header.isMPEG1()) {
        side.granules = 2;
        side.beginBits = 9;
        side.firstRecordBit = side.beginBits + (side.channels == 1 ? 5 : 3) + 4 * side.channels;
        side.recordBits = 59;
    } else {
        side.firstRecordBit = side.beginBits + side.channels;
        side.recordBits = 63;
    }
    return side;
}

std::optional<MainData> mainDataOf(std::span<const std::uint8_t> frame)
{
    const auto header = readHeader(frame, 0);
    if (!header) {
        return std::nullopt;
    }
    const SideLayout layout = sideLayoutOf(*header);
    if (layout.offset + layout.size > std::min<qint64>(header->length, qint64(frame.size()))) {
        return std::nullopt;
    }
    BitReader side(frame.subspan(std::size_t(layout.offset), std::size_t(layout.size)));
    MainData data;
    data.regionOffset = layout.offset + layout.size;
    data.granules = layout.granules;
    data.begin = side.read(layout.beginBits);
    side.skip(layout.firstRecordBit - layout.beginBits);
    qint64 bits = 0;
    for (int record = 0; record < layout.granules * layout.channels; ++record) {
        bits += side.read(12);
        side.skip(layout.recordBits - 12);
    }
    data.length = (bits + 7) / 8;
    return data;
}

// The furthest a frame's data can start before it: 511 bytes (9 bits of side information; MPEG-2
// and 2.5 have 8).
constexpr qint64 kLargestBegin = 511;

// Clears the bits [from, to) of the frame's side information.
void clearSideBits(QByteArray& frame, const SideLayout& layout, qint64 from, qint64 to)
{
    for (qint64 bit = from; bit < to; ++bit) {
        const qint64 at = layout.offset + (bit >> 3);
        frame[at] = char(std::uint8_t(frame[at]) & ~(0x80 >> (bit & 7)));
    }
}

// The frame with its granules from `first` on emptied: they decode to silence and read no data,
// so the frame's own data ends where that of the granules before them does. With every granule
// emptied the frame reads nothing from before it either.
QByteArray withSilentGranulesFrom(QByteArray frame, int first)
{
    const SideLayout layout = sideLayoutOf(*readHeader(Bytes::view(frame), 0));
    const qint64 from = first == 0 ? 0 : layout.firstRecordBit + qint64(first) * layout.channels * layout.recordBits;
    clearSideBits(frame, layout, from,
                  layout.firstRecordBit + qint64(layout.granules) * layout.channels * layout.recordBits);
    updateFrameChecksum(frame);
    return frame;
}

// Where in the frame its own data ends: what follows is free for later frames' data.
qint64 ownDataEnd(const MainData& data)
{
    return data.regionOffset + std::max<qint64>(0, data.length - data.begin);
}

// The smallest frame of the header's kind with at least `needed` bytes: its bit-rate index and
// padding. The largest there is when none is large enough.
struct FrameSize {
    int bitRateIndex = 14;
    bool padded = true;
    qint64 length = 0;
};

FrameSize smallestFrameHolding(const FrameHeader& header, qint64 needed)
{
    FrameSize best{14, true, frameLength(header, 14, true)};
    for (int index = 14; index >= 1; --index) {
        for (const bool padded : {true, false}) {
            const qint64 length = frameLength(header, index, padded);
            if (length >= needed && length <= best.length) {
                best = {index, padded, length};
            }
        }
    }
    return best;
}

void setFrameSize(QByteArray& frame, const FrameSize& size)
{
    frame[2] = char((std::uint8_t(frame[2]) & 0x0D) | (size.bitRateIndex << 4) | (size.padded ? 0x02 : 0));
}

class Repairer {
public:
    Repairer(Platform::WindowedFile& input, const std::vector<MP3Frame>& frames, std::size_t streamStart)
        : m_input(input), m_frames(frames), m_streamStart(streamStart)
    {
    }

    ReservoirRepair repair(const std::vector<FrameStretch>& kept, bool carrierBeforeFirst)
    {
        for (std::size_t s = 0; s < kept.size(); ++s) {
            if (s > 0) {
                supplyReservoir(kept[s], kept[s - 1].last);
            } else if (kept[s].first > m_streamStart) {
                carrierBeforeFirst ? supplyCarrier(kept[s]) : supplyOwnData(kept[s]);
            }
        }
        return std::move(m_repair);
    }

private:
    QByteArray sourceBytes(std::size_t index)
    {
        const auto bytes = m_input.view(m_frames[index].offset, m_frames[index].length);
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }

    // The frame before a stretch is the last one rewritten when it ends a stretch of one frame
    // that another join came before.
    QByteArray currentBytes(std::size_t index)
    {
        const auto& rewritten = m_repair.rewritten;
        return !rewritten.empty() && rewritten.back().index == index ? rewritten.back().bytes : sourceBytes(index);
    }

    void rewrite(std::size_t index, QByteArray bytes)
    {
        auto& rewritten = m_repair.rewritten;
        if (!rewritten.empty() && rewritten.back().index == index) {
            rewritten.back().bytes = std::move(bytes);
        } else {
            rewritten.push_back({index, std::move(bytes)});
        }
    }

    // How many bytes before the stretch's first frame's data area its frames' data starts: the
    // first frame's data starts earliest, but a frame whose data lies wholly before its own data
    // area lets the next one start there too.
    qint64 reachBefore(const FrameStretch& stretch)
    {
        qint64 reach = 0;
        qint64 before = 0; // data-area bytes of the stretch's frames before this one
        for (std::size_t i = stretch.first; i <= stretch.last; ++i) {
            const std::optional<MainData> data = mainDataOf(m_input.view(m_frames[i].offset, m_frames[i].length));
            if (!data) {
                break;
            }
            reach = std::max(reach, data->begin - before);
            before += m_frames[i].length - data->regionOffset;
            if (before >= kLargestBegin) {
                break;
            }
        }
        return reach;
    }

    // The last `count` bytes of the source's data areas before frame `index` (fewer at the start
    // of the stream).
    QByteArray dataBefore(std::size_t index, qint64 count)
    {
        QByteArray bytes;
        for (std::size_t i = index; i > m_streamStart && bytes.size() < count;) {
            --i;
            if (m_frames[i].isInfoHeader) {
                continue;
            }
            const auto frame = m_input.view(m_frames[i].offset, m_frames[i].length);
            const std::optional<MainData> data = mainDataOf(frame);
            if (!data) {
                break;
            }
            bytes.prepend(reinterpret_cast<const char*>(frame.data() + data->regionOffset),
                          qsizetype(qint64(frame.size()) - data->regionOffset));
        }
        return bytes.right(count);
    }

    // The frame with `reservoir` at the end of its data area, after the first `kept` bytes: of its
    // own size when it is a whole frame that holds them, else the smallest frame of its kind that
    // does.
    static QByteArray endingWith(QByteArray frame, qint64 kept, const QByteArray& reservoir)
    {
        const auto header = readHeader(Bytes::view(frame), 0);
        qint64 length = header->length;
        if (kept + reservoir.size() > length || frame.size() != length) {
            const FrameSize size = smallestFrameHolding(*header, kept + reservoir.size());
            setFrameSize(frame, size);
            length = size.length;
        }
        const QByteArray held = reservoir.right(length - kept);
        frame.truncate(kept);
        frame.append(QByteArray(length - kept - held.size(), '\0'));
        frame.append(held);
        updateFrameChecksum(frame);
        return frame;
    }

    // `frame` with `reservoir` at the end of its data area, after its own data. Where not even its
    // largest frame holds both, its granules go silent from its last on until one does: a moment's
    // gap instead of noise in the frames that read the reservoir. None when its own data runs past
    // its end: nothing sound to build on.
    static std::optional<QByteArray> carrying(const QByteArray& frame, const QByteArray& reservoir)
    {
        const std::optional<MainData> data = mainDataOf(Bytes::view(frame));
        if (!data || ownDataEnd(*data) > frame.size()) {
            return std::nullopt;
        }
        const FrameSize largest = smallestFrameHolding(*readHeader(Bytes::view(frame), 0), 0x7FFFFFFF);
        for (int granules = data->granules;; --granules) {
            const QByteArray candidate = granules == data->granules ? frame : withSilentGranulesFrom(frame, granules);
            const qint64 kept = ownDataEnd(*mainDataOf(Bytes::view(candidate)));
            if (kept + reservoir.size() <= largest.length || granules == 0) {
                return endingWith(candidate, kept, reservoir);
            }
        }
    }

    // Puts what the stretch's frames point back to at the end of the frame before it, after that
    // frame's own data; where that frame falls silent for it, the gap is before the join.
    void supplyReservoir(const FrameStretch& stretch, std::size_t previous)
    {
        const QByteArray reservoir = dataBefore(stretch.first, reachBefore(stretch));
        if (reservoir.isEmpty()) {
            return;
        }
        if (const auto carried = carrying(currentBytes(previous), reservoir)) {
            rewrite(previous, *carried);
        }
    }

    // The stretch's first frame when nothing goes before it in the copy: its data, which begins in
    // the frames before it, moved into it (its data now starts in its own data area), followed by
    // what the frames after it point back to. It decodes as the first frame of a stream does.
    void supplyOwnData(const FrameStretch& stretch)
    {
        const qint64 reach = reachBefore(stretch);
        const QByteArray frame = sourceBytes(stretch.first);
        const std::optional<MainData> data = mainDataOf(Bytes::view(frame));
        if (reach == 0 || !data) {
            return;
        }
        // The bytes a decoder reads from: the data areas before the frame, then its own.
        const QByteArray before = dataBefore(stretch.first, reach);
        const QByteArray stream = before + frame.mid(data->regionOffset);
        const qint64 start = before.size() - data->begin;
        if (start < 0 || start + data->length > stream.size()) {
            return; // the stream lacks the bytes the frame points back to
        }
        QByteArray own = frame.left(data->regionOffset) + stream.mid(start, data->length);
        const SideLayout layout = sideLayoutOf(*readHeader(Bytes::view(frame), 0));
        clearSideBits(own, layout, 0, layout.beginBits);
        if (const auto carried = carrying(own, stream.mid(start + data->length))) {
            rewrite(stretch.first, *carried);
        }
    }

    // A carrier for the first stretch: a frame of its first frame's kind, whose empty
    // side information makes it silent, holding what the stretch's frames point back to.
    void supplyCarrier(const FrameStretch& stretch)
    {
        const QByteArray reservoir = dataBefore(stretch.first, reachBefore(stretch));
        const QByteArray first = sourceBytes(stretch.first);
        const auto header = readHeader(Bytes::view(first), 0);
        if (reservoir.isEmpty() || !header) {
            return;
        }
        // It keeps the stream's frame checksums: a parser locks on where neighbouring frames agree
        // on them, and takes a frame that differs for something else.
        QByteArray frame = first.left(4);
        frame.append(QByteArray((header->hasChecksum ? 2 : 0) + sideInformationSize(*header), '\0'));
        m_repair.carrier = endingWith(frame, frame.size(), reservoir);
    }

    Platform::WindowedFile& m_input;
    const std::vector<MP3Frame>& m_frames;
    std::size_t m_streamStart = 0;
    ReservoirRepair m_repair;
};

} // namespace

ReservoirRepair repairReservoir(Platform::WindowedFile& input, const std::vector<MP3Frame>& frames,
                                const std::vector<FrameStretch>& kept, std::size_t streamStart, bool carrierBeforeFirst)
{
    return Repairer(input, frames, streamStart).repair(kept, carrierBeforeFirst);
}

} // namespace Snipwise::MediaExporter

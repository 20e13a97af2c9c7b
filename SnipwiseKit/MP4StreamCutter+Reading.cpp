// The reading half of the MP4 cutter: boxes and sample tables. Every field read is checked
// against its box, and every count against the bytes that would have to hold it, so a damaged
// or hostile file is refused instead of read out of bounds or allowed to allocate without end.
#include "SnipwiseKit/MP4StreamCutter.h"

#include "SnipwiseKit/MediaExporterBytes.h"

#include <algorithm>
#include <limits>

namespace Snipwise::MP4StreamCutter {

using namespace MediaExporter::Bytes;

namespace {

// Returns the four bytes at the offset as text, or an empty string as soon as one of them is not
// printable ASCII. It does no bounds check of its own, so the caller must already know that four
// bytes are there.
QString typeText(Bytes bytes, qint64 at)
{
    QString text;
    for (qint64 i = 0; i < 4; ++i) {
        const std::uint8_t c = bytes[at + i];
        // Control characters would end up in the messages shown to the user.
        if (c < 0x20 || c >= 0x7F) {
            return {};
        }
        text.append(QLatin1Char(char(c)));
    }
    return text;
}

// Builds the exception rather than throwing it, so the throw stays visible in readBoxes. An empty
// type is what typeText returns for unprintable bytes, hence the separate wording.
Unsupported overrun(const QString& type)
{
    return Unsupported(type.isEmpty() ? QStringLiteral("box with unreadable type overruns")
                                      : QStringLiteral("box %1 overruns").arg(type));
}

QList<Box> children(Bytes bytes, const Box& parent)
{
    return readBoxes(bytes, parent.payload, parent.end);
}

// Returns a copy of the first match and throws with the given reason when there is none, so
// parseTrack can use the result without testing it.
Box required(QStringView type, const QList<Box>& boxes, const QString& reason)
{
    auto box = firstBox(type, boxes);
    if (!box) {
        throw Unsupported(reason);
    }
    return *box;
}

// A full-box table: its entry count and where the entries begin.
struct Table {
    qint64 count = 0;
    qint64 entries = 0;
};

// Expects four bytes of version and flags, then a 32-bit count, then the entries. The count is
// below 2^32 and the entry sizes used here are at most 20, so the product fits in 64 bits. Once
// this returns, entries 0 to count - 1 can be read without further checks.
Table readTableHeader(Bytes bytes, const Box& box, qint64 entrySize)
{
    if (box.payload + 8 > box.end) {
        throw Unsupported(QStringLiteral("truncated box"));
    }
    const qint64 count = read32(bytes, box.payload + 4);
    if (box.payload + 8 + count * entrySize > box.end) {
        throw Unsupported(QStringLiteral("table overruns box"));
    }
    return {count, box.payload + 8};
}

std::vector<qint64> readSampleSizes(Bytes bytes, const Box& stsz)
{
    if (stsz.payload + 12 > stsz.end) {
        throw Unsupported(QStringLiteral("truncated stsz"));
    }
    const qint64 defaultSize = read32(bytes, stsz.payload + 4);
    const qint64 count = read32(bytes, stsz.payload + 8);
    // A non-zero default size applies to all samples. With a default of 100 in a 1000-byte file, a
    // count of 10 passes and 11 is refused, which also keeps the vector below from growing past
    // what the file could hold.
    if (defaultSize != 0) {
        // A constant size lists no entries, so only the file itself bounds the count.
        if (count > qint64(bytes.size()) / defaultSize) {
            throw Unsupported(QStringLiteral("sample data outside file"));
        }
        return std::vector<qint64>(std::size_t(count), defaultSize);
    }
    if (stsz.payload + 12 + 4 * count > stsz.end) {
        throw Unsupported(QStringLiteral("stsz overruns box"));
    }
    std::vector<qint64> sizes(static_cast<std::size_t>(count));
    for (qint64 i = 0; i < count; ++i) {
        sizes[std::size_t(i)] = read32(bytes, stsz.payload + 12 + 4 * i);
    }
    return sizes;
}

// Expands (count, value) runs, refusing as soon as they hold more values than there are samples.
template <typename ReadValue>
std::vector<qint64> expandRuns(Bytes bytes, const Box& box, qint64 sampleCount, const QString& mismatch,
                               ReadValue readValue)
{
    const Table table = readTableHeader(bytes, box, 8);
    std::vector<qint64> values;
    values.reserve(std::size_t(sampleCount));
    for (qint64 i = 0; i < table.count; ++i) {
        const qint64 at = table.entries + 8 * i;
        const qint64 count = read32(bytes, at);
        // Compared with the room left before anything is inserted, so the vector never grows
        // beyond sampleCount. With 10 samples and runs of 6 and 5, the second run meets 4 free
        // places and is refused. A run with a count of 0 adds nothing and is accepted.
        if (count > sampleCount - qint64(values.size())) {
            throw Unsupported(mismatch);
        }
        values.insert(values.end(), std::size_t(count), readValue(at + 4));
    }
    // Too few values are refused as well, because later code indexes the result by sample number
    // alongside the sizes.
    if (qint64(values.size()) != sampleCount) {
        throw Unsupported(mismatch);
    }
    return values;
}

// Prefers co64 when both tables exist. The stco lookup is dereferenced without a test, so the
// caller must have made sure that at least one of the two is present, as parseTrack does.
std::vector<qint64> readChunkOffsets(Bytes bytes, const QList<Box>& table)
{
    const bool wide = firstBox(u"co64", table).has_value();
    const Box box = wide ? *firstBox(u"co64", table) : *firstBox(u"stco", table);
    const qint64 entrySize = wide ? 8 : 4;
    const Table header = readTableHeader(bytes, box, entrySize);
    std::vector<qint64> offsets(static_cast<std::size_t>(header.count));
    for (qint64 i = 0; i < header.count; ++i) {
        const qint64 at = header.entries + entrySize * i;
        const quint64 offset = wide ? read64(bytes, at) : read32(bytes, at);
        // Compared while still unsigned, so a 64-bit offset with its top bit set is refused here
        // instead of turning negative in the cast. An offset equal to the file size passes, but
        // sampleOffsets then accepts only empty samples there.
        if (offset > quint64(bytes.size())) {
            throw Unsupported(QStringLiteral("sample data outside file"));
        }
        offsets[std::size_t(i)] = qint64(offset);
    }
    return offsets;
}

// Turns the stsc runs into one sample count per chunk. An entry names only the 1-based chunk where
// its run starts; the run lasts until the next entry's first chunk, or the last chunk for the
// final entry. With 5 chunks and entries starting at 1 and 4, the runs cover chunks 1 to 3 and 4
// to 5.
std::vector<qint64> samplesPerChunk(Bytes bytes, const Box& stsc, qint64 chunkCount)
{
    const Table table = readTableHeader(bytes, stsc, 12);
    if (table.count == 0) {
        throw Unsupported(QStringLiteral("empty stsc"));
    }
    std::vector<Entry> entries(static_cast<std::size_t>(table.count));
    for (qint64 i = 0; i < table.count; ++i) {
        entries[std::size_t(i)] = {read32(bytes, table.entries + 12 * i), read32(bytes, table.entries + 12 * i + 4)};
    }
    // Chunks that no run covers, such as those before the first entry's chunk, keep 0 samples.
    std::vector<qint64> perChunk(static_cast<std::size_t>(chunkCount), 0);
    // Runs of a sound table follow one another, so together they fill each chunk once; runs that
    // overlap again and again would only cost time, so more filling than that is refused.
    qint64 filled = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const qint64 first = entries[i].firstChunk;
        const qint64 last = i + 1 < entries.size() ? entries[i + 1].firstChunk - 1 : chunkCount;
        if (first <= 0 || last > chunkCount) {
            throw Unsupported(QStringLiteral("bad chunk run"));
        }
        // An empty run, as when two entries name the same first chunk: the later entry then
        // decides. Skipping it also keeps a negative length out of the filled sum.
        if (last < first) {
            continue;
        }
        filled += last - first + 1;
        if (filled > chunkCount) {
            throw Unsupported(QStringLiteral("bad chunk run"));
        }
        // Chunk numbers count from 1 and the vector from 0, and the end iterator is exclusive, so
        // only the start is shifted by one.
        std::fill(perChunk.begin() + (first - 1), perChunk.begin() + last, entries[i].perChunk);
    }
    return perChunk;
}

// Lays samples end to end within each chunk. With chunks at 1000 and 5000 holding 2 and 1 samples
// of sizes 10, 20 and 30, the offsets are 1000, 1010 and 5000. Chunks and samples must run out
// together; a surplus on either side is refused.
std::vector<qint64> sampleOffsets(Bytes bytes, const Box& stsc, const std::vector<qint64>& chunkOffsets,
                                  const std::vector<qint64>& sizes)
{
    const std::vector<qint64> perChunk = samplesPerChunk(bytes, stsc, qint64(chunkOffsets.size()));
    const qint64 sampleCount = qint64(sizes.size());
    const qint64 fileSize = qint64(bytes.size());
    std::vector<qint64> offsets(sizes.size());
    qint64 sample = 0;
    for (std::size_t chunk = 0; chunk < chunkOffsets.size(); ++chunk) {
        qint64 position = chunkOffsets[chunk];
        for (qint64 i = 0; i < perChunk[chunk]; ++i) {
            // Tested before sizes is indexed. It also ends the loop early when a chunk claims up
            // to 2^32 - 1 samples that the size table does not list.
            if (sample == sampleCount) {
                throw Unsupported(QStringLiteral("stsc/stsz overflow"));
            }
            // Samples are copied straight from the mapped input later: each must lie inside it.
            if (sizes[std::size_t(sample)] > fileSize - position) {
                throw Unsupported(QStringLiteral("sample data outside file"));
            }
            offsets[std::size_t(sample)] = position;
            position += sizes[std::size_t(sample)];
            ++sample;
        }
    }
    if (sample < sampleCount) {
        throw Unsupported(QStringLiteral("sample count mismatch"));
    }
    return offsets;
}

// Keeps the running decode time far from overflow whatever the tables claim.
void checkTotalDuration(const std::vector<qint64>& deltas)
{
    constexpr qint64 limit = qint64(1) << 62;
    qint64 total = 0;
    for (qint64 delta : deltas) {
        total += delta;
        // Tested after each addition. A delta is an unsigned 32-bit value, so the total can pass
        // 2^62 by less than 2^32 before the throw, and the sum itself cannot overflow.
        if (total > limit) {
            throw Unsupported(QStringLiteral("duration too long"));
        }
    }
}

} // namespace

// m_what is made from m_reason because the parameter has already been moved from. Members are
// initialised in the order the class declares them, so m_reason has to stay declared before
// m_what.
Unsupported::Unsupported(QString reason) : m_reason(std::move(reason)), m_what(m_reason.toUtf8()) {}

// Takes a sample number counted from 1, as stss stores it, not an index. The binary search relies
// on parseTrack having sorted the list. Without an stss box the list is empty and this returns
// false for any number; hasStss tells that case apart.
bool Track::isSyncSample(qint64 number) const
{
    return std::binary_search(syncSamples.begin(), syncSamples.end(), number);
}

// Lists the boxes of one level between start and end without descending into them. The range is
// clamped to the file first, so the returned boxes lie inside both. Fewer than 8 bytes left at the
// end cannot hold a header and are ignored.
QList<Box> readBoxes(Bytes bytes, qint64 start, qint64 end)
{
    QList<Box> boxes;
    end = std::min(end, qint64(bytes.size()));
    qint64 p = std::max<qint64>(start, 0);
    while (end - p >= 8) {
        qint64 size = read32(bytes, p);
        const QString type = typeText(bytes, p + 4);
        qint64 header = 8;
        // A size of 0 means the box runs to the end of the range, and a size of 1 means the real
        // size follows the type as 64 bits, which makes the header 16 bytes long.
        if (size == 0) {
            size = end - p;
        } else if (size == 1) {
            if (end - p < 16) {
                throw Unsupported(QStringLiteral("bad 64-bit header"));
            }
            size = qint64(read64(bytes, p + 8));
            header = 16;
            // Also catches 64-bit sizes with the top bit set, which become negative in the cast.
            // Requiring a size at least as large as the header means p moves forward on each pass,
            // so the loop must end.
            if (size < 16) {
                throw overrun(type);
            }
        } else if (size < 8) {
            throw overrun(type);
        }
        if (size > end - p) {
            throw overrun(type);
        }
        boxes.append(Box{type, p, p + header, p + size});
        p += size;
    }
    return boxes;
}

std::optional<Box> firstBox(QStringView type, const QList<Box>& boxes)
{
    for (const Box& box : boxes) {
        if (box.type == type) {
            return box;
        }
    }
    return std::nullopt;
}

// Reads the timescale from a header box whose first byte is its version. After 4 bytes of version
// and flags come two times, 8 bytes each in version 1 and 4 bytes otherwise, which gives offsets
// 20 and 12. Zero is refused, as a timescale is something to divide by.
qint64 readTimescale(Bytes bytes, const Box& box)
{
    if (box.payload >= box.end) {
        throw Unsupported(QStringLiteral("truncated box"));
    }
    const qint64 at = bytes[box.payload] == 1 ? box.payload + 20 : box.payload + 12;
    if (at + 4 > box.end) {
        throw Unsupported(QStringLiteral("truncated box"));
    }
    const qint64 timescale = read32(bytes, at);
    if (timescale == 0) {
        throw Unsupported(QStringLiteral("zero timescale"));
    }
    return timescale;
}

// Walks one trak from the outside in: trak, mdia, minf, then stbl. Boxes with no special handling
// on the trak and minf levels are kept in trackBoxes and minfHeaders. Anything missing,
// inconsistent or unsupported throws Unsupported, so a caller never receives a half-filled Track.
Track parseTrack(Bytes bytes, qint64 payload, qint64 end)
{
    Track track;
    const QList<Box> trak = readBoxes(bytes, payload, end);
    track.tkhd = required(u"tkhd", trak, QStringLiteral("no tkhd"));
    const Box mdia = required(u"mdia", trak, QStringLiteral("no mdia"));
    // The lowest bit of the 24-bit flags, whose last byte sits at payload + 3, marks the track as
    // enabled. A tkhd too short to hold the flags leaves the field at its default.
    if (track.tkhd.payload + 4 <= track.tkhd.end) {
        track.isEnabled = (bytes[std::size_t(track.tkhd.payload + 3)] & 0x01) != 0;
    }
    for (const Box& box : trak) {
        if (box.type == u"edts") {
            track.edits = parseEditList(bytes, box);
        } else if (box.type != u"tkhd" && box.type != u"mdia") {
            track.trackBoxes.append(box);
        }
    }

    const QList<Box> media = children(bytes, mdia);
    track.mdhd = required(u"mdhd", media, QStringLiteral("no mdhd"));
    track.hdlr = required(u"hdlr", media, QStringLiteral("no hdlr"));
    const Box minf = required(u"minf", media, QStringLiteral("no minf"));
    track.mediaTimescale = readTimescale(bytes, track.mdhd);
    // The handler type follows 4 bytes of version and flags and 4 more bytes. A shorter hdlr is
    // not refused; the handler keeps its initial value.
    if (track.hdlr.payload + 12 <= track.hdlr.end) {
        track.handler = typeText(bytes, track.hdlr.payload + 8);
    }

    const QList<Box> information = children(bytes, minf);
    const Box stbl = required(u"stbl", information, QStringLiteral("no stbl"));
    for (const Box& box : information) {
        if (box.type != u"stbl") {
            track.minfHeaders.append(box);
        }
    }

    const QList<Box> table = children(bytes, stbl);
    const auto stsd = firstBox(u"stsd", table);
    const auto stts = firstBox(u"stts", table);
    const auto stsc = firstBox(u"stsc", table);
    const auto stsz = firstBox(u"stsz", table);
    if (!stsd || !stts || !stsc || !stsz) {
        throw Unsupported(QStringLiteral("missing stbl table"));
    }
    if (stsd->payload + 8 > stsd->end) {
        throw Unsupported(QStringLiteral("truncated box"));
    }
    // Samples are not matched to descriptions anywhere below, and pictureCoding looks at the first
    // entry alone, so the track must have exactly one.
    if (read32(bytes, stsd->payload + 4) != 1) {
        throw Unsupported(QStringLiteral("multiple sample descriptions"));
    }
    if (firstBox(u"stz2", table)) {
        throw Unsupported(QStringLiteral("stz2"));
    }
    if (!firstBox(u"stco", table) && !firstBox(u"co64", table)) {
        throw Unsupported(QStringLiteral("no chunk offsets"));
    }
    track.stsd = *stsd;

    // Sizes are read first because they settle the sample count, which then limits how far the
    // stts and ctts runs may expand.
    track.sizes = readSampleSizes(bytes, *stsz);
    const qint64 sampleCount = track.sampleCount();
    track.decodeDeltas = expandRuns(bytes, *stts, sampleCount, QStringLiteral("stts/stsz mismatch"),
                                    [&](qint64 at) { return qint64(read32(bytes, at)); });
    checkTotalDuration(track.decodeDeltas);
    if (const auto ctts = firstBox(u"ctts", table)) {
        // Version 1 of ctts stores signed offsets, so the raw value 0xFFFFFFFF means -1 there and
        // 4294967295 in version 0. The bounds test is needed here because the version byte is read
        // before expandRuns checks the box.
        const bool isSigned = ctts->payload < ctts->end && bytes[ctts->payload] == 1;
        track.cttsOffsets = expandRuns(bytes, *ctts, sampleCount, QStringLiteral("ctts mismatch"), [&](qint64 at) {
            const quint32 raw = read32(bytes, at);
            return isSigned ? qint64(qint32(raw)) : qint64(raw);
        });
    } else {
        // Without ctts each sample is shown at its decode time. Filling in zeros lets
        // presentationTimes index both lists alike.
        track.cttsOffsets.assign(std::size_t(sampleCount), 0);
    }
    if (const auto stss = firstBox(u"stss", table)) {
        const Table header = readTableHeader(bytes, *stss, 4);
        track.syncSamples.reserve(std::size_t(header.count));
        for (qint64 i = 0; i < header.count; ++i) {
            track.syncSamples.push_back(read32(bytes, header.entries + 4 * i));
        }
        // isSyncSample needs the numbers sorted, and findEntryPoints would report a repeated
        // number twice. The numbers are not checked against the sample count here; findEntryPoints
        // skips those out of range.
        std::sort(track.syncSamples.begin(), track.syncSamples.end());
        track.syncSamples.erase(std::unique(track.syncSamples.begin(), track.syncSamples.end()),
                                track.syncSamples.end());
        // Set even when the table has no entries, so a track whose stss is empty can be told from
        // one without stss.
        track.hasStss = true;
    }
    const std::vector<qint64> chunkOffsets = readChunkOffsets(bytes, table);
    track.offsets = sampleOffsets(bytes, *stsc, chunkOffsets, track.sizes);
    return track;
}

// Returns one time per sample in decode order, in media timescale units, without applying the edit
// list. With deltas 10, 10, 10 and offsets 10, 20, 0 the times are 10, 30, 20, so callers must not
// expect them to ascend.
std::vector<qint64> presentationTimes(const Track& track)
{
    std::vector<qint64> times(track.decodeDeltas.size());
    qint64 decodeTime = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        times[i] = decodeTime + track.cttsOffsets[i];
        decodeTime += track.decodeDeltas[i];
    }
    return times;
}

// Returns nothing for codings other than AVC and HEVC. For those two it finds how many bytes hold
// the length in front of each unit. If the configuration box is missing or too short, lengthSize
// keeps its default. A damaged child box makes readBoxes throw.
std::optional<PictureCoding> pictureCoding(Bytes bytes, const Track& track)
{
    // The sample description: a visual sample entry holds 78 bytes of its own before its
    // child boxes, among them the decoder configuration.
    if (!holds(bytes, track.stsd.payload, 16)) {
        return std::nullopt;
    }
    // Skips version, flags and entry count. The 16 bytes checked above are those 8 plus the
    // entry's own size and type.
    const qint64 entry = track.stsd.payload + 8;
    const QString coding = typeText(bytes, entry + 4);
    const bool isAVC = coding == u"avc1" || coding == u"avc3";
    const bool isHEVC = coding == u"hvc1" || coding == u"hev1";
    if (!isAVC && !isHEVC) {
        return std::nullopt;
    }
    PictureCoding result;
    result.isHEVC = isHEVC;
    const qint64 entryEnd = std::min<qint64>(entry + read32(bytes, entry), track.stsd.end);
    // The children start after the 8-byte entry header and the 78 bytes of fields, hence 86. If
    // the entry claims to be shorter than that, the range is empty and no configuration is found.
    const auto configuration = firstBox(isAVC ? u"avcC" : u"hvcC", readBoxes(bytes, entry + 86, entryEnd));
    // The length size is stored minus one in the low two bits of byte 4 of avcC or byte 21 of
    // hvcC. A byte of 0xFF gives 3, so lengths take 4 bytes.
    const qint64 sizeAt = configuration ? configuration->payload + (isAVC ? 4 : 21) : -1;
    if (configuration && sizeAt < configuration->end) {
        result.lengthSize = (bytes[std::size_t(sizeAt)] & 3) + 1;
    }
    return result;
}

// Splits a sample, given by its index from 0, into its length-prefixed units. With 4-byte lengths
// and a sample at 100 whose first length is 5, the unit spans 104 to 109 and the next length is
// read at 109. An index out of range gives an empty list, and units found before damage are still
// returned.
std::vector<PictureUnit> pictureUnits(Bytes bytes, const Track& track, const PictureCoding& coding, qint64 index)
{
    std::vector<PictureUnit> units;
    if (coding.lengthSize == 0 || index < 0 || index >= track.sampleCount()) {
        return units;
    }
    const qint64 start = track.offsets[std::size_t(index)];
    const qint64 end = start + track.sizes[std::size_t(index)];
    // The strict comparison asks for at least one byte after the length, so a unit's header byte
    // can be read without another check.
    for (qint64 p = start; p + coding.lengthSize < end;) {
        qint64 length = 0;
        for (qint64 i = 0; i < coding.lengthSize; ++i) {
            // Lengths are big-endian, so bytes 00 00 01 02 give 258.
            length = (length << 8) | bytes[std::size_t(p + i)];
        }
        p += coding.lengthSize;
        if (length <= 0 || length > end - p) {
            break; // a damaged sample: what follows cannot be told apart
        }
        units.push_back({p, p + length});
        p += length;
    }
    return units;
}

namespace {

// The type sits in the low five bits of an AVC header byte and in bits 1 to 6 of the first HEVC
// byte: 0x65 gives 5 in AVC, and 0x26 gives 19 in HEVC.
int unitType(Bytes bytes, const PictureCoding& coding, qint64 header)
{
    const int first = bytes[std::size_t(header)];
    return coding.isHEVC ? (first >> 1) & 0x3F : first & 0x1F;
}

} // namespace

// Narrows the samples marked in stss to those whose own units show that decoding can start there.
// Returns indexes from 0 in ascending order. No value means the coding is not one this can
// inspect, while an empty list means it was inspected and no marked sample qualified.
std::optional<std::vector<qint64>> findEntryPoints(Bytes bytes, const Track& track)
{
    const auto coding = pictureCoding(bytes, track);
    if (!coding) {
        return std::nullopt;
    }
    // Goes through the units until the first one that settles the question. Others, such as
    // parameter sets, come before the slices and are passed over. A sample with no deciding unit
    // does not count as an entry.
    const auto isEntry = [&](qint64 index) {
        bool recovers = false;
        for (const PictureUnit& unit : pictureUnits(bytes, track, *coding, index)) {
            const int type = unitType(bytes, *coding, unit.header);
            if (!coding->isHEVC) {
                if (type == 5) {
                    return true; // IDR
                }
                if (type == 6 && recoveryPointOf(bytes, unit)) {
                    recovers = true; // it comes before the picture's slices
                }
                if (type >= 1 && type <= 4) {
                    return recovers; // the first slice of a picture that is no IDR
                }
            } else {
                if (type >= kHEVCFirstRandomAccess && type <= kHEVCCleanRandomAccess) {
                    return true; // BLA, IDR or CRA
                }
                // Types below the random access range are ordinary slices, so the picture depends
                // on others. Types above it are not slices, and the loop goes on to the next unit.
                if (type < kHEVCFirstRandomAccess) {
                    return false;
                }
            }
        }
        return false;
    };
    std::vector<qint64> points;
    for (qint64 number : track.syncSamples) {
        if (number >= 1 && number <= track.sampleCount() && isEntry(number - 1)) {
            points.push_back(number - 1);
        }
    }
    return points;
}

// Lists one-byte replacements that turn the clean random access units of an HEVC sample into
// broken link ones, telling a decoder that the pictures before it may be missing. The input bytes
// are not touched. A picture can have several slices, so each matching unit gets its own rewrite.
// Other codings give an empty list.
std::vector<SampleEdit> brokenLinkRewrites(Bytes bytes, const Track& track, qint64 index)
{
    std::vector<SampleEdit> rewrites;
    const auto coding = pictureCoding(bytes, track);
    if (!coding || !coding->isHEVC) {
        return rewrites;
    }
    for (const PictureUnit& unit : pictureUnits(bytes, track, *coding, index)) {
        if (unitType(bytes, *coding, unit.header) == kHEVCCleanRandomAccess) {
            // The forbidden bit and the layer identifier's high bit stay as they were.
            const auto first = bytes[std::size_t(unit.header)];
            // The type occupies bits 1 to 6, so the mask 0x81 keeps the two outer bits and the new
            // type is shifted into the gap.
            rewrites.push_back({unit.header, 1, QByteArray(1, char((first & 0x81) | (kHEVCBrokenLink << 1)))});
        }
    }
    return rewrites;
}

// Reduces the edit list to a delay, a media start and a span, and refuses lists that do not fit
// this form. Entries (500, -1) and (3000, 1024) give a delay of 500, a start of 1024 and a span of
// 3000. Without an elst box the defaults are returned.
EditList parseEditList(Bytes bytes, const Box& edts)
{
    EditList edits;
    const auto elst = firstBox(u"elst", readBoxes(bytes, edts.payload, edts.end));
    if (!elst) {
        return edits;
    }
    // Needed ahead of readTableHeader's own check because the version byte, which decides the
    // entry size, is read first.
    if (elst->payload + 8 > elst->end) {
        throw Unsupported(QStringLiteral("truncated box"));
    }
    const bool isLong = bytes[elst->payload] == 1;
    // Version 1 entries hold two 8-byte values and a 4-byte rate, 20 bytes in all; otherwise the
    // values take 4 bytes each, which makes 12.
    const qint64 entrySize = isLong ? 20 : 12;
    const Table table = readTableHeader(bytes, *elst, entrySize);
    // Larger values would overflow the sums below; no real file comes near them.
    constexpr qint64 limit = qint64(1) << 60;
    bool hasMedia = false;
    for (qint64 i = 0; i < table.count; ++i) {
        const qint64 at = table.entries + entrySize * i;
        const quint64 duration = isLong ? read64(bytes, at) : read32(bytes, at);
        // The 32-bit form goes through qint32 so that 0xFFFFFFFF is widened to -1, the mark of an
        // empty edit, and not to 4294967295.
        const qint64 mediaTime = isLong ? qint64(read64(bytes, at + 8)) : qint64(qint32(read32(bytes, at + 4)));
        const qint64 rateAt = at + (isLong ? 16 : 8);
        // The rate is a fixed-point number with 16 fraction bits, so this value is exactly 1. It
        // is enforced only for media segments, as empty edits are handled before the check.
        const bool normalRate = read32(bytes, rateAt) == 0x00010000u;
        if (duration > quint64(limit) || mediaTime > limit) {
            throw Unsupported(QStringLiteral("edit list out of range"));
        }
        if (mediaTime == -1) {
            // Empty time after the media only lengthens the track; before it, it delays it.
            if (!hasMedia) {
                edits.delay += qint64(duration);
            }
            continue;
        }
        if (mediaTime < 0) {
            throw Unsupported(QStringLiteral("edit list out of range"));
        }
        if (hasMedia) {
            throw Unsupported(QStringLiteral("edit list with several segments"));
        }
        if (!normalRate) {
            throw Unsupported(QStringLiteral("edit list with a changed speed"));
        }
        hasMedia = true;
        edits.mediaStart = mediaTime;
        // A duration of 0 in a one-segment list is written by some muxers for "all of it".
        edits.span = duration == 0 ? -1 : qint64(duration);
    }
    return edits;
}

} // namespace Snipwise::MP4StreamCutter

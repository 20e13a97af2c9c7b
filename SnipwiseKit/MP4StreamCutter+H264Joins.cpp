// Joins of H.264 pieces that resume on a picture that is no IDR (an I-frame of an open group, or
// where an intra refresh starts). Such a picture carries a frame number and a picture order count
// that run on from pictures the cut removed, and the pictures after it name earlier pictures by
// their distance in frame numbers. Put after the pieces before the cut as they stand, a decoder
// takes the join for lost pictures, orders the pictures around it wrongly and misses the pictures
// they name. The edits made here renumber the pictures after each join so that the copy runs on
// as one coded sequence, and turn what they name to pictures the copy holds. Only slice headers
// change; the coded picture data is copied as it is.
#include "SnipwiseKit/MP4StreamCutter.h"

#include "SnipwiseKit/MediaExporterBytes.h"

#include <algorithm>
#include <array>
#include <limits>

namespace Snipwise::MP4StreamCutter {

using namespace MediaExporter::Bytes;

namespace {

constexpr int kSliceUnit = 1;
constexpr int kPartitionUnit = 2; // partitions 2 to 4
constexpr int kIDRUnit = 5;
constexpr int kSequenceSetUnit = 7;
constexpr int kPictureSetUnit = 8;
constexpr qint64 kNoSample = -1;

int unitTypeOf(Bytes bytes, const PictureUnit& unit)
{
    return bytes[std::size_t(unit.header)] & 0x1F;
}

// A unit's payload after its header byte as the decoder reads it (without the bytes that keep
// start codes out of it), up to `limit` bytes, with each byte's input offset.
struct Payload {
    std::vector<std::uint8_t> bytes;
    std::vector<qint64> at;
    bool isWhole = false;
};

Payload unescaped(Bytes bytes, const PictureUnit& unit, qint64 limit)
{
    Payload payload;
    int zeros = 0;
    qint64 p = unit.header + 1;
    for (; p < unit.end && qint64(payload.bytes.size()) < limit; ++p) {
        const std::uint8_t byte = bytes[std::size_t(p)];
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        payload.bytes.push_back(byte);
        payload.at.push_back(p);
    }
    payload.isWhole = p >= unit.end;
    return payload;
}

// Appends bytes as a unit holds them: a 3 goes before any byte up to 3 that follows two zeros.
void appendEscaped(QByteArray& out, const std::vector<std::uint8_t>& bytes)
{
    int zeros = 0;
    for (std::uint8_t byte : bytes) {
        if (zeros >= 2 && byte <= 3) {
            out.append(char(3));
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.append(char(byte));
    }
}

class BitReader {
public:
    explicit BitReader(const std::vector<std::uint8_t>& data) : m_data(data), m_size(qint64(data.size()) * 8) {}

    bool failed() const { return m_failed; }
    qint64 position() const { return m_position; }
    qint64 size() const { return m_size; }

    quint32 bit()
    {
        if (m_position >= m_size) {
            m_failed = true;
            return 0;
        }
        const quint32 value = (m_data[std::size_t(m_position >> 3)] >> (7 - (m_position & 7))) & 1;
        ++m_position;
        return value;
    }
    quint32 bits(int count)
    {
        quint32 value = 0;
        for (int i = 0; i < count; ++i) {
            value = (value << 1) | bit();
        }
        return value;
    }
    // An unsigned Exp-Golomb number; 32 leading zeros or more are refused.
    quint32 ue()
    {
        int zeros = 0;
        while (bit() == 0) {
            if (m_failed || ++zeros > 31) {
                m_failed = true;
                return 0;
            }
        }
        return zeros == 0 ? 0 : ((1u << zeros) - 1) + bits(zeros);
    }
    qint32 se()
    {
        const quint32 code = ue();
        return (code & 1) != 0 ? qint32((code + 1) / 2) : -qint32(code / 2);
    }

private:
    const std::vector<std::uint8_t>& m_data;
    qint64 m_size;
    qint64 m_position = 0;
    bool m_failed = false;
};

class BitWriter {
public:
    void bit(quint32 value)
    {
        if (m_used == 0) {
            m_bytes.push_back(0);
        }
        if (value != 0) {
            m_bytes.back() = std::uint8_t(m_bytes.back() | (0x80 >> m_used));
        }
        m_used = (m_used + 1) & 7;
    }
    void bits(quint64 value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            bit(quint32((value >> i) & 1));
        }
    }
    void ue(quint32 value)
    {
        const quint64 code = quint64(value) + 1;
        int length = 0;
        while ((code >> (length + 1)) != 0) {
            ++length;
        }
        bits(0, length);
        bits(code, length + 1);
    }
    // Copies the reader's bits from its position up to `end`.
    void copy(BitReader& reader, qint64 end)
    {
        while (reader.position() < end && !reader.failed()) {
            bit(reader.bit());
        }
    }
    bool isAligned() const { return m_used == 0; }
    qint64 size() const { return qint64(m_bytes.size()) * 8 - (m_used == 0 ? 0 : 8 - m_used); }
    std::vector<std::uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    int m_used = 0; // bits used of the last byte; 0 when it is full
};

struct SequenceSet {
    bool isValid = false;
    int chromaArrayType = 1;
    bool separateColourPlanes = false;
    int frameNumBits = 4;
    int pocType = 0;
    int pocLsbBits = 4;
    qint64 maxReferences = 1;
    bool framesOnly = true;

    quint32 maxFrameNum() const { return 1u << frameNumBits; }
    quint32 maxPocLsb() const { return 1u << pocLsbBits; }
};

struct PictureSet {
    bool isValid = false;
    quint32 sequenceSet = 0;
    bool cabac = false;
    bool bottomFieldOrder = false;
    bool sliceGroups = false;
    quint32 referencesL0 = 1;
    quint32 referencesL1 = 1;
    bool weightedPrediction = false;
    quint32 weightedBiprediction = 0;
    bool deblockingControl = false;
    bool redundantPictures = false;
};

bool isHighProfile(quint32 profile)
{
    static constexpr std::array<quint32, 13> kProfiles = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(kProfiles.begin(), kProfiles.end(), profile) != kProfiles.end();
}

struct ParameterSets {
    std::array<SequenceSet, 32> sequences;
    std::array<PictureSet, 256> pictures;

    void readSequenceSet(const std::vector<std::uint8_t>& payload)
    {
        BitReader r(payload);
        const quint32 profile = r.bits(8);
        r.bits(16);
        const quint32 id = r.ue();
        if (r.failed() || id >= sequences.size()) {
            return;
        }
        SequenceSet set;
        if (isHighProfile(profile)) {
            const quint32 chroma = r.ue();
            if (chroma > 3) {
                return;
            }
            if (chroma == 3) {
                set.separateColourPlanes = r.bit() != 0;
            }
            set.chromaArrayType = set.separateColourPlanes ? 0 : int(chroma);
            r.ue();
            r.ue();
            r.bit();
            if (r.bit() != 0) {
                for (int i = 0; i < (chroma != 3 ? 8 : 12) && !r.failed(); ++i) {
                    if (r.bit() == 0) {
                        continue;
                    }
                    // Only the number of bits read matters here: a list ends early at a scale of 0.
                    qint64 last = 8;
                    qint64 next = 8;
                    for (int j = 0; j < (i < 6 ? 16 : 64) && next != 0 && !r.failed(); ++j) {
                        next = ((last + r.se()) % 256 + 256) % 256;
                        last = next == 0 ? last : next;
                    }
                }
            }
        }
        const quint32 frameNumBits = r.ue();
        set.pocType = int(r.ue());
        if (frameNumBits > 12 || set.pocType > 2) {
            return;
        }
        set.frameNumBits = int(frameNumBits) + 4;
        if (set.pocType == 0) {
            const quint32 lsbBits = r.ue();
            if (lsbBits > 12) {
                return;
            }
            set.pocLsbBits = int(lsbBits) + 4;
        } else if (set.pocType == 1) {
            r.bit();
            r.se();
            r.se();
            const quint32 cycle = r.ue();
            if (cycle > 255) {
                return;
            }
            for (quint32 i = 0; i < cycle; ++i) {
                r.se();
            }
        }
        set.maxReferences = r.ue();
        r.bit();
        r.ue();
        r.ue();
        set.framesOnly = r.bit() != 0;
        if (r.failed() || set.maxReferences > 16) {
            return;
        }
        set.isValid = true;
        sequences[id] = set;
    }

    void readPictureSet(const std::vector<std::uint8_t>& payload)
    {
        BitReader r(payload);
        const quint32 id = r.ue();
        PictureSet set;
        set.sequenceSet = r.ue();
        if (r.failed() || id >= pictures.size() || set.sequenceSet >= sequences.size()) {
            return;
        }
        set.cabac = r.bit() != 0;
        set.bottomFieldOrder = r.bit() != 0;
        set.sliceGroups = r.ue() != 0;
        if (!set.sliceGroups) {
            set.referencesL0 = r.ue() + 1;
            set.referencesL1 = r.ue() + 1;
            set.weightedPrediction = r.bit() != 0;
            set.weightedBiprediction = r.bits(2);
            r.se();
            r.se();
            r.se();
            set.deblockingControl = r.bit() != 0;
            r.bit();
            set.redundantPictures = r.bit() != 0;
        }
        if (r.failed() || set.referencesL0 > 32 || set.referencesL1 > 32) {
            return;
        }
        set.isValid = true;
        pictures[id] = set;
    }

    // The parameter sets of the sample description's decoder configuration.
    void readConfiguration(Bytes bytes, const Track& track)
    {
        if (!holds(bytes, track.stsd.payload, 16)) {
            return;
        }
        const qint64 entry = track.stsd.payload + 8;
        const qint64 entryEnd = std::min<qint64>(entry + read32(bytes, entry), track.stsd.end);
        const auto avcC = firstBox(u"avcC", readBoxes(bytes, entry + 86, entryEnd));
        if (!avcC || avcC->payload + 6 > avcC->end) {
            return;
        }
        qint64 p = avcC->payload + 5;
        for (int list = 0; list < 2; ++list) {
            if (p >= avcC->end) {
                return;
            }
            const int count = bytes[std::size_t(p)] & (list == 0 ? 0x1F : 0xFF);
            ++p;
            for (int i = 0; i < count; ++i) {
                if (p + 2 > avcC->end) {
                    return;
                }
                const qint64 length = (qint64(bytes[std::size_t(p)]) << 8) | bytes[std::size_t(p + 1)];
                p += 2;
                if (length < 1 || length > avcC->end - p) {
                    return;
                }
                readUnit(bytes, {p, p + length});
                p += length;
            }
        }
    }

    void readUnit(Bytes bytes, const PictureUnit& unit)
    {
        const int type = unitTypeOf(bytes, unit);
        if (type == kSequenceSetUnit) {
            readSequenceSet(unescaped(bytes, unit, 4096).bytes);
        } else if (type == kPictureSetUnit) {
            readPictureSet(unescaped(bytes, unit, 4096).bytes);
        }
    }
};

struct Modification {
    quint32 idc = 0;
    quint32 value = 0;
    friend bool operator==(const Modification&, const Modification&) = default;
};

enum class SliceKind { P = 0, B = 1, I = 2, SP = 3, SI = 4 };

// What a join needs of a slice header, with where its fields lie in the payload (in bits).
struct SliceHeader {
    int referenceIdc = 0;
    bool isIDR = false;
    SliceKind kind = SliceKind::I;
    const SequenceSet* sequence = nullptr;
    const PictureSet* picture = nullptr;
    quint32 frameNum = 0;
    qint64 frameNumAt = 0;
    qint64 idrPicIdAt = 0; // where an IDR picture's identifier is, or would be
    quint32 pocLsb = 0;
    qint64 pocLsbAt = -1;
    qint32 pocBottomDelta = 0;
    quint32 references[2] = {0, 0};
    qint64 modificationsAt = 0;
    std::vector<Modification> modifications[2];
    bool modifies[2] = {false, false};
    qint64 modificationsEnd = 0;
    qint64 markingAt = 0;
    bool adaptiveMarking = false;
    std::vector<quint32> unreferences; // difference_of_pic_nums_minus1 of each release, in order
    qint64 markingEnd = 0;
};

enum class ParseResult { Parsed, NeedsMore, Damaged };

// Reads a slice header up to the end of its reference marking; throws JoinUnsupported for a
// coding the joins do not follow.
ParseResult parseSliceHeader(const Payload& payload, std::uint8_t unitHeader, const ParameterSets& sets,
                             SliceHeader& header)
{
    BitReader r(payload.bytes);
    header.referenceIdc = (unitHeader >> 5) & 3;
    header.isIDR = (unitHeader & 0x1F) == kIDRUnit;
    r.ue();
    const quint32 type = r.ue();
    const quint32 pictureSet = r.ue();
    if (r.failed()) {
        return payload.isWhole ? ParseResult::Damaged : ParseResult::NeedsMore;
    }
    if (type > 9 || pictureSet >= sets.pictures.size()) {
        return ParseResult::Damaged;
    }
    header.kind = SliceKind(type % 5);
    header.picture = &sets.pictures[pictureSet];
    if (!header.picture->isValid || !sets.sequences[header.picture->sequenceSet].isValid) {
        throw JoinUnsupported(QStringLiteral("a picture without its parameter sets"));
    }
    if (header.picture->sliceGroups) {
        throw JoinUnsupported(QStringLiteral("slice groups"));
    }
    header.sequence = &sets.sequences[header.picture->sequenceSet];
    const SequenceSet& sequence = *header.sequence;
    const PictureSet& picture = *header.picture;
    if (sequence.pocType == 1) {
        throw JoinUnsupported(QStringLiteral("picture order count type 1"));
    }
    if (sequence.separateColourPlanes) {
        r.bits(2);
    }
    header.frameNumAt = r.position();
    header.frameNum = r.bits(sequence.frameNumBits);
    if (!sequence.framesOnly && r.bit() != 0) {
        throw JoinUnsupported(QStringLiteral("field pictures"));
    }
    header.idrPicIdAt = r.position();
    if (header.isIDR) {
        r.ue();
    }
    if (sequence.pocType == 0) {
        header.pocLsbAt = r.position();
        header.pocLsb = r.bits(sequence.pocLsbBits);
        if (picture.bottomFieldOrder) {
            header.pocBottomDelta = r.se();
        }
    }
    if (picture.redundantPictures && r.ue() != 0) {
        throw JoinUnsupported(QStringLiteral("redundant pictures"));
    }
    const bool isB = header.kind == SliceKind::B;
    const bool isInter = header.kind == SliceKind::P || header.kind == SliceKind::SP || isB;
    if (isB) {
        r.bit();
    }
    if (isInter) {
        header.references[0] = picture.referencesL0;
        header.references[1] = isB ? picture.referencesL1 : 0;
        if (r.bit() != 0) {
            header.references[0] = r.ue() + 1;
            if (isB) {
                header.references[1] = r.ue() + 1;
            }
        }
        if (header.references[0] > 32 || header.references[1] > 32) {
            return ParseResult::Damaged;
        }
    }
    header.modificationsAt = r.position();
    for (int list = 0; list < (isB ? 2 : isInter ? 1 : 0); ++list) {
        header.modifies[list] = r.bit() != 0;
        while (header.modifies[list] && !r.failed()) {
            const quint32 idc = r.ue();
            if (idc == 3) {
                break;
            }
            if (idc == 2) {
                throw JoinUnsupported(QStringLiteral("long-term references"));
            }
            if (idc > 3 || header.modifications[list].size() > 64) {
                return ParseResult::Damaged;
            }
            header.modifications[list].push_back({idc, r.ue()});
        }
    }
    header.modificationsEnd = r.position();
    if ((picture.weightedPrediction && (header.kind == SliceKind::P || header.kind == SliceKind::SP)) ||
        (picture.weightedBiprediction == 1 && isB)) {
        r.ue();
        if (sequence.chromaArrayType != 0) {
            r.ue();
        }
        for (int list = 0; list < (isB ? 2 : 1); ++list) {
            for (quint32 i = 0; i < header.references[list] && !r.failed(); ++i) {
                if (r.bit() != 0) {
                    r.se();
                    r.se();
                }
                if (sequence.chromaArrayType != 0 && r.bit() != 0) {
                    for (int j = 0; j < 4; ++j) {
                        r.se();
                    }
                }
            }
        }
    }
    header.markingAt = r.position();
    if (header.referenceIdc != 0) {
        if (header.isIDR) {
            r.bit();
            if (r.bit() != 0) {
                throw JoinUnsupported(QStringLiteral("long-term references"));
            }
        } else {
            header.adaptiveMarking = r.bit() != 0;
            while (header.adaptiveMarking && !r.failed()) {
                const quint32 operation = r.ue();
                if (operation == 0) {
                    break;
                }
                if (operation == 5) {
                    throw JoinUnsupported(QStringLiteral("a reset of the reference pictures"));
                }
                if (operation != 1) {
                    throw JoinUnsupported(QStringLiteral("long-term references"));
                }
                if (header.unreferences.size() > 64) {
                    return ParseResult::Damaged;
                }
                header.unreferences.push_back(r.ue());
            }
        }
    }
    header.markingEnd = r.position();
    if (r.failed()) {
        return payload.isWhole ? ParseResult::Damaged : ParseResult::NeedsMore;
    }
    return ParseResult::Parsed;
}

// One slice of a sample: its unit, payload and header.
struct Slice {
    PictureUnit unit;
    Payload payload;
    SliceHeader header;
};

// The slices of a sample, its parameter sets read into `sets` on the way. Empty when the sample
// holds no readable slice.
std::vector<Slice> readSlices(Bytes bytes, const Track& track, const PictureCoding& coding, qint64 index,
                              ParameterSets& sets, bool firstOnly)
{
    std::vector<Slice> slices;
    for (const PictureUnit& unit : pictureUnits(bytes, track, coding, index)) {
        const int type = unitTypeOf(bytes, unit);
        if (type == kSequenceSetUnit || type == kPictureSetUnit) {
            sets.readUnit(bytes, unit);
            continue;
        }
        if (type >= kPartitionUnit && type < kIDRUnit) {
            throw JoinUnsupported(QStringLiteral("partitioned slices"));
        }
        if (type != kSliceUnit && type != kIDRUnit) {
            continue;
        }
        Slice slice{unit, {}, {}};
        // Headers are short: most fit in the first bytes, long reference tables take more.
        for (qint64 limit = 64;; limit *= 4) {
            slice.payload = unescaped(bytes, unit, limit);
            slice.header = {};
            const ParseResult result =
                parseSliceHeader(slice.payload, bytes[std::size_t(unit.header)], sets, slice.header);
            if (result == ParseResult::Parsed) {
                break;
            }
            if (result == ParseResult::Damaged) {
                return {};
            }
        }
        slices.push_back(std::move(slice));
        if (firstOnly) {
            break;
        }
    }
    return slices;
}

// A reference picture the copy's decoder holds.
struct Reference {
    qint64 source = kNoSample; // its sample
    quint32 frameNum = 0;      // in the copy
    int piece = 0;             // the piece of the copy it belongs to
};

// Follows the copy's pictures as a decoder does (frame numbers, picture order counts, the
// reference pictures held) and works out the headers of the pictures after each join.
class JoinPlanner {
public:
    JoinPlanner(Bytes bytes, const Track& track, const PictureCoding& coding)
        : m_bytes(bytes), m_track(track), m_coding(coding), m_latestOfFrameNum(std::size_t(1) << 16)
    {
        m_sets.readConfiguration(bytes, track);
    }

    std::vector<SampleEdit> plan()
    {
        const std::vector<qint64>& resumes = m_track.resumeSamples;
        for (qint64 index : m_track.keptIndices) {
            // What the source's pictures name is found by the pictures the cut removed too.
            for (; m_sourceCursor < index; ++m_sourceCursor) {
                followSource(m_sourceCursor);
            }
            m_sourceCursor = index + 1;
            const bool startsPiece =
                std::binary_search(resumes.begin(), resumes.end(), index) || index == m_track.keptIndices.front();
            takePicture(index, startsPiece);
        }
        return std::move(m_edits);
    }

private:
    // A removed sample: only what later pictures may name of it counts.
    void followSource(qint64 index)
    {
        std::vector<Slice> slices;
        try {
            slices = readSlices(m_bytes, m_track, m_coding, index, m_sets, true);
        } catch (const JoinUnsupported&) {
            slices.clear(); // a removed picture the joins do not follow names nothing kept
        }
        if (!slices.empty()) {
            noteSourcePicture(index, slices.front().header);
        }
    }

    void noteSourcePicture(qint64 index, const SliceHeader& header)
    {
        if (header.isIDR) {
            ++m_sourceSequence; // an IDR picture forgets every picture before it
        }
        if (header.referenceIdc != 0) {
            m_latestOfFrameNum[header.frameNum] = {index, m_sourceSequence};
        }
    }

    qint64 latestOfFrameNum(quint32 frameNum) const
    {
        const SourcePicture& latest = m_latestOfFrameNum[frameNum];
        return latest.sequence == m_sourceSequence ? latest.index : kNoSample;
    }

    // The source picture a picture of the source names by its frame number, and the one the
    // copy's decoder holds for it; none when the copy holds no such picture.
    Reference* heldPicture(quint32 sourceFrameNum)
    {
        const qint64 source = latestOfFrameNum(sourceFrameNum);
        const auto found =
            std::find_if(m_held.begin(), m_held.end(), [&](const Reference& held) { return held.source == source; });
        return source == kNoSample || found == m_held.end() ? nullptr : &*found;
    }

    qint64 wrapped(const Reference& reference, quint32 current, quint32 maxFrameNum) const
    {
        return reference.frameNum > current ? qint64(reference.frameNum) - maxFrameNum : qint64(reference.frameNum);
    }

    void takePicture(qint64 index, bool startsPiece)
    {
        const std::vector<Slice> slices = readSlices(m_bytes, m_track, m_coding, index, m_sets, false);
        if (slices.empty()) {
            throw JoinUnsupported(QStringLiteral("a picture that cannot be read"));
        }
        const SliceHeader& first = slices.front().header;
        const SequenceSet& sequence = *first.sequence;
        const quint32 maxFrameNum = sequence.maxFrameNum();
        const quint32 maxPocLsb = sequence.maxPocLsb();
        const qint64 maxReferences = std::max<qint64>(sequence.maxReferences, 1);
        const bool startsCopy = index == m_track.keptIndices.front();
        // A copy that starts on an I-frame of an open group starts on an IDR picture made of it.
        const bool makesIDR = startsCopy && !first.isIDR && first.referenceIdc != 0 &&
                              std::all_of(slices.begin(), slices.end(),
                                          [](const Slice& slice) { return slice.header.kind == SliceKind::I; });
        const bool isIDR = first.isIDR || makesIDR;
        if (isIDR) {
            m_held.clear();
            m_renumbers = makesIDR;
            m_hasPrevious = false;
            m_maxPoc = std::numeric_limits<qint64>::min();
            m_lsbShift = makesIDR ? (maxPocLsb - first.pocLsb) % maxPocLsb : 0;
        }
        if (startsPiece) {
            ++m_piece;
        }
        quint32 frameNum = first.frameNum;
        if (isIDR) {
            frameNum = 0;
        } else if (startsCopy) {
            // A copy that starts on a picture that needs earlier ones (where an intra refresh
            // starts): a decoder stands in pictures it has not seen for those it names. Its
            // number leaves room below it for as many as it may hold, so that every decoder
            // stands in the same ones.
            m_renumbers = true;
            m_lsbShift = 0;
            frameNum = quint32(maxReferences + 1);
            if (frameNum >= maxFrameNum) {
                throw JoinUnsupported(QStringLiteral("too many reference pictures"));
            }
            for (qint64 k = maxReferences; k >= 1; --k) {
                const qint64 sourceFrameNum = ((qint64(first.frameNum) - k) % maxFrameNum + maxFrameNum) % maxFrameNum;
                const qint64 source = latestOfFrameNum(quint32(sourceFrameNum));
                m_held.push_back({source == kNoSample ? kNoSample - k : source, quint32(frameNum - k), m_piece - 1});
            }
        } else if (startsPiece) {
            m_renumbers = true;
            m_lsbShift = 0;
            if (sequence.pocType == 0 && m_hasPrevious) {
                // The pictures after the join are shown after every picture before it.
                const qint64 wanted = m_maxPoc + 2;
                const quint32 lsb = quint32((wanted % maxPocLsb + maxPocLsb) % maxPocLsb);
                if (pocMsb(lsb, sequence) + lsb != wanted) {
                    throw JoinUnsupported(QStringLiteral("picture order too far apart"));
                }
                m_lsbShift = (lsb + maxPocLsb - first.pocLsb) % maxPocLsb;
            }
        }
        if (!isIDR && m_renumbers && !(startsCopy && startsPiece)) {
            frameNum = (m_previousReferenceFrameNum + 1) % maxFrameNum;
        }
        const quint32 pocLsb = m_renumbers ? (first.pocLsb + m_lsbShift) % maxPocLsb : first.pocLsb;

        // Releases of reference pictures, as the copy's decoder is to make them (by sample).
        std::vector<qint64> released;
        const auto isReleased = [&](const Reference& held) {
            return std::find(released.begin(), released.end(), held.source) != released.end();
        };
        if (!isIDR && first.referenceIdc != 0 && first.adaptiveMarking) {
            for (quint32 difference : first.unreferences) {
                const quint32 named =
                    quint32((qint64(first.frameNum) - difference - 1 + 2 * qint64(maxFrameNum)) % maxFrameNum);
                const Reference* held = heldPicture(named);
                if (!held || isReleased(*held)) {
                    held = oldestHeld(frameNum, maxFrameNum, released, true);
                }
                if (held) {
                    released.push_back(held->source);
                }
            }
            // A picture released in the source that the copy never held leaves one of the
            // pictures before the join in its place, and the copy must not hold more than allowed.
            while (qint64(m_held.size() - released.size()) + 1 > maxReferences) {
                const Reference* oldest = oldestHeld(frameNum, maxFrameNum, released, false);
                if (!oldest) {
                    break;
                }
                released.push_back(oldest->source);
            }
        }

        if (m_renumbers) {
            for (const Slice& slice : slices) {
                editSlice(slice, frameNum, pocLsb, released, maxFrameNum, makesIDR);
            }
        }

        // The picture order count the copy's decoder gives the picture.
        const qint64 msb = isIDR ? 0 : pocMsb(pocLsb, sequence);
        qint64 poc = 0;
        if (sequence.pocType == 0) {
            const qint64 top = msb + pocLsb;
            poc = std::min(top, top + first.pocBottomDelta);
        } else {
            if (isIDR) {
                m_frameNumOffset = 0;
            } else if (m_hasPreviousFrameNum && m_previousFrameNum > frameNum) {
                m_frameNumOffset += maxFrameNum;
            }
            poc = 2 * (m_frameNumOffset + frameNum) - (first.referenceIdc == 0 ? 1 : 0);
        }
        m_maxPoc = std::max(m_maxPoc, poc);
        m_previousFrameNum = frameNum;
        m_hasPreviousFrameNum = true;

        if (first.referenceIdc != 0) {
            if (!isIDR && first.adaptiveMarking) {
                std::erase_if(m_held, isReleased);
            } else if (qint64(m_held.size()) >= maxReferences) {
                const Reference* oldest = oldestHeld(frameNum, maxFrameNum, {}, false);
                if (oldest) {
                    m_held.erase(m_held.begin() + (oldest - m_held.data()));
                }
            }
            m_held.push_back({index, frameNum, m_piece});
            m_previousReferenceFrameNum = frameNum;
            m_previousMsb = msb;
            m_previousLsb = pocLsb;
            m_hasPrevious = true;
        }
        noteSourcePicture(index, first);
    }

    // The most significant part of a picture order count from its low bits and the last
    // reference picture's.
    qint64 pocMsb(quint32 lsb, const SequenceSet& sequence) const
    {
        const qint64 max = sequence.maxPocLsb();
        const qint64 previousMsb = m_hasPrevious ? m_previousMsb : 0;
        const qint64 previousLsb = m_hasPrevious ? m_previousLsb : 0;
        if (lsb < previousLsb && previousLsb - lsb >= max / 2) {
            return previousMsb + max;
        }
        if (lsb > previousLsb && lsb - previousLsb > max / 2) {
            return previousMsb - max;
        }
        return previousMsb;
    }

    // The held picture decoded longest ago that is not yet released; with `earlierOnly`, only one
    // of an earlier piece than the current picture's.
    const Reference* oldestHeld(quint32 current, quint32 maxFrameNum, const std::vector<qint64>& released,
                                bool earlierOnly) const
    {
        const Reference* oldest = nullptr;
        for (const Reference& held : m_held) {
            if (std::find(released.begin(), released.end(), held.source) != released.end() ||
                (earlierOnly && held.piece >= m_piece)) {
                continue;
            }
            if (!oldest || wrapped(held, current, maxFrameNum) < wrapped(*oldest, current, maxFrameNum)) {
                oldest = &held;
            }
        }
        return oldest;
    }

    // The list modifications of a slice with its numbers in the copy: each names the picture the
    // copy holds for the one the source named, or the latest picture it holds for one it has not
    // (after a recovery point such a picture is named but not used).
    std::vector<Modification> modificationsInCopy(const SliceHeader& header, int list, quint32 frameNum,
                                                  quint32 maxFrameNum)
    {
        const std::vector<Modification>& source = header.modifications[list];
        const Reference* latest = nullptr;
        for (const Reference& held : m_held) {
            if (!latest || wrapped(held, frameNum, maxFrameNum) > wrapped(*latest, frameNum, maxFrameNum)) {
                latest = &held;
            }
        }
        if (!latest) {
            return source; // nothing to name: the copy starts here
        }
        const auto step = [&](qint64 from, const Modification& modification) {
            const qint64 distance = qint64(modification.value) + 1;
            const qint64 to = modification.idc == 0 ? from - distance : from + distance;
            return ((to % maxFrameNum) + maxFrameNum) % maxFrameNum;
        };
        std::vector<qint64> targets;
        qint64 sourcePrediction = header.frameNum;
        for (const Modification& modification : source) {
            sourcePrediction = step(sourcePrediction, modification);
            const Reference* named = heldPicture(quint32(sourcePrediction));
            targets.push_back((named ? named : latest)->frameNum);
        }
        // The source's numbers stay where they name the same pictures in the copy.
        qint64 prediction = frameNum;
        bool same = true;
        for (std::size_t i = 0; i < source.size() && same; ++i) {
            prediction = step(prediction, source[i]);
            same = prediction == targets[i];
        }
        if (same) {
            return source;
        }
        std::vector<Modification> result;
        prediction = frameNum;
        for (qint64 target : targets) {
            const qint64 distance = ((prediction - target) % maxFrameNum + maxFrameNum) % maxFrameNum;
            result.push_back({0, quint32((distance == 0 ? maxFrameNum : distance) - 1)});
            prediction = target;
        }
        return result;
    }

    void editSlice(const Slice& slice, quint32 frameNum, quint32 pocLsb, const std::vector<qint64>& released,
                   quint32 maxFrameNum, bool makesIDR)
    {
        const SliceHeader& header = slice.header;
        const SequenceSet& sequence = *header.sequence;
        const int lists = header.kind == SliceKind::B                                   ? 2
                          : header.kind == SliceKind::P || header.kind == SliceKind::SP ? 1
                                                                                        : 0;
        std::vector<Modification> modifications[2];
        bool modificationsChange = false;
        for (int list = 0; list < lists; ++list) {
            if (header.modifies[list]) {
                modifications[list] = modificationsInCopy(header, list, frameNum, maxFrameNum);
                modificationsChange = modificationsChange || modifications[list] != header.modifications[list];
            }
        }
        std::vector<quint32> unreferences;
        for (qint64 gone : released) {
            const auto held = std::find_if(m_held.begin(), m_held.end(),
                                           [&](const Reference& reference) { return reference.source == gone; });
            const qint64 distance = qint64(frameNum) - wrapped(*held, frameNum, maxFrameNum) - 1;
            if (distance < 0) {
                throw JoinUnsupported(QStringLiteral("reference pictures out of order"));
            }
            unreferences.push_back(quint32(distance));
        }
        const bool markingChanges =
            header.referenceIdc != 0 && header.adaptiveMarking && unreferences != header.unreferences;
        const bool pocChanges = header.pocLsbAt >= 0 && pocLsb != header.pocLsb;
        if (frameNum == header.frameNum && !pocChanges && !modificationsChange && !markingChanges && !makesIDR) {
            return;
        }

        // A header that changes length moves what follows it: the whole payload is needed then.
        const bool changesLength = modificationsChange || markingChanges || makesIDR;
        Payload whole;
        if (changesLength && !slice.payload.isWhole) {
            whole = unescaped(m_bytes, slice.unit, std::numeric_limits<qint64>::max());
        }
        const Payload& payload = changesLength && !slice.payload.isWhole ? whole : slice.payload;
        BitReader r(payload.bytes);
        BitWriter w;
        w.copy(r, header.frameNumAt);
        w.bits(frameNum, sequence.frameNumBits);
        r.bits(sequence.frameNumBits);
        if (makesIDR) {
            w.copy(r, header.idrPicIdAt);
            w.ue(0);
        }
        if (header.pocLsbAt >= 0) {
            w.copy(r, header.pocLsbAt);
            w.bits(pocLsb, sequence.pocLsbBits);
            r.bits(sequence.pocLsbBits);
        }
        w.copy(r, header.modificationsAt);
        if (modificationsChange) {
            for (int list = 0; list < lists; ++list) {
                w.bit(header.modifies[list] ? 1 : 0);
                for (const Modification& modification : modifications[list]) {
                    w.ue(modification.idc);
                    w.ue(modification.value);
                }
                if (header.modifies[list]) {
                    w.ue(3);
                }
            }
            while (r.position() < header.modificationsEnd) {
                r.bit();
            }
        }
        w.copy(r, header.markingAt);
        if (makesIDR) {
            w.bits(0, 2); // prior pictures are output; no long-term reference
            while (r.position() < header.markingEnd) {
                r.bit();
            }
        } else if (markingChanges) {
            w.bit(1);
            for (quint32 difference : unreferences) {
                w.ue(1);
                w.ue(difference);
            }
            w.ue(0);
            while (r.position() < header.markingEnd) {
                r.bit();
            }
        }
        w.copy(r, header.markingEnd);

        // The new bytes stand for the payload's bytes up to keptFrom; the input's bytes from there
        // on are copied as they are.
        qint64 keptFrom = 0;
        if (w.size() == r.position()) {
            while (!w.isAligned()) {
                w.bit(r.bit());
            }
            keptFrom = r.position() / 8;
        } else if (header.picture->cabac) {
            // The picture data starts on a byte boundary, after one-bits up to it.
            skipRestOfHeader(r, header);
            BitReader rest(payload.bytes);
            for (qint64 i = 0; i < header.markingEnd; ++i) {
                rest.bit();
            }
            w.copy(rest, r.position());
            while (!w.isAligned()) {
                w.bit(1);
            }
            keptFrom = (r.position() + 7) / 8;
        } else {
            // Without the arithmetic coder the picture data follows the header bit for bit, up
            // to the payload's stop bit.
            qint64 stop = r.size() - 1;
            while (stop >= r.position() && ((payload.bytes[std::size_t(stop >> 3)] >> (7 - (stop & 7))) & 1) == 0) {
                --stop;
            }
            if (stop < r.position()) {
                throw JoinUnsupported(QStringLiteral("a picture that cannot be read"));
            }
            w.copy(r, stop);
            w.bit(1);
            while (!w.isAligned()) {
                w.bit(0);
            }
            keptFrom = qint64(payload.bytes.size());
        }
        if (r.failed()) {
            throw JoinUnsupported(QStringLiteral("a picture that cannot be read"));
        }

        // Where new and kept bytes meet, both must end on a byte that is not zero, so that the
        // kept bytes need the same escaping after the new ones as they had.
        std::vector<std::uint8_t>& out = w.bytes();
        Payload tail = payload;
        const auto holdsByte = [&](qint64 index) {
            if (index >= qint64(tail.bytes.size()) && !tail.isWhole) {
                tail = unescaped(m_bytes, slice.unit, std::max<qint64>(index + 64, 2 * qint64(tail.bytes.size())));
            }
            return index < qint64(tail.bytes.size());
        };
        while (holdsByte(keptFrom) && (out.back() == 0 || tail.bytes[std::size_t(keptFrom - 1)] == 0)) {
            out.push_back(tail.bytes[std::size_t(keptFrom)]);
            ++keptFrom;
        }
        const bool keepsInput = holdsByte(keptFrom);
        const qint64 keptAt = keepsInput ? tail.at[std::size_t(keptFrom)] : slice.unit.end;

        const std::uint8_t unitHeader = m_bytes[std::size_t(slice.unit.header)];
        QByteArray unit(1, char(makesIDR ? (unitHeader & 0xE0) | kIDRUnit : unitHeader));
        appendEscaped(unit, out);
        if (!keepsInput && out.back() == 0) {
            unit.append(char(3)); // a payload may not end on a zero byte
        }
        const qint64 lengthSize = m_coding.lengthSize;
        const qint64 length = unit.size() + (slice.unit.end - keptAt);
        if (lengthSize < 8 && length >= (qint64(1) << (8 * lengthSize))) {
            throw JoinUnsupported(QStringLiteral("a coding unit too long for its length field"));
        }
        QByteArray bytes;
        for (qint64 i = lengthSize - 1; i >= 0; --i) {
            bytes.append(char((length >> (8 * i)) & 0xFF));
        }
        bytes.append(unit);
        const qint64 start = slice.unit.header - lengthSize;
        m_edits.push_back({start, keptAt - start, bytes});
    }

    // Reads the header fields after the reference marking.
    static void skipRestOfHeader(BitReader& r, const SliceHeader& header)
    {
        const bool intra = header.kind == SliceKind::I || header.kind == SliceKind::SI;
        if (header.picture->cabac && !intra) {
            r.ue();
        }
        r.se();
        if (header.kind == SliceKind::SP || header.kind == SliceKind::SI) {
            if (header.kind == SliceKind::SP) {
                r.bit();
            }
            r.se();
        }
        if (header.picture->deblockingControl && r.ue() != 1) {
            r.se();
            r.se();
        }
        if (r.failed()) {
            throw JoinUnsupported(QStringLiteral("a picture that cannot be read"));
        }
    }

    Bytes m_bytes;
    const Track& m_track;
    PictureCoding m_coding;
    ParameterSets m_sets;
    // Per frame number, the source's latest reference picture, valid in its coded sequence only.
    struct SourcePicture {
        qint64 index = kNoSample;
        qint64 sequence = -1;
    };
    std::vector<SourcePicture> m_latestOfFrameNum;
    qint64 m_sourceSequence = 0;
    qint64 m_sourceCursor = 0;
    std::vector<Reference> m_held;
    int m_piece = 0;
    bool m_renumbers = false;
    quint32 m_lsbShift = 0;
    bool m_hasPrevious = false;
    quint32 m_previousReferenceFrameNum = 0;
    qint64 m_previousMsb = 0;
    qint64 m_previousLsb = 0;
    qint64 m_maxPoc = std::numeric_limits<qint64>::min();
    qint64 m_frameNumOffset = 0;
    quint32 m_previousFrameNum = 0;
    bool m_hasPreviousFrameNum = false;
    std::vector<SampleEdit> m_edits;
};

} // namespace

bool holdsRecoveryPoint(Bytes bytes, const PictureUnit& unit)
{
    constexpr qint64 kRecoveryPoint = 6;
    const std::vector<std::uint8_t> payload = unescaped(bytes, unit, std::numeric_limits<qint64>::max()).bytes;
    const auto size = qint64(payload.size());
    qint64 p = 0;
    // A message's type and size are each a run of 255s and a last byte that add up; the unit
    // ends with its stop bit.
    const auto readNumber = [&](qint64& number) {
        number = 0;
        for (; p < size && payload[std::size_t(p)] == 0xFF; ++p) {
            number += 0xFF;
        }
        if (p == size) {
            return false;
        }
        number += payload[std::size_t(p++)];
        return true;
    };
    while (p < size && !(p + 1 == size && payload[std::size_t(p)] == 0x80)) {
        qint64 type = 0;
        qint64 length = 0;
        if (!readNumber(type) || !readNumber(length) || length > size - p) {
            return false; // damaged: nothing after it can be trusted
        }
        if (type == kRecoveryPoint && length > 0) {
            return true;
        }
        p += length;
    }
    return false;
}

bool isH264IDR(Bytes bytes, const Track& track, qint64 index)
{
    const auto coding = pictureCoding(bytes, track);
    if (!coding || coding->isHEVC) {
        return false;
    }
    for (const PictureUnit& unit : pictureUnits(bytes, track, *coding, index)) {
        const int type = unitTypeOf(bytes, unit);
        if (type >= kSliceUnit && type <= kIDRUnit) {
            return type == kIDRUnit;
        }
    }
    return false;
}

std::vector<SampleEdit> h264JoinEdits(Bytes bytes, const Track& track)
{
    const auto coding = pictureCoding(bytes, track);
    if (!coding || coding->isHEVC || coding->lengthSize == 0 || track.keptIndices.empty()) {
        return {};
    }
    const bool needsJoins = std::any_of(track.resumeSamples.begin(), track.resumeSamples.end(),
                                        [&](qint64 index) { return !isH264IDR(bytes, track, index); });
    if (!needsJoins) {
        return {};
    }
    return JoinPlanner(bytes, track, *coding).plan();
}

} // namespace Snipwise::MP4StreamCutter

// Joins of H.264 pieces that resume on a picture that is no IDR (an I-frame of an open group, or
// where an intra refresh starts). Such a picture carries a frame number and a picture order count
// that run on from pictures the cut removed, and the pictures after it name earlier pictures by
// their distance in frame numbers. Put after the pieces before the cut as they stand, a decoder
// takes the join for lost pictures, orders the pictures around it wrongly and misses the pictures
// they name. The edits made here renumber the pictures after each join so that the copy runs on
// as one coded sequence, and turn what they name to pictures the copy holds. Only slice headers
// change; the coded picture data is copied as it is. Where an intra refresh starts, though, the
// part of the picture its sweep has not reached yet comes from the pictures before it: a picture
// there that would take it from pictures the copy does not hold stands in as the source's decoded
// picture, so that every picture after the join is the source's.
#include "SnipwiseKit/MP4StreamCutter.h"

#include "SnipwiseKit/H264StandIns.h"
#include "SnipwiseKit/H264Syntax.h"
#include "SnipwiseKit/MediaExporterBytes.h"

#include <algorithm>
#include <array>
#include <limits>

namespace Snipwise::MP4StreamCutter {

using namespace MediaExporter::Bytes;
using namespace H264;

namespace {

constexpr qint64 kNoSample = -1;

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

// The slices of a sample, its parameter sets read into `sets` on the way, and the recovery point
// announced before its first slice into `recovery` when given. Empty when the sample holds no
// readable slice.
std::vector<Slice> readSlices(Bytes bytes, const Track& track, const PictureCoding& coding, qint64 index,
                              ParameterSets& sets, bool firstOnly, std::optional<RecoveryPoint>* recovery = nullptr)
{
    std::vector<Slice> slices;
    for (const PictureUnit& unit : pictureUnits(bytes, track, coding, index)) {
        const int type = unitTypeOf(bytes, unit);
        if (type == kSequenceSetUnit || type == kPictureSetUnit) {
            sets.readUnit(bytes, unit);
            continue;
        }
        if (type == kSupplementUnit && recovery && !*recovery && slices.empty()) {
            *recovery = recoveryPointOf(bytes, unit);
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

int listsOf(SliceKind kind)
{
    return kind == SliceKind::B ? 2 : kind == SliceKind::P || kind == SliceKind::SP ? 1 : 0;
}

// A short-term reference picture as the lists of reference pictures see it.
struct ListEntry {
    qint64 source = kNoSample; // its sample; none for a missing entry
    quint32 frameNum = 0;
    qint64 poc = 0;
    bool standsIn = false;
};

// The first `count` entries of a slice's list of reference pictures (0 or 1), as a decoder that
// holds the given pictures builds it: the initial order (by frame number, latest first, for P
// slices; for B slices by picture order, nearest first, those before the current picture first
// in list 0 and those after it first in list 1), then the slice's modifications.
std::vector<ListEntry> referenceList(const std::vector<ListEntry>& held, SliceKind kind, int list, quint32 count,
                                     quint32 frameNum, qint64 poc, quint32 maxFrameNum,
                                     const std::vector<Modification>& modifications)
{
    const auto picNum = [&](quint32 number) {
        return number > frameNum ? qint64(number) - maxFrameNum : qint64(number);
    };
    std::vector<ListEntry> entries;
    if (kind == SliceKind::B) {
        std::vector<ListEntry> before;
        std::vector<ListEntry> after;
        for (const ListEntry& entry : held) {
            (entry.poc < poc ? before : after).push_back(entry);
        }
        std::sort(before.begin(), before.end(), [](const ListEntry& a, const ListEntry& b) { return a.poc > b.poc; });
        std::sort(after.begin(), after.end(), [](const ListEntry& a, const ListEntry& b) { return a.poc < b.poc; });
        const std::vector<ListEntry>& firstPart = list == 0 ? before : after;
        const std::vector<ListEntry>& secondPart = list == 0 ? after : before;
        entries = firstPart;
        entries.insert(entries.end(), secondPart.begin(), secondPart.end());
        // List 1 is never list 0 over again: with all pictures on one side, its first two swap.
        if (list == 1 && entries.size() > 1 && (before.empty() || after.empty())) {
            std::swap(entries[0], entries[1]);
        }
    } else {
        entries = held;
        std::sort(entries.begin(), entries.end(),
                  [&](const ListEntry& a, const ListEntry& b) { return picNum(a.frameNum) > picNum(b.frameNum); });
    }
    entries.resize(count);
    qint64 prediction = frameNum;
    std::size_t at = 0;
    for (const Modification& modification : modifications) {
        if (at >= count) {
            break;
        }
        const qint64 distance = qint64(modification.value) + 1;
        qint64 noWrap = modification.idc == 0 ? prediction - distance : prediction + distance;
        noWrap = noWrap < 0 ? noWrap + maxFrameNum : noWrap >= maxFrameNum ? noWrap - maxFrameNum : noWrap;
        prediction = noWrap;
        const qint64 target = noWrap > frameNum ? noWrap - maxFrameNum : noWrap;
        const auto named = std::find_if(held.begin(), held.end(),
                                        [&](const ListEntry& entry) { return picNum(entry.frameNum) == target; });
        entries.insert(entries.begin() + qint64(at), named == held.end() ? ListEntry{} : *named);
        ++at;
        for (std::size_t k = at; k < entries.size(); ++k) {
            if (entries[k].source != kNoSample && picNum(entries[k].frameNum) == target) {
                entries.erase(entries.begin() + qint64(k));
                break;
            }
        }
        entries.resize(count);
    }
    return entries;
}

// Picture order counts as a decoder derives them from the slice headers of a coded sequence.
struct OrderCounter {
    bool hasPrevious = false; // a reference picture since the sequence began
    qint64 previousMsb = 0;
    qint64 previousLsb = 0;
    qint64 frameNumOffset = 0;
    quint32 previousFrameNum = 0;
    bool hasPreviousFrameNum = false;

    struct Count {
        qint64 poc = 0;
        qint64 msb = 0;
        qint64 frameNumOffset = 0;
    };

    // The most significant part of a picture order count from its low bits and the last
    // reference picture's.
    qint64 msbOf(quint32 lsb, const SequenceSet& sequence) const
    {
        const qint64 max = sequence.maxPocLsb();
        const qint64 msb = hasPrevious ? previousMsb : 0;
        const qint64 last = hasPrevious ? previousLsb : 0;
        if (lsb < last && last - lsb >= max / 2) {
            return msb + max;
        }
        if (lsb > last && lsb - last > max / 2) {
            return msb - max;
        }
        return msb;
    }

    Count count(const SequenceSet& sequence, bool isIDR, bool isReference, quint32 frameNum, quint32 pocLsb,
                qint32 bottomDelta) const
    {
        Count result;
        result.msb = isIDR ? 0 : msbOf(pocLsb, sequence);
        if (sequence.pocType == 0) {
            const qint64 top = result.msb + pocLsb;
            result.poc = std::min(top, top + bottomDelta);
            result.frameNumOffset = frameNumOffset;
        } else {
            result.frameNumOffset = isIDR ? 0
                                    : hasPreviousFrameNum && previousFrameNum > frameNum
                                        ? frameNumOffset + sequence.maxFrameNum()
                                        : frameNumOffset;
            result.poc = 2 * (result.frameNumOffset + frameNum) - (isReference ? 0 : 1);
        }
        return result;
    }

    void take(const Count& count, bool isReference, quint32 frameNum, quint32 pocLsb)
    {
        frameNumOffset = count.frameNumOffset;
        previousFrameNum = frameNum;
        hasPreviousFrameNum = true;
        if (isReference) {
            previousMsb = count.msb;
            previousLsb = pocLsb;
            hasPrevious = true;
        }
    }
};

// Raised while planning when a picture that needs to stand in cannot: the joins are then planned
// without pictures standing in.
class StandInsUnavailable : public std::exception {};

// A reference picture the copy's decoder holds.
struct Reference {
    qint64 source = kNoSample; // its sample
    quint32 frameNum = 0;      // in the copy
    int piece = 0;             // the piece of the copy it belongs to
    qint64 poc = std::numeric_limits<qint64>::min() / 4;
    bool standsIn = false;
};

// Follows the copy's pictures as a decoder does (frame numbers, picture order counts, the
// reference pictures held) and works out the headers of the pictures after each join.
class JoinPlanner {
public:
    // With `allowsStandIns`, a picture after a join that would not decode as the source's (where an
    // intra refresh starts, the rest of the picture coming from pictures the copy does not hold)
    // stands in as its decoded picture; without, the planner notes for how long such pictures show.
    JoinPlanner(Bytes bytes, const Track& track, const PictureCoding& coding, bool allowsStandIns)
        : m_bytes(bytes), m_track(track), m_coding(coding), m_latestOfFrameNum(std::size_t(1) << 16),
          m_allowsStandIns(allowsStandIns)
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
        closeWindow();
        return std::move(m_edits);
    }

    const std::vector<StandIn>& standIns() const { return m_standIns; }
    const ParameterSets& parameterSets() const { return m_sets; }
    // The longest stretch after a join whose pictures do not show the source's, in seconds.
    double rebuildSeconds() const { return m_rebuildSeconds; }

private:
    // A removed sample: only what later pictures may name of it counts.
    void followSource(qint64 index)
    {
        std::vector<Slice> slices;
        std::optional<RecoveryPoint> recovery;
        try {
            slices = readSlices(m_bytes, m_track, m_coding, index, m_sets, true, &recovery);
        } catch (const JoinUnsupported&) {
            slices.clear(); // a removed picture the joins do not follow names nothing kept
        }
        if (!slices.empty()) {
            noteSourcePicture(index, slices.front().header, recovery);
        }
    }

    qint64 sourcePocOf(const SliceHeader& header) const
    {
        return m_sourceOrder
            .count(*header.sequence, header.isIDR, header.referenceIdc != 0, header.frameNum, header.pocLsb,
                   header.pocBottomDelta)
            .poc;
    }

    // Follows the source's decoder: its picture order, the reference pictures it holds, and the
    // pictures from which decoding shows the source's pictures exactly.
    void noteSourcePicture(qint64 index, const SliceHeader& header, const std::optional<RecoveryPoint>& recovery)
    {
        const SequenceSet& sequence = *header.sequence;
        const quint32 maxFrameNum = sequence.maxFrameNum();
        const bool isReference = header.referenceIdc != 0;
        const OrderCounter::Count order = m_sourceOrder.count(sequence, header.isIDR, isReference, header.frameNum,
                                                              header.pocLsb, header.pocBottomDelta);
        m_sourceOrder.take(order, isReference, header.frameNum, header.pocLsb);
        if (header.isIDR) {
            ++m_sourceSequence; // an IDR picture forgets every picture before it
            m_sourceHeld.clear();
            m_starts.clear();
        } else {
            m_sourceFrameCount += (qint64(header.frameNum) - m_sourceFrameNum + maxFrameNum) % maxFrameNum;
        }
        m_sourceFrameNum = header.frameNum;
        // A start's recovery is complete from the first picture its count of frame numbers on.
        const std::size_t open = std::min<std::size_t>(m_starts.size(), 64);
        for (auto start = m_starts.end() - qint64(open); start != m_starts.end(); ++start) {
            if (start->recoveredAt == kNoSample && m_sourceFrameCount - start->frameCount >= start->recoveryCount) {
                start->recoveredAt = index;
                start->recoveryPoc = order.poc;
            }
        }
        if (header.isIDR) {
            m_starts.push_back({index, m_sourceFrameCount, -1, index, order.poc});
        } else if (recovery && !recovery->brokenLink) {
            const qint64 count = recovery->frameCount;
            m_starts.push_back({index, m_sourceFrameCount, count, count == 0 ? index : kNoSample, order.poc});
        }
        if (!isReference) {
            return;
        }
        m_latestOfFrameNum[header.frameNum] = {index, m_sourceSequence};
        const auto picNum = [&](const ListEntry& entry) {
            return entry.frameNum > header.frameNum ? qint64(entry.frameNum) - maxFrameNum : qint64(entry.frameNum);
        };
        if (!header.isIDR && header.adaptiveMarking) {
            for (quint32 difference : header.unreferences) {
                const qint64 named = qint64(header.frameNum) - difference - 1;
                std::erase_if(m_sourceHeld, [&](const ListEntry& entry) { return picNum(entry) == named; });
            }
        } else if (!header.isIDR && qint64(m_sourceHeld.size()) >= std::max<qint64>(sequence.maxReferences, 1)) {
            m_sourceHeld.erase(
                std::min_element(m_sourceHeld.begin(), m_sourceHeld.end(),
                                 [&](const ListEntry& a, const ListEntry& b) { return picNum(a) < picNum(b); }));
        }
        m_sourceHeld.push_back({index, header.frameNum, order.poc, false});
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

    // Pictures from a recovery point until its count of frame numbers has passed are where an intra
    // refresh sweeps the picture: copied, they show what the pictures they refer to hold.
    void followWindow(qint64 index, bool startsPiece, const SliceHeader& first,
                      const std::optional<RecoveryPoint>& recovery)
    {
        if (startsPiece) {
            closeWindow();
            if (!first.isIDR && recovery && recovery->frameCount > 0) {
                m_window = {true,
                            false,
                            first.frameNum,
                            0,
                            recovery->frameCount,
                            m_times[std::size_t(index)],
                            m_times[std::size_t(index)]};
            }
        } else if (m_window.isOpen) {
            const quint32 maxFrameNum = first.sequence->maxFrameNum();
            m_window.distance += (qint64(first.frameNum) - m_window.frameNum + maxFrameNum) % maxFrameNum;
            m_window.frameNum = first.frameNum;
            if (m_window.distance > m_window.count) {
                closeWindow();
            }
        }
        if (m_window.isOpen) {
            m_window.shownEnd =
                std::max(m_window.shownEnd, m_times[std::size_t(index)] + m_track.decodeDeltas[std::size_t(index)]);
        }
    }

    void closeWindow()
    {
        if (m_window.isOpen && m_window.isDirty && m_track.mediaTimescale > 0) {
            m_rebuildSeconds = std::max(m_rebuildSeconds, double(m_window.shownEnd - m_window.shownStart) /
                                                              double(m_track.mediaTimescale));
        }
        m_window = {};
    }

    // Whether every reference picture a picture's slices may use is, in the copy, the very picture
    // the source's decoder uses there, at the same distance in picture order (which scales motion
    // in B slices), and a B slice's first picture of list 1, whose motion it may take over, is no
    // stand-in.
    bool readsAsInTheSource(const std::vector<Slice>& slices,
                            const std::vector<std::array<std::vector<Modification>, 2>>& modifications,
                            quint32 frameNum, qint64 poc, qint64 sourcePoc, quint32 maxFrameNum) const
    {
        std::vector<ListEntry> held;
        for (const Reference& reference : m_held) {
            held.push_back({reference.source, reference.frameNum, reference.poc, reference.standsIn});
        }
        for (std::size_t i = 0; i < slices.size(); ++i) {
            const SliceHeader& header = slices[i].header;
            for (int list = 0; list < listsOf(header.kind); ++list) {
                const quint32 count = header.references[list];
                const std::vector<ListEntry> copy =
                    referenceList(held, header.kind, list, count, frameNum, poc, maxFrameNum,
                                  header.modifies[list] ? modifications[i][list] : std::vector<Modification>{});
                const std::vector<ListEntry> source =
                    referenceList(m_sourceHeld, header.kind, list, count, header.frameNum, sourcePoc, maxFrameNum,
                                  header.modifications[list]);
                for (quint32 k = 0; k < count; ++k) {
                    if (source[k].source == kNoSample) {
                        continue; // nothing the source's pictures can use
                    }
                    if (copy[k].source != source[k].source ||
                        (header.kind == SliceKind::B && copy[k].poc - poc != source[k].poc - sourcePoc)) {
                        return false;
                    }
                }
                if (header.kind == SliceKind::B && list == 1 && count > 0 && copy[0].standsIn) {
                    return false;
                }
            }
        }
        return true;
    }

    // The samples from which decoding the source may show the picture of `index` as the source
    // does, latest first: recovery points whose recovery is complete before the picture in both
    // decoding and showing, then the IDR picture that starts the coded sequence.
    std::vector<DecodeStart> decodeStarts(qint64 index, qint64 sourcePoc) const
    {
        constexpr std::size_t kRecoveryPoints = 6;
        std::vector<DecodeStart> starts;
        for (auto start = m_starts.rbegin(); start != m_starts.rend(); ++start) {
            const bool isIDR = start->recoveryCount < 0;
            if (isIDR || (starts.size() < kRecoveryPoints && start->recoveredAt != kNoSample &&
                          start->recoveredAt < index && start->recoveryPoc <= sourcePoc)) {
                starts.push_back({start->index, isIDR});
            }
        }
        if (starts.empty()) {
            throw StandInsUnavailable();
        }
        return starts;
    }

    StandIn standInFor(qint64 index, const SliceHeader& first, quint32 frameNum, quint32 pocLsb,
                       const std::vector<qint64>& released, bool isIDR, qint64 sourcePoc)
    {
        const SequenceSet& sequence = *first.sequence;
        if (sequence.separateColourPlanes || sequence.widthInMacroblocks <= 0) {
            throw StandInsUnavailable();
        }
        StandIn standIn;
        standIn.sample = index;
        standIn.decodeStarts = decodeStarts(index, sourcePoc);
        standIn.unitHeader = std::uint8_t((first.referenceIdc << 5) | (isIDR ? kIDRUnit : kSliceUnit));
        standIn.frameNum = frameNum;
        standIn.pocLsb = pocLsb;
        standIn.pocBottomDelta = first.pocBottomDelta;
        standIn.adaptiveMarking = !isIDR && first.referenceIdc != 0 && first.adaptiveMarking;
        if (standIn.adaptiveMarking) {
            standIn.unreferences = unreferencesInCopy(released, frameNum, sequence.maxFrameNum());
        }
        standIn.sequence = sequence;
        return standIn;
    }

    // The releases of reference pictures a picture makes in the copy, as differences of frame
    // numbers.
    std::vector<quint32> unreferencesInCopy(const std::vector<qint64>& released, quint32 frameNum,
                                            quint32 maxFrameNum) const
    {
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
        return unreferences;
    }

    void takePicture(qint64 index, bool startsPiece)
    {
        std::optional<RecoveryPoint> recovery;
        const std::vector<Slice> slices = readSlices(m_bytes, m_track, m_coding, index, m_sets, false, &recovery);
        if (slices.empty()) {
            throw JoinUnsupported(QStringLiteral("a picture that cannot be read"));
        }
        const SliceHeader& first = slices.front().header;
        const SequenceSet& sequence = *first.sequence;
        const quint32 maxFrameNum = sequence.maxFrameNum();
        const quint32 maxPocLsb = sequence.maxPocLsb();
        const qint64 maxReferences = std::max<qint64>(sequence.maxReferences, 1);
        const bool startsCopy = index == m_track.keptIndices.front();
        const bool isReference = first.referenceIdc != 0;
        const bool isIntra = std::all_of(slices.begin(), slices.end(),
                                         [](const Slice& slice) { return slice.header.kind == SliceKind::I; });
        const qint64 sourcePoc = sourcePocOf(first);
        followWindow(index, startsPiece, first, recovery);
        // A copy that starts on an I-frame of an open group starts on an IDR picture made of it;
        // one that starts where an intra refresh starts, on an IDR picture standing in for it.
        const bool makesIDR =
            startsCopy && !first.isIDR && isReference && (isIntra || (m_allowsStandIns && m_window.isOpen));
        bool standsIn = makesIDR && !isIntra;
        const bool isIDR = first.isIDR || makesIDR;
        if (isIDR) {
            m_held.clear();
            m_renumbers = makesIDR;
            m_order.hasPrevious = false;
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
            if (sequence.pocType == 0 && m_order.hasPrevious) {
                // The pictures after the join are shown after every picture before it.
                const qint64 wanted = m_maxPoc + 2;
                const quint32 lsb = quint32((wanted % maxPocLsb + maxPocLsb) % maxPocLsb);
                if (m_order.msbOf(lsb, sequence) + lsb != wanted) {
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
        if (!isIDR && isReference && first.adaptiveMarking) {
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

        // The picture order count the copy's decoder gives the picture.
        const OrderCounter::Count order =
            m_order.count(sequence, isIDR, isReference, frameNum, pocLsb, first.pocBottomDelta);
        std::vector<std::array<std::vector<Modification>, 2>> modifications(slices.size());
        for (std::size_t i = 0; i < slices.size(); ++i) {
            for (int list = 0; list < listsOf(slices[i].header.kind); ++list) {
                if (slices[i].header.modifies[list]) {
                    modifications[i][list] = modificationsInCopy(slices[i].header, list, frameNum, maxFrameNum);
                }
            }
        }
        if (m_window.isOpen && !isIDR &&
            !readsAsInTheSource(slices, modifications, frameNum, order.poc, sourcePoc, maxFrameNum)) {
            standsIn = m_allowsStandIns;
            m_window.isDirty = !m_allowsStandIns;
        }
        if (standsIn) {
            m_standIns.push_back(standInFor(index, first, frameNum, pocLsb, released, isIDR, sourcePoc));
        } else if (m_renumbers) {
            for (std::size_t i = 0; i < slices.size(); ++i) {
                editSlice(slices[i], modifications[i], frameNum, pocLsb, released, maxFrameNum, makesIDR);
            }
        }
        m_maxPoc = std::max(m_maxPoc, order.poc);
        m_order.take(order, isReference, frameNum, pocLsb);

        if (isReference) {
            if (!isIDR && first.adaptiveMarking) {
                std::erase_if(m_held, isReleased);
            } else if (qint64(m_held.size()) >= maxReferences) {
                const Reference* oldest = oldestHeld(frameNum, maxFrameNum, {}, false);
                if (oldest) {
                    m_held.erase(m_held.begin() + (oldest - m_held.data()));
                }
            }
            m_held.push_back({index, frameNum, m_piece, order.poc, standsIn});
            m_previousReferenceFrameNum = frameNum;
        }
        noteSourcePicture(index, first, recovery);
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

    void editSlice(const Slice& slice, const std::array<std::vector<Modification>, 2>& modifications, quint32 frameNum,
                   quint32 pocLsb, const std::vector<qint64>& released, quint32 maxFrameNum, bool makesIDR)
    {
        const SliceHeader& header = slice.header;
        const SequenceSet& sequence = *header.sequence;
        const int lists = listsOf(header.kind);
        bool modificationsChange = false;
        for (int list = 0; list < lists; ++list) {
            modificationsChange =
                modificationsChange || (header.modifies[list] && modifications[list] != header.modifications[list]);
        }
        const std::vector<quint32> unreferences = unreferencesInCopy(released, frameNum, maxFrameNum);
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
    OrderCounter m_sourceOrder;
    std::vector<ListEntry> m_sourceHeld; // the source's reference pictures, in the source's numbers
    // Samples from which decoding the source shows its pictures exactly once recovered.
    struct SourceStart {
        qint64 index = 0;
        qint64 frameCount = 0;    // the source's frame numbers counted on across wraps
        qint64 recoveryCount = 0; // frame numbers until the pictures are whole; -1 for an IDR picture
        qint64 recoveredAt = kNoSample;
        qint64 recoveryPoc = 0;
    };
    std::vector<SourceStart> m_starts;
    qint64 m_sourceFrameCount = 0;
    qint64 m_sourceFrameNum = 0;

    std::vector<Reference> m_held;
    int m_piece = 0;
    bool m_renumbers = false;
    quint32 m_lsbShift = 0;
    OrderCounter m_order;
    quint32 m_previousReferenceFrameNum = 0;
    qint64 m_maxPoc = std::numeric_limits<qint64>::min();
    std::vector<SampleEdit> m_edits;

    bool m_allowsStandIns = false;
    std::vector<StandIn> m_standIns;
    std::vector<qint64> m_times = presentationTimes(m_track);
    // The pictures after a join that starts an intra refresh, until its recovery is complete.
    struct Window {
        bool isOpen = false;
        bool isDirty = false; // some picture in it does not show the source's
        quint32 frameNum = 0;
        qint64 distance = 0; // in frame numbers from the recovery point
        qint64 count = 0;
        qint64 shownStart = 0;
        qint64 shownEnd = 0;
    };
    Window m_window;
    double m_rebuildSeconds = 0;
};

} // namespace

std::optional<RecoveryPoint> recoveryPointOf(Bytes bytes, const PictureUnit& unit)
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
            return std::nullopt; // damaged: nothing after it can be trusted
        }
        if (type == kRecoveryPoint && length > 0) {
            const std::vector<std::uint8_t> message(payload.begin() + p, payload.begin() + p + length);
            BitReader r(message);
            RecoveryPoint point;
            point.frameCount = r.ue();
            r.bit(); // whether the pictures then match exactly: not taken on trust
            point.brokenLink = r.bit() != 0;
            if (r.failed()) {
                // A message cut short still marks a recovery point; only its details are unknown.
                point = {};
            }
            return point;
        }
        p += length;
    }
    return std::nullopt;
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

JoinEdits h264JoinEdits(Bytes bytes, const Track& track)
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
    try {
        JoinPlanner planner(bytes, track, *coding, true);
        JoinEdits joins{planner.plan(), std::nullopt, 0};
        if (planner.standIns().empty()) {
            return joins;
        }
        if (auto standIns = standInEdits(bytes, track, *coding, planner.standIns(), planner.parameterSets())) {
            joins.edits.insert(joins.edits.end(), standIns->edits.begin(), standIns->edits.end());
            joins.sampleDescription = std::move(standIns->sampleDescription);
            return joins;
        }
    } catch (const StandInsUnavailable&) {
    }
    // The pictures cannot stand in: those of the refresh after a join show what the copy holds.
    JoinPlanner planner(bytes, track, *coding, false);
    JoinEdits joins{planner.plan(), std::nullopt, 0};
    joins.rebuildSeconds = planner.rebuildSeconds();
    return joins;
}

} // namespace Snipwise::MP4StreamCutter

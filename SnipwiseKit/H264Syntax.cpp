/*
 * Reads H.264 parameter sets into tables indexed by their identifiers, and turns unit payloads
 * into plain bytes and back into the escaped form a unit holds. The configuration reader walks the
 * two lists in the track's avcC box and passes each unit on by its type; the payload is unescaped
 * and then parsed bit by bit. Each parser fills a local set and stores it only after its last
 * check, so a refused set leaves an earlier entry with the same identifier in place.
 */
#include "SnipwiseKit/H264Syntax.h"

#include "SnipwiseKit/MediaExporterBytes.h"

#include <algorithm>

namespace Snipwise::MP4StreamCutter::H264 {

using namespace MediaExporter::Bytes;

namespace {

bool isHighProfile(quint32 profile)
{
    static constexpr std::array<quint32, 13> kProfiles = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(kProfiles.begin(), kProfiles.end(), profile) != kProfiles.end();
}

} // namespace

// The limit counts the bytes kept, not those read. The input 00 00 03 01 gives 00 00 01 with
// offsets 0, 1 and 3 from the first payload byte, so a position in the plain bytes can be traced
// back to the input.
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

void appendEscaped(QByteArray& out, const std::vector<std::uint8_t>& bytes)
{
    int zeros = 0;
    for (std::uint8_t byte : bytes) {
        if (zeros >= 2 && byte <= 3) {
            out.append(char(3));
            zeros = 0;
        }
        // The byte just written counts towards the next run even after an inserted 3: five zeros
        // become 00 00 03 00 00 03 00.
        zeros = byte == 0 ? zeros + 1 : 0;
        out.append(char(byte));
    }
}

void ParameterSets::readSequenceSet(const std::vector<std::uint8_t>& payload)
{
    BitReader r(payload);
    const quint32 profile = r.bits(8);
    r.bits(16);
    const quint32 id = r.ue();
    // A failed read returns 0, which would pass for identifier 0, so failure is tested along with
    // the range.
    if (r.failed() || id >= sequences.size()) {
        return;
    }
    SequenceSet set;
    set.id = id;
    // Other profiles do not carry these fields; for them the defaults of 4:2:0 and 8 bits stand.
    if (isHighProfile(profile)) {
        const quint32 chroma = r.ue();
        if (chroma > 3) {
            return;
        }
        set.chromaFormat = int(chroma);
        if (chroma == 3) {
            set.separateColourPlanes = r.bit() != 0;
        }
        // Planes coded separately are each coded like a monochrome picture, hence 0 although the
        // format is 4:4:4.
        set.chromaArrayType = set.separateColourPlanes ? 0 : int(chroma);
        const quint32 lumaBits = r.ue();
        const quint32 chromaBits = r.ue();
        if (lumaBits > 6 || chromaBits > 6) {
            return;
        }
        set.lumaBits = int(lumaBits) + 8;
        set.chromaBits = int(chromaBits) + 8;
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
                    // The remainder of a negative number is negative in C++, so 256 is added and
                    // the remainder taken again: 8 with a difference of -10 gives 254.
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
        // These fields are read only to reach the ones after them, whose position depends on every
        // number before.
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
    set.widthInMacroblocks = qint64(r.ue()) + 1;
    const qint64 heightInMapUnits = qint64(r.ue()) + 1;
    set.framesOnly = r.bit() != 0;
    // Where fields are allowed, a map unit spans two macroblock rows: 34 units make 68 rows, or
    // 1088 lines.
    set.heightInMacroblocks = heightInMapUnits * (set.framesOnly ? 1 : 2);
    if (!set.framesOnly) {
        set.adaptiveFrameField = r.bit() != 0;
    }
    // The reader's failure flag stays set, so this one test covers every read above.
    if (r.failed() || set.maxReferences > 16) {
        return;
    }
    set.isValid = true;
    sequences[id] = set;
}

void ParameterSets::readPictureSet(const std::vector<std::uint8_t>& payload)
{
    BitReader r(payload);
    const quint32 id = r.ue();
    PictureSet set;
    set.sequenceSet = r.ue();
    // Marked before the later checks, so the identifier counts as taken even if the set is
    // refused.
    if (!r.failed() && id < pictures.size()) {
        pictureIds.set(id);
    }
    if (r.failed() || id >= pictures.size() || set.sequenceSet >= sequences.size()) {
        return;
    }
    set.cabac = r.bit() != 0;
    set.bottomFieldOrder = r.bit() != 0;
    set.sliceGroups = r.ue() != 0;
    // The slice group map is not parsed, so such a set is stored as valid with the fields after it
    // at their defaults.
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

std::optional<Box> decoderConfiguration(Bytes bytes, const Track& track)
{
    // A visual sample entry holds 78 bytes of its own before its child boxes.
    if (!holds(bytes, track.stsd.payload, 16)) {
        return std::nullopt;
    }
    // Skips the version, flags and entry count. Only the first entry is searched, from 86 bytes
    // in: its 8-byte box header and the 78 bytes of its own.
    const qint64 entry = track.stsd.payload + 8;
    const qint64 entryEnd = std::min<qint64>(entry + read32(bytes, entry), track.stsd.end);
    return firstBox(u"avcC", readBoxes(bytes, entry + 86, entryEnd));
}

void ParameterSets::readConfiguration(Bytes bytes, const Track& track)
{
    const auto avcC = decoderConfiguration(bytes, track);
    if (!avcC || avcC->payload + 6 > avcC->end) {
        return;
    }
    qint64 p = avcC->payload + 5;
    for (int list = 0; list < 2; ++list) {
        if (p >= avcC->end) {
            return;
        }
        // The first list keeps its count in the low five bits of its byte, the second in the whole
        // byte.
        const int count = bytes[std::size_t(p)] & (list == 0 ? 0x1F : 0xFF);
        ++p;
        for (int i = 0; i < count; ++i) {
            if (p + 2 > avcC->end) {
                return;
            }
            const qint64 length = (qint64(bytes[std::size_t(p)]) << 8) | bytes[std::size_t(p + 1)];
            p += 2;
            // A length of at least 1 guarantees the header byte that readUnit looks at. Sets read
            // before a bad length stay stored.
            if (length < 1 || length > avcC->end - p) {
                return;
            }
            readUnit(bytes, {p, p + length});
            p += length;
        }
    }
}

void ParameterSets::readUnit(Bytes bytes, const PictureUnit& unit)
{
    const int type = unitTypeOf(bytes, unit);
    if (type == kSequenceSetUnit) {
        readSequenceSet(unescaped(bytes, unit, 4096).bytes);
    } else if (type == kPictureSetUnit) {
        readPictureSet(unescaped(bytes, unit, 4096).bytes);
    }
}

} // namespace Snipwise::MP4StreamCutter::H264

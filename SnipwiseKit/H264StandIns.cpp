#include "SnipwiseKit/H264StandIns.h"

#include "SnipwiseKit/MediaExporterBytes.h"

#include "Platform/Media/FFmpeg.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <set>

namespace Snipwise::MP4StreamCutter::H264 {

using namespace MediaExporter::Bytes;

namespace {

constexpr int kRawMacroblockType = 25; // I_PCM in an I slice

// A decoded picture in full (the coded size, beyond any cropping), one sample per value.
struct DecodedPicture {
    qint64 width = 0;
    qint64 height = 0;
    qint64 chromaWidth = 0;
    qint64 chromaHeight = 0;
    std::vector<quint16> planes[3];
};

std::optional<DecodedPicture> pictureOf(const AVFrame* frame, const SequenceSet& sequence)
{
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!format || (format->flags & (AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                                     AV_PIX_FMT_FLAG_BITSTREAM)) != 0) {
        return std::nullopt;
    }
    const int planes = sequence.chromaArrayType == 0 ? 1 : 3;
    if (format->nb_components < planes || (planes > 1 && (format->flags & AV_PIX_FMT_FLAG_PLANAR) == 0)) {
        return std::nullopt;
    }
    DecodedPicture picture;
    picture.width = frame->width;
    picture.height = frame->height;
    if (picture.width != 16 * sequence.widthInMacroblocks || picture.height != 16 * sequence.heightInMacroblocks) {
        return std::nullopt;
    }
    picture.chromaWidth = picture.width >> format->log2_chroma_w;
    picture.chromaHeight = picture.height >> format->log2_chroma_h;
    const int chromaFormat = format->log2_chroma_w == 1 ? (format->log2_chroma_h == 1 ? 1 : 2) : 3;
    if (planes > 1 && chromaFormat != sequence.chromaArrayType) {
        return std::nullopt;
    }
    for (int plane = 0; plane < planes; ++plane) {
        const AVComponentDescriptor& component = format->comp[plane];
        const int depth = plane == 0 ? sequence.lumaBits : sequence.chromaBits;
        const int step = depth > 8 ? 2 : 1;
        if (component.plane != plane && format->nb_components > 1 && !(format->flags & AV_PIX_FMT_FLAG_RGB)) {
            return std::nullopt;
        }
        if (component.depth != depth || component.step != step || component.shift != 0) {
            return std::nullopt;
        }
        const qint64 width = plane == 0 ? picture.width : picture.chromaWidth;
        const qint64 height = plane == 0 ? picture.height : picture.chromaHeight;
        std::vector<quint16>& samples = picture.planes[plane];
        samples.resize(std::size_t(width * height));
        for (qint64 y = 0; y < height; ++y) {
            const std::uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
            quint16* out = samples.data() + y * width;
            for (qint64 x = 0; x < width; ++x) {
                out[x] = step == 1 ? row[x] : quint16(row[2 * x] | (row[2 * x + 1] << 8));
            }
        }
    }
    return picture;
}

// Decodes the source from sample `from` on, in decoding order, up to the last wanted sample, and
// gives the wanted samples' pictures; none when one of them does not come out whole.
std::optional<std::map<qint64, DecodedPicture>> decodePictures(Bytes bytes, const Track& track, const Box& avcC,
                                                               qint64 from, const std::set<qint64>& wanted,
                                                               const SequenceSet& sequence)
{
    using namespace Platform::Media;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec || wanted.empty()) {
        return std::nullopt;
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return std::nullopt;
    }
    const qint64 configurationSize = avcC.end - avcC.payload;
    context->extradata =
        static_cast<std::uint8_t*>(av_mallocz(std::size_t(configurationSize) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) {
        return std::nullopt;
    }
    std::memcpy(context->extradata, bytes.data() + avcC.payload, std::size_t(configurationSize));
    context->extradata_size = int(configurationSize);
    // The pictures in full: motion may point into the rows and columns a player crops away.
    context->apply_cropping = 0;
    // Pictures before the start's recovery come out marked, so that none is mistaken for another.
    context->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    // Starting where a refresh starts, the decoder misses pictures it is told about; that is
    // expected here, and the pictures' marks say what came out whole.
    context->log_level_offset = AV_LOG_DEBUG - AV_LOG_ERROR;
    // Up to the first wanted picture only the pictures others refer to matter.
    context->skip_frame = AVDISCARD_NONREF;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return std::nullopt;
    }
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame) {
        return std::nullopt;
    }
    std::map<qint64, DecodedPicture> pictures;
    bool failed = false;
    const auto receive = [&] {
        for (;;) {
            const int result = avcodec_receive_frame(context.get(), frame.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
                return true;
            }
            if (result < 0) {
                return false;
            }
            if (wanted.contains(frame->pts)) {
                const bool whole = (frame->flags & AV_FRAME_FLAG_CORRUPT) == 0 && frame->decode_error_flags == 0;
                auto picture = whole ? pictureOf(frame.get(), sequence) : std::nullopt;
                if (!picture) {
                    failed = true;
                } else {
                    pictures[frame->pts] = std::move(*picture);
                }
            }
            av_frame_unref(frame.get());
        }
    };
    const qint64 last = *wanted.rbegin();
    for (qint64 index = from; index <= last && !failed; ++index) {
        if (index == *wanted.begin()) {
            context->skip_frame = AVDISCARD_DEFAULT;
        }
        const qint64 size = track.sizes[std::size_t(index)];
        if (size <= 0 || size > std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE ||
            av_new_packet(packet.get(), int(size)) < 0) {
            return std::nullopt;
        }
        std::memcpy(packet->data, bytes.data() + track.offsets[std::size_t(index)], std::size_t(size));
        packet->pts = index;
        packet->dts = index;
        for (;;) {
            const int sent = avcodec_send_packet(context.get(), packet.get());
            if (sent == AVERROR(EAGAIN)) {
                if (!receive()) {
                    return std::nullopt;
                }
                continue;
            }
            if (sent < 0) {
                return std::nullopt; // a damaged picture: what follows it cannot be trusted
            }
            break;
        }
        av_packet_unref(packet.get());
        if (!receive()) {
            return std::nullopt;
        }
    }
    if (avcodec_send_packet(context.get(), nullptr) < 0 || !receive() || failed || pictures.size() != wanted.size()) {
        return std::nullopt;
    }
    return pictures;
}

bool operator==(const DecodedPicture& a, const DecodedPicture& b)
{
    return a.width == b.width && a.height == b.height && a.planes[0] == b.planes[0] && a.planes[1] == b.planes[1] &&
           a.planes[2] == b.planes[2];
}

// The wanted pictures as the source shows them: decoded from an IDR picture, or from a recovery
// point when decoding from the one before it gives the very same pictures (the state the decoder
// started from no longer shows in them). The starts are tried latest first; none when no two agree
// before the starts run out.
std::optional<std::map<qint64, DecodedPicture>> agreedPictures(Bytes bytes, const Track& track, const Box& avcC,
                                                               const std::vector<DecodeStart>& starts,
                                                               const std::set<qint64>& wanted,
                                                               const SequenceSet& sequence)
{
    using Pictures = std::optional<std::map<qint64, DecodedPicture>>;
    const auto decodeFrom = [&](std::size_t i) {
        return decodePictures(bytes, track, avcC, starts[i].sample, wanted, sequence);
    };
    std::vector<Pictures> decoded(starts.size());
    std::size_t done = 0;
    // The two latest starts mostly agree: they are decoded side by side.
    if (starts.size() > 1 && !starts[0].isIDR) {
        auto earlier = std::async(std::launch::async, decodeFrom, std::size_t(1));
        decoded[0] = decodeFrom(0);
        decoded[1] = earlier.get();
        done = 2;
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (i >= done) {
            decoded[i] = decodeFrom(i);
        }
        if (decoded[i] && (starts[i].isIDR || (i > 0 && decoded[i - 1] && *decoded[i - 1] == *decoded[i]))) {
            return std::move(decoded[i]);
        }
    }
    return std::nullopt;
}

void writeSamples(BitWriter& w, const std::vector<quint16>& plane, qint64 width, qint64 x0, qint64 y0,
                  qint64 blockWidth, qint64 blockHeight, int depth)
{
    for (qint64 y = y0; y < y0 + blockHeight; ++y) {
        const quint16* row = plane.data() + y * width + x0;
        for (qint64 x = 0; x < blockWidth; ++x) {
            if (depth == 8) {
                w.byte(std::uint8_t(row[x]));
            } else {
                w.bits(row[x], depth);
            }
        }
    }
}

// A picture parameter set the stand-ins' slices use: variable-length coding (which carries raw
// samples without an arithmetic coder to set up around them), the bottom field's order given in
// every slice, and the deblocking filter switched off by the slices.
QByteArray pictureSetUnit(quint32 id, quint32 sequenceSet)
{
    BitWriter w;
    w.ue(id);
    w.ue(sequenceSet);
    w.bit(0); // variable-length coding
    w.bit(1); // the bottom field's picture order in each slice
    w.ue(0);  // one slice group
    w.ue(0);  // one reference picture in each list
    w.ue(0);
    w.bit(0); // no weighted prediction
    w.bits(0, 2);
    w.se(0); // picture quantiser
    w.se(0);
    w.se(0);  // chroma offset
    w.bit(1); // slices control the deblocking filter
    w.bit(0); // intra prediction unconstrained
    w.bit(0); // no redundant pictures
    w.trailingBits();
    QByteArray unit(1, char(0x60 | kPictureSetUnit));
    appendEscaped(unit, w.bytes());
    return unit;
}

// One slice of a stand-in: the rows of macroblocks (of macroblock pairs in a frame that may mix
// frame and field pairs) from `firstRow` up to `endRow`, all raw samples.
QByteArray standInSlice(const StandIn& standIn, quint32 pictureSet, const DecodedPicture& picture, qint64 firstRow,
                        qint64 endRow)
{
    const SequenceSet& sequence = standIn.sequence;
    const bool isIDR = (standIn.unitHeader & 0x1F) == kIDRUnit;
    const bool isReference = (standIn.unitHeader & 0x60) != 0;
    const qint64 widthInMacroblocks = sequence.widthInMacroblocks;
    const bool pairs = sequence.adaptiveFrameField;
    BitWriter w;
    w.ue(quint32(firstRow * widthInMacroblocks));
    w.ue(7); // I, as every slice of the picture
    w.ue(pictureSet);
    w.bits(standIn.frameNum, sequence.frameNumBits);
    if (!sequence.framesOnly) {
        w.bit(0); // a frame
    }
    if (isIDR) {
        w.ue(0);
    }
    if (sequence.pocType == 0) {
        w.bits(standIn.pocLsb, sequence.pocLsbBits);
        w.se(standIn.pocBottomDelta);
    }
    if (isReference) {
        if (isIDR) {
            w.bits(0, 2); // prior pictures are output; no long-term reference
        } else {
            w.bit(standIn.adaptiveMarking ? 1 : 0);
            if (standIn.adaptiveMarking) {
                for (quint32 difference : standIn.unreferences) {
                    w.ue(1);
                    w.ue(difference);
                }
                w.ue(0);
            }
        }
    }
    w.se(0); // quantiser unchanged (raw samples have none)
    w.ue(1); // no deblocking
    const qint64 chromaWidth = sequence.chromaArrayType == 0 ? 0 : picture.chromaWidth / widthInMacroblocks;
    const qint64 chromaHeight = sequence.chromaArrayType == 0 ? 0 : picture.chromaHeight / sequence.heightInMacroblocks;
    const auto macroblock = [&](qint64 row, qint64 column) {
        w.ue(kRawMacroblockType);
        while (!w.isAligned()) {
            w.bit(0);
        }
        writeSamples(w, picture.planes[0], picture.width, 16 * column, 16 * row, 16, 16, sequence.lumaBits);
        for (int plane = 1; plane <= 2 && chromaWidth > 0; ++plane) {
            writeSamples(w, picture.planes[plane], picture.chromaWidth, chromaWidth * column, chromaHeight * row,
                         chromaWidth, chromaHeight, sequence.chromaBits);
        }
    };
    for (qint64 row = firstRow; row < endRow; ++row) {
        for (qint64 column = 0; column < widthInMacroblocks; ++column) {
            if (pairs) {
                w.bit(0); // a pair of frame macroblocks, the top one first
                macroblock(2 * row, column);
                macroblock(2 * row + 1, column);
            } else {
                macroblock(row, column);
            }
        }
    }
    w.trailingBits();
    QByteArray unit(1, char(standIn.unitHeader));
    appendEscaped(unit, w.bytes());
    return unit;
}

// The stand-in's slices, each with its length field; none when a slice of a single macroblock row
// is still too long for the field.
std::optional<QByteArray> standInUnits(const StandIn& standIn, quint32 pictureSet, const DecodedPicture& picture,
                                       qint64 lengthSize)
{
    const qint64 rows = standIn.sequence.heightInMacroblocks / (standIn.sequence.adaptiveFrameField ? 2 : 1);
    const qint64 limit = lengthSize >= 8 ? std::numeric_limits<qint64>::max() : (qint64(1) << (8 * lengthSize)) - 1;
    for (qint64 rowsPerSlice = rows;; rowsPerSlice = (rowsPerSlice + 1) / 2) {
        QByteArray units;
        bool fits = true;
        for (qint64 row = 0; row < rows && fits; row += rowsPerSlice) {
            const QByteArray slice =
                standInSlice(standIn, pictureSet, picture, row, std::min(rows, row + rowsPerSlice));
            fits = slice.size() <= limit;
            for (qint64 i = lengthSize - 1; i >= 0; --i) {
                units.append(char((slice.size() >> (8 * i)) & 0xFF));
            }
            units.append(slice);
        }
        if (fits) {
            return units;
        }
        if (rowsPerSlice == 1) {
            return std::nullopt;
        }
    }
}

// The sample description with the decoder configuration's list of picture parameter sets
// extended by `extra`.
std::optional<QByteArray> describeWith(Bytes bytes, const Track& track, const Box& avcC,
                                       const std::vector<QByteArray>& extra)
{
    // The configuration: five bytes, the sequence sets (a count in the low five bits), the picture
    // sets (a count byte), and what follows them for some profiles.
    qint64 p = avcC.payload + 5;
    if (p >= avcC.end) {
        return std::nullopt;
    }
    for (int list = 0; list < 2; ++list) {
        if (p >= avcC.end) {
            return std::nullopt;
        }
        const qint64 countAt = p;
        const int count = bytes[std::size_t(p)] & (list == 0 ? 0x1F : 0xFF);
        ++p;
        for (int i = 0; i < count; ++i) {
            if (p + 2 > avcC.end) {
                return std::nullopt;
            }
            p += 2 + ((qint64(bytes[std::size_t(p)]) << 8) | bytes[std::size_t(p + 1)]);
            if (p > avcC.end) {
                return std::nullopt;
            }
        }
        if (list == 1) {
            if (count + qint64(extra.size()) > 255) {
                return std::nullopt;
            }
            const auto slice = [&](qint64 from, qint64 to) {
                return QByteArray(reinterpret_cast<const char*>(bytes.data() + from), to - from);
            };
            QByteArray configuration = slice(avcC.payload, countAt);
            configuration.append(char(count + qint64(extra.size())));
            configuration.append(slice(countAt + 1, p));
            for (const QByteArray& unit : extra) {
                configuration.append(char((unit.size() >> 8) & 0xFF));
                configuration.append(char(unit.size() & 0xFF));
                configuration.append(unit);
            }
            configuration.append(slice(p, avcC.end));
            QByteArray configurationBox;
            append32(configurationBox, quint32(configuration.size() + 8));
            configurationBox.append("avcC", 4);
            configurationBox.append(configuration);

            const qint64 entry = track.stsd.payload + 8;
            const qint64 entryEnd = std::min<qint64>(entry + read32(bytes, entry), track.stsd.end);
            QByteArray sampleEntry = slice(entry, avcC.start);
            sampleEntry.append(configurationBox);
            sampleEntry.append(slice(avcC.end, entryEnd));
            put32(sampleEntry, 0, quint32(sampleEntry.size()));
            QByteArray description;
            append32(description, 0);
            description.append("stsd", 4);
            description.append(slice(track.stsd.payload, entry));
            description.append(sampleEntry);
            description.append(slice(entryEnd, track.stsd.end));
            put32(description, 0, quint32(description.size()));
            return description;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<StandInEdits> standInEdits(Bytes bytes, const Track& track, const PictureCoding& coding,
                                         const std::vector<StandIn>& standIns, const ParameterSets& sets)
{
    const auto avcC = decoderConfiguration(bytes, track);
    if (!avcC || standIns.empty()) {
        return std::nullopt;
    }
    // A picture parameter set of their own for each sequence set the stand-ins use, under
    // identifiers nothing in the file uses.
    std::map<quint32, quint32> pictureSetOf;
    std::vector<QByteArray> pictureSetUnits;
    quint32 nextId = 0;
    for (const StandIn& standIn : standIns) {
        if (pictureSetOf.contains(standIn.sequence.id)) {
            continue;
        }
        while (nextId < sets.pictureIds.size() && sets.pictureIds.test(nextId)) {
            ++nextId;
        }
        if (nextId >= sets.pictureIds.size()) {
            return std::nullopt;
        }
        pictureSetOf[standIn.sequence.id] = nextId;
        pictureSetUnits.push_back(pictureSetUnit(nextId, standIn.sequence.id));
        ++nextId;
    }

    // The source's pictures, for the stand-ins of each join together.
    std::map<qint64, std::vector<const StandIn*>> groups; // by their latest start
    for (const StandIn& standIn : standIns) {
        if (standIn.decodeStarts.empty()) {
            return std::nullopt;
        }
        groups[standIn.decodeStarts.front().sample].push_back(&standIn);
    }
    std::map<qint64, DecodedPicture> pictures;
    for (const auto& [latest, group] : groups) {
        std::set<qint64> wanted;
        for (const StandIn* standIn : group) {
            wanted.insert(standIn->sample);
        }
        auto decoded =
            agreedPictures(bytes, track, *avcC, group.front()->decodeStarts, wanted, group.front()->sequence);
        if (!decoded) {
            return std::nullopt;
        }
        pictures.merge(*decoded);
    }

    StandInEdits result;
    for (const StandIn& standIn : standIns) {
        const auto units =
            standInUnits(standIn, pictureSetOf[standIn.sequence.id], pictures[standIn.sample], coding.lengthSize);
        if (!units) {
            return std::nullopt;
        }
        bool placed = false;
        for (const PictureUnit& unit : pictureUnits(bytes, track, coding, standIn.sample)) {
            const int type = unitTypeOf(bytes, unit);
            if (type < kSliceUnit || type > kIDRUnit) {
                continue;
            }
            const qint64 start = unit.header - coding.lengthSize;
            result.edits.push_back({start, unit.end - start, placed ? QByteArray() : *units});
            placed = true;
        }
        if (!placed) {
            return std::nullopt;
        }
    }
    const auto description = describeWith(bytes, track, *avcC, pictureSetUnits);
    if (!description) {
        return std::nullopt;
    }
    result.sampleDescription = *description;
    return result;
}

} // namespace Snipwise::MP4StreamCutter::H264

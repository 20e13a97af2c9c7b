#include "SnipwiseKit/MP3FrameCutter.h"

#include "SnipwiseKit/ID3ChapterRewrite.h"
#include "SnipwiseKit/MP3BitReservoir.h"
#include "SnipwiseKit/MP3Checksum.h"
#include "SnipwiseKit/MP3FrameHeader.h"
#include "SnipwiseKit/MediaExporterBytes.h"

#include "Platform/StagedFileWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Snipwise::MediaExporter {

namespace {

using namespace MP3Header;

bool holdsAt(std::span<const std::uint8_t> bytes, qint64 q, const char* tag)
{
    return q + 4 <= qint64(bytes.size()) && std::memcmp(bytes.data() + q, tag, 4) == 0;
}

// A Xing or Info tag follows the side information; a VBRI header lies 32 bytes after the frame
// header in every layout (where stereo MPEG-1 frames put their tags), and is taken where the
// others lie too.
bool carriesInfoTag(std::span<const std::uint8_t> bytes, qint64 p, const FrameHeader& header)
{
    const qint64 q = p + 4 + sideInformationSize(header);
    return holdsAt(bytes, q, "Xing") || holdsAt(bytes, q, "Info") || holdsAt(bytes, q, "VBRI") ||
           holdsAt(bytes, p + 36, "VBRI");
}

bool sameStream(const FrameHeader& a, const FrameHeader& b)
{
    return a.version == b.version && a.sampleRate == b.sampleRate;
}

const QString kNotProcessable = QStringLiteral("This MP3 file could not be processed.");

// Samples every Layer III decoder puts before the sound it decodes. Gapless fields count
// without them; a decoder that honours the fields drops them with the encoder's delay.
constexpr qint64 kDecoderDelay = 529;
// An info tag's fields when all are present: tag, flags, frame count, byte count, seek table,
// quality. The encoder extension follows them.
constexpr qint64 kInfoFieldsLength = 120;
constexpr qint64 kExtensionLength = 36;
// Where the extension's own checksum lies in it. The checksum covers the frame's bytes before it,
// so how many depends on the side information's size: 190 for stereo MPEG-1, fewer otherwise.
constexpr qint64 kExtensionChecksumAt = 34;
// The gapless fields' largest value (12 bits each).
constexpr qint64 kLargestGaplessField = 4095;

// Where the encoder extension of the info frame at p starts, after the fields its flags
// announce; nothing when it has none that decoders honour: they take the gapless fields from
// the extensions of LAME and of FFmpeg's encoders only.
std::optional<qint64> encoderExtensionAt(std::span<const std::uint8_t> bytes, qint64 p, const FrameHeader& header)
{
    const qint64 q = p + 4 + sideInformationSize(header);
    const qint64 end = std::min<qint64>(p + header.length, qint64(bytes.size()));
    if (q + 8 > end) {
        return std::nullopt;
    }
    const char* tag = reinterpret_cast<const char*>(bytes.data() + q);
    if (std::memcmp(tag, "Xing", 4) != 0 && std::memcmp(tag, "Info", 4) != 0) {
        return std::nullopt;
    }
    const quint32 flags = Bytes::read32(bytes, q + 4);
    const qint64 at = q + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    if (at + kExtensionLength > end) {
        return std::nullopt;
    }
    const char* encoder = reinterpret_cast<const char*>(bytes.data() + at);
    for (const char* known : {"LAME", "Lavf", "Lavc"}) {
        if (std::memcmp(encoder, known, 4) == 0) {
            return at;
        }
    }
    return std::nullopt;
}

// What a copy's info frame states about the samples before and after its sound.
struct Gapless {
    qint64 delay = 0;
    qint64 padding = 0;
    quint16 musicChecksum = 0; // of the audio frames that follow the info frame
};

// What a copy holds after its info frame: a carrier frame (or none), then the kept stretches of
// frames, a few of them rewritten. A cut keeps a few stretches, never a list of its 100,000
// frames.
struct CopyPlan {
    std::vector<FrameStretch> kept;
    QByteArray carrier;
    std::vector<RewrittenFrame> rewritten; // ascending by index, each inside a kept stretch
};

// Calls `run(first, last)` for each run of kept frames copied as they are and `bytes(data)` for
// the carrier and each rewritten frame, in the copy's order.
template <class Run, class Data> void forEachPiece(const CopyPlan& plan, Run&& run, Data&& bytes)
{
    if (!plan.carrier.isEmpty()) {
        bytes(plan.carrier);
    }
    auto rewritten = plan.rewritten.begin();
    for (const FrameStretch& stretch : plan.kept) {
        std::size_t first = stretch.first;
        for (; rewritten != plan.rewritten.end() && rewritten->index <= stretch.last; ++rewritten) {
            if (rewritten->index > first) {
                run(first, rewritten->index - 1);
            }
            bytes(rewritten->bytes);
            first = rewritten->index + 1;
        }
        if (first <= stretch.last) {
            run(first, stretch.last);
        }
    }
}

// Calls `visit` with the length of each audio frame of the copy, in order.
template <class Visit> void forEachCopiedFrame(const std::vector<MP3Frame>& frames, const CopyPlan& plan, Visit&& visit)
{
    forEachPiece(
        plan,
        [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i <= last; ++i) {
                visit(qint64(frames[i].length));
            }
        },
        [&](const QByteArray& frame) { visit(qint64(frame.size())); });
}

// Whether the copy's audio frames come in more than one size, a padding byte aside: frames of
// more than one bit rate.
bool framesDifferInSize(const std::vector<MP3Frame>& frames, const CopyPlan& plan)
{
    qint64 shortest = std::numeric_limits<qint64>::max();
    qint64 longest = 0;
    forEachCopiedFrame(frames, plan, [&](qint64 length) {
        shortest = std::min(shortest, length);
        longest = std::max(longest, length);
    });
    return longest - shortest > 1;
}

// The info frame of a copy: a silent frame of the stream's own kind that states the copy's
// frame count, byte count and seek table, so that players know its real length, and, where the
// source's stated them, the copy's gapless fields in the source's encoder extension. It is
// tagged "Info" when the source's was (constant bit rate) and the copy still is, "Xing" otherwise.
// `sourceInfo` holds the source's info frame (empty when it has none), `header` the first copied
// frame's header.
QByteArray infoFrame(const QByteArray& sourceInfo, QByteArray header, const std::vector<MP3Frame>& frames,
                     const CopyPlan& plan, const std::optional<Gapless>& gapless)
{
    const auto source = Bytes::view(sourceInfo);
    const auto sourceHeader = readHeader(source, 0);
    // A copy whose frames grew at its joins is no longer of one bit rate, whatever its source was.
    const bool isConstant = sourceHeader && sourceInfo.mid(4 + sideInformationSize(*sourceHeader), 4) == "Info" &&
                            !framesDifferInSize(frames, plan);
    const std::optional<qint64> extension =
        gapless && sourceHeader ? encoderExtensionAt(source, 0, *sourceHeader) : std::nullopt;
    // The first copied frame's header with no padding and a bit rate whose frame holds the tag:
    // fields, 100-entry seek table, and the extension. It keeps the stream's frame checksums, as
    // encoders write it: a parser locks on where neighbouring frames agree on them, and would
    // take an info frame that differs for something else and guess the length. The tag lies
    // where it lies in an unprotected frame, as readers look for it.
    // An "Info" tag tells readers the stream has one bit rate, and some (eyeD3 among them) then
    // measure the length by the info frame's own bit rate: the frame has the stream's bit rate, as
    // encoders write it. Any other takes the smallest bit rate that holds the tag, and the tag is
    // "Xing", so that readers count the frames.
    const int streamBitRate = (quint8(header[2]) >> 4) & 0x0F;
    const auto holdsTag = [&](int bitRate) -> std::optional<FrameHeader> {
        header[2] = char((header[2] & 0x0C) | (bitRate << 4));
        const std::optional<FrameHeader> candidate = readHeader(Bytes::view(header), 0);
        if (!candidate) {
            return std::nullopt;
        }
        const qint64 fields = 4 + sideInformationSize(*candidate) + kInfoFieldsLength;
        const qint64 needed = extension ? fields + kExtensionLength : fields;
        return candidate->length >= needed ? candidate : std::nullopt;
    };
    std::optional<FrameHeader> parsed = isConstant ? holdsTag(streamBitRate) : std::nullopt;
    const bool atStreamRate = parsed.has_value();
    for (int bitRate = 1; !parsed && bitRate < 15; ++bitRate) {
        parsed = holdsTag(bitRate);
    }
    if (!parsed) {
        return {};
    }
    QByteArray frame = header + QByteArray(parsed->length - 4, '\0');
    qint64 at = 4 + sideInformationSize(*parsed);
    frame.replace(at, 4, atStreamRate ? "Info" : "Xing");
    // Frame count, byte count and seek table follow; with an extension the quality too.
    Bytes::put32(frame, at + 4, extension ? 0xF : 0x7);
    qint64 total = parsed->length;
    std::size_t count = 0;
    forEachCopiedFrame(frames, plan, [&](qint64 length) {
        total += length;
        ++count;
    });
    if (quint64(total) > 0xFFFFFFFFu) {
        return {};
    }
    Bytes::put32(frame, at + 8, quint32(count));
    Bytes::put32(frame, at + 12, quint32(total));
    // Entry i: where i % of the playing time starts, in 256ths of the stream's bytes.
    qint64 position = parsed->length;
    std::size_t next = 0;
    int entry = 0;
    const auto fillEntriesUpTo = [&](std::size_t frameIndex) {
        for (; entry < 100 && std::size_t(entry) * count / 100 <= frameIndex; ++entry) {
            frame[at + 16 + entry] = char(std::min<qint64>(255, position * 256 / total));
        }
    };
    forEachCopiedFrame(frames, plan, [&](qint64 length) {
        fillEntriesUpTo(next++);
        position += length;
    });
    fillEntriesUpTo(count);
    updateFrameChecksum(frame);
    if (extension) {
        const quint32 sourceFlags = Bytes::read32(source, 4 + sideInformationSize(*sourceHeader) + 4);
        if (sourceFlags & 8) {
            Bytes::put32(frame, at + 116, Bytes::read32(source, *extension - 4)); // the encoder's quality
        }
        // The source's extension (encoder, its settings, loudness) with the copy's own gapless
        // fields, length and checksums.
        const qint64 e = at + kInfoFieldsLength;
        frame.replace(e, kExtensionLength, sourceInfo.mid(*extension, kExtensionLength));
        const qint64 delay = std::clamp<qint64>(gapless->delay, 0, kLargestGaplessField);
        const qint64 padding = std::clamp<qint64>(gapless->padding, 0, kLargestGaplessField);
        frame[e + 21] = char(delay >> 4);
        frame[e + 22] = char(((delay & 0xF) << 4) | (padding >> 8));
        frame[e + 23] = char(padding & 0xFF);
        Bytes::put32(frame, e + 28, quint32(total));
        frame[e + 32] = char(gapless->musicChecksum >> 8);
        frame[e + 33] = char(gapless->musicChecksum & 0xFF);
        const qint64 checksumAt = e + kExtensionChecksumAt;
        const quint16 own = mp3Checksum(0, Bytes::view(frame).first(std::size_t(checksumAt)));
        frame[checksumAt] = char(own >> 8);
        frame[checksumAt + 1] = char(own & 0xFF);
    }
    return frame;
}

} // namespace

std::optional<qint64> id3TagSize(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() <= 10 || std::memcmp(bytes.data(), "ID3", 3) != 0) {
        return std::nullopt;
    }
    return ((qint64(bytes[6]) << 21) | (qint64(bytes[7]) << 14) | (qint64(bytes[8]) << 7) | qint64(bytes[9])) + 10;
}

namespace {

// Bytes a frame scan looks at from a header on: the longest frame and the next header, or the
// side information and an info tag.
constexpr qint64 kLookahead = 4096;

// The scan over any byte source: view(p, n) gives up to n bytes from p (fewer at the end).
template <class View> std::vector<MP3Frame> scanFrames(qint64 size, View&& view)
{
    std::vector<MP3Frame> frames;
    // Of a stream whose info frame states gapless fields, whose copies state the checksum of
    // their audio: worked out here, while the bytes are at hand, so a cut reads them only once.
    bool checksummed = false;
    quint16 checksumSoFar = 0;
    qint64 p = id3TagSize(view(0, 11)).value_or(0);
    std::optional<FrameHeader> stream; // set while locked on
    while (p + 4 <= size) {
        const auto here = view(p, kLookahead);
        if (here.size() < 4) {
            break; // a file that shrank while it was read ends here
        }
        const auto header = readHeader(here, 0);
        if (!header) {
            stream.reset();
            ++p;
            continue;
        }
        if (stream && !sameStream(*stream, *header)) {
            stream.reset();
        }
        if (p + header->length > size) {
            if (stream) {
                break; // the stream's last frame is cut off
            }
            ++p;
            continue;
        }
        if (!stream) {
            const auto next = readHeader(here, header->length);
            if (!next || !sameStream(*header, *next)) {
                ++p;
                continue;
            }
            stream = header;
        }
        if (frames.empty()) {
            // Room for the whole stream at once, judged by its first frame (a little more for
            // frames a padding byte shorter), instead of growing and moving the list repeatedly.
            frames.reserve(std::size_t((size - p) / std::max<qint64>(1, header->length - 1) + 16));
        }
        MP3Frame frame{.offset = p,
                       .sampleRate = qint32(header->sampleRate),
                       .length = qint16(header->length),
                       .samples = qint16(header->samples)};
        frame.isInfoHeader = carriesInfoTag(here, 0, *header);
        if (frame.isInfoHeader) {
            if (const auto at = encoderExtensionAt(here, 0, *header)) {
                const auto field = [&](qint64 offset) { return int(here[std::size_t(*at + offset)]); };
                frame.encoderDelay = qint16((field(21) << 4) | (field(22) >> 4));
                frame.encoderPadding = qint16(((field(22) & 0x0F) << 8) | field(23));
            }
        }
        checksummed = checksummed || (frames.empty() && frame.encoderDelay >= 0);
        if (checksummed) {
            if (qint64(here.size()) < header->length) {
                break; // a file that shrank while it was read ends here
            }
            checksumSoFar = mp3Checksum(checksumSoFar, here.first(std::size_t(header->length)));
            frame.checksumThrough = checksumSoFar;
        }
        frames.push_back(frame);
        p += header->length;
    }
    return frames;
}

} // namespace

std::vector<MP3Frame> scanMP3Frames(std::span<const std::uint8_t> bytes)
{
    return scanFrames(qint64(bytes.size()), [bytes](qint64 p, qint64 n) {
        return bytes.subspan(std::size_t(p), std::size_t(std::min<qint64>(n, qint64(bytes.size()) - p)));
    });
}

std::vector<MP3Frame> scanMP3Frames(Platform::WindowedFile& file)
{
    return scanFrames(file.size(), [&file](qint64 p, qint64 n) { return file.view(p, n); });
}

namespace {

// Samples that decoders drop from the start and from the end of the frames' decoded sound, as
// the info frame that leads the stream states them.
struct Trim {
    qint64 start = 0;
    qint64 end = 0;
};

Trim trimOf(const std::vector<MP3Frame>& frames)
{
    if (frames.empty() || frames.front().encoderDelay < 0) {
        return {};
    }
    return {frames.front().encoderDelay + kDecoderDelay,
            std::max<qint64>(0, frames.front().encoderPadding - kDecoderDelay)};
}

bool leadsWithInfoFrame(const std::vector<MP3Frame>& frames)
{
    return !frames.empty() && frames.front().isInfoHeader;
}

} // namespace

double mp3Duration(const std::vector<MP3Frame>& frames)
{
    double total = 0;
    for (std::size_t i = leadsWithInfoFrame(frames) ? 1 : 0; i < frames.size(); ++i) {
        total += frames[i].duration();
    }
    const Trim trim = trimOf(frames);
    if (trim.start + trim.end > 0) {
        total -= double(trim.start + trim.end) / double(frames.front().sampleRate);
    }
    return std::max(0.0, total);
}

namespace {

QByteArray copyOf(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// The checksum of the copy's audio, from the checksums the scan noted: a run of frames that
// follow each other in the stream is taken from the checksum after its last frame less that
// before its first.
quint16 copyChecksum(const std::vector<MP3Frame>& frames, const CopyPlan& plan)
{
    quint16 crc = 0;
    forEachPiece(
        plan,
        [&](std::size_t first, std::size_t last) {
            qint64 length = 0; // of the frames alone: bytes between them are not copied
            for (std::size_t i = first; i <= last; ++i) {
                length += frames[i].length;
            }
            const quint16 before = first > 0 ? frames[first - 1].checksumThrough : 0;
            crc = quint16(advancedChecksum(quint16(crc ^ before), length) ^ frames[last].checksumThrough);
        },
        [&](const QByteArray& frame) { crc = mp3Checksum(crc, Bytes::view(frame)); });
    return crc;
}

// Granules a decoder must have decoded before a frame for that frame to sound as in its source:
// the one before overlaps the frame's first, and the synthesis filter reaches into the one before
// that.
constexpr qint64 kPrimingGranules = 2;

// The frames before `first` that a copy starting there decodes only to prime the decoder, its
// gapless fields skipping their sound: audio frames of the stream back to `streamStart`, enough
// for kPrimingGranules. Returns the index of the first of them (`first` itself when none is
// there).
std::size_t primingStart(const std::vector<MP3Frame>& frames, std::size_t first, std::size_t streamStart)
{
    std::size_t start = first;
    for (qint64 granules = 0; granules < kPrimingGranules && start > streamStart;) {
        if (frames[start - 1].isInfoHeader) {
            break;
        }
        --start;
        granules += frames[start].samples / 576;
    }
    return start;
}

} // namespace

void exportMP3(Platform::WindowedFile& input, const std::vector<MP3Frame>& frames, const QString& outputPath,
               const TimeRanges& keptRanges)
{
    if (frames.size() < 2) {
        throw makeExportError(kNotProcessable);
    }
    // Frames are kept by their middle on the timeline that decoders play (see mp3Duration). A
    // range from the start keeps the frames of the encoder's delay before it too, and a range
    // to the end the frames of its padding after it.
    const double duration = mp3Duration(frames);
    const auto isKept = [&](double middle) {
        for (const TimeRange& range : keptRanges) {
            const double start = range.start <= 0 ? -std::numeric_limits<double>::infinity() : range.start;
            const double end = range.end >= duration ? std::numeric_limits<double>::infinity() : range.end;
            if (start <= middle && middle < end) {
                return true;
            }
        }
        return false;
    };
    const Trim trim = trimOf(frames);
    const bool leadingInfo = leadsWithInfoFrame(frames);
    const std::size_t streamStart = leadingInfo ? 1 : 0;
    const MP3Frame* sourceInfo = leadingInfo ? &frames.front() : nullptr;
    CopyPlan plan;
    std::vector<FrameStretch>& kept = plan.kept;
    std::size_t lastAudio = 0;
    qint64 samples = 0; // decoded before the frame
    qint64 firstKeptAt = 0;
    qint64 lastKeptEnd = 0;
    double time = -double(trim.start) / double(frames.front().sampleRate);
    for (std::size_t i = streamStart; i < frames.size(); ++i) {
        const MP3Frame& frame = frames[i];
        const double frameDuration = frame.duration();
        if (frame.isInfoHeader) {
            sourceInfo = sourceInfo ? sourceInfo : &frame;
        } else {
            lastAudio = i;
            if (isKept(time + frameDuration * 0.5)) {
                firstKeptAt = kept.empty() ? samples : firstKeptAt;
                if (!kept.empty() && kept.back().last + 1 == i) {
                    kept.back().last = i;
                } else {
                    kept.push_back({i, i});
                }
                lastKeptEnd = samples + frame.samples;
            }
        }
        time += frameDuration;
        samples += frame.samples;
    }
    if (kept.empty()) {
        throw makeExportError(kNotProcessable);
    }
    // Where the source states its gapless fields, so does the copy: its first frame keeps what
    // it carries of the source's delay (a later frame none, the decoder's own delay aside), and
    // its last frame what it carries of the source's padding.
    std::optional<Gapless> gapless;
    if (frames.front().encoderDelay >= 0) {
        const qint64 playedEnd = samples - trim.end;
        gapless = Gapless{std::max(kDecoderDelay, trim.start - firstKeptAt) - kDecoderDelay,
                          kept.back().last == lastAudio ? frames.front().encoderPadding
                                                        : kDecoderDelay + std::max<qint64>(0, lastKeptEnd - playedEnd)};
    }
    // A copy that starts after a cut starts with the frames before its first, and with a carrier
    // frame holding what they point back to: decoded, they leave the decoder as it is in the
    // source when the first kept frame comes, and the gapless fields skip their sound. Without
    // gapless fields nothing could skip them: the first kept frame then holds its data itself and
    // starts the copy as a stream's first frame does, with nothing before it to decode.
    bool primed = false;
    if (gapless) {
        const std::size_t start = primingStart(frames, kept.front().first, streamStart);
        qint64 priming = frames[kept.front().first].samples; // room for a carrier frame
        for (std::size_t i = start; i < kept.front().first; ++i) {
            priming += frames[i].samples;
        }
        if (start < kept.front().first && gapless->delay + priming <= kLargestGaplessField) {
            for (std::size_t i = start; i < kept.front().first; ++i) {
                gapless->delay += frames[i].samples;
            }
            kept.front().first = start;
            primed = true;
        }
    }
    ReservoirRepair repair = repairReservoir(input, frames, kept, streamStart, primed);
    plan.carrier = std::move(repair.carrier);
    plan.rewritten = std::move(repair.rewritten);
    if (gapless) {
        if (!plan.carrier.isEmpty()) {
            gapless->delay += readHeader(Bytes::view(plan.carrier), 0)->samples;
        }
        gapless->musicChecksum = copyChecksum(frames, plan);
    }
    Platform::StagedFileWriter output(outputPath);
    const qint64 tagSize = id3TagSize(input.view(0, 11)).value_or(0);
    if (const auto tag = rewriteID3Tag(input.view(0, std::max<qint64>(tagSize, 11)), keptRanges, duration)) {
        output.append(*tag);
    }
    // The source's info frame states the source's length; the copy gets its own. A copy of a
    // source without one gets one where its frames differ in size (the frames before its joins
    // grew to carry what the frames after them read): players would otherwise guess its length
    // and seek points from the bit rate of its first frames.
    if (sourceInfo || framesDifferInSize(frames, plan)) {
        const QByteArray info = sourceInfo ? copyOf(input.view(sourceInfo->offset, sourceInfo->length)) : QByteArray();
        const QByteArray firstHeader =
            plan.carrier.isEmpty() ? copyOf(input.view(frames[kept.front().first].offset, 4)) : plan.carrier.left(4);
        output.append(infoFrame(info, firstHeader, frames, plan, gapless));
    }
    // Frames that follow each other in the input go out as one piece, copied file to file.
    forEachPiece(
        plan,
        [&](std::size_t first, std::size_t last) {
            qint64 runStart = frames[first].offset;
            qint64 runEnd = runStart;
            for (std::size_t i = first; i <= last; ++i) {
                if (frames[i].offset != runEnd) {
                    output.appendFrom(input.descriptor(), runStart, runEnd - runStart);
                    runStart = frames[i].offset;
                    runEnd = runStart;
                }
                runEnd += frames[i].length;
            }
            output.appendFrom(input.descriptor(), runStart, runEnd - runStart);
        },
        [&](const QByteArray& frame) { output.append(frame); });
    output.commit();
}

void exportMP3(const QString& inputPath, const QString& outputPath, const TimeRanges& keptRanges)
{
    Platform::WindowedFile input(inputPath);
    if (input.isSameFile(outputPath)) {
        throw makeExportError(sameFileMessage());
    }
    exportMP3(input, scanMP3Frames(input), outputPath, keptRanges);
}

} // namespace Snipwise::MediaExporter

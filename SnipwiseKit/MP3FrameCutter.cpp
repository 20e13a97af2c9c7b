#include "SnipwiseKit/MP3FrameCutter.h"

#include "SnipwiseKit/ID3ChapterRewrite.h"
#include "SnipwiseKit/MP3Checksum.h"
#include "SnipwiseKit/MediaExporterBytes.h"

#include "Platform/StagedFileWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Snipwise::MediaExporter {

namespace {

struct FrameHeader {
    qint64 length = 0;
    qint64 samples = 0;
    qint64 sampleRate = 0;
    int version = 0; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    bool isMono = false;
};

constexpr int kMPEG1BitRates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kMPEG2BitRates[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr int kMPEG1Rates[3] = {44100, 48000, 32000};
constexpr int kMPEG2Rates[3] = {22050, 24000, 16000};
constexpr int kMPEG25Rates[3] = {11025, 12000, 8000};

std::optional<FrameHeader> readHeader(std::span<const std::uint8_t> bytes, qint64 p)
{
    if (p + 4 > qint64(bytes.size())) {
        return std::nullopt;
    }
    const std::uint8_t b1 = bytes[p + 1];
    const std::uint8_t b2 = bytes[p + 2];
    const std::uint8_t b3 = bytes[p + 3];
    if (bytes[p] != 0xFF || b1 < 0xE0) {
        return std::nullopt;
    }
    const int version = (b1 >> 3) & 3;
    if (version == 1 || (b1 & 6) != 2) {
        return std::nullopt;
    }
    const int bitRateIndex = b2 >> 4;
    const int rateIndex = (b2 >> 2) & 3;
    if (bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3) {
        return std::nullopt;
    }
    const bool isMPEG1 = version == 3;
    const qint64 bitRate = (isMPEG1 ? kMPEG1BitRates : kMPEG2BitRates)[bitRateIndex];
    const qint64 sampleRate = (isMPEG1 ? kMPEG1Rates : version == 2 ? kMPEG2Rates : kMPEG25Rates)[rateIndex];
    const qint64 length = (isMPEG1 ? 144 : 72) * bitRate * 1000 / sampleRate + ((b2 >> 1) & 1);
    if (length < 4) {
        return std::nullopt;
    }
    return FrameHeader{length, isMPEG1 ? 1152 : 576, sampleRate, version, b3 >= 0xC0};
}

qint64 sideInformationSize(const FrameHeader& header);

bool carriesInfoTag(std::span<const std::uint8_t> bytes, qint64 p, const FrameHeader& header)
{
    const qint64 q = p + 4 + sideInformationSize(header);
    if (q + 4 > qint64(bytes.size())) {
        return false;
    }
    const char* tag = reinterpret_cast<const char*>(bytes.data() + q);
    return std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0 || std::memcmp(tag, "VBRI", 4) == 0;
}

bool sameStream(const FrameHeader& a, const FrameHeader& b)
{
    return a.version == b.version && a.sampleRate == b.sampleRate;
}

const QString kNotProcessable = QStringLiteral("This MP3 file could not be processed.");

qint64 sideInformationSize(const FrameHeader& header)
{
    return header.version == 3 ? (header.isMono ? 17 : 32) : (header.isMono ? 9 : 17);
}

// Samples every Layer III decoder puts before the sound it decodes. Gapless fields count
// without them; a decoder that honours the fields drops them with the encoder's delay.
constexpr qint64 kDecoderDelay = 529;
// An info tag's fields when all are present: tag, flags, frame count, byte count, seek table,
// quality. The encoder extension follows them.
constexpr qint64 kInfoFieldsLength = 120;
constexpr qint64 kExtensionLength = 36;
// The bytes of an info frame that the extension's own checksum covers, the checksum counted as
// zeros where it lies among them.
constexpr qint64 kChecksummedLength = 190;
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

// Frames kept one after the other in the stream, by their index: `first` to `last`, both
// included. A cut keeps a few such stretches, never a list of its 100,000 frames.
struct Stretch {
    std::size_t first = 0;
    std::size_t last = 0;
};

// Calls `visit` with each kept frame in order.
template <class Visit>
void forEachKept(const std::vector<MP3Frame>& frames, const std::vector<Stretch>& kept, Visit&& visit)
{
    for (const Stretch& stretch : kept) {
        for (std::size_t i = stretch.first; i <= stretch.last; ++i) {
            visit(frames[i]);
        }
    }
}

// The info frame of a copy: a silent frame of the stream's own kind that states the copy's
// frame count, byte count and seek table, so that players know its real length, and, where the
// source's stated them, the copy's gapless fields in the source's encoder extension. It is
// tagged "Info" when the source's was (constant bit rate) and "Xing" otherwise.
// `sourceInfo` holds the source's info frame, `header` the first kept frame's header.
QByteArray infoFrame(const QByteArray& sourceInfo, QByteArray header, const std::vector<MP3Frame>& frames,
                     const std::vector<Stretch>& kept, const std::optional<Gapless>& gapless)
{
    const auto source = Bytes::view(sourceInfo);
    const auto sourceHeader = readHeader(source, 0);
    const bool isConstant = sourceHeader && sourceInfo.mid(4 + sideInformationSize(*sourceHeader), 4) == "Info";
    const std::optional<qint64> extension =
        gapless && sourceHeader ? encoderExtensionAt(source, 0, *sourceHeader) : std::nullopt;
    // The first kept frame's header with no checksum, no padding and the smallest bit rate
    // whose frame holds the tag: fields, 100-entry seek table, and the extension with the part
    // of the frame its checksum covers.
    header[1] = char(header[1] | 0x01);
    std::optional<FrameHeader> parsed;
    for (int bitRate = 1; bitRate < 15; ++bitRate) {
        header[2] = char((header[2] & 0x0C) | (bitRate << 4));
        parsed = readHeader(Bytes::view(header), 0);
        if (parsed) {
            const qint64 fields = 4 + sideInformationSize(*parsed) + kInfoFieldsLength;
            const qint64 needed = extension ? std::max(fields + kExtensionLength, kChecksummedLength + 2) : fields;
            if (parsed->length >= needed) {
                break;
            }
        }
        parsed.reset();
    }
    if (!parsed) {
        return {};
    }
    QByteArray frame = header + QByteArray(parsed->length - 4, '\0');
    qint64 at = 4 + sideInformationSize(*parsed);
    frame.replace(at, 4, isConstant ? "Info" : "Xing");
    // Frame count, byte count and seek table follow; with an extension the quality too.
    Bytes::put32(frame, at + 4, extension ? 0xF : 0x7);
    qint64 total = parsed->length;
    std::size_t count = 0;
    forEachKept(frames, kept, [&](const MP3Frame& audio) {
        total += audio.length;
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
    forEachKept(frames, kept, [&](const MP3Frame& audio) {
        fillEntriesUpTo(next++);
        position += audio.length;
    });
    fillEntriesUpTo(count);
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
        frame[e + 34] = frame[e + 35] = '\0';
        const quint16 own = mp3Checksum(0, Bytes::view(frame).first(std::size_t(kChecksummedLength)));
        frame[e + 34] = char(own >> 8);
        frame[e + 35] = char(own & 0xFF);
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

// The checksum of the kept frames one after the other, from the checksums the scan noted: a
// stretch of frames that follow each other in the stream is taken from the checksum after its
// last frame less that before its first.
quint16 keptChecksum(const std::vector<MP3Frame>& frames, const std::vector<Stretch>& kept)
{
    quint16 crc = 0;
    for (const Stretch& stretch : kept) {
        qint64 length = 0; // of the frames alone: bytes between them are not copied
        for (std::size_t i = stretch.first; i <= stretch.last; ++i) {
            length += frames[i].length;
        }
        const quint16 before = stretch.first > 0 ? frames[stretch.first - 1].checksumThrough : 0;
        crc = quint16(advancedChecksum(quint16(crc ^ before), length) ^ frames[stretch.last].checksumThrough);
    }
    return crc;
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
    const MP3Frame* sourceInfo = leadingInfo ? &frames.front() : nullptr;
    std::vector<Stretch> kept;
    std::size_t lastAudio = 0;
    qint64 samples = 0; // decoded before the frame
    qint64 firstKeptAt = 0;
    qint64 lastKeptEnd = 0;
    double time = -double(trim.start) / double(frames.front().sampleRate);
    for (std::size_t i = leadingInfo ? 1 : 0; i < frames.size(); ++i) {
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
                                                        : kDecoderDelay + std::max<qint64>(0, lastKeptEnd - playedEnd),
                          keptChecksum(frames, kept)};
    }
    Platform::StagedFileWriter output(outputPath);
    const qint64 tagSize = id3TagSize(input.view(0, 11)).value_or(0);
    if (const auto tag = rewriteID3Tag(input.view(0, std::max<qint64>(tagSize, 11)), keptRanges)) {
        output.append(*tag);
    }
    // The source's info frame states the source's length; the copy gets its own.
    if (sourceInfo) {
        const QByteArray info = copyOf(input.view(sourceInfo->offset, sourceInfo->length));
        const QByteArray firstHeader = copyOf(input.view(frames[kept.front().first].offset, 4));
        output.append(infoFrame(info, firstHeader, frames, kept, gapless));
    }
    // Frames that follow each other in the input go out as one piece, copied file to file.
    qint64 runStart = frames[kept.front().first].offset;
    qint64 runEnd = runStart;
    forEachKept(frames, kept, [&](const MP3Frame& frame) {
        if (frame.offset != runEnd) {
            output.appendFrom(input.descriptor(), runStart, runEnd - runStart);
            runStart = frame.offset;
            runEnd = runStart;
        }
        runEnd += frame.length;
    });
    output.appendFrom(input.descriptor(), runStart, runEnd - runStart);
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

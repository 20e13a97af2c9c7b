#include "SnipwiseKit/MP3FrameCutter.h"

#include "SnipwiseKit/ID3ChapterRewrite.h"
#include "SnipwiseKit/MediaExporterBytes.h"

#include "Platform/StagedFileWriter.h"

#include <algorithm>
#include <cstring>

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

// The info frame of a copy: a silent frame of the stream's own kind that states the copy's
// frame count, byte count and seek table, so that players know its real length. It is tagged
// "Info" when the source's was (constant bit rate) and "Xing" otherwise.
// `sourceInfo` holds the source's info frame, `firstHeader` the first kept frame's header.
QByteArray infoFrame(const QByteArray& sourceInfo, QByteArray header, const std::vector<const MP3Frame*>& kept)
{
    const auto sourceHeader = readHeader(Bytes::view(sourceInfo), 0);
    const bool isConstant = sourceHeader && sourceInfo.mid(4 + sideInformationSize(*sourceHeader), 4) == "Info";
    // The first kept frame's header with no checksum, no padding and the smallest bit rate
    // whose frame holds the tag: fields, 100-entry seek table.
    header[1] = char(header[1] | 0x01);
    std::optional<FrameHeader> parsed;
    for (int bitRate = 1; bitRate < 15; ++bitRate) {
        header[2] = char((header[2] & 0x0C) | (bitRate << 4));
        parsed = readHeader(Bytes::view(header), 0);
        if (parsed && parsed->length >= 4 + sideInformationSize(*parsed) + 120) {
            break;
        }
        parsed.reset();
    }
    if (!parsed) {
        return {};
    }
    QByteArray frame = header + QByteArray(parsed->length - 4, '\0');
    qint64 at = 4 + sideInformationSize(*parsed);
    frame.replace(at, 4, isConstant ? "Info" : "Xing");
    Bytes::put32(frame, at + 4, 0x7); // frame count, byte count and seek table follow
    qint64 total = parsed->length;
    for (const MP3Frame* audio : kept) {
        total += audio->length;
    }
    if (quint64(total) > 0xFFFFFFFFu) {
        return {};
    }
    Bytes::put32(frame, at + 8, quint32(kept.size()));
    Bytes::put32(frame, at + 12, quint32(total));
    // Entry i: where i % of the playing time starts, in 256ths of the stream's bytes.
    qint64 position = parsed->length;
    std::size_t next = 0;
    for (int i = 0; i < 100; ++i) {
        const std::size_t frameIndex = std::size_t(i) * kept.size() / 100;
        for (; next < frameIndex; ++next) {
            position += kept[next]->length;
        }
        frame[at + 16 + i] = char(std::min<qint64>(255, position * 256 / total));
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
template <class View>
std::vector<MP3Frame> scanFrames(qint64 size, View&& view)
{
    std::vector<MP3Frame> frames;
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
        frames.push_back({p, qint32(header->length), qint32(header->sampleRate), qint16(header->samples),
                          carriesInfoTag(here, 0, *header)});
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

double mp3Duration(const std::vector<MP3Frame>& frames)
{
    double total = 0;
    for (const MP3Frame& frame : frames) {
        total += frame.duration();
    }
    return total;
}

namespace {

QByteArray copyOf(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace

void exportMP3(Platform::WindowedFile& input, const std::vector<MP3Frame>& frames, const QString& outputPath,
               const TimeRanges& keptRanges)
{
    if (frames.size() < 2) {
        throw makeExportError(kNotProcessable);
    }
    const MP3Frame* sourceInfo = nullptr;
    std::vector<const MP3Frame*> kept;
    kept.reserve(frames.size());
    double time = 0;
    for (const MP3Frame& frame : frames) {
        const double duration = frame.duration();
        if (frame.isInfoHeader) {
            sourceInfo = sourceInfo ? sourceInfo : &frame;
        } else {
            const double middle = time + duration * 0.5;
            for (const TimeRange& range : keptRanges) {
                if (range.start <= middle && middle < range.end) {
                    kept.push_back(&frame);
                    break;
                }
            }
        }
        time += duration;
    }
    if (kept.empty()) {
        throw makeExportError(kNotProcessable);
    }
    Platform::StagedFileWriter output(outputPath);
    const qint64 tagSize = id3TagSize(input.view(0, 11)).value_or(0);
    if (const auto tag = rewriteID3Tag(input.view(0, std::max<qint64>(tagSize, 11)), keptRanges)) {
        output.append(*tag);
    }
    // The source's info frame states the source's length; the copy gets its own.
    if (sourceInfo) {
        const QByteArray info = copyOf(input.view(sourceInfo->offset, sourceInfo->length));
        output.append(infoFrame(info, copyOf(input.view(kept.front()->offset, 4)), kept));
    }
    // Frames that follow each other in the input go out as one piece, copied file to file.
    qint64 runStart = kept.front()->offset;
    qint64 runEnd = runStart;
    for (const MP3Frame* frame : kept) {
        if (frame->offset != runEnd) {
            output.appendFrom(input.descriptor(), runStart, runEnd - runStart);
            runStart = frame->offset;
            runEnd = runStart;
        }
        runEnd += frame->length;
    }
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

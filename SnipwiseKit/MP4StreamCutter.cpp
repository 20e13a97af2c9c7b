// The writing half of the MP4 cutter: chooses whole samples per track, rebuilds the movie box
// with new sample tables and durations, and streams the kept samples into one media-data box.
#include "SnipwiseKit/MP4StreamCutter.h"

#include "SnipwiseKit/MediaExporterBytes.h"

#include "Platform/Error.h"
#include "Platform/MappedFile.h"
#include "Platform/StagedFileWriter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Snipwise::MP4StreamCutter {

using namespace MediaExporter::Bytes;

namespace {

constexpr double kTimeTolerance = 0.000001;
constexpr double kSnapThreshold = 0.001;
constexpr quint64 kMax32 = 0xFFFFFFFFu;

// Builds one box: a 32-bit size, the type, then whatever is appended before finish().
class BoxBuilder {
public:
    BoxBuilder(QByteArray& out, const char* type) : m_out(out), m_start(out.size())
    {
        append32(m_out, 0);
        m_out.append(type, 4);
    }
    void fullBoxHeader() { append32(m_out, 0); }
    void finish()
    {
        const qint64 size = m_out.size() - m_start;
        if (quint64(size) > kMax32) {
            throw Unsupported(QStringLiteral("box too large"));
        }
        put32(m_out, m_start, quint32(size));
    }

private:
    QByteArray& m_out;
    qint64 m_start;
};

// A source box re-emitted with a plain 8-byte header (also when it had a 64-bit one), so the
// field offsets patched below are always counted from the same place.
QByteArray copyWithShortHeader(Bytes bytes, const Box& box)
{
    QByteArray out;
    const qint64 length = 8 + box.end - box.payload;
    if (quint64(length) > kMax32) {
        throw Unsupported(QStringLiteral("box too large"));
    }
    append32(out, quint32(length));
    out.append(reinterpret_cast<const char*>(bytes.data() + box.start + 4), 4);
    out.append(reinterpret_cast<const char*>(bytes.data() + box.payload), box.end - box.payload);
    return out;
}

// A source box byte for byte; one whose size field is 0 ("up to the end of the parent") gets its
// real size, since in the copy other boxes follow it.
QByteArray copyBox(Bytes bytes, const Box& box)
{
    if (read32(bytes, box.start) == 0) {
        return copyWithShortHeader(bytes, box);
    }
    return QByteArray(reinterpret_cast<const char*>(bytes.data() + box.start), box.end - box.start);
}

// Writes a duration into a header box whose version byte (offset 8) picks a 64-bit field at
// longOffset or a 32-bit one at shortOffset. A value the field cannot hold is refused rather
// than cut down to its low bits.
void patchDuration(QByteArray& box, qint64 shortOffset, qint64 longOffset, double duration)
{
    if (box.size() < 9) {
        throw Unsupported(QStringLiteral("truncated box"));
    }
    const bool isLong = quint8(box[8]) == 1;
    const qint64 at = isLong ? longOffset : shortOffset;
    if (at + (isLong ? 8 : 4) > box.size()) {
        throw Unsupported(QStringLiteral("truncated box"));
    }
    const double limit = isLong ? 9.2e18 : double(kMax32);
    if (!std::isfinite(duration) || duration < 0 || duration > limit) {
        throw Unsupported(QStringLiteral("duration too long"));
    }
    if (isLong) {
        put64(box, at, quint64(duration));
    } else {
        put32(box, at, quint32(duration));
    }
}

qint64 keptDecodeDuration(const Track& track)
{
    qint64 total = 0;
    for (qint64 index : track.keptIndices) {
        total += track.decodeDeltas[std::size_t(index)];
    }
    return total;
}

// Media units to movie units, rounded half away from zero.
double toMovieUnits(qint64 mediaDuration, const Track& track, qint64 movieTimescale)
{
    return std::round(double(mediaDuration) * double(movieTimescale) / double(track.mediaTimescale));
}

template <typename Value> std::vector<qint64> keptValues(const Track& track, const std::vector<Value>& values)
{
    std::vector<qint64> kept;
    kept.reserve(track.keptIndices.size());
    for (qint64 index : track.keptIndices) {
        kept.push_back(values[std::size_t(index)]);
    }
    return kept;
}

void appendRunTable(QByteArray& out, const char* type, const std::vector<qint64>& values)
{
    BoxBuilder box(out, type);
    box.fullBoxHeader();
    const auto runs = runLengths(values);
    append32(out, quint32(runs.size()));
    for (const auto& [count, value] : runs) {
        append32(out, quint32(count));
        append32(out, quint32(value));
    }
    box.finish();
}

QByteArray buildMovie(Bytes bytes, const Box& mvhd, const std::vector<Track>& tracks,
                      const std::vector<qint64>& chunkOffsets, qint64 movieTimescale)
{
    double movieDuration = 0;
    for (const Track& track : tracks) {
        movieDuration = std::max(movieDuration, toMovieUnits(keptDecodeDuration(track), track, movieTimescale));
    }
    QByteArray movie;
    BoxBuilder moov(movie, "moov");
    QByteArray header = copyWithShortHeader(bytes, mvhd);
    patchDuration(header, 24, 32, movieDuration);
    movie.append(header);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        movie.append(buildTrackBox(bytes, tracks[i], chunkOffsets[i], movieTimescale));
    }
    moov.finish();
    return movie;
}

} // namespace

TimeRanges snapToSyncSamples(const TimeRanges& ranges, const std::vector<Track>& tracks)
{
    const auto reference = std::find_if(tracks.begin(), tracks.end(),
                                        [](const Track& track) { return track.hasStss && !track.syncSamples.empty(); });
    if (reference == tracks.end()) {
        return ranges;
    }
    const std::vector<double> times = presentationTimes(*reference);
    std::vector<double> syncTimes;
    for (qint64 number : reference->syncSamples) {
        if (number >= 1 && number <= reference->sampleCount()) {
            syncTimes.push_back(times[std::size_t(number - 1)]);
        }
    }
    if (syncTimes.empty()) {
        return ranges;
    }
    std::sort(syncTimes.begin(), syncTimes.end());
    TimeRanges snapped = ranges;
    for (TimeRange& range : snapped) {
        if (!(range.start > kSnapThreshold)) {
            continue;
        }
        const auto next = std::lower_bound(syncTimes.begin(), syncTimes.end(), range.start - kTimeTolerance);
        if (next != syncTimes.end() && *next < range.end) {
            range.start = *next;
        }
    }
    return snapped;
}

void selectKeptSamples(Track& track, const TimeRanges& ranges)
{
    const std::vector<double> times = presentationTimes(track);
    std::vector<bool> kept(times.size(), false);
    for (const TimeRange& range : ranges) {
        const double from = range.start - kTimeTolerance;
        const double to = range.end - kTimeTolerance;
        qint64 lowest = -1;
        qint64 highest = -1;
        for (std::size_t i = 0; i < times.size(); ++i) {
            if (times[i] >= from && times[i] < to) {
                if (lowest < 0) {
                    lowest = qint64(i);
                }
                highest = qint64(i);
            }
        }
        if (lowest < 0) {
            continue;
        }
        // Reordered frames: a frame kept for the range may be presented after frames that follow
        // it in decode order and lie past the range's end. Those are kept too (unless shown before
        // the range), or the piece would have a hole where the next piece's first frame lands on
        // the same presentation time.
        double lastPresented = times[std::size_t(lowest)];
        for (qint64 i = lowest; i <= highest; ++i) {
            lastPresented = std::max(lastPresented, times[std::size_t(i)]);
        }
        while (highest + 1 < qint64(times.size()) && times[std::size_t(highest + 1)] < lastPresented &&
               times[std::size_t(highest + 1)] >= from) {
            ++highest;
        }
        for (qint64 i = lowest; i <= highest; ++i) {
            kept[std::size_t(i)] = true;
        }
    }
    track.keptIndices.clear();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i]) {
            track.keptIndices.push_back(qint64(i));
        }
    }
}

std::vector<std::pair<qint64, qint64>> runLengths(const std::vector<qint64>& values)
{
    std::vector<std::pair<qint64, qint64>> runs;
    for (qint64 value : values) {
        if (!runs.empty() && runs.back().second == value) {
            ++runs.back().first;
        } else {
            runs.emplace_back(1, value);
        }
    }
    return runs;
}

QByteArray buildSampleTable(Bytes bytes, const Track& track, qint64 chunkOffset)
{
    const qint64 kept = qint64(track.keptIndices.size());
    QByteArray out;
    BoxBuilder stbl(out, "stbl");
    out.append(copyBox(bytes, track.stsd));

    appendRunTable(out, "stts", keptValues(track, track.decodeDeltas));

    std::vector<qint64> composition = keptValues(track, track.cttsOffsets);
    const qint64 smallest = composition.empty() ? 0 : *std::min_element(composition.begin(), composition.end());
    bool allZero = true;
    for (qint64& offset : composition) {
        offset -= smallest;
        allZero = allZero && offset == 0;
    }
    if (!allZero) {
        for (qint64 offset : composition) {
            if (quint64(offset) > kMax32) {
                throw Unsupported(QStringLiteral("ctts offset too large"));
            }
        }
        appendRunTable(out, "ctts", composition);
    }

    if (track.hasStss) {
        BoxBuilder stss(out, "stss");
        stss.fullBoxHeader();
        QByteArray numbers;
        quint32 count = 0;
        for (qint64 position = 0; position < kept; ++position) {
            if (track.isSyncSample(track.keptIndices[std::size_t(position)] + 1)) {
                append32(numbers, quint32(position + 1));
                ++count;
            }
        }
        append32(out, count);
        out.append(numbers);
        stss.finish();
    }

    BoxBuilder stsc(out, "stsc");
    stsc.fullBoxHeader();
    append32(out, 1);
    append32(out, 1);
    append32(out, quint32(kept));
    append32(out, 1);
    stsc.finish();

    BoxBuilder stsz(out, "stsz");
    stsz.fullBoxHeader();
    append32(out, 0);
    append32(out, quint32(kept));
    for (qint64 index : track.keptIndices) {
        append32(out, quint32(track.sizes[std::size_t(index)]));
    }
    stsz.finish();

    BoxBuilder co64(out, "co64");
    co64.fullBoxHeader();
    append32(out, 1);
    append64(out, quint64(chunkOffset));
    co64.finish();

    stbl.finish();
    return out;
}

QByteArray buildTrackBox(Bytes bytes, const Track& track, qint64 chunkOffset, qint64 movieTimescale)
{
    const qint64 mediaDuration = keptDecodeDuration(track);
    QByteArray out;
    BoxBuilder trak(out, "trak");

    QByteArray tkhd = copyWithShortHeader(bytes, track.tkhd);
    patchDuration(tkhd, 28, 36, toMovieUnits(mediaDuration, track, movieTimescale));
    out.append(tkhd);

    BoxBuilder mdia(out, "mdia");
    QByteArray mdhd = copyWithShortHeader(bytes, track.mdhd);
    patchDuration(mdhd, 24, 32, double(mediaDuration));
    out.append(mdhd);
    out.append(copyBox(bytes, track.hdlr));

    BoxBuilder minf(out, "minf");
    for (const Box& header : track.minfHeaders) {
        out.append(copyBox(bytes, header));
    }
    out.append(buildSampleTable(bytes, track, chunkOffset));
    minf.finish();
    mdia.finish();
    trak.finish();
    return out;
}

QByteArray defaultFileType()
{
    QByteArray out;
    append32(out, 28);
    out.append("ftyp", 4);
    out.append("isom", 4);
    append32(out, 512);
    out.append("isomiso2mp41", 12);
    return out;
}

CutPlan planCut(Bytes bytes, const TimeRanges& keptRanges)
{
    TimeRanges ranges;
    for (const TimeRange& range : keptRanges) {
        if (range.end > range.start) {
            ranges.append(range);
        }
    }
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
    if (ranges.isEmpty()) {
        throw Unsupported(QStringLiteral("no ranges"));
    }

    const QList<Box> top = readBoxes(bytes, 0, qint64(bytes.size()));
    const auto moov = firstBox(u"moov", top);
    if (!moov) {
        throw Unsupported(QStringLiteral("no moov"));
    }
    if (firstBox(u"moof", top)) {
        throw Unsupported(QStringLiteral("fragmented"));
    }
    const QList<Box> movieBoxes = readBoxes(bytes, moov->payload, moov->end);
    const auto mvhd = firstBox(u"mvhd", movieBoxes);
    if (!mvhd) {
        throw Unsupported(QStringLiteral("no mvhd"));
    }
    if (firstBox(u"mvex", movieBoxes)) {
        throw Unsupported(QStringLiteral("fragmented (mvex)"));
    }
    const qint64 movieTimescale = readTimescale(bytes, *mvhd);

    CutPlan plan;
    // Samples of a sound file never share bytes, so together they fit in the file. Tables that
    // point many samples at the same bytes could otherwise make a tiny file expand without end.
    // The sum is checked after each track, so that many such tracks cannot fill the memory first.
    qint64 allSampleBytes = 0;
    for (const Box& box : movieBoxes) {
        if (box.type != u"trak") {
            continue;
        }
        plan.tracks.push_back(parseTrack(bytes, box.payload, box.end));
        for (qint64 size : plan.tracks.back().sizes) {
            allSampleBytes += size;
            if (allSampleBytes > qint64(bytes.size())) {
                throw Unsupported(QStringLiteral("overlapping samples"));
            }
        }
    }
    if (plan.tracks.empty()) {
        throw Unsupported(QStringLiteral("no tracks"));
    }

    const TimeRanges snapped = snapToSyncSamples(ranges, plan.tracks);
    qint64 payloadSize = 0;
    std::vector<qint64> keptBytes;
    for (Track& track : plan.tracks) {
        selectKeptSamples(track, snapped);
        if (track.keptIndices.empty()) {
            throw Unsupported(QStringLiteral("track emptied by cut"));
        }
        qint64 bytesOfTrack = 0;
        for (qint64 index : track.keptIndices) {
            bytesOfTrack += track.sizes[std::size_t(index)];
        }
        keptBytes.push_back(bytesOfTrack);
        payloadSize += bytesOfTrack;
    }

    const bool wideMediaData = quint64(payloadSize) + 8 > kMax32;
    const auto ftyp = firstBox(u"ftyp", top);
    plan.fileType = ftyp ? copyBox(bytes, *ftyp) : defaultFileType();

    std::vector<qint64> chunkOffsets(plan.tracks.size(), 0);
    const qint64 movieLength = buildMovie(bytes, *mvhd, plan.tracks, chunkOffsets, movieTimescale).size();
    qint64 offset = plan.fileType.size() + movieLength + (wideMediaData ? 16 : 8);
    for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
        chunkOffsets[i] = offset;
        offset += keptBytes[i];
    }
    plan.movie = buildMovie(bytes, *mvhd, plan.tracks, chunkOffsets, movieTimescale);

    if (wideMediaData) {
        append32(plan.mediaDataHeader, 1);
        plan.mediaDataHeader.append("mdat", 4);
        append64(plan.mediaDataHeader, quint64(payloadSize) + 16);
    } else {
        append32(plan.mediaDataHeader, quint32(payloadSize + 8));
        plan.mediaDataHeader.append("mdat", 4);
    }
    return plan;
}

void cut(Bytes input, const QString& outputPath, const TimeRanges& keptRanges)
{
    const CutPlan plan = planCut(input, keptRanges);
    // A file error (a missing folder, no permission) names the output path; it is no refusal
    // of the input.
    Platform::StagedFileWriter output(outputPath);
    output.append(plan.fileType);
    output.append(plan.movie);
    output.append(plan.mediaDataHeader);
    for (const Track& track : plan.tracks) {
        // Adjacent kept samples go out as one piece; a piece never spans two tracks.
        qint64 runStart = -1;
        qint64 runEnd = -1;
        for (qint64 index : track.keptIndices) {
            const qint64 offset = track.offsets[std::size_t(index)];
            const qint64 size = track.sizes[std::size_t(index)];
            if (offset == runEnd) {
                runEnd += size;
                continue;
            }
            if (runStart >= 0) {
                output.append(input.data() + runStart, runEnd - runStart);
            }
            runStart = offset;
            runEnd = offset + size;
        }
        if (runStart >= 0) {
            output.append(input.data() + runStart, runEnd - runStart);
        }
    }
    output.commit();
}

void cut(const QString& inputPath, const QString& outputPath, const TimeRanges& keptRanges)
{
    const Platform::MappedFile input(inputPath);
    if (input.isSameFile(outputPath)) {
        throw Unsupported(QStringLiteral("output is the input file"));
    }
    cut(input.bytes(), outputPath, keptRanges);
}

} // namespace Snipwise::MP4StreamCutter

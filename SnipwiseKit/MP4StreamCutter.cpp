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

qint64 sumOf(const std::vector<qint64>& values)
{
    qint64 total = 0;
    for (qint64 value : values) {
        total += value;
    }
    return total;
}

// Seconds to units of a timescale, rounded (or by the given function), and kept far from
// overflow whatever the input claims.
qint64 toUnits(double seconds, double timescale, double (*rounding)(double) = std::round)
{
    constexpr double limit = 4.0e18;
    const double units = rounding(seconds * timescale);
    if (!std::isfinite(units) || units > limit) {
        return qint64(limit);
    }
    return units < -limit ? -qint64(limit) : qint64(units);
}

// Where a track's media lies on the movie timeline.
struct Timeline {
    double delay = 0; // seconds of empty time before the media
    qint64 mediaStart = 0;
    double timescale = 1;
    qint64 visibleEnd = 0; // media time where the shown media ends

    double movieTime(qint64 media) const { return delay + double(media - mediaStart) / timescale; }
    qint64 mediaTime(double movie) const { return mediaStart + toUnits(movie - delay, timescale); }
    // The first media time at or after a movie time, and the last at or before it (each
    // allowing for the rounding of times given in seconds).
    qint64 mediaTimeFrom(double movie) const
    {
        return mediaStart + toUnits(movie - delay - kTimeTolerance, timescale, std::ceil);
    }
    qint64 mediaTimeUpTo(double movie) const
    {
        return mediaStart + toUnits(movie - delay + kTimeTolerance, timescale, std::floor);
    }
};

Timeline timelineOf(const Track& track, const std::vector<qint64>& times, double movieTimescale)
{
    Timeline line;
    line.timescale = double(track.mediaTimescale);
    line.delay = double(track.edits.delay) / movieTimescale;
    line.mediaStart = track.edits.mediaStart;
    qint64 mediaEnd = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        mediaEnd = std::max(mediaEnd, times[i] + track.decodeDeltas[i]);
    }
    line.visibleEnd = mediaEnd;
    if (track.edits.span >= 0) {
        line.visibleEnd =
            std::min(mediaEnd, line.mediaStart + toUnits(double(track.edits.span) / movieTimescale, line.timescale));
    }
    return line;
}

std::vector<qint64> decodeTimes(const Track& track)
{
    std::vector<qint64> times(track.decodeDeltas.size());
    qint64 time = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        times[i] = time;
        time += track.decodeDeltas[i];
    }
    return times;
}

// The kept samples of the leading video track for one piece.
struct VideoPiece {
    std::vector<qint64> samples;
    qint64 origin = 0; // media time shown at the piece's start
    qint64 end = 0;    // media time where the piece ends
};

// The key frame a range's piece starts on. The file's first range starts from the last one at or
// before its start, the frames before the start staying hidden in the copy. Any other range
// starts on the first key frame at or after its start, also when that lies beyond the range (the
// range is then removed with the cut before it): starting earlier would keep part of the cut.
// -1 when the picture has no key frame to start from.
qint64 pieceKey(const Timeline& line, const std::vector<qint64>& times, const std::vector<qint64>& keys,
                const std::vector<qint64>& entries, const TimeRange& range, bool isFileStart)
{
    const qint64 from =
        isFileStart ? std::max(line.mediaTime(range.start), line.mediaStart) : line.mediaTimeFrom(range.start);
    qint64 after = -1;
    qint64 before = -1;
    qint64 earliest = -1;
    for (qint64 index : entries) {
        const qint64 time = times[std::size_t(index)];
        if (time >= from && time < line.visibleEnd && (after < 0 || time < times[std::size_t(after)])) {
            after = index;
        }
    }
    for (qint64 index : keys) {
        const qint64 time = times[std::size_t(index)];
        if (time <= from && (before < 0 || time > times[std::size_t(before)])) {
            before = index;
        }
        if (earliest < 0 || time < times[std::size_t(earliest)]) {
            earliest = index;
        }
    }
    if (isFileStart) {
        return before >= 0 ? before : earliest;
    }
    return after;
}

// The piece from a key frame up to a range's end: it ends at the last point at or before that
// end up to which the frames shown need no later frame to decode, so reordered frames that
// belong to the next group are never kept without being shown, and nothing of the cut after the
// range is kept. Pictures before the key frame in presentation (those leading into a later piece
// from the previous group) are left out; the file's first piece keeps them, hidden by the copy's
// edit list. None when no such point lies between the key frame and the range's end.
std::optional<VideoPiece> videoPiece(const Track& video, const Timeline& line, const std::vector<qint64>& times,
                                     const std::vector<qint64>& laterMinimum, qint64 key, qint64 origin,
                                     double rangeEnd, bool isFileStart)
{
    const qint64 to = line.mediaTimeUpTo(rangeEnd);
    const auto n = qint64(times.size());
    const qint64 start = isFileStart ? std::max(origin, line.mediaStart) : times[std::size_t(key)];
    if (times[std::size_t(key)] >= line.visibleEnd || start >= to) {
        return std::nullopt;
    }
    qint64 shownLatest = std::numeric_limits<qint64>::min();
    qint64 shownEnd = std::numeric_limits<qint64>::min();
    qint64 last = -1;
    qint64 end = 0;
    for (qint64 j = key; j < n; ++j) {
        if (isFileStart || times[j] >= start) {
            shownLatest = std::max(shownLatest, times[j]);
            shownEnd = std::max(shownEnd, times[j] + video.decodeDeltas[std::size_t(j)]);
        }
        if (shownLatest >= to) {
            break; // every later point lies past the range
        }
        const bool isFinal = j + 1 == n;
        const qint64 next = isFinal ? shownEnd : laterMinimum[std::size_t(j + 1)];
        const qint64 pieceEnd = std::min(next, line.visibleEnd);
        if ((isFinal || next > shownLatest) && pieceEnd > start) {
            if (pieceEnd > to) {
                // The range ends inside this frame: it is kept only when it is the picture's last.
                if (pieceEnd >= line.visibleEnd && next >= line.visibleEnd && shownLatest < to) {
                    last = j;
                    end = pieceEnd;
                }
                break;
            }
            last = j;
            end = pieceEnd;
            if (pieceEnd == to || next >= line.visibleEnd) {
                break; // the range is complete, or everything later is hidden
            }
        }
    }
    if (last < 0) {
        return std::nullopt;
    }
    VideoPiece piece;
    piece.origin = origin;
    piece.end = end;
    for (qint64 j = key; j <= last; ++j) {
        if (isFileStart || times[j] >= start) {
            piece.samples.push_back(j);
        }
    }
    return piece;
}

// Lays the video pieces end to end: each keeps its own decode and presentation order, the
// decode times stay increasing across the joins, and one shift makes every composition offset
// non-negative. The copy's edit list starts where the first piece's origin lands.
void timeVideo(Track& video, const std::vector<VideoPiece>& pieces, const std::vector<qint64>& times)
{
    const std::vector<qint64> decode = decodeTimes(video);
    std::vector<qint64> outDecode;
    std::vector<qint64> outShown;
    qint64 position = 0;
    for (const VideoPiece& piece : pieces) {
        const qint64 first = piece.samples.front();
        qint64 base = position + decode[std::size_t(first)] - piece.origin;
        if (!outDecode.empty() && base <= outDecode.back()) {
            base = outDecode.back() + 1;
        }
        for (qint64 j : piece.samples) {
            outDecode.push_back(base + decode[std::size_t(j)] - decode[std::size_t(first)]);
            outShown.push_back(position + times[std::size_t(j)] - piece.origin);
            video.keptIndices.push_back(j);
        }
        position += piece.end - piece.origin;
    }
    const qint64 firstDecode = outDecode.front();
    qint64 shift = firstDecode;
    for (std::size_t i = 0; i < outDecode.size(); ++i) {
        outDecode[i] -= firstDecode;
        outShown[i] -= firstDecode;
        shift = std::max(shift, outDecode[i] - outShown[i]);
    }
    video.keptDeltas.resize(outDecode.size());
    video.keptOffsets.resize(outDecode.size());
    for (std::size_t i = 0; i < outDecode.size(); ++i) {
        video.keptDeltas[i] = i + 1 < outDecode.size() ? outDecode[i + 1] - outDecode[i]
                                                       : video.decodeDeltas[std::size_t(video.keptIndices[i])];
        video.keptOffsets[i] = outShown[i] + shift - outDecode[i];
    }
    video.outputMediaStart = shift - firstDecode;
}

// Sound keeps whole frames, back to back. A piece takes the frames from the one nearest its
// start until the copy's sound would run past the piece's end in the copy by more than half a
// frame, so that however many pieces there are, sound and picture stay within one frame.
// The file's first piece also keeps the frame before its start when the source hides it (the
// encoder's priming), hidden again by the copy's edit list.
void timeSound(Track& sound, const TimeRanges& pieces, double movieTimescale, bool startsAtFileStart)
{
    const std::vector<qint64> times = presentationTimes(sound);
    const Timeline line = timelineOf(sound, times, movieTimescale);
    const auto n = qint64(times.size());
    const double rate = line.timescale;
    double lead = 0;
    qint64 hidden = 0;
    qint64 cursor = 0;
    qint64 next = 0;
    double pieceEnd = 0;
    for (qsizetype k = 0; k < pieces.size(); ++k) {
        const TimeRange& piece = pieces[k];
        qint64 first = next;
        if (k == 0 && startsAtFileStart) {
            const qint64 target = std::max(line.mediaTime(piece.start), line.mediaStart);
            while (first < n && times[first] + sound.decodeDeltas[std::size_t(first)] <= target) {
                ++first;
            }
            if (first < n && times[first] <= target) {
                first = std::max<qint64>(first - 1, 0);
                hidden = target - times[first];
                lead = line.movieTime(target) - piece.start;
            } else if (first < n) {
                lead = line.movieTime(times[first]) - piece.start;
            }
        } else {
            while (first < n &&
                   line.movieTime(times[first]) + 0.5 * double(sound.decodeDeltas[std::size_t(first)]) / rate <
                       piece.start - kTimeTolerance) {
                ++first;
            }
            const double gap = first < n ? line.movieTime(times[first]) - piece.start : 0;
            if (first < n && gap > double(sound.decodeDeltas[std::size_t(first)]) / rate) {
                if (k > 0) {
                    throw Unsupported(QStringLiteral("sound track starts after a cut"));
                }
                lead = gap;
            }
        }
        pieceEnd += piece.end - piece.start;
        qint64 j = first;
        for (; j < n && times[j] < line.visibleEnd; ++j) {
            const qint64 delta = sound.decodeDeltas[std::size_t(j)];
            if (lead + (double(cursor - hidden) + 0.5 * double(delta)) / rate >= pieceEnd - kTimeTolerance) {
                break;
            }
            sound.keptIndices.push_back(j);
            sound.keptDeltas.push_back(delta);
            cursor += delta;
        }
        next = std::max(next, j);
    }
    std::vector<qint64> offsets;
    for (qint64 index : sound.keptIndices) {
        offsets.push_back(sound.cttsOffsets[std::size_t(index)]);
    }
    const qint64 smallest = offsets.empty() ? 0 : *std::min_element(offsets.begin(), offsets.end());
    for (qint64& offset : offsets) {
        offset -= smallest;
    }
    sound.keptOffsets = offsets;
    sound.outputMediaStart = hidden + (offsets.empty() ? 0 : offsets.front());
    sound.outputDelay = toUnits(lead, movieTimescale);
    const double shown = std::min(lead + double(cursor - hidden) / rate, pieceEnd) - lead;
    sound.outputSpan = std::max<qint64>(toUnits(shown, movieTimescale), 0);
}

// Text and other timed data: every sample that overlaps a piece is kept once, its time clipped
// to what the copy keeps of it (a chapter with a cut inside it simply gets shorter).
void timeClipped(Track& track, const TimeRanges& pieces, double movieTimescale)
{
    const std::vector<qint64> times = presentationTimes(track);
    const Timeline line = timelineOf(track, times, movieTimescale);
    const double visibleStart = line.movieTime(line.mediaStart);
    const double visibleEnd = line.movieTime(line.visibleEnd);
    const double total = MediaExporter::keptTimeBefore(pieces, std::numeric_limits<double>::infinity());
    double lead = -1;
    qint64 cursor = 0;
    for (std::size_t j = 0; j < times.size(); ++j) {
        const double from = std::max(line.movieTime(times[j]), visibleStart);
        const double to = std::min(line.movieTime(times[j] + track.decodeDeltas[j]), visibleEnd);
        const double start = MediaExporter::keptTimeBefore(pieces, from);
        const double end = MediaExporter::keptTimeBefore(pieces, to);
        if (!(to > from) || !(end > start)) {
            continue;
        }
        if (lead < 0) {
            lead = start;
        }
        const qint64 endUnits = toUnits(end - lead, line.timescale);
        if (endUnits <= cursor) {
            continue;
        }
        track.keptIndices.push_back(qint64(j));
        track.keptDeltas.push_back(endUnits - cursor);
        track.keptOffsets.push_back(0);
        cursor = endUnits;
    }
    lead = std::max(lead, 0.0);
    track.outputDelay = toUnits(lead, movieTimescale);
    track.outputSpan =
        std::max<qint64>(toUnits(std::min(double(cursor) / line.timescale, total - lead), movieTimescale), 0);
}

void appendRunTable(QByteArray& out, const char* type, const std::vector<qint64>& values)
{
    BoxBuilder box(out, type);
    box.fullBoxHeader();
    const auto runs = runLengths(values);
    append32(out, quint32(runs.size()));
    for (const auto& [count, value] : runs) {
        if (quint64(value) > kMax32) {
            throw Unsupported(QStringLiteral("sample time too large"));
        }
        append32(out, quint32(count));
        append32(out, quint32(value));
    }
    box.finish();
}

// The copy's edit list: its empty time, then its media from the kept start.
QByteArray buildEditList(const Track& track)
{
    QByteArray out;
    BoxBuilder edts(out, "edts");
    BoxBuilder elst(out, "elst");
    const bool isLong = quint64(track.outputDelay) > kMax32 || quint64(track.outputSpan) > kMax32 ||
                        track.outputMediaStart > std::numeric_limits<qint32>::max();
    append32(out, isLong ? 0x01000000u : 0);
    const auto appendEntry = [&](qint64 duration, qint64 mediaTime) {
        if (isLong) {
            append64(out, quint64(duration));
            append64(out, quint64(mediaTime));
        } else {
            append32(out, quint32(duration));
            append32(out, quint32(qint32(mediaTime)));
        }
        append32(out, 0x00010000u);
    };
    append32(out, track.outputDelay > 0 ? 2 : 1);
    if (track.outputDelay > 0) {
        appendEntry(track.outputDelay, -1);
    }
    appendEntry(track.outputSpan, track.outputMediaStart);
    elst.finish();
    edts.finish();
    return out;
}

qint64 trackDuration(const Track& track)
{
    return track.outputDelay + track.outputSpan;
}

// A user-data box without the boxes whose times would be stale in the copy: the chapter list
// some files keep there besides their chapter track (which the copy cuts like any track).
QByteArray copyUserData(Bytes bytes, const Box& udta)
{
    QByteArray out;
    BoxBuilder box(out, "udta");
    for (const Box& child : readBoxes(bytes, udta.payload, udta.end)) {
        if (child.type != u"chpl") {
            out.append(copyBox(bytes, child));
        }
    }
    box.finish();
    return out;
}

QByteArray buildMovie(Bytes bytes, const QList<Box>& movieBoxes, const std::vector<Track>& tracks,
                      const std::vector<qint64>& chunkOffsets, qint64 movieTimescale)
{
    qint64 movieDuration = 0;
    for (const Track& track : tracks) {
        movieDuration = std::max(movieDuration, trackDuration(track));
    }
    QByteArray movie;
    BoxBuilder moov(movie, "moov");
    std::size_t next = 0;
    for (const Box& box : movieBoxes) {
        if (box.type == u"mvhd") {
            QByteArray header = copyWithShortHeader(bytes, box);
            patchDuration(header, 24, 32, double(movieDuration));
            movie.append(header);
        } else if (box.type == u"trak") {
            movie.append(buildTrackBox(bytes, tracks[next], chunkOffsets[next], movieTimescale));
            ++next;
        } else if (box.type == u"udta") {
            movie.append(copyUserData(bytes, box));
        } else {
            movie.append(copyBox(bytes, box));
        }
    }
    moov.finish();
    return movie;
}

// Works out the changes the copy makes to the bytes of kept samples (the joins after cuts) and
// the size each kept sample has in the copy.
void editKeptSamples(Bytes bytes, std::vector<Track>& tracks)
{
    for (Track& track : tracks) {
        JoinEdits joins = h264JoinEdits(bytes, track);
        track.sampleEdits = std::move(joins.edits);
        track.sampleDescription = std::move(joins.sampleDescription);
        track.rebuildSeconds = joins.rebuildSeconds;
        for (qint64 index : track.resumeSamples) {
            const auto rewrites = brokenLinkRewrites(bytes, track, index);
            track.sampleEdits.insert(track.sampleEdits.end(), rewrites.begin(), rewrites.end());
        }
        std::sort(track.sampleEdits.begin(), track.sampleEdits.end(),
                  [](const SampleEdit& a, const SampleEdit& b) { return a.offset < b.offset; });
        track.keptSizes.clear();
        auto edit = track.sampleEdits.begin();
        for (qint64 index : track.keptIndices) {
            const qint64 end = track.offsets[std::size_t(index)] + track.sizes[std::size_t(index)];
            qint64 size = track.sizes[std::size_t(index)];
            for (; edit != track.sampleEdits.end() && edit->offset < end; ++edit) {
                size += edit->bytes.size() - edit->length;
            }
            track.keptSizes.push_back(size);
        }
    }
}

} // namespace

void forEachKeptRun(Bytes bytes, const Track& track, const std::function<void(const std::uint8_t*, qint64)>& append)
{
    const auto put = [&](const std::uint8_t* data, qint64 length) {
        if (length > 0) {
            append(data, length);
        }
    };
    // Adjacent kept samples go out as one run, edits applied.
    const auto write = [&](qint64 from, qint64 to) {
        auto edit = std::lower_bound(track.sampleEdits.begin(), track.sampleEdits.end(), from,
                                     [](const SampleEdit& e, qint64 at) { return e.offset < at; });
        for (; edit != track.sampleEdits.end() && edit->offset < to; ++edit) {
            put(bytes.data() + from, edit->offset - from);
            put(reinterpret_cast<const std::uint8_t*>(edit->bytes.constData()), edit->bytes.size());
            from = edit->offset + edit->length;
        }
        put(bytes.data() + from, to - from);
    };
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
            write(runStart, runEnd);
        }
        runStart = offset;
        runEnd = offset + size;
    }
    if (runStart >= 0) {
        write(runStart, runEnd);
    }
}

TimeRanges planPieces(std::vector<Track>& tracks, const TimeRanges& ranges, qint64 movieTimescale)
{
    const double movieRate = double(movieTimescale);
    for (Track& track : tracks) {
        track.keptIndices.clear();
        track.keptDeltas.clear();
        track.keptOffsets.clear();
        track.outputDelay = 0;
        track.outputMediaStart = 0;
        track.outputSpan = 0;
        track.resumeSamples.clear();
        track.sampleEdits.clear();
        track.keptSizes.clear();
        track.sampleDescription.reset();
        track.rebuildSeconds = 0;
    }
    const auto isVideo = [](const Track& track) { return track.handler == u"vide"; };
    // Only a picture whose frames depend on each other needs its pieces to start on key frames,
    // and only one that is shown sets where every track is cut. A still-picture track (covers,
    // chapter pictures: every frame stands alone, so it has no key-frame table) and a disabled
    // track are cut at the ranges themselves, like text.
    const auto hasDependentFrames = [](const Track& track) {
        return track.hasStss && qint64(track.syncSamples.size()) < track.sampleCount();
    };
    const auto leads = [&](const Track& track) {
        return isVideo(track) && track.isEnabled && hasDependentFrames(track) && !track.syncSamples.empty();
    };
    const auto video = std::find_if(tracks.begin(), tracks.end(), leads);
    // Any other picture with dependent frames could not be cut where the leading one is. The
    // refusal names what was found: a disabled track is no second picture to a person.
    int others = 0;
    int disabled = 0;
    for (const Track& track : tracks) {
        if ((video == tracks.end() || &track != &*video) && isVideo(track) && hasDependentFrames(track)) {
            ++others;
            disabled += track.isEnabled ? 0 : 1;
        }
    }
    if (others > 0) {
        if (video == tracks.end() && others == disabled) {
            throw Unsupported(others == 1 ? QStringLiteral("its only video track is disabled")
                                          : QStringLiteral("its %1 video tracks are all disabled").arg(others));
        }
        const int videoTracks = others + (video == tracks.end() ? 0 : 1);
        throw Unsupported(disabled == 0 ? QStringLiteral("%1 video tracks").arg(videoTracks)
                                        : QStringLiteral("%1 video tracks, %2 of them disabled")
                                              .arg(videoTracks)
                                              .arg(disabled));
    }
    const bool startsAtFileStart = !ranges.isEmpty() && !(ranges.front().start > kSnapThreshold);

    TimeRanges pieces;
    if (video == tracks.end()) {
        pieces = ranges;
    } else {
        const std::vector<qint64> times = presentationTimes(*video);
        const Timeline line = timelineOf(*video, times, movieRate);
        std::vector<qint64> laterMinimum(times.size() + 1, std::numeric_limits<qint64>::max());
        for (std::size_t i = times.size(); i-- > 0;) {
            laterMinimum[i] = std::min(times[i], laterMinimum[i + 1]);
        }
        std::vector<qint64> keys;
        for (qint64 number : video->syncSamples) {
            if (number >= 1 && number <= video->sampleCount()) {
                keys.push_back(number - 1);
            }
        }
        const std::vector<qint64> entries = video->entryPoints.value_or(keys);
        std::vector<VideoPiece> videoPieces;
        for (const TimeRange& range : ranges) {
            const bool isFileStart = videoPieces.empty() && startsAtFileStart && &range == &ranges.front();
            if (!isFileStart && line.mediaTimeFrom(range.start) >= line.visibleEnd) {
                continue; // past the picture's end; the last piece keeps what outlasts it
            }
            const qint64 key = pieceKey(line, times, keys, entries, range, isFileStart);
            if (key < 0) {
                // Nothing after the cut can start a piece, so the rest of the file goes with the
                // cut (ignoring the cut would keep what was to be removed); the pieces say so.
                break;
            }
            const qint64 origin = isFileStart ? line.mediaTime(range.start) : times[std::size_t(key)];
            if (!videoPieces.empty() && origin < videoPieces.back().end) {
                throw Unsupported(QStringLiteral("overlapping pieces"));
            }
            // A range without a key frame of its own gives no piece: it goes with the cut.
            const auto piece = videoPiece(*video, line, times, laterMinimum, key, origin, range.end, isFileStart);
            if (!piece) {
                continue;
            }
            double end = line.movieTime(piece->end);
            // Past the picture's end the other tracks may go on (sound that outlasts it); the
            // range keeps them.
            if (piece->end >= line.visibleEnd) {
                end = std::max(end, range.end);
            }
            pieces.append({isFileStart ? ranges.front().start : line.movieTime(piece->origin), end});
            videoPieces.push_back(*piece);
            if (!isFileStart) {
                video->resumeSamples.push_back(key);
            }
        }
        if (videoPieces.empty()) {
            throw Unsupported(QStringLiteral("no key frame in the kept ranges"));
        }
        timeVideo(*video, videoPieces, times);
        double shown = 0;
        for (const VideoPiece& piece : videoPieces) {
            shown += double(piece.end - piece.origin) / line.timescale;
        }
        video->outputSpan = toUnits(shown, movieRate);
    }
    // Sound primes its decoder from hidden frames only where the copy starts with the file.
    const bool firstPieceAtFileStart =
        startsAtFileStart && !pieces.isEmpty() && pieces.front().start == ranges.front().start;
    for (Track& track : tracks) {
        if (video != tracks.end() && &track == &*video) {
            continue;
        }
        if (track.handler == u"soun") {
            timeSound(track, pieces, movieRate, firstPieceAtFileStart);
        } else {
            timeClipped(track, pieces, movieRate);
        }
    }
    return pieces;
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
    out.append(track.sampleDescription ? *track.sampleDescription : copyBox(bytes, track.stsd));

    appendRunTable(out, "stts", track.keptDeltas);
    const bool allZero =
        std::all_of(track.keptOffsets.begin(), track.keptOffsets.end(), [](qint64 offset) { return offset == 0; });
    if (!allZero) {
        appendRunTable(out, "ctts", track.keptOffsets);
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
    for (qint64 size : track.keptSizes) {
        if (quint64(size) > kMax32) {
            throw Unsupported(QStringLiteral("sample too large"));
        }
        append32(out, quint32(size));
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
    Q_UNUSED(movieTimescale);
    QByteArray out;
    BoxBuilder trak(out, "trak");

    QByteArray tkhd = copyWithShortHeader(bytes, track.tkhd);
    patchDuration(tkhd, 28, 36, double(trackDuration(track)));
    out.append(tkhd);
    out.append(buildEditList(track));
    for (const Box& box : track.trackBoxes) {
        out.append(copyBox(bytes, box));
    }

    BoxBuilder mdia(out, "mdia");
    QByteArray mdhd = copyWithShortHeader(bytes, track.mdhd);
    patchDuration(mdhd, 24, 32, double(sumOf(track.keptDeltas)));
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
    TimeRanges ranges = MediaExporter::normalizedRanges(keptRanges);
    for (TimeRange& range : ranges) {
        range.start = std::max(range.start, 0.0); // nothing is shown before the timeline starts
    }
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
        plan.tracks.back().entryPoints = findEntryPoints(bytes, plan.tracks.back());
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

    // Times asked for count from the file's first moment, as players and decoders show it: where
    // every track's edit list begins with empty time (a camera stamping its clips from when the
    // recording began), the movie timeline reaches that moment only after the shortest of them.
    qint64 leadingEmptyTime = -1;
    for (const Track& track : plan.tracks) {
        if (track.sampleCount() > 0) {
            leadingEmptyTime =
                leadingEmptyTime < 0 ? track.edits.delay : std::min(leadingEmptyTime, track.edits.delay);
        }
    }
    const double firstMoment = leadingEmptyTime > 0 ? double(leadingEmptyTime) / double(movieTimescale) : 0;
    for (TimeRange& range : ranges) {
        range.start += firstMoment;
        range.end += firstMoment;
    }
    plan.pieces = planPieces(plan.tracks, ranges, movieTimescale);
    try {
        editKeptSamples(bytes, plan.tracks);
    } catch (const JoinUnsupported&) {
        // The pictures after a join cannot be made to run on from those before it: the pieces
        // after the cuts resume only where a decoder starts afresh.
        for (Track& track : plan.tracks) {
            const auto coding = pictureCoding(bytes, track);
            if (track.entryPoints && coding && !coding->isHEVC) {
                std::erase_if(*track.entryPoints, [&](qint64 index) { return !isH264IDR(bytes, track, index); });
            }
        }
        plan.pieces = planPieces(plan.tracks, ranges, movieTimescale);
        editKeptSamples(bytes, plan.tracks);
    }
    for (TimeRange& piece : plan.pieces) {
        piece.start -= firstMoment;
        piece.end -= firstMoment;
    }
    for (const Track& track : plan.tracks) {
        plan.rebuildSeconds = std::max(plan.rebuildSeconds, track.rebuildSeconds);
    }
    qint64 payloadSize = 0;
    std::vector<qint64> keptBytes;
    for (const Track& track : plan.tracks) {
        if (track.keptIndices.empty()) {
            throw Unsupported(QStringLiteral("track emptied by cut"));
        }
        qint64 bytesOfTrack = 0;
        for (qint64 size : track.keptSizes) {
            bytesOfTrack += size;
        }
        keptBytes.push_back(bytesOfTrack);
        payloadSize += bytesOfTrack;
    }

    const bool wideMediaData = quint64(payloadSize) + 8 > kMax32;
    const auto ftyp = firstBox(u"ftyp", top);
    plan.fileType = ftyp ? copyBox(bytes, *ftyp) : defaultFileType();

    std::vector<qint64> chunkOffsets(plan.tracks.size(), 0);
    const qint64 movieLength = buildMovie(bytes, movieBoxes, plan.tracks, chunkOffsets, movieTimescale).size();
    qint64 offset = plan.fileType.size() + movieLength + (wideMediaData ? 16 : 8);
    for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
        chunkOffsets[i] = offset;
        offset += keptBytes[i];
    }
    plan.movie = buildMovie(bytes, movieBoxes, plan.tracks, chunkOffsets, movieTimescale);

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

CutResult cut(Bytes input, const QString& outputPath, const TimeRanges& keptRanges)
{
    const CutPlan plan = planCut(input, keptRanges);
    // A file error (a missing folder, no permission) names the output path; it is no refusal
    // of the input.
    Platform::StagedFileWriter output(outputPath);
    output.append(plan.fileType);
    output.append(plan.movie);
    output.append(plan.mediaDataHeader);
    for (const Track& track : plan.tracks) {
        forEachKeptRun(input, track, [&](const std::uint8_t* data, qint64 length) { output.append(data, length); });
    }
    output.commit();
    return {plan.pieces, plan.rebuildSeconds};
}

CutResult cut(const QString& inputPath, const QString& outputPath, const TimeRanges& keptRanges)
{
    const Platform::MappedFile input(inputPath);
    if (input.isSameFile(outputPath)) {
        throw Unsupported(QStringLiteral("output is the input file"));
    }
    return cut(input.bytes(), outputPath, keptRanges);
}

} // namespace Snipwise::MP4StreamCutter

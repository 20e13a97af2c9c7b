#pragma once

#include "SnipwiseKit/TimeRange.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// Cuts non-fragmented MP4 (ISO base media) files by copying whole samples, without re-encoding.
// The reading half walks the boxes down to each track's sample table; the writing half keeps the
// samples inside the kept ranges and rebuilds the movie box around them. Only where an H.264
// video resumes on the start of an intra refresh is a picture decoded: it goes into the copy as
// raw samples, so that the refresh builds on what the source showed.
namespace Snipwise::MP4StreamCutter {

using Bytes = std::span<const std::uint8_t>;

// The cutter's refusal of a file it cannot or will not process; reason is a short text.
class Unsupported : public std::exception {
public:
    explicit Unsupported(QString reason);
    const QString& reason() const { return m_reason; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_reason;
    QByteArray m_what;
};

struct Box {
    QString type;       // the four type bytes as text; empty when they are not ASCII
    qint64 start = 0;   // offset of the size field
    qint64 payload = 0; // offset just past the header
    qint64 end = 0;     // offset just past the box
};

// How a track's media is placed on the movie timeline: optional empty time first, then one
// stretch of the media at normal speed. Edit lists beyond that are refused.
struct EditList {
    qint64 delay = 0;      // movie units of empty time before the media
    qint64 mediaStart = 0; // media time shown first
    qint64 span = -1;      // movie units of media shown; -1 for all of it
};

// A change the copy makes to the bytes of a kept sample: `length` input bytes from `offset` are
// written as `bytes` instead (a picture's coding unit header, or the start of a coding unit
// with its length).
struct SampleEdit {
    qint64 offset = 0; // in the input file
    qint64 length = 0;
    QByteArray bytes;
};

// The refusal of a join that the picture coding of the samples after it does not allow; the cut
// then resumes only on pictures that need no join.
class JoinUnsupported : public Unsupported {
public:
    using Unsupported::Unsupported;
};

// HEVC coding unit types: the random access pictures run from the first broken link type to
// the clean random access type.
constexpr int kHEVCFirstRandomAccess = 16;
constexpr int kHEVCBrokenLink = 16; // a broken link picture that may have leading pictures
constexpr int kHEVCCleanRandomAccess = 21;

struct Track {
    Box tkhd;
    Box mdhd;
    Box hdlr;
    QString handler;        // "vide", "soun", "text", …
    bool isEnabled = true;  // the track header's "enabled" flag
    QList<Box> trackBoxes;  // children of trak other than tkhd, edts and mdia, in file order
    QList<Box> minfHeaders; // children of minf other than stbl, in file order
    Box stsd;
    qint64 mediaTimescale = 0;
    EditList edits;
    std::vector<qint64> sizes;
    std::vector<qint64> offsets;
    std::vector<qint64> decodeDeltas;
    std::vector<qint64> cttsOffsets;
    std::vector<qint64> syncSamples; // 1-based sample numbers, ascending, each once
    bool hasStss = false;
    // The sync samples (0-based) a piece after a cut may start on: those a decoder can start
    // from after other pictures. For H.264 IDR pictures and pictures with a recovery point: an
    // I-frame of an open group, its leading pictures (which refer to the group before) being
    // left out, or the start of an intra refresh, whose sweep shows what the decoder holds
    // until it has covered the picture. For HEVC every random access picture, its leading
    // pictures being left out. None when the samples were not looked at: every sync sample.
    std::optional<std::vector<qint64>> entryPoints;

    // The cut copy, filled by planPieces: kept samples (0-based, ascending) with their new
    // decode durations and composition offsets, and the copy's own edit list.
    std::vector<qint64> keptIndices;
    std::vector<qint64> keptDeltas;
    std::vector<qint64> keptOffsets;
    qint64 outputDelay = 0; // movie units
    qint64 outputMediaStart = 0;
    qint64 outputSpan = 0; // movie units
    // The kept samples (0-based) that start a piece after a cut: a decoder starts afresh there.
    std::vector<qint64> resumeSamples;
    // Changes to the bytes of kept samples, by input offset, ascending and apart, and the size
    // of each kept sample in the copy.
    std::vector<SampleEdit> sampleEdits;
    std::vector<qint64> keptSizes;
    // The copy's sample description when it differs from the source's, and how long the pictures
    // after a join take to show the source's again (0 when they do at once).
    std::optional<QByteArray> sampleDescription;
    double rebuildSeconds = 0;

    qint64 sampleCount() const { return static_cast<qint64>(sizes.size()); }
    bool isSyncSample(qint64 number) const;
};

struct Entry {
    qint64 firstChunk = 0;
    qint64 perChunk = 0;
};

// One level of boxes between two offsets; nested boxes are read by calling it on a payload.
QList<Box> readBoxes(Bytes bytes, qint64 start, qint64 end);
std::optional<Box> firstBox(QStringView type, const QList<Box>& boxes);
// The timescale of an "mvhd" or "mdhd" box; a timescale of 0 is refused.
qint64 readTimescale(Bytes bytes, const Box& box);
Track parseTrack(Bytes bytes, qint64 payload, qint64 end);
// Media time at which each sample is presented (decode time plus composition offset), in
// decode order.
std::vector<qint64> presentationTimes(const Track& track);
// The sync samples of a track a piece after a cut may start on (Track::entryPoints), from the
// coding of the samples themselves; none for a coding whose sync samples all are.
std::optional<std::vector<qint64>> findEntryPoints(Bytes bytes, const Track& track);
// How a track's pictures are coded, for the codings whose samples the cutter looks into.
struct PictureCoding {
    bool isHEVC = false;   // else H.264
    qint64 lengthSize = 0; // bytes of each unit's length prefix; 0 when the configuration is missing
};
std::optional<PictureCoding> pictureCoding(Bytes bytes, const Track& track);
// One coding unit of a sample: the input offsets of its header byte and of its end.
struct PictureUnit {
    qint64 header = 0;
    qint64 end = 0;
};
// A sample's coding units, in order.
std::vector<PictureUnit> pictureUnits(Bytes bytes, const Track& track, const PictureCoding& coding, qint64 index);
// A recovery point announced by an H.264 supplemental information unit: decoding that starts at
// its picture shows the source's pictures from that picture on (an I-frame of an open group,
// whose leading pictures are left out) or from `frameCount` frame numbers later (once an intra
// refresh has swept the whole picture).
struct RecoveryPoint {
    qint64 frameCount = 0;
    bool brokenLink = false; // the pictures around it may show faults even so
};
// The recovery point an H.264 supplemental information unit holds; none when it holds none.
std::optional<RecoveryPoint> recoveryPointOf(Bytes bytes, const PictureUnit& unit);
// For an HEVC sample that a piece after a cut starts on: its clean random access picture made a
// broken link picture, so that decoders start a new coded sequence there (its leading pictures,
// which refer to pictures the copy does not hold, are left out, and its picture order count does
// not run on from the pictures before the join). Nothing for other samples and codings.
std::vector<SampleEdit> brokenLinkRewrites(Bytes bytes, const Track& track, qint64 index);
// For an H.264 track whose pieces after a cut resume on pictures that are no IDR (open-group
// I-frames, intra refresh): the edits that make every join run on as one coded sequence. The
// pictures after a join are numbered on from those before it (frame numbers and picture order
// counts), and their references to pictures the copy does not hold are turned to ones it holds
// (pictures they name but, after a recovery point, do not use) or dropped. Where an intra refresh
// starts, the pictures of its sweep that would show what the copy holds instead of what the cut
// removed are replaced by their decoded pictures as raw samples, coded with a picture parameter
// set of their own that the sample description gains. Nothing when every piece starts on an IDR
// picture. Throws JoinUnsupported for a coding it does not follow (long-term references, fields,
// slice groups, …).
struct JoinEdits {
    std::vector<SampleEdit> edits;
    std::optional<QByteArray> sampleDescription; // the new "stsd" box, when it changes
    // Where pictures could not be replaced: the longest stretch after a join, in seconds, whose
    // pictures show what the copy holds until the refresh has swept them.
    double rebuildSeconds = 0;
};
JoinEdits h264JoinEdits(Bytes bytes, const Track& track);
// Whether a sample holds an H.264 IDR picture.
bool isH264IDR(Bytes bytes, const Track& track, qint64 index);
// Calls `append` with the bytes of the copy's samples of a track in order, edits applied, in as
// few runs as adjacent input allows.
void forEachKeptRun(Bytes bytes, const Track& track, const std::function<void(const std::uint8_t*, qint64)>& append);
// The track's edit list from its "edts" box; throws Unsupported for one it cannot honour.
EditList parseEditList(Bytes bytes, const Box& edts);

// Works out the pieces of the copy (movie seconds, presentation intervals) and, for every track,
// the samples that show each piece and their timing in the copy. The first video track leads:
// a piece starts on one of its key frames (the range's first, or the one before the range when
// it has none, the piece then continuing the previous one where they meet) and ends at the first
// point from the range's end on where the frames shown need no later frame to decode. Every
// other track keeps the same intervals: sound in whole frames chosen so that it never drifts
// from the picture by more than one frame, text and other timed data clipped to the piece.
TimeRanges planPieces(std::vector<Track>& tracks, const TimeRanges& ranges, qint64 movieTimescale);

std::vector<std::pair<qint64, qint64>> runLengths(const std::vector<qint64>& values);
QByteArray buildSampleTable(Bytes bytes, const Track& track, qint64 chunkOffset);
QByteArray buildTrackBox(Bytes bytes, const Track& track, qint64 chunkOffset, qint64 movieTimescale);
QByteArray defaultFileType();

// Everything the output holds except the sample bytes, which stream from the input.
struct CutPlan {
    QByteArray fileType;
    QByteArray movie;
    QByteArray mediaDataHeader;
    std::vector<Track> tracks;
    TimeRanges pieces; // the stretches of the source the copy shows, in movie seconds
    // How long the pictures after a join take to show the source's again (0 when they do at once).
    double rebuildSeconds = 0;
};

// Reads the file and works out the cut copy in memory; throws Unsupported.
CutPlan planCut(Bytes bytes, const TimeRanges& keptRanges);

// What a cut copy shows: the stretches of the source (pieces start on key frames, so they can be
// shorter than the kept ranges asked for, never longer), and how long its pictures after a join
// take to show the source's again (0 when they do at once).
struct CutResult {
    TimeRanges pieces;
    double rebuildSeconds = 0;
};

// Writes the cut copy of input to output (through a temporary sibling renamed into place).
// Throws Unsupported for refused files and Platform::Error for file errors.
CutResult cut(const QString& inputPath, const QString& outputPath, const TimeRanges& keptRanges);
CutResult cut(Bytes input, const QString& outputPath, const TimeRanges& keptRanges);

} // namespace Snipwise::MP4StreamCutter

#pragma once

#include "SnipwiseKit/MP3FrameCutter.h"
#include "SnipwiseKit/MP4StreamCutter.h"
#include "SnipwiseKit/TimeRange.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <span>

// Writes copies of media files with given time ranges removed, without re-encoding: MP4 files
// (recognised by their box header, or by the extension "mp4") go to the MP4 stream cutter,
// everything else to the MP3 frame copier. The work runs on the thread pool.
namespace Snipwise::MediaExporter {

// The media file's duration in seconds, as the media framework measures it (counted from the
// frames where the container only guesses it from a bit rate); NaN when it has none. Throws
// Platform::Error when the file cannot be opened as media.
QCoro::Task<double> assetDuration(const QString& path);
double measureAssetDuration(const QString& path);

// What a finished export left out of the copy.
struct ExportResult {
    // On the source's timeline, merged and ordered. Every cut asked for lies inside them; they
    // are wider where a video could resume only at its next key frame after a cut.
    TimeRanges removed;
    // The source's duration in seconds.
    double duration = 0;
    // How long the picture takes after a cut to show the source's again, in seconds: 0 unless a
    // video whose picture builds up in sweeps (intra refresh) could not have its first pictures
    // after a cut made whole.
    double rebuildSeconds = 0;
};

// Writes the copy of input without cuts to output. Output appears only when the copy is
// complete; a file already there is replaced then, and left as it was on failure.
QCoro::Task<ExportResult> exportMedia(const QString& inputPath, const QString& outputPath, const TimeRanges& cuts);
// The same on the calling thread.
ExportResult exportMediaNow(const QString& inputPath, const QString& outputPath, const TimeRanges& cuts);

// The removed ranges that reach beyond the cuts asked for, however little (a part of a frame
// counts): what a caller tells the user was removed besides them. Empty when the export removed
// just the cuts.
TimeRanges removedBeyondCuts(const ExportResult& result, const TimeRanges& cuts);
// What an export removed beyond the cuts asked for, in the person's words: "Also removed
// 15.0–20.0 s so that the video resumes on a key frame." for a stretch after a cut, in more
// decimals where a stretch is shorter than a tenth of a second ("9.96–10.00 s"); a stretch
// before a cut is where the video stops (or, before a cut that runs to the end of the file, ends)
// on a frame that needs nothing of the part cut out; a stretch after a cut that reaches the end of
// the file is its tail, which had no key frame to resume on. Empty when there are none.
QString removedBeyondCutsText(const ExportResult& result, const TimeRanges& cuts);
// Everything a person is told after an export besides its success: what it removed beyond the
// cuts, and "The picture rebuilds for 1.4 s after each cut." where the pictures after a cut
// could not be made whole. Empty when there is nothing to tell.
QString cutNotesText(const ExportResult& result, const TimeRanges& cuts);

// The MP4 branch: the cutter's refusals become "This MP4 file could not be processed (…)."
// Gives the stretches of the source the copy shows and how long its pictures take to rebuild.
MP4StreamCutter::CutResult exportMP4(const QString& inputPath, const QString& outputPath, const TimeRanges& keptRanges);
MP4StreamCutter::CutResult exportMP4(std::span<const std::uint8_t> input, const QString& outputPath,
                                     const TimeRanges& keptRanges);

// True when the data starts like an ISO base media file ("ftyp" or "moov" as its first box).
bool hasMP4Header(std::span<const std::uint8_t> bytes);

} // namespace Snipwise::MediaExporter

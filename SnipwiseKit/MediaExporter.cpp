#include "SnipwiseKit/MediaExporter.h"

#include "SnipwiseKit/MP4StreamCutter.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Platform/MappedFile.h"
#include "Platform/Media/MediaInput.h"
#include "Platform/Media/MediaProbe.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace Snipwise::MediaExporter {

bool hasMP4Header(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 8) {
        return false;
    }
    const char* type = reinterpret_cast<const char*>(bytes.data() + 4);
    return std::memcmp(type, "ftyp", 4) == 0 || std::memcmp(type, "moov", 4) == 0;
}

double measureAssetDuration(const QString& path)
{
    const auto input = Platform::Media::MediaInput::open(path);
    // A file of unknown length has no duration rather than a length of 0.
    if (input.context()->duration == AV_NOPTS_VALUE) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // A container that only guessed its length from a bit rate (a variable-bitrate MP3 without a
    // header stating its length) can be off by many seconds: its frames give the exact length,
    // the one its cut is made on, so that a cut to its end reaches the end.
    if (input.context()->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
        return Platform::Media::playbackDurationSeconds(path);
    }
    return double(input.context()->duration) / AV_TIME_BASE;
}

QCoro::Task<double> assetDuration(const QString& path)
{
    return Platform::runInBackground([path] { return measureAssetDuration(path); });
}

MP4StreamCutter::CutResult exportMP4(std::span<const std::uint8_t> input, const QString& outputPath,
                                     const TimeRanges& keptRanges)
{
    try {
        return MP4StreamCutter::cut(input, outputPath, keptRanges);
    } catch (const MP4StreamCutter::Unsupported& refusal) {
        throw makeExportError(QStringLiteral("This MP4 file could not be processed (%1).").arg(refusal.reason()));
    }
}

MP4StreamCutter::CutResult exportMP4(const QString& inputPath, const QString& outputPath, const TimeRanges& keptRanges)
{
    const Platform::MappedFile input(inputPath);
    if (input.isSameFile(outputPath)) {
        throw makeExportError(sameFileMessage());
    }
    return exportMP4(input.bytes(), outputPath, keptRanges);
}

ExportResult exportMediaNow(const QString& inputPath, const QString& outputPath, const TimeRanges& cuts)
{
    // Read through a window rather than mapped: the MP3 path looks at a few bytes per frame and
    // has the kernel copy the rest, so mapping every page of the file would cost more than both.
    Platform::WindowedFile input(inputPath);
    // Cutting a file onto itself would destroy the only copy of what is cut away.
    if (input.isSameFile(outputPath)) {
        throw makeExportError(sameFileMessage());
    }
    // The content decides, not the name: an M4A or MOV file has no MPEG audio frames to copy.
    const bool isMP4 = hasMP4Header(input.view(0, 8)) || QFileInfo(inputPath).suffix().toLower() == u"mp4";

    // The box reader walks the file's index at random: there a mapping serves best.
    std::optional<Platform::MappedFile> mapped;
    std::vector<MP3Frame> frames;
    double duration = 0;
    if (isMP4) {
        mapped.emplace(inputPath);
        duration = measureAssetDuration(inputPath);
    } else {
        // The frames themselves give the exact length, also of a variable-bitrate file that
        // carries no header announcing it.
        frames = scanMP3Frames(input);
        if (frames.size() < 2) {
            throw makeExportError(QStringLiteral("This MP3 file could not be processed."));
        }
        duration = mp3Duration(frames);
    }
    if (!std::isfinite(duration)) {
        throw makeExportError(QStringLiteral("The duration of this file could not be determined."));
    }
    const TimeRanges kept = keptRanges(normalizedRanges(cuts), duration);
    if (kept.isEmpty()) {
        throw makeExportError(QStringLiteral("Selected cuts remove the entire file."));
    }
    // What the copy shows: the MP4 cutter's pieces, or (whole frames aside) the kept ranges.
    TimeRanges shown = kept;
    double rebuildSeconds = 0;
    if (isMP4) {
        const MP4StreamCutter::CutResult copy = exportMP4(mapped->bytes(), outputPath, kept);
        shown = copy.pieces;
        rebuildSeconds = copy.rebuildSeconds;
    } else {
        exportMP3(input, frames, outputPath, kept);
    }
    return {keptRanges(normalizedRanges(shown), duration), duration, rebuildSeconds};
}

QCoro::Task<ExportResult> exportMedia(const QString& inputPath, const QString& outputPath, const TimeRanges& cuts)
{
    return Platform::runInBackground(
        [inputPath, outputPath, cuts] { return exportMediaNow(inputPath, outputPath, cuts); });
}

namespace {

// A stretch removed beyond the cuts: before a cut, where the video stops early on a frame that
// needs nothing of the cut part, or after one, where it resumes only on a later key frame.
struct BeyondCut {
    TimeRange range;
    bool beforeCut = false;
};

std::vector<BeyondCut> stretchesBeyondCuts(const ExportResult& result, const TimeRanges& cuts)
{
    // Everything a file lost beyond the cuts is told, down to a frame's part; less than a
    // millisecond is the arithmetic of time scales, not something lost.
    constexpr double kSlack = 0.001;
    const TimeRanges merged = normalizedRanges(cuts);
    std::vector<BeyondCut> extra;
    for (const TimeRange& removed : result.removed) {
        double cursor = removed.start;
        bool afterCut = false;
        const auto addUpTo = [&](double to) {
            if (to - cursor > kSlack) {
                extra.push_back({{cursor, to}, !afterCut});
            }
        };
        for (const TimeRange& cut : merged) {
            if (cut.end <= cursor || cut.start >= removed.end) {
                continue;
            }
            addUpTo(std::min(cut.start, removed.end));
            cursor = std::max(cursor, cut.end);
            afterCut = true;
        }
        addUpTo(removed.end);
    }
    return extra;
}

// "15.0–20.0 s" for each range, in tenths of a second; in hundredths where one of them is shorter
// than a tenth, in thousandths where one is shorter than a hundredth, so that none reads as nothing
// ("10.0–10.0 s") or as twice what it is.
QString spansText(const TimeRanges& ranges)
{
    constexpr int kMostDecimals = 6;
    const auto textOf = [](const TimeRange& range, int decimals) {
        return std::pair{QString::number(range.start, 'f', decimals), QString::number(range.end, 'f', decimals)};
    };
    double shortest = std::numeric_limits<double>::infinity();
    for (const TimeRange& range : ranges) {
        shortest = std::min(shortest, range.end - range.start);
    }
    int decimals = shortest >= 0.1 ? 1 : shortest >= 0.01 ? 2 : 3;
    // Rounding may still meet in the middle of a stretch of just that length.
    while (decimals < kMostDecimals && std::any_of(ranges.begin(), ranges.end(), [&](const TimeRange& range) {
               const auto [start, end] = textOf(range, decimals);
               return start == end;
           })) {
        ++decimals;
    }
    QStringList spans;
    for (const TimeRange& range : ranges) {
        const auto [start, end] = textOf(range, decimals);
        spans.append(QStringLiteral("%1–%2 s").arg(start, end));
    }
    return spans.join(u", ");
}

QString spanText(const TimeRange& range)
{
    return spansText({range});
}

} // namespace

TimeRanges removedBeyondCuts(const ExportResult& result, const TimeRanges& cuts)
{
    TimeRanges ranges;
    for (const BeyondCut& stretch : stretchesBeyondCuts(result, cuts)) {
        ranges.append(stretch.range);
    }
    return ranges;
}

QString removedBeyondCutsText(const ExportResult& result, const TimeRanges& cuts)
{
    // The last frame of sound or picture either way still counts as the end.
    constexpr double kEndSlack = 0.1;
    const double duration = result.duration;
    const auto reachesEnd = [&](double time) { return time >= duration - kEndSlack; };
    // Where the removal that holds a stretch ends: a stretch before a cut that runs to the end
    // of the file is where the copy's video ends.
    const auto removalEnd = [&](const TimeRange& stretch) {
        for (const TimeRange& removed : result.removed) {
            if (removed.start <= stretch.start && stretch.end <= removed.end) {
                return removed.end;
            }
        }
        return stretch.end;
    };
    TimeRanges resumed;
    TimeRanges stopped;
    TimeRanges ended;
    std::optional<TimeRange> tail;
    for (const BeyondCut& stretch : stretchesBeyondCuts(result, cuts)) {
        if (stretch.beforeCut) {
            (reachesEnd(removalEnd(stretch.range)) ? ended : stopped).append(stretch.range);
        } else if (reachesEnd(stretch.range.end)) {
            tail = stretch.range;
        } else {
            resumed.append(stretch.range);
        }
    }
    QStringList sentences;
    if (!stopped.isEmpty()) {
        sentences.append(QStringLiteral("Also removed %1 so that the video stops before the cut on a frame that "
                                        "needs nothing of the part cut out.")
                             .arg(spansText(stopped)));
    }
    if (!resumed.isEmpty()) {
        sentences.append(
            QStringLiteral("Also removed %1 so that the video resumes on a key frame.").arg(spansText(resumed)));
    }
    if (!ended.isEmpty()) {
        sentences.append(QStringLiteral("Also removed %1 so that the video ends on a frame that needs nothing of the "
                                        "part cut out.")
                             .arg(spansText(ended)));
    }
    if (tail) {
        sentences.append(
            QStringLiteral(
                "Also removed %1, the end of the file: the video has no key frame after the cut to resume on.")
                .arg(spanText(*tail)));
    }
    return sentences.join(u' ');
}

QString cutNotesText(const ExportResult& result, const TimeRanges& cuts)
{
    QStringList notes{removedBeyondCutsText(result, cuts)};
    notes.removeAll(QString());
    if (result.rebuildSeconds > 0) {
        notes.append(
            QStringLiteral("The picture rebuilds for %1 s after each cut.").arg(result.rebuildSeconds, 0, 'f', 1));
    }
    return notes.join(u' ');
}

} // namespace Snipwise::MediaExporter

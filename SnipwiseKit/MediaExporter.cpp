#include "SnipwiseKit/MediaExporter.h"

#include "SnipwiseKit/MP4StreamCutter.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Platform/MappedFile.h"
#include "Platform/Media/MediaInput.h"

#include <QFileInfo>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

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
    return double(input.context()->duration) / AV_TIME_BASE;
}

QCoro::Task<double> assetDuration(const QString& path)
{
    return Platform::runInBackground([path] { return measureAssetDuration(path); });
}

void exportMP4(std::span<const std::uint8_t> input, const QString& outputPath, const TimeRanges& keptRanges)
{
    try {
        MP4StreamCutter::cut(input, outputPath, keptRanges);
    } catch (const MP4StreamCutter::Unsupported& refusal) {
        throw makeExportError(QStringLiteral("This MP4 file could not be processed (%1).").arg(refusal.reason()));
    }
}

void exportMP4(const QString& inputPath, const QString& outputPath, const TimeRanges& keptRanges)
{
    const Platform::MappedFile input(inputPath);
    if (input.isSameFile(outputPath)) {
        throw makeExportError(sameFileMessage());
    }
    exportMP4(input.bytes(), outputPath, keptRanges);
}

void exportMediaNow(const QString& inputPath, const QString& outputPath, const TimeRanges& cuts)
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
    if (isMP4) {
        exportMP4(mapped->bytes(), outputPath, kept);
    } else {
        exportMP3(input, frames, outputPath, kept);
    }
}

QCoro::Task<void> exportMedia(const QString& inputPath, const QString& outputPath, const TimeRanges& cuts)
{
    return Platform::runInBackground([inputPath, outputPath, cuts] { exportMediaNow(inputPath, outputPath, cuts); });
}

} // namespace Snipwise::MediaExporter

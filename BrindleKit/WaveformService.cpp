#include "BrindleKit/WaveformService.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/Media/AudioDecoder.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <optional>

namespace Brindle::WaveformService {

namespace {

// Identifies the content of a file well enough to know that a cut or re-encode rewrote it.
struct FileKey {
    QString path;
    qint64 size = -1;
    QDateTime modified;

    bool operator==(const FileKey&) const = default;
};

struct CacheEntry {
    FileKey key;
    std::vector<float> peaks;
};

// Confined to the main thread.
std::optional<CacheEntry>& cache()
{
    static std::optional<CacheEntry> entry;
    return entry;
}

quint64& computations()
{
    static quint64 count = 0;
    return count;
}

FileKey keyOf(const QString& path)
{
    const QFileInfo info(path);
    return {info.absoluteFilePath(), info.exists() ? info.size() : -1, info.lastModified()};
}

bool opensWithoutAudio(const QString& path)
{
    try {
        return !Platform::Media::MediaInput::open(path).hasStream(AVMEDIA_TYPE_AUDIO);
    } catch (const Platform::Error&) {
        return false;
    }
}

float largestMagnitude(const float* samples, int64_t count)
{
    float peak = 0;
    for (int64_t i = 0; i < count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

QCoro::Task<std::vector<float>> computeInBackground(const QString& path)
{
    return Platform::runInBackground([path] { return computePeaks(path); });
}

} // namespace

PeakAccumulator::PeakAccumulator(int64_t bucketSize) : m_bucketSize(std::max<int64_t>(1, bucketSize))
{
    m_peaks.reserve(kTargetBuckets + 1);
}

int64_t PeakAccumulator::bucketSizeFor(int64_t expectedSamples)
{
    return expectedSamples < kTargetBuckets ? 1 : expectedSamples / kTargetBuckets;
}

void PeakAccumulator::add(const float* samples, int64_t count)
{
    int64_t offset = 0;
    while (offset < count) {
        const int64_t chunk = std::min(count - offset, m_bucketSize - m_count);
        m_peak = std::max(m_peak, largestMagnitude(samples + offset, chunk));
        m_count += chunk;
        offset += chunk;
        if (m_count >= m_bucketSize) {
            m_peaks.push_back(m_peak);
            m_peak = 0;
            m_count = 0;
        }
    }
}

std::vector<float> PeakAccumulator::finish()
{
    if (m_count > 0) {
        m_peaks.push_back(m_peak);
        m_peak = 0;
        m_count = 0;
    }
    std::vector<float> peaks = std::move(m_peaks);
    m_peaks.clear();
    if (peaks.empty()) {
        return peaks;
    }
    const float largest = *std::max_element(peaks.begin(), peaks.end());
    if (largest > 0) {
        const float scale = 1.0f / largest;
        for (float& peak : peaks) {
            peak *= scale;
        }
    }
    return peaks;
}

std::vector<float> computePeaks(const QString& path, const Platform::CancellationToken* token)
{
    using namespace Platform::Media;
    std::optional<AudioDecoder> decoder;
    try {
        decoder.emplace(path, AudioFormat{kSampleRate, 1, SampleType::Float32});
    } catch (const Platform::Error&) {
        if (opensWithoutAudio(path)) {
            return {};
        }
        throw;
    }
    const double duration = decoder->source().durationSeconds;
    // A duration that is unknown, zero or unbounded gives no sample count to plan buckets with.
    if (!(duration > 0) || !std::isfinite(duration)) {
        return {};
    }
    const auto expectedSamples = int64_t(duration * kSampleRate);
    PeakAccumulator accumulator(PeakAccumulator::bucketSizeFor(expectedSamples));
    int64_t decoded = 0;
    // The decoder starts the sound where the file starts (silence before a sound that begins
    // later than the picture).
    decoder->decodeAll(
        [&accumulator, &decoded](const uint8_t* data, int frames, double) {
            accumulator.add(reinterpret_cast<const float*>(data), frames);
            decoded += frames;
        },
        token);
    // The bars are spread over the file's length: a sound that stops before the picture does is
    // quiet to the file's end, or every bar would stand later than its sound. (A sound file's
    // stated length may hold its encoder's delay and padding, which its decoded sound leaves out.)
    const std::vector<float> quiet(4096, 0.0f);
    const int64_t missing = decoder->source().besidePicture ? expectedSamples - decoded : 0;
    for (int64_t left = missing; left > 0; left -= int64_t(quiet.size())) {
        accumulator.add(quiet.data(), std::min<int64_t>(left, int64_t(quiet.size())));
    }
    return accumulator.finish();
}

QCoro::Task<std::vector<float>> loadPeaks(QString path)
{
    const FileKey key = keyOf(path);
    if (cache() && cache()->key == key) {
        // A copy, returned as a local: QCoro takes a co_returned lvalue by moving from it, which
        // would leave the entry empty and every later load of the file without a waveform.
        std::vector<float> kept = cache()->peaks;
        co_return kept;
    }
    ++computations();
    std::vector<float> peaks;
    bool failed = false;
    try {
        peaks = co_await computeInBackground(path);
    } catch (const std::exception& error) {
        Platform::logFailure(QStringLiteral("waveform"), QFileInfo(path).fileName(), Platform::errorText(error));
        failed = true;
    }
    if (failed || peaks.empty()) {
        co_return std::vector<float>();
    }
    cache() = CacheEntry{key, peaks};
    co_return peaks;
}

quint64 computationCount()
{
    return computations();
}

void clearCache()
{
    cache().reset();
}

} // namespace Brindle::WaveformService

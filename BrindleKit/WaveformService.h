#pragma once

#include "Platform/Async/CancellationToken.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <vector>

namespace Brindle {

// Turns the audio of a media file into about 800 peak values from 0 to 1 for the timeline.
namespace WaveformService {

inline constexpr int kSampleRate = 11025;
inline constexpr int kTargetBuckets = 800;

// The peaks of a file, or none when it has no usable audio or cannot be read; never throws.
// Called on the main thread; the decoding runs on the thread pool. The last non-empty
// result is kept, keyed by the file's path, size and modification time, so loading the same
// unchanged file again computes nothing while a rewritten file is computed afresh.
QCoro::Task<std::vector<float>> loadPeaks(QString path);

// The computation itself, blocking: decodes the file's audio as mono float at 11 025 Hz.
// Empty when the file has no audio or no positive duration; throws Platform::Error when it
// cannot be read.
std::vector<float> computePeaks(const QString& path, const Platform::CancellationToken* token = nullptr);

// How many computations loadPeaks has started in this process (cache misses).
quint64 computationCount();
// Forgets the cached entry.
void clearCache();

// Groups samples into buckets of a fixed size, keeping the largest magnitude of each;
// buckets run across the chunks handed to add().
class PeakAccumulator {
public:
    explicit PeakAccumulator(int64_t bucketSize);
    void add(const float* samples, int64_t count);
    // The peaks, the last partial bucket included, scaled so the largest is 1 (a silent
    // file keeps its zeros).
    std::vector<float> finish();

    // 1 below 800 expected samples, else expected samples ÷ 800.
    static int64_t bucketSizeFor(int64_t expectedSamples);

private:
    int64_t m_bucketSize;
    int64_t m_count = 0;
    float m_peak = 0;
    std::vector<float> m_peaks;
};

} // namespace WaveformService

} // namespace Brindle

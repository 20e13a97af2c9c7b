// Any bytes given to the MP4 cutter's planning are refused or planned, never read out of bounds;
// a planned copy, put together in memory, is itself a file the reader accepts whole, and a picture
// whose coding units fill its sample exactly still does so in the copy (the joins after cuts
// rewrite coding units, and each sample's size must follow).
#include "SnipwiseKit/MP4StreamCutter.h"

#include <cstdlib>

using namespace Snipwise;
using namespace Snipwise::MP4StreamCutter;

namespace {

bool unitsFillSample(Bytes bytes, const Track& track, qint64 index)
{
    const auto coding = pictureCoding(bytes, track);
    if (!coding || coding->lengthSize == 0) {
        return false;
    }
    qint64 at = track.offsets[std::size_t(index)];
    for (const PictureUnit& unit : pictureUnits(bytes, track, *coding, index)) {
        if (unit.header != at + coding->lengthSize) {
            return false;
        }
        at = unit.end;
    }
    return at == track.offsets[std::size_t(index)] + track.sizes[std::size_t(index)];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Bytes bytes(data, size);
    CutPlan plan;
    try {
        plan = planCut(bytes, {{0.5, 2.0}, {3.0, 1e9}});
    } catch (const Unsupported&) {
        return 0;
    }
    QByteArray copy = plan.fileType + plan.movie + plan.mediaDataHeader;
    for (const Track& track : plan.tracks) {
        forEachKeptRun(bytes, track, [&](const std::uint8_t* run, qint64 length) {
            copy.append(reinterpret_cast<const char*>(run), length);
        });
    }
    try {
        const Bytes copied(reinterpret_cast<const std::uint8_t*>(copy.constData()), copy.size());
        const CutPlan again = planCut(copied, {{0, 1e12}});
        if (again.tracks.size() != plan.tracks.size()) {
            std::abort();
        }
        for (std::size_t t = 0; t < plan.tracks.size(); ++t) {
            const Track& source = plan.tracks[t];
            const Track& kept = again.tracks[t];
            if (kept.sampleCount() != qint64(source.keptIndices.size())) {
                std::abort();
            }
            for (std::size_t i = 0; i < source.keptIndices.size(); ++i) {
                if (unitsFillSample(bytes, source, source.keptIndices[i]) &&
                    !unitsFillSample(copied, kept, qint64(i))) {
                    std::abort();
                }
            }
        }
    } catch (const Unsupported&) {
        std::abort();
    }
    return 0;
}

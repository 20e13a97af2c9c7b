// Any bytes given to the MP4 cutter's planning are refused or planned, never read out of bounds;
// a planned copy, put together in memory, is itself a file the reader accepts whole.
#include "SnipwiseKit/MP4StreamCutter.h"

#include <cstdlib>

using namespace Snipwise;
using namespace Snipwise::MP4StreamCutter;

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
        for (qint64 index : track.keptIndices) {
            copy.append(reinterpret_cast<const char*>(data + track.offsets[std::size_t(index)]),
                        track.sizes[std::size_t(index)]);
        }
    }
    try {
        const CutPlan again =
            planCut(Bytes(reinterpret_cast<const std::uint8_t*>(copy.constData()), copy.size()), {{0, 1e12}});
        if (again.tracks.size() != plan.tracks.size()) {
            std::abort();
        }
    } catch (const Unsupported&) {
        std::abort();
    }
    return 0;
}

// The frame scan of any bytes yields frames in order, inside the data and apart from each other.
#include "SnipwiseKit/MP3FrameCutter.h"

#include <cmath>
#include <cstdlib>

using namespace Snipwise::MediaExporter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto frames = scanMP3Frames({data, size});
    qint64 end = 0;
    for (const MP3Frame& frame : frames) {
        if (frame.offset < end || frame.length < 4 || frame.offset + frame.length > qint64(size)) {
            std::abort();
        }
        end = frame.offset + frame.length;
    }
    if (!std::isfinite(mp3Duration(frames))) {
        std::abort();
    }
    return 0;
}

#pragma once

#include "SnipwiseKit/MP3FrameCutter.h"

#include "Platform/WindowedFile.h"

#include <QByteArray>

#include <cstddef>
#include <vector>

// A Layer III frame's sound data need not sit in the frame itself: its side information says how
// many bytes before the frame its data begins, in the data areas of the frames before it (the bit
// reservoir, which encoders use for nearly every frame). A copy that leaves frames out puts other
// bytes there. These functions give the frames after each join of a copy the bytes they point
// back to, so that every kept frame decodes to its source's sound.
namespace Snipwise::MediaExporter {

// Frames kept one after the other in the stream, by their index: `first` to `last`, both included.
struct FrameStretch {
    std::size_t first = 0;
    std::size_t last = 0;
};

// A frame of a copy whose bytes differ from its source's.
struct RewrittenFrame {
    std::size_t index = 0;
    QByteArray bytes;
};

struct ReservoirRepair {
    // A frame without sound to put before the copy's first frame, holding the bytes that frame and
    // those after it point back to; empty when none is wanted or needed.
    QByteArray carrier;
    // Kept frames that change, in ascending order of index: a first frame that holds its own data,
    // and each frame before a join, which now ends with the bytes the frames after the join point
    // back to (in a larger frame of a higher bit rate where its own does not hold them); where not
    // even the largest frame holds them beside its own data, its last granules are silenced to
    // make room.
    std::vector<RewrittenFrame> rewritten;
};

// What a copy made of the `kept` stretches of `frames` needs: every stretch after the first gets
// the bytes its frames point back to at the end of the frame before it. Where the first stretch
// does not start at `streamStart`, the stream's first audio frame, it gets a carrier frame when
// `carrierBeforeFirst` is set (the copy's gapless fields will skip it); otherwise its first frame
// is rewritten to hold its own data and what the frames after it point back to.
ReservoirRepair repairReservoir(Platform::WindowedFile& input, const std::vector<MP3Frame>& frames,
                                const std::vector<FrameStretch>& kept, std::size_t streamStart,
                                bool carrierBeforeFirst);

} // namespace Snipwise::MediaExporter

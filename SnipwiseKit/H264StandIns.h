#pragma once

// Pictures of a cut copy that stand in for source pictures the copy cannot decode as the source
// does: the source's decoded picture written as raw samples (every macroblock an I_PCM
// macroblock), so that the copy shows exactly that picture and the pictures that refer to it
// decode as in the source.
#include "SnipwiseKit/H264Syntax.h"
#include "SnipwiseKit/MP4StreamCutter.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace Snipwise::MP4StreamCutter::H264 {

// A sample from which decoding the source may show later pictures as the source shows them: an
// IDR picture, from which it surely does, or a recovery point whose recovery is complete, from
// which it does once the pictures decoded from it match those decoded from one before it (an
// intra refresh is not always as clean as its recovery point claims).
struct DecodeStart {
    qint64 sample = 0;
    bool isIDR = false;
};

// One picture that stands in for a sample's picture, with the header the copy's numbering gives it.
struct StandIn {
    qint64 sample = 0;
    std::vector<DecodeStart> decodeStarts; // latest first
    std::uint8_t unitHeader = 0;           // reference importance and unit type (IDR or not)
    quint32 frameNum = 0;
    quint32 pocLsb = 0;
    qint32 pocBottomDelta = 0;
    bool adaptiveMarking = false;
    std::vector<quint32> unreferences; // the releases it makes, as differences of frame numbers
    SequenceSet sequence;
};

struct StandInEdits {
    std::vector<SampleEdit> edits; // each stand-in's sample loses its slices and gains the stand-in
    QByteArray sampleDescription;  // the "stsd" box with the stand-ins' picture parameter sets
};

// Decodes the source's pictures and codes the stand-ins. None when a picture cannot be decoded
// exactly or coded (a format without raw-sample macroblocks here, a length field too short, no
// free parameter set identifier).
std::optional<StandInEdits> standInEdits(Bytes bytes, const Track& track, const PictureCoding& coding,
                                         const std::vector<StandIn>& standIns, const ParameterSets& sets);

} // namespace Snipwise::MP4StreamCutter::H264

#pragma once

#include "SnipwiseKit/TimeRange.h"

#include <QByteArray>
#include <QSet>

#include <cstdint>
#include <optional>
#include <span>

// Rebuilds a file's leading ID3v2 tag for a cut copy: chapter frames move to the kept timeline,
// chapters a cut left shorter than 10 s are dropped, and tables of contents forget them.
namespace Snipwise::MediaExporter {

struct ID3Frame {
    QByteArray id;    // 4 bytes
    QByteArray flags; // 2 bytes, as read
    QByteArray body;  // after the 10-byte frame header
};

// The complete new tag, or none when the cut copy is to have no tag (also when nothing of the tag
// is left). `sourceDuration`, where known, is where the source ends: what lies between the last
// kept range and it was cut too.
std::optional<QByteArray> rewriteID3Tag(std::span<const std::uint8_t> bytes, const TimeRanges& keptRanges,
                                        std::optional<double> sourceDuration = std::nullopt);

// The new body of a table-of-contents frame without the removed chapters, or none when it
// lists no chapter any more and is to be left out.
std::optional<QByteArray> rewriteCTOC(const QByteArray& body, const QSet<QByteArray>& removed);

} // namespace Snipwise::MediaExporter

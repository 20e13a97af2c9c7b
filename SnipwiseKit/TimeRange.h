#pragma once

#include "Platform/Error.h"

#include <QList>
#include <QString>

namespace Snipwise {

// A span of a media file's own timeline in seconds. Lists of them describe what a cut removes
// and which pieces of the file survive it.
struct TimeRange {
    double start = 0;
    double end = 0;

    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

using TimeRanges = QList<TimeRange>;

// Error domain of the module's export failures (code 0, the message is shown as it stands).
inline const QString kExportErrorDomain = QStringLiteral("MediaExporter");

namespace MediaExporter {

// Drops every range whose end is not beyond both its start and 0, sorts the rest by start
// (stable) and merges overlapping or touching ranges. A negative start is kept as it is.
TimeRanges normalizedRanges(const TimeRanges& ranges);

// The pieces of [0, duration] that survive already merged cuts, in order; pieces of 5 ms or
// less are dropped. Empty when nothing survives (also for a duration that is not positive).
TimeRanges keptRanges(const TimeRanges& mergedCuts, double duration);

// Seconds of kept time before x on the source timeline: where x lands in the cut copy. A time
// inside a removed range lands where the next kept piece starts.
double keptTimeBefore(const TimeRanges& kept, double x);

// The error in which the export and its cutters report their own failures.
Platform::Error makeExportError(const QString& message);

} // namespace MediaExporter
} // namespace Snipwise

/*
 * Turns a list of cuts into the stretches a copy keeps. The cuts are first ordered and joined,
 * then a cursor walks them once to collect the gaps, and a source time can be mapped to its place
 * in the copy by summing the kept stretches before it. Each walk relies on sorted input without
 * overlaps, so normalizedRanges comes first.
 */
#include "SnipwiseKit/TimeRange.h"

#include <algorithm>
#include <cmath>

namespace Snipwise::MediaExporter {

namespace {
// Shorter pieces are not worth a cut point: they would only leave a click or a stray frame.
constexpr double kShortestKeptPiece = 0.005;

bool isUsable(const TimeRange& range)
{
    // A NaN at either end fails the comparison, so it never reaches the sort.
    return !std::isnan(range.start) && range.end > std::max(range.start, 0.0);
}
} // namespace

TimeRanges normalizedRanges(const TimeRanges& ranges)
{
    TimeRanges usable;
    usable.reserve(ranges.size());
    for (const TimeRange& range : ranges) {
        if (isUsable(range)) {
            usable.append(range);
        }
    }
    std::stable_sort(usable.begin(), usable.end(),
                     [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });

    TimeRanges merged;
    merged.reserve(usable.size());
    for (const TimeRange& range : usable) {
        if (!merged.isEmpty() && range.start <= merged.last().end) {
            // The larger end wins because a cut may lie inside the one before: 10–30 followed by
            // 15–20 stays 10–30.
            merged.last().end = std::max(merged.last().end, range.end);
        } else {
            merged.append(range);
        }
    }
    return merged;
}

// With a duration of 100, cuts 10–20 and 90–120 give 0–10 and 20–90. Given the stretches a copy
// shows instead of cuts, the same walk yields what was removed.
TimeRanges keptRanges(const TimeRanges& mergedCuts, double duration)
{
    // Negated so that a NaN duration also ends here.
    if (!(duration > 0)) {
        return {};
    }
    TimeRanges pieces;
    double cursor = 0;
    for (const TimeRange& cut : mergedCuts) {
        const double start = std::min(std::max(cut.start, 0.0), duration);
        const double end = std::min(cut.end, duration);
        if (start > cursor) {
            pieces.append({cursor, start});
        }
        cursor = std::max(cursor, end);
    }
    if (duration > cursor) {
        pieces.append({cursor, duration});
    }
    pieces.removeIf([](const TimeRange& piece) { return piece.end - piece.start <= kShortestKeptPiece; });
    return pieces;
}

// For kept ranges 0–10 and 20–90, an x of 25 gives 10 + 5 = 15; an x of 15, inside the cut, gives
// 10.
double keptTimeBefore(const TimeRanges& kept, double x)
{
    double total = 0;
    for (const TimeRange& range : kept) {
        if (range.end <= x) {
            total += range.end - range.start;
        } else if (range.start < x) {
            total += x - range.start;
            break;
        } else {
            break;
        }
    }
    return total;
}

Platform::Error makeExportError(const QString& message)
{
    return Platform::Error(kExportErrorDomain, 0, message);
}

} // namespace Snipwise::MediaExporter

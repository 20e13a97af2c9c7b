#include "TallyloomKit/TallyloomSegment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Tallyloom {

namespace {
QString padded(double value, int width)
{
    return QString::number(value, 'f', 0).rightJustified(width, QLatin1Char('0'));
}
} // namespace

QString formattedTime(double seconds)
{
    if (!std::isfinite(seconds)) {
        return QStringLiteral("00:00");
    }
    const double magnitude = std::fabs(seconds);
    // nearbyint rounds ties to even in the default rounding mode (12.5 → 12, 13.5 → 14).
    const double total = std::nearbyint(magnitude);
    const QString sign = seconds < 0 && total > 0 ? QStringLiteral("-") : QString();
    const double secs = std::fmod(total, 60.0);
    if (magnitude >= 3600) {
        const double hours = std::floor(total / 3600);
        const double minutes = std::floor(std::fmod(total, 3600.0) / 60);
        return sign + padded(hours, 2) + QLatin1Char(':') + padded(minutes, 2) + QLatin1Char(':') + padded(secs, 2);
    }
    // Below an hour the minutes are not wrapped, so 3599.6 s reads 60:00.
    const double minutes = std::floor(total / 60);
    return sign + padded(minutes, 2) + QLatin1Char(':') + padded(secs, 2);
}

QString TallyloomSegment::formattedTime() const
{
    return Tallyloom::formattedTime(start);
}

namespace {

// The cut that holds the time (start ≤ time < end), if any.
const CutRange* cutHolding(const QList<CutRange>& cuts, double time)
{
    const auto found = std::find_if(cuts.begin(), cuts.end(),
                                    [time](const CutRange& cut) { return cut.first <= time && time < cut.second; });
    return found == cuts.end() ? nullptr : &*found;
}

// Where the first cut after the time starts; infinity when none follows.
double nextCutStart(const QList<CutRange>& cuts, double time)
{
    double next = std::numeric_limits<double>::infinity();
    for (const CutRange& cut : cuts) {
        if (cut.first > time) {
            next = std::min(next, cut.first);
        }
    }
    return next;
}

// Where the line from start to end is first heard outside the cuts; none when no part of it is.
// A part that a cut clipped counts only when it lasts long enough to hold a word: a line the
// recogniser starts a few hundredths of a second before a cut, or that runs on a moment past
// one, is speech of the cut.
std::optional<double> firstHeardPart(double start, double end, const QList<CutRange>& cuts)
{
    constexpr double kShortestClippedPart = 0.5;
    double from = start;
    while (true) {
        while (const CutRange* cut = cutHolding(cuts, from)) {
            from = cut->second;
        }
        if (from != start && from >= end) {
            return std::nullopt;
        }
        const double to = std::min(end, nextCutStart(cuts, from));
        const bool clipped = from != start || to < end;
        if (!clipped || to - from >= kShortestClippedPart) {
            return from;
        }
        if (to >= end) {
            return std::nullopt;
        }
        from = to;
    }
}

} // namespace

TallyloomSegments segmentsAfterCuts(const TallyloomSegments& segments, const QList<CutRange>& cuts,
                                    std::optional<double> uncutEnd)
{
    // Measured durations of a cut copy and its original differ by a few encoder frames.
    constexpr double kMeasuredEndSlack = 0.5;
    const double lastEnd = uncutEnd && std::isfinite(*uncutEnd) ? *uncutEnd - kMeasuredEndSlack
                                                                : -std::numeric_limits<double>::infinity();
    std::vector<double> starts;
    starts.reserve(std::size_t(segments.size()));
    for (const TallyloomSegment& segment : segments) {
        starts.push_back(segment.start);
    }
    std::sort(starts.begin(), starts.end());
    // The cut time before a moment of the uncut media.
    const auto cutBefore = [&cuts](double time) {
        double shift = 0;
        for (const CutRange& cut : cuts) {
            shift += std::max(0.0, std::min(time, cut.second) - cut.first);
        }
        return shift;
    };

    TallyloomSegments result;
    result.reserve(segments.size());
    for (const TallyloomSegment& segment : segments) {
        double end = segment.start;
        if (segment.end && std::isfinite(*segment.end)) {
            // The recogniser heard where the words end: what follows is silence or the next line.
            end = std::max(segment.start, *segment.end);
        } else {
            // Without that, a line lasts until the next one starts, the last one until the media
            // ends; without that end it counts as ending where it starts.
            const auto next = std::upper_bound(starts.begin(), starts.end(), segment.start);
            end = next == starts.end() ? std::max(segment.start, lastEnd) : *next;
        }
        // The line is shown where its first part outside the cuts begins.
        const std::optional<double> start = firstHeardPart(segment.start, end, cuts);
        if (!start) {
            continue;
        }
        TallyloomSegment kept(segment.id, *start - cutBefore(*start), segment.text);
        if (segment.end && std::isfinite(*segment.end)) {
            kept.end = end - cutBefore(end);
        }
        result.append(std::move(kept));
    }
    return result;
}

} // namespace Tallyloom

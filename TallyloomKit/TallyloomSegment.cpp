#include "TallyloomKit/TallyloomSegment.h"

#include <algorithm>
#include <cmath>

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

TallyloomSegments segmentsAfterCuts(const TallyloomSegments& segments, const QList<CutRange>& cuts)
{
    TallyloomSegments result;
    result.reserve(segments.size());
    for (const TallyloomSegment& segment : segments) {
        const double start = segment.start;
        const bool insideCut = std::any_of(cuts.begin(), cuts.end(), [start](const CutRange& cut) {
            return cut.first <= start && start < cut.second;
        });
        if (insideCut) {
            continue;
        }
        double shift = 0;
        for (const CutRange& cut : cuts) {
            shift += std::max(0.0, std::min(start, cut.second) - cut.first);
        }
        result.append(TallyloomSegment(segment.id, start - shift, segment.text));
    }
    return result;
}

} // namespace Tallyloom

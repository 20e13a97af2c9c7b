#include "Wavelore/Models/RelativeDateText.h"

namespace Wavelore {

namespace {

struct Components {
    int years = 0;
    int months = 0;
    int days = 0;
    qint64 seconds = 0; // what is left below a day
};

// Largest count n >= 0 with step(from, n) <= to, for a step that grows with n.
template <typename Step> int countSteps(const QDateTime& from, const QDateTime& to, Step step)
{
    int count = 0;
    while (step(from, count + 1) <= to) {
        ++count;
    }
    return count;
}

// The calendar difference of two dates, from <= to.
Components components(const QDateTime& from, const QDateTime& to)
{
    Components result;
    // Start the year count near its answer so that far dates take few steps.
    const int yearGuess = std::max(0, to.date().year() - from.date().year() - 1);
    result.years =
        yearGuess + countSteps(from.addYears(yearGuess), to, [](const QDateTime& d, int n) { return d.addYears(n); });
    QDateTime cursor = from.addYears(result.years);
    result.months = countSteps(cursor, to, [](const QDateTime& d, int n) { return d.addMonths(n); });
    cursor = cursor.addMonths(result.months);
    result.days = wholeDaysBetween(cursor, to);
    cursor = cursor.addDays(result.days);
    result.seconds = cursor.secsTo(to);
    return result;
}

QString phrase(qint64 count, const char* unit, bool future)
{
    QString text = QString::number(count) + QLatin1Char(' ') + QString::fromLatin1(unit);
    if (count != 1) {
        text += QLatin1Char('s');
    }
    return future ? QStringLiteral("in ") + text : text + QStringLiteral(" ago");
}

} // namespace

int wholeDaysBetween(const QDateTime& from, const QDateTime& to)
{
    const QDateTime start = from.toLocalTime();
    const QDateTime end = to.toLocalTime();
    int days = int(start.secsTo(end) / 86400);
    // Days around a daylight-saving change are 23 or 25 hours long: correct the estimate.
    if (start <= end) {
        while (start.addDays(days + 1) <= end) {
            ++days;
        }
        while (days > 0 && start.addDays(days) > end) {
            --days;
        }
    } else {
        while (start.addDays(days - 1) >= end) {
            --days;
        }
        while (days < 0 && start.addDays(days) < end) {
            ++days;
        }
    }
    return days;
}

QString relativeDateText(const QDateTime& date, const QDateTime& now)
{
    const bool future = date > now;
    const QDateTime earlier = (future ? now : date).toLocalTime();
    const QDateTime later = (future ? date : now).toLocalTime();
    const Components parts = components(earlier, later);

    auto named = [future](const char* past, const char* coming) { return QString::fromLatin1(future ? coming : past); };
    if (parts.years > 0) {
        return parts.years == 1 ? named("last year", "next year") : phrase(parts.years, "year", future);
    }
    if (parts.months > 0) {
        return parts.months == 1 ? named("last month", "next month") : phrase(parts.months, "month", future);
    }
    if (parts.days >= 7) {
        const int weeks = parts.days / 7;
        return weeks == 1 ? named("last week", "next week") : phrase(weeks, "week", future);
    }
    if (parts.days > 0) {
        return parts.days == 1 ? named("yesterday", "tomorrow") : phrase(parts.days, "day", future);
    }
    if (parts.seconds >= 3600) {
        return phrase(parts.seconds / 3600, "hour", future);
    }
    if (parts.seconds >= 60) {
        return phrase(parts.seconds / 60, "minute", future);
    }
    if (parts.seconds > 0) {
        return phrase(parts.seconds, "second", future);
    }
    return QStringLiteral("now");
}

} // namespace Wavelore

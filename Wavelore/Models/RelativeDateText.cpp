#include "Wavelore/Models/RelativeDateText.h"

#include <algorithm>

namespace Wavelore {

namespace {

struct Components {
    qint64 years = 0;
    qint64 months = 0;
    qint64 days = 0;
    qint64 seconds = 0; // what is left below a day
};

qint64 monthNumber(const QDate& date)
{
    return qint64(date.year()) * 12 + date.month();
}

// The calendar difference of two dates, from <= to. Each count comes from the calendar fields
// and is corrected by at most one step for the time of day, so a date millions of years away
// costs no more than one a minute away.
Components components(const QDateTime& from, const QDateTime& to)
{
    Components result;
    result.years = std::max<qint64>(0, qint64(to.date().year()) - from.date().year());
    if (result.years > 0 && from.addYears(int(result.years)) > to) {
        --result.years;
    }
    QDateTime cursor = from.addYears(int(result.years));
    result.months = std::max<qint64>(0, monthNumber(to.date()) - monthNumber(cursor.date()));
    if (result.months > 0 && cursor.addMonths(int(result.months)) > to) {
        --result.months;
    }
    cursor = cursor.addMonths(int(result.months));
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

qint64 wholeDaysBetween(const QDateTime& from, const QDateTime& to)
{
    const QDateTime start = from.toLocalTime();
    const QDateTime end = to.toLocalTime();
    if (!start.isValid() || !end.isValid()) {
        return 0;
    }
    // Calendar days between the two dates; the last one counts only when its time of day has
    // been reached. addDays keeps the local time of day, so 23- and 25-hour days around a
    // daylight-saving change count as one day each.
    qint64 days = start.date().daysTo(end.date());
    if (days > 0 && start.addDays(days) > end) {
        --days;
    } else if (days < 0 && start.addDays(days) < end) {
        ++days;
    }
    return days;
}

qint64 daysBegunBetween(const QDateTime& from, const QDateTime& to)
{
    if (!from.isValid() || !to.isValid() || to <= from) {
        return wholeDaysBetween(from, to);
    }
    // Calendar days, and one more when the last one has begun: told by the local times of day,
    // which stay exact where sums of local times thousands of years away do not.
    const QDateTime start = from.toLocalTime();
    const QDateTime end = to.toLocalTime();
    const qint64 days = start.date().daysTo(end.date());
    return end.time() > start.time() ? days + 1 : days;
}

QString relativeDateText(const QDateTime& date, const QDateTime& now)
{
    if (!date.isValid() || !now.isValid()) {
        return QString();
    }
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
        const qint64 weeks = parts.days / 7;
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

#include "Wavelore/Models/LibraryDates.h"

#include <QTimeZone>

namespace Wavelore {

namespace {

constexpr qint64 kSecondsPerDay = 24 * 3600;

const QDateTime& earliestDate()
{
    static const QDateTime date(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

const QDateTime& latestDate()
{
    static const QDateTime date(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc());
    return date;
}

} // namespace

bool isWithinLibraryRange(const QDateTime& date)
{
    return date.isValid() && date >= earliestDate() && date <= latestDate();
}

std::optional<QDateTime> dateAfterDays(const QDateTime& from, qint64 days)
{
    if (!isWithinLibraryRange(from)) {
        return std::nullopt;
    }
    // Both ends of the range are within 4,000,000 days of any date inside it: a count beyond
    // that cannot land inside, and checking first keeps the multiplication from overflowing.
    constexpr qint64 kWidestSpan = 4'000'000;
    if (days > kWidestSpan || days < -kWidestSpan) {
        return std::nullopt;
    }
    const QDateTime result = from.addSecs(days * kSecondsPerDay);
    if (!isWithinLibraryRange(result)) {
        return std::nullopt;
    }
    return result;
}

} // namespace Wavelore

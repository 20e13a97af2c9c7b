#pragma once

#include <QDateTime>
#include <QString>

namespace Wavelore {

// A date relative to now in English words, by its largest calendar unit: "now",
// "5 seconds ago", "in 1 minute", "3 hours ago", "yesterday", "tomorrow", "in 3 days",
// "last week", "2 weeks ago", "next month", "in 4 months", "last year", "6 years ago".
// Calendar units follow the local time zone. An invalid date gives an empty text.
QString relativeDateText(const QDateTime& date, const QDateTime& now);

// Whole calendar days from `from` to `to` in the local time zone, counted toward zero
// (negative when `to` lies before `from`).
qint64 wholeDaysBetween(const QDateTime& from, const QDateTime& to);
// The same days with a day begun counted whole: a date set one day ahead stays 1 day away until
// it is reached (0 once it has passed, negative a day later).
qint64 daysBegunBetween(const QDateTime& from, const QDateTime& to);

} // namespace Wavelore

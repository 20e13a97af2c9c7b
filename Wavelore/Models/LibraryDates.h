#pragma once

#include <QDateTime>

#include <optional>

namespace Wavelore {

// Dates the library keeps lie in the years 1 to 9999 (UTC): every date a feed, a file or a
// setting can give, and every date the formats the library writes can carry (four-digit
// years). A value outside that span can only come from a damaged or hand-edited store.
bool isWithinLibraryRange(const QDateTime& date);

// `from` plus `days` whole days of 86,400 s, or none when the sum would leave the library's
// range (or overflow), so a deadline that cannot be stored is never stored.
std::optional<QDateTime> dateAfterDays(const QDateTime& from, qint64 days);

} // namespace Wavelore

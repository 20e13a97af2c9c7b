#pragma once

#include <QDateTime>

#include <optional>

namespace Wavelore {

// Dates the library keeps lie from 1 January 1900 to the end of 9999 (UTC). A date outside
// that span can only come from a damaged or hand-edited store: no feed, file or setting makes
// one, and counting calendar units across it would serve nobody.
bool isWithinLibraryRange(const QDateTime& date);

// `from` plus `days` whole days of 86,400 s, or none when the sum would leave the library's
// range (or overflow), so a deadline that cannot be stored is never stored.
std::optional<QDateTime> dateAfterDays(const QDateTime& from, qint64 days);

} // namespace Wavelore

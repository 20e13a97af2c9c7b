#pragma once

#include "SnipwiseKit/TimeRange.h"

#include <QString>

#include <ostream>

namespace Snipwise {

// Lets failing expectations show ranges as (start, end) instead of raw bytes.
inline void PrintTo(const TimeRange& range, std::ostream* out)
{
    *out << "(" << range.start << ", " << range.end << ")";
}

} // namespace Snipwise

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

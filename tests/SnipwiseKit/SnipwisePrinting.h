#pragma once

#include "SnipwiseKit/TimeRange.h"

#include <ostream>

namespace Snipwise {

// Lets failing expectations show ranges as (start, end) instead of raw bytes.
inline void PrintTo(const TimeRange& range, std::ostream* out)
{
    *out << "(" << range.start << ", " << range.end << ")";
}

} // namespace Snipwise

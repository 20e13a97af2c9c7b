#pragma once

#include <QString>

namespace Cuemark {

// The duration in seconds of the media file at path, as its container reports it. Blocking;
// throws a "Cuemark" error when the file cannot be opened or has no duration.
double mediaDuration(const QString& path);

} // namespace Cuemark

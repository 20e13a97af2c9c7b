#pragma once

#include "Platform/Error.h"

#include <optional>

namespace Platform {

// A file that could not be made or written (a full disk, a folder that takes no files): domain
// "Write", with the system's error number as the code, so that it is told as what it is rather
// than as a fault of what was being written.
inline const QString kWriteDomain = QStringLiteral("Write");
Error writeError(int systemError, const QString& message);

// The system's reason for a failed write ("No space left on device"); none for any other error.
std::optional<QString> writeFailureReason(const std::exception& error);

} // namespace Platform

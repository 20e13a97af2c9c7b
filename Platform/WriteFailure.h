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

// Whether the system's error number tells of a file that could not be made or written (a full
// disk or quota, a file past the size allowed, a folder that takes no files) rather than of
// what was being written.
bool isWriteFailure(int systemError);

// How a failed write is told wherever a person reads it: "Could not write to <folder>: <the
// system's reason>", the folder as the system writes paths.
QString couldNotWriteTo(const QString& folder, const QString& reason);
// The same for an error that is a failed write into `folder`; none for any other error.
std::optional<QString> couldNotWriteTo(const QString& folder, const std::exception& error);

// Renames the file at `from` to `to` in the same file system, replacing a file there; none when
// it was renamed, else the system's reason ("Is a directory", "Permission denied").
std::optional<QString> renameFailure(const QString& from, const QString& to);

} // namespace Platform

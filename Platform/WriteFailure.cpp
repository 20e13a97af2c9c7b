/*
 * Marks failed writes with their own error domain and the system's error number, so that a later
 * handler can tell them from other errors and word the reason. writeError sets the mark,
 * writeFailureReason reads it back, and couldNotWriteTo builds its message on that.
 */
#include "Platform/WriteFailure.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Platform {

Error writeError(int systemError, const QString& message)
{
    return Error(kWriteDomain, systemError, message);
}

std::optional<QString> writeFailureReason(const std::exception& error)
{
    const auto* own = dynamic_cast<const Error*>(&error);
    // An error of another domain may carry a code that is no system error number, so strerror is
    // not asked about it.
    if (!own || own->domain() != kWriteDomain) {
        return std::nullopt;
    }
    return QString::fromLocal8Bit(std::strerror(own->code()));
}

bool isWriteFailure(int systemError)
{
    switch (systemError) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EROFS:
    case EACCES:
    case EPERM:
        return true;
    default:
        return false;
    }
}

QString couldNotWriteTo(const QString& folder, const QString& reason)
{
    // Both values go in with one arg call, so a folder name containing "%2" is not itself filled
    // in.
    return QStringLiteral("Could not write to %1: %2").arg(QDir::toNativeSeparators(folder), reason);
}

std::optional<QString> couldNotWriteTo(const QString& folder, const std::exception& error)
{
    const std::optional<QString> reason = writeFailureReason(error);
    return reason ? std::optional<QString>(couldNotWriteTo(folder, *reason)) : std::nullopt;
}

std::optional<QString> renameFailure(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
        return std::nullopt;
    }
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace Platform

#include "Platform/WriteFailure.h"

#include <cstring>

namespace Platform {

Error writeError(int systemError, const QString& message)
{
    return Error(kWriteDomain, systemError, message);
}

std::optional<QString> writeFailureReason(const std::exception& error)
{
    const auto* own = dynamic_cast<const Error*>(&error);
    if (!own || own->domain() != kWriteDomain) {
        return std::nullopt;
    }
    return QString::fromLocal8Bit(std::strerror(own->code()));
}

} // namespace Platform

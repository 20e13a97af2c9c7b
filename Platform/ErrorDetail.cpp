/*
 * Pairs an error with a detail for the log: "Failed" with detail "exit 2" gives "Failed (exit 2)",
 * and without a detail the plain errorText() is used.
 */
#include "Platform/ErrorDetail.h"

namespace Platform {

DetailedError::DetailedError(const Error& shown, QString detail) : Error(shown), m_detail(std::move(detail)) {}

QString errorLogText(const std::exception& error)
{
    auto* detailed = dynamic_cast<const DetailedError*>(&error);
    if (detailed && !detailed->detail().isEmpty()) {
        return detailed->message() + QStringLiteral(" (") + detailed->detail() + QLatin1Char(')');
    }
    return errorText(error);
}

} // namespace Platform

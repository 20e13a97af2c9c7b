#include "Platform/Log.h"

Q_LOGGING_CATEGORY(lcWavelore, "wavelore")

namespace Platform {

QString failureLine(const QString& operation, const QString& subject, const QString& error)
{
    return QStringLiteral("Wavelore %1 failed for %2: %3").arg(operation, subject, error);
}

void logFailure(const QString& operation, const QString& subject, const QString& error)
{
    logLine(failureLine(operation, subject, error));
}

void logLine(const QString& line)
{
    qCWarning(lcWavelore).noquote() << line;
}

} // namespace Platform

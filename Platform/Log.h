#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcWavelore)

namespace Platform {

// "Wavelore <operation> failed for <subject>: <error>"
QString failureLine(const QString& operation, const QString& subject, const QString& error);

// Writes failureLine(...) to the "wavelore" log category as a warning.
void logFailure(const QString& operation, const QString& subject, const QString& error);

// Writes one free-form line to the "wavelore" log category as a warning.
void logLine(const QString& line);

} // namespace Platform

#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcWavelore)

namespace Platform {

// "Wavelore <operation> failed for <subject>: <error>"
QString failureLine(const QString& operation, const QString& subject, const QString& error);

// Writes failureLine(...) to the "wavelore" log category as a warning.
void logFailure(const QString& operation, const QString& subject, const QString& error);

// The text with its control characters written as escapes ("\n", "\u001b"), so that what
// comes from outside (titles, error texts) always stays on one line and prints as it is.
QString escapedForLog(const QString& text);

// Writes one free-form line to the "wavelore" log category as a warning, escaped as above.
void logLine(const QString& line);

} // namespace Platform

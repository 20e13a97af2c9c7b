#include "Platform/Log.h"

Q_LOGGING_CATEGORY(lcWavelore, "wavelore")

namespace Platform {

QString escapedForLog(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // C0 and C1 controls, DEL and the Unicode line and paragraph separators: a title holding
        // them could forge a second log line or drive a terminal.
        const bool control = unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029;
        if (!control) {
            escaped.append(c);
        } else if (unit == u'\n') {
            escaped.append(QLatin1String("\\n"));
        } else if (unit == u'\r') {
            escaped.append(QLatin1String("\\r"));
        } else if (unit == u'\t') {
            escaped.append(QLatin1String("\\t"));
        } else {
            escaped.append(QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0')));
        }
    }
    return escaped;
}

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
    qCWarning(lcWavelore).noquote() << escapedForLog(line);
}

} // namespace Platform

/*
 * Builds the program's own errors and turns a caught exception into text, using dynamic_cast to
 * tell Error from other exceptions.
 */
#include "Platform/Error.h"

namespace Platform {

// m_what is made from the member m_message, as the parameter has been moved from by then; this
// relies on m_message being declared before m_what.
Error::Error(QString domain, int code, QString message)
    : m_domain(std::move(domain)), m_code(code), m_message(std::move(message)), m_what(m_message.toUtf8())
{
}

Error Error::cancelled()
{
    return Error(kCancellationDomain, 1, QStringLiteral("The operation was cancelled."));
}

bool Error::isCancellation() const
{
    return m_domain == kCancellationDomain;
}

bool isCancellation(const std::exception& error)
{
    const auto* own = dynamic_cast<const Error*>(&error);
    return own && own->isCancellation();
}

Error waveloreError(const QString& message)
{
    return Error(kWaveloreDomain, 1, message);
}

QString errorText(const std::exception& error)
{
    if (auto* own = dynamic_cast<const Error*>(&error)) {
        return own->message();
    }
    return QString::fromUtf8(error.what());
}

} // namespace Platform

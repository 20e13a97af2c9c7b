#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace Platform {

// The one error type of the code base. It carries a domain and a code so callers can tell
// failures apart, and the text that is shown to the user as it stands.
class Error : public std::exception {
public:
    Error(QString domain, int code, QString message);

    // The error every cancelled operation throws; callers distinguish it with isCancellation().
    static Error cancelled();

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    // The user-facing description.
    const QString& message() const { return m_message; }
    bool isCancellation() const;

    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_domain;
    int m_code;
    QString m_message;
    QByteArray m_what;
};

inline const QString kWaveloreDomain = QStringLiteral("Wavelore");
inline const QString kCancellationDomain = QStringLiteral("Cancelled");

// True for the error a cancelled operation throws, whatever it was caught as.
bool isCancellation(const std::exception& error);

// Errors the program builds itself: domain "Wavelore", code 1.
Error waveloreError(const QString& message);

// The user-facing text of any exception caught at a boundary.
QString errorText(const std::exception& error);

} // namespace Platform

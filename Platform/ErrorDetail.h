#pragma once

#include "Platform/Error.h"

namespace Platform {

// An error whose user-facing text leaves out what only the log needs (a tool's exit status and
// raw error output). Caught as a Platform::Error like any other.
class DetailedError : public Error {
public:
    DetailedError(const Error& shown, QString detail);

    const QString& detail() const { return m_detail; }

private:
    QString m_detail;
};

// The text for the log: the user-facing text, followed by the detail where the error has one.
QString errorLogText(const std::exception& error);

} // namespace Platform

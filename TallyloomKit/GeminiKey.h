#pragma once

#include "Platform/Secrets.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace Tallyloom::GeminiKey {

// The user's Gemini API key lives in the desktop keyring under this name, never in the
// settings file.
inline const QString kSecretName = QStringLiteral("geminiAPIKey");

// The stored key, or the empty text when none is stored.
QCoro::Task<QString> load();
// Stores the key; an empty key removes it. Tells whether it could only be kept for the session.
QCoro::Task<Platform::Secrets::Storage> store(QString key);

} // namespace Tallyloom::GeminiKey

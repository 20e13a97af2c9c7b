#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace Platform {

// Writes data to a temporary sibling of path, flushes it to disk and renames it over path,
// so a reader sees either the old file or the whole new one. When modificationTime is given
// the new file carries it. Throws Platform::Error naming the file when any step fails.
void writeFileAtomically(const QString& path, const QByteArray& data,
                         std::optional<QDateTime> modificationTime = std::nullopt);

} // namespace Platform

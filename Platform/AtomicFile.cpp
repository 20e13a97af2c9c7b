/*
 * Replaces a file's content through QSaveFile, where a failure up to the commit throws and leaves
 * the old file as it was, then applies the modification time if one is given.
 */
#include "Platform/AtomicFile.h"

#include "Platform/Error.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Platform {

void writeFileAtomically(const QString& path, const QByteArray& data, std::optional<QDateTime> modificationTime)
{
    QSaveFile file(path);
    // Never fall back to writing in place: a crash would then leave half a file.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        throw waveloreError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
    if (file.write(data) != data.size()) {
        // Read before cancelWriting(), so the message keeps the error of the write itself.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw waveloreError(QStringLiteral("Could not write %1: %2").arg(path, reason));
    }
    if (!file.commit()) {
        throw waveloreError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
    if (modificationTime) {
        QFile written(path);
        // ReadWrite keeps the content just committed; WriteOnly would truncate it.
        if (written.open(QIODevice::ReadWrite)) {
            written.setFileTime(*modificationTime, QFileDevice::FileModificationTime);
        }
    }
}

} // namespace Platform

#include "SnipwiseKit/SnipwiseStore.h"

#include "Platform/AtomicFile.h"
#include "Platform/Error.h"
#include "Platform/Log.h"

#include <QFile>
#include <QFileInfo>

namespace Snipwise::SnipwiseStore {

namespace {
const QString kSidecarSuffix = QStringLiteral(".snipwise.json");
const QString kWriteOperation = QStringLiteral("snipwise record write");
} // namespace

QString sidecarPath(const QString& mediaPath)
{
    return mediaPath + kSidecarSuffix;
}

std::optional<SnipwiseRecord> readRecord(const QString& mediaPath)
{
    QFile file(sidecarPath(mediaPath));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return decodeRecord(file.readAll());
}

TimeRanges loadCutRanges(const std::optional<QString>& mediaPath)
{
    if (!mediaPath) {
        return {};
    }
    const std::optional<SnipwiseRecord> record = readRecord(*mediaPath);
    return record ? cutRanges(record->segments) : TimeRanges{};
}

void writeRecord(const SnipwiseRecord& record, const QStringList& mediaPaths)
{
    if (mediaPaths.isEmpty()) {
        return;
    }
    QByteArray data;
    try {
        data = encodeRecord(record);
    } catch (const Platform::Error& error) {
        // A record that cannot be encoded leaves every earlier record as it was.
        Platform::logFailure(kWriteOperation, sidecarPath(mediaPaths.first()), error.message());
        return;
    }
    for (const QString& mediaPath : mediaPaths) {
        try {
            Platform::writeFileAtomically(sidecarPath(mediaPath), data);
        } catch (const Platform::Error& error) {
            // The caller carries on without this record; the log keeps the reason.
            Platform::logFailure(kWriteOperation, sidecarPath(mediaPath), error.message());
        }
    }
}

void removeRecord(const QString& mediaPath)
{
    QFile::remove(sidecarPath(mediaPath));
}

void moveRecord(const QString& sourceMediaPath, const QString& targetMediaPath)
{
    const QString source = sidecarPath(sourceMediaPath);
    const QString target = sidecarPath(targetMediaPath);
    // Moving a record onto itself must not delete it first.
    if (QFileInfo(source).absoluteFilePath() == QFileInfo(target).absoluteFilePath()) {
        return;
    }
    QFile::remove(target);
    QFile::rename(source, target);
    // Told even when there was no record: the target has what the source had, nothing included.
    Q_EMIT moveNotifier().moved(sourceMediaPath, targetMediaPath);
}

MoveNotifier& moveNotifier()
{
    static MoveNotifier notifier;
    return notifier;
}

} // namespace Snipwise::SnipwiseStore

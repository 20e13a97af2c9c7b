#pragma once

#include "SnipwiseKit/SnipwiseRecord.h"
#include "SnipwiseKit/TimeRange.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace Snipwise::SnipwiseStore {

// Where the record of a media file lives: its full path followed by ".snipwise.json", so
// "Episode.mp3" has "Episode.mp3.snipwise.json" beside it.
QString sidecarPath(const QString& mediaPath);

// The record beside a media file, or none when it is missing, unreadable or undecodable.
std::optional<SnipwiseRecord> readRecord(const QString& mediaPath);

// The cut ranges of the record beside a media file (its enabled segments, normalised).
// Empty for no path, no record or a record that cannot be read.
TimeRanges loadCutRanges(const std::optional<QString>& mediaPath);

// Writes the record beside each media file. Every file is replaced atomically, so a crash
// leaves either the old record or the new one; a file that cannot be written is skipped.
void writeRecord(const SnipwiseRecord& record, const QStringList& mediaPaths);

// Deletes the record beside a media file; nothing happens when there is none.
void removeRecord(const QString& mediaPath);

// Moves the record of `sourceMediaPath` to `targetMediaPath`. The target's own record is
// always deleted first, so the target never keeps an older record of its own. The move is
// told through moveNotifier.
void moveRecord(const QString& sourceMediaPath, const QString& targetMediaPath);

// Tells of every record moveRecord carried to another media file, so an editor still working
// on the old file can go on from the new one.
class MoveNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // What was recorded for sourceMediaPath is now recorded for targetMediaPath (emitted on the
    // thread that moved).
    void moved(const QString& sourceMediaPath, const QString& targetMediaPath);
};
MoveNotifier& moveNotifier();

} // namespace Snipwise::SnipwiseStore

#pragma once

#include "TallyloomKit/TallyloomSegment.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

namespace Tallyloom {

// What is kept for one media file: its transcript and the chapters generated from it.
struct TallyloomProcessingRecord {
    TallyloomSegments segments;
    TallyloomSegments chapters;

    friend bool operator==(const TallyloomProcessingRecord&, const TallyloomProcessingRecord&) = default;
};

// The record file of a media file ("<media file name>.tallyloom.json" beside it, or a file in
// the library's "Transcripts" folder when the media's folder is read-only). The store never
// reports an error: a failure means there is no record, or that nothing was written.
// The file operations are short and blocking.
namespace TallyloomProcessingStore {

// Where the record of the media file lies; none when the media's folder is read-only and its
// size or modification time cannot be read. May create the "Transcripts" folder.
std::optional<QString> recordPath(const QString& mediaPath);

// The record, or none when there is no readable, well-formed record.
std::optional<TallyloomProcessingRecord> load(const QString& mediaPath);

// Replaces the record with these lists. Nothing is written when a start time is not finite.
// The file is replaced atomically, so a reader never sees half a record.
void save(const TallyloomSegments& segments, const TallyloomSegments& chapters, const QString& mediaPath);

// Tells of every record that save wrote or move carried along, so a view showing that file's
// record can follow it.
class SaveNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // The record of the media file was replaced (emitted on the thread that saved).
    void saved(const QString& mediaPath);
    // The record of oldMediaPath is now that of newMediaPath (emitted on the thread that moved).
    void moved(const QString& oldMediaPath, const QString& newMediaPath);
};
SaveNotifier& saveNotifier();

// Removes the record; a missing one is no error.
void remove(const QString& mediaPath);

// Carries the record along after the media file moved from oldMediaPath to newMediaPath; a
// record already at the new place is replaced. Views showing the file are told, record or not.
void move(const QString& oldMediaPath, const QString& newMediaPath);
// Tells that the media file and its record moved together from oldMediaPath to newMediaPath
// (their folder was moved as a whole), so a view showing that record follows it.
void announceMoved(const QString& oldMediaPath, const QString& newMediaPath);

// The record file format.
QByteArray encode(const TallyloomProcessingRecord& record); // empty when it cannot be encoded
std::optional<TallyloomProcessingRecord> decode(const QByteArray& data);

namespace detail {
// recordPath with the writability of the media's folder already decided.
std::optional<QString> recordPath(const QString& mediaPath, bool folderWritable);
// The library folder that holds records of media in read-only folders.
QString transcriptsFolder();
} // namespace detail

} // namespace TallyloomProcessingStore

} // namespace Tallyloom

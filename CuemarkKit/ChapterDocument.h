#pragma once

#include "CuemarkKit/ChapterStore.h"
#include "CuemarkKit/FileStamp.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace Cuemark {

// The document of the chapter editor's window: one MP3 file opened into a store.
struct ChapterDocument {
    ChapterStore store;
    // The version of the file the store was read from; none for a new document or a file that
    // could not be read.
    std::optional<FileStamp> stamp;

    // MP3 is the only content type the document reads and writes.
    static QStringList contentTypes();

    // A document of the file's chapters with duration 0 (reading does not measure the media);
    // a file that cannot be read opens as an empty document.
    static ChapterDocument read(const QString& path);
    // The same on the thread pool: a whole file is read and its pictures are decoded.
    static QCoro::Task<ChapterDocument> readInBackground(QString path);

    // Saves the store's file bytes with a new chapter tag to path, atomically; nothing is
    // written when the file already holds exactly these bytes. Throws a "Cuemark" error.
    void write(const QString& path) const;

    // Saves the store to path on the thread pool and gives the stamp of the file written.
    // The store holds the audio as it was read, so writing it over a file that another
    // program has rewritten since would put the old audio back: when `expected` is given and
    // the file at path is no longer that version (or is gone), nothing is written and the
    // "Cuemark" error FileChangedOnDisk is thrown, so that the caller can ask first.
    static QCoro::Task<std::optional<FileStamp>> save(ChapterStore store, QString path,
                                                      std::optional<FileStamp> expected);
};

} // namespace Cuemark

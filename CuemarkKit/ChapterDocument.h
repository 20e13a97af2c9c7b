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
    // The store as read, to tell an edited document from an unchanged one.
    ChapterStore asRead;

    // Why the file was not opened (its content is no MPEG audio); empty for a document opened.
    QString refusal;

    // MP3 is the only content type the document reads and writes.
    static QStringList contentTypes();
    // Why a file of these bytes cannot be a document (they hold no MPEG audio after the tag);
    // empty when it can.
    static QString refusalFor(const QByteArray& bytes, const QString& fileName);

    // A document of the file's chapters, with the media's duration (0 when it cannot be
    // measured); a file that cannot be read opens as an empty document.
    static ChapterDocument read(const QString& path);
    // The same on the thread pool: a whole file is read and its pictures are decoded.
    static QCoro::Task<ChapterDocument> readInBackground(QString path);

    // Saves the store's file bytes with a new chapter tag to path, atomically. Nothing is
    // written when the file already holds exactly these bytes, or when the document is
    // unchanged since it was read and the file still holds what was read. Throws a "Cuemark"
    // error.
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

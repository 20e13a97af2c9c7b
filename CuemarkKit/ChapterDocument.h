#pragma once

#include "CuemarkKit/ChapterStore.h"

#include <QString>
#include <QStringList>

namespace Cuemark {

// The document of the chapter editor's window: one MP3 file opened into a store.
struct ChapterDocument {
    ChapterStore store;
    // The store as read, to tell an edited document from an unchanged one.
    ChapterStore asRead;

    // MP3 is the only content type the document reads and writes.
    static QStringList contentTypes();

    // A document of the file's chapters, with the media's duration (0 when it cannot be
    // measured); a file that cannot be read opens as an empty document.
    static ChapterDocument read(const QString& path);

    // Saves the store's file bytes with a new chapter tag to path, atomically. Nothing is
    // written when the file already holds exactly these bytes, or when the document is
    // unchanged since it was read and the file still holds what was read. Throws a "Cuemark"
    // error.
    void write(const QString& path) const;
};

} // namespace Cuemark

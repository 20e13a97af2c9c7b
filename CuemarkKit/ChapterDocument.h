#pragma once

#include "CuemarkKit/ChapterStore.h"

#include <QString>
#include <QStringList>

namespace Cuemark {

// The document of the chapter editor's window: one MP3 file opened into a store.
struct ChapterDocument {
    ChapterStore store;

    // MP3 is the only content type the document reads and writes.
    static QStringList contentTypes();

    // A document of the file's chapters with duration 0 (reading does not measure the media);
    // a file that cannot be read opens as an empty document.
    static ChapterDocument read(const QString& path);

    // Saves the store's file bytes with a new chapter tag to path, atomically; nothing is
    // written when the file already holds exactly these bytes. Throws a "Cuemark" error.
    void write(const QString& path) const;
};

} // namespace Cuemark

#pragma once

#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/ChapterStore.h"
#include "CuemarkKit/CuemarkChapter.h"
#include "Platform/Media/MediaProbe.h"

#include <QFile>
#include <QString>

namespace TestSupport {

// Gives an MP3 file the chapters of "m:ss title" lines in its tag, in place of any it has, as a
// download that brings a chapter tag would have them. True when the file carries chapters then.
inline bool writeChapterLines(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    Cuemark::ChapterStore store =
        Cuemark::ChapterLoader::load(file.readAll(), Platform::Media::playbackDurationSeconds(path));
    file.close();
    store.replaceChapters(Cuemark::parseChapterText(text));
    store.exportToFile(path);
    return !store.chapters.isEmpty();
}

} // namespace TestSupport

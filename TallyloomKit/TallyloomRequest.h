#pragma once

#include "TallyloomKit/TallyloomSegment.h"

#include <QHashFunctions>
#include <QString>
#include <QUuid>

#include <functional>

namespace Tallyloom {

// What the application hands the chapter-generator window when it opens it for an episode.
// Two equal requests show the same window.
struct TallyloomRequest {
    QUuid episodeID;
    QString mediaPath;
    QString localeIdentifier;
    bool transcriptOnly = false;

    friend bool operator==(const TallyloomRequest&, const TallyloomRequest&) = default;
};

inline size_t qHash(const TallyloomRequest& request, size_t seed = 0)
{
    return qHashMulti(seed, request.episodeID, request.mediaPath, request.localeIdentifier, request.transcriptOnly);
}

// Told by the application whether chapters it took stay out of the media file because the file
// keeps chapters of its own.
using FileKeepsItsChaptersReply = std::function<void(bool keeps)>;
// Takes the chapters after each save of the record, with the media file they were made for (the
// episode's, or another file imported into the window since), and answers through the reply
// once it knows what became of them (never, for chapters it does not take).
using GeneratedChaptersHandler = std::function<void(const QUuid& episodeID, const QString& mediaPath,
                                                    const TallyloomSegments& chapters, FileKeepsItsChaptersReply reply)>;

} // namespace Tallyloom

#pragma once

#include "TallyloomKit/TallyloomSegment.h"

#include <QHashFunctions>
#include <QSet>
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
    // The episode's file keeps chapters of its own, so the chapters of the window stay out of it.
    bool fileKeepsItsChapters = false;

    friend bool operator==(const TallyloomRequest&, const TallyloomRequest&) = default;
};

inline size_t qHash(const TallyloomRequest& request, size_t seed = 0)
{
    return qHashMulti(seed, request.episodeID, request.mediaPath, request.localeIdentifier, request.transcriptOnly,
                      request.fileKeepsItsChapters);
}

// Told by the application whether chapters it took stay out of the media file because the file
// keeps chapters of its own.
using FileKeepsItsChaptersReply = std::function<void(bool keeps)>;
// The chapters a save of the window hands to the application.
struct GeneratedChapters {
    TallyloomSegments chapters;
    // A generation in the window made them anew, in place of the ones shown before (the person
    // agreed first when those held edits of theirs).
    bool replaced = false;
    // The chapters the person changed, added or deleted in the window since its last save.
    QSet<QUuid> edited;

    friend bool operator==(const GeneratedChapters&, const GeneratedChapters&) = default;
};

// Takes the chapters after each save of the record, with the media file they were made for (the
// episode's, or another file imported into the window since), and answers through the reply
// once it knows what became of them (never, for chapters it does not take).
using GeneratedChaptersHandler =
    std::function<void(const QUuid& episodeID, const QString& mediaPath, const GeneratedChapters& chapters,
                       FileKeepsItsChaptersReply reply)>;

} // namespace Tallyloom

#pragma once

#include <QHashFunctions>
#include <QString>
#include <QUuid>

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

} // namespace Tallyloom

#pragma once

#include "SnipwiseKit/TimeRange.h"

#include <QHashFunctions>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

namespace Snipwise {

// What a host asks the cut editor to open: one episode's media file, the chapter text of the
// episode and its video link or id, when it has one. Equal requests are the same editor window.
struct SnipwiseRequest {
    QUuid episodeID;
    QUrl mediaURL;
    QString chapterText;
    std::optional<QString> videoInput;

    friend bool operator==(const SnipwiseRequest&, const SnipwiseRequest&) = default;
};

// The id under which a host opens cut editor windows.
inline const QString kSnipwiseWindowID = QStringLiteral("snipwise");

// A host's handler of a hosted export: the request the editor was opened for, the cut copy (a
// temporary file that is the host's from then on) and the ranges that were cut out of the source.
using SnipwiseExportHandler =
    std::function<void(const SnipwiseRequest& request, const QUrl& outputURL, const TimeRanges& cutRanges)>;

inline size_t qHash(const SnipwiseRequest& request, size_t seed = 0) noexcept
{
    return qHashMulti(seed, request.episodeID, request.mediaURL, request.chapterText,
                      request.videoInput.value_or(QString()), request.videoInput.has_value());
}

} // namespace Snipwise

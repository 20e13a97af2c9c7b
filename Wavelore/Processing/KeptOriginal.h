#pragma once

#include <QString>

// The naming rule of kept originals: the uncut file of a media file <stem>.<ext> stays beside
// it as <stem>.original.<ext>.
namespace Wavelore {

QString keptOriginalPath(const QString& mediaPath);
// Whether the path names a kept original ("talk.original.mp3").
bool isKeptOriginalPath(const QString& path);

} // namespace Wavelore

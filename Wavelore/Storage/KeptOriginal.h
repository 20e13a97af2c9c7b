#pragma once

#include <QString>

// The naming rule of kept originals: the uncut file of a media file <stem>.<ext> stays beside
// it as <stem>.original.<ext>.
namespace Wavelore {

QString keptOriginalPath(const QString& mediaPath);

} // namespace Wavelore

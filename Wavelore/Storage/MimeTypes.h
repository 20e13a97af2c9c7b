#pragma once

#include <QString>

namespace Wavelore {

// The MIME type of a file by its name's extension (case-insensitive): the library's own table
// for the media, images, feed documents and sidecar records it keeps, then the system's MIME
// database; "application/octet-stream" for anything unknown or without an extension. The
// content is never read.
QString mimeTypeForFileName(const QString& fileName);

} // namespace Wavelore

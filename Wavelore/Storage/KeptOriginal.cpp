/*
 * Splits the last path component at its last dot and puts the new name in the same folder:
 * "/a/show.mp3" gives "/a/show.original.mp3", and "/a/show" gives "/a/show.original".
 */
#include "Wavelore/Storage/KeptOriginal.h"

#include "Wavelore/Storage/StorageLayout.h"

#include <QDir>
#include <QFileInfo>

namespace Wavelore {

QString keptOriginalPath(const QString& mediaPath)
{
    const QFileInfo info(mediaPath);
    const QString name = info.fileName();
    const QString extension = StorageLayout::pathExtension(name);
    const QString stem = StorageLayout::deletingPathExtension(name);
    const QString kept =
        extension.isEmpty() ? stem + QStringLiteral(".original") : stem + QStringLiteral(".original.") + extension;
    return info.dir().filePath(kept);
}

} // namespace Wavelore

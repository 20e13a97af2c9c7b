#pragma once

#include <QStandardPaths>
#include <QString>

namespace Platform {

// $XDG_DATA_HOME, else ~/.local/share (read on every call, so tests can point it elsewhere).
QString dataHome();
// $XDG_CONFIG_HOME, else ~/.config.
QString configHome();
// $XDG_CACHE_HOME, else ~/.cache.
QString cacheHome();
// The folder of what the program keeps only to save work: <cache home>/Wavelore.
QString cacheFolder();
// The library's root folder: <data home>/Wavelore.
QString libraryRoot();
// The folder of the program's settings: <config home>/Wavelore.
QString configFolder();
// The user's own folder of that kind (Music, Videos, Documents, Pictures) when it exists, else
// the home folder: where an open or save panel starts, never the program's working folder.
QString userFolder(QStandardPaths::StandardLocation kind);

} // namespace Platform

/*
 * Works out the folders the program uses: the three base folders come from XDG variables or a
 * default below the home folder, and the program's own folders are appended to those. Nothing here
 * creates a folder.
 */
#include "Platform/Paths.h"

#include <QDir>
#include <QFileInfo>

namespace Platform {

namespace {
QString xdgFolder(const char* variable, const QString& fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative values.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return QDir::cleanPath(value);
    }
    // With XDG_CONFIG_HOME unset and a home of /home/u, configHome() gives /home/u/.config and
    // configFolder() /home/u/.config/Wavelore.
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + fallbackBelowHome);
}
} // namespace

QString dataHome()
{
    return xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString configHome()
{
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString cacheHome()
{
    return xdgFolder("XDG_CACHE_HOME", QStringLiteral(".cache"));
}

QString cacheFolder()
{
    return cacheHome() + QStringLiteral("/Wavelore");
}

QString libraryRoot()
{
    return dataHome() + QStringLiteral("/Wavelore");
}

QString configFolder()
{
    return configHome() + QStringLiteral("/Wavelore");
}

QString userFolder(QStandardPaths::StandardLocation kind)
{
    const QString folder = QStandardPaths::writableLocation(kind);
    // writableLocation can name a folder that does not exist.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        return QDir::cleanPath(folder);
    }
    return QDir::homePath();
}

} // namespace Platform

#include "Platform/Paths.h"

#include <QDir>

namespace Platform {

namespace {
QString xdgFolder(const char* variable, const QString& fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative values.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return QDir::cleanPath(value);
    }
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

QString libraryRoot()
{
    return dataHome() + QStringLiteral("/Wavelore");
}

QString configFolder()
{
    return configHome() + QStringLiteral("/Wavelore");
}

} // namespace Platform

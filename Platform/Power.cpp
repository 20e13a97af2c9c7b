#include "Platform/Power.h"

#include <QDir>
#include <QFile>

namespace Platform {

namespace {

// The first line of an attribute file, or an empty text when it cannot be read.
QString attribute(const QString& supplyFolder, const char* name)
{
    QFile file(supplyFolder + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readLine(256)).trimmed();
}

bool reportsMainsPower(const QString& supplyFolder)
{
    const QString type = attribute(supplyFolder, "type");
    if (type == QLatin1String("Battery") || type == QLatin1String("UPS")) {
        const QString status = attribute(supplyFolder, "status");
        return status == QLatin1String("Charging") || status == QLatin1String("Full")
            || status == QLatin1String("Not charging");
    }
    // Adapters: 0 offline; 1 and 2 (fixed and programmable supplies) online.
    const QString online = attribute(supplyFolder, "online");
    return online == QLatin1String("1") || online == QLatin1String("2");
}

} // namespace

bool isOnACPower(const QString& powerSupplyRoot)
{
    const QDir root(powerSupplyRoot);
    const QStringList supplies = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    bool sawSystemSupply = false;
    for (const QString& name : supplies) {
        const QString folder = root.filePath(name);
        // Batteries of peripherals (mice, keyboards, headsets) say nothing about the machine.
        if (attribute(folder, "scope") == QLatin1String("Device")) {
            continue;
        }
        sawSystemSupply = true;
        if (reportsMainsPower(folder)) {
            return true;
        }
    }
    return !sawSystemSupply;
}

} // namespace Platform

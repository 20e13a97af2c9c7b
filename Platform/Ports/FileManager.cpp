#include "Platform/Ports/FileManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace Platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");

void openFolderOf(const QString& filePath)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(filePath).absolutePath()));
}

} // namespace

void DesktopFileManager::reveal(const QStringList& filePaths)
{
    if (filePaths.isEmpty()) {
        return;
    }
    QStringList uris;
    for (const QString& path : filePaths) {
        uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(filePaths.first());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/FileManager1"), kService, QStringLiteral("ShowItems"));
    call << uris << QString();
    // The bus activates the file manager when needed; a failed call (no such service) falls
    // back to opening the folder. Nothing here waits on the bus.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    const QString first = filePaths.first();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [first](QDBusPendingCallWatcher* w) {
        if (w->isError()) {
            openFolderOf(first);
        }
        w->deleteLater();
    });
}

} // namespace Platform

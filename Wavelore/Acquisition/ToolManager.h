#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace Wavelore {

// Keeps the external downloader program yt-dlp in the library's "Tools" folder, fetching the
// standalone Linux build from the project's release page at first need. Concurrent callers
// share one installation. A download is only put in place after its SHA-256 matches the
// checksum list published with the same release, so a damaged or altered file is never run.
// Main thread only.
class ToolManager {
public:
    static ToolManager& shared();

    // "yt-dlp": the installed file's name and the domain of the installer's HTTP errors.
    static QString name();
    // The release asset and the checksum list fetched from the release base URL.
    static QString assetName();
    static QString checksumListName();
    // The settings key of the release base URL, and its default.
    static QString releaseBaseURLKey();
    static QString defaultReleaseBaseURL();

    // <library root>/Tools; reading it creates nothing.
    QString toolsDirectory() const;
    QString toolLocation() const;
    QString stagingLocation() const;

    // The path of an executable tool, installing it first when it is missing or not executable.
    QCoro::Task<QString> ensureExecutable();

    // The downloader to run: the library's own copy (installed first when missing), else the
    // one the system provides on PATH when no own copy can be installed. Fails with
    // missingToolMessage() when there is neither.
    QCoro::Task<QString> locateExecutable();
    // "yt-dlp" found on PATH; empty when there is none.
    static QString systemTool();
    // What a person who started a download is told when there is no downloader at all.
    static QString missingToolMessage();

    // Start-up job: ensureExecutable with its result and error dropped.
    static void preinstallTool();

private:
    QCoro::Task<QString> installTool();
    QCoro::Task<> runInstallationInto(std::shared_ptr<QPromise<QString>> promise);

    std::optional<QFuture<QString>> m_ensureTask;
    QNetworkAccessManager* m_network = nullptr;
};

} // namespace Wavelore

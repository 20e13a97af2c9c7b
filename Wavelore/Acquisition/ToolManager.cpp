/*
 * Finds a runnable yt-dlp for the rest of the program, installing one into the library's Tools
 * folder when there is none. A request first looks for that own copy, then joins or starts an
 * installation, and falls back on a copy found on the system path if the installation fails. An
 * installation fetches the checksum list, downloads the program under a staging name, compares
 * hashes, sets the execute permissions and then renames the file into place, and that order must
 * be kept. Concurrent requests share one installation through the future in m_ensureTask, which is
 * read and set without a lock, so callers must stay on one thread.
 */
#include "Wavelore/Acquisition/ToolManager.h"

#include "Platform/Error.h"
#include "Platform/Http/HttpRequest.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/Settings/SettingsStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QStandardPaths>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Wavelore {

namespace {

// Carries the HTTP status as the error's code. It serves both requests of an installation: called
// directly for the checksum list, and handed to the file download as its error maker.
Platform::Error httpError(int status)
{
    return Platform::Error(ToolManager::name(), status, QStringLiteral("HTTP %1").arg(status));
}

bool isLoopbackHost(const QString& host)
{
    return host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

// Reads the setting on every call, so a changed address takes effect with the next file requested.
// The default applies only when the setting has no value.
QUrl releaseFileURL(const QString& fileName)
{
    QString base = Platform::SettingsStore::shared()
                       .stringValue(ToolManager::releaseBaseURLKey())
                       .value_or(ToolManager::defaultReleaseBaseURL());
    // Leaves exactly one slash before the file name: a base ending in "dir//" and a file "x" give
    // "dir/x".
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    QUrl url(base + QLatin1Char('/') + fileName);
    // The program to be run, and the checksum list that vouches for it, come from the same
    // address: only an encrypted link keeps both from being changed on the way. Plain http is
    // accepted for this machine's own loopback address alone, whose traffic never leaves it.
    const QString scheme = url.scheme().toLower();
    const bool encrypted = scheme == QStringLiteral("https");
    const bool loopback = scheme == QStringLiteral("http") && isLoopbackHost(url.host());
    if (!url.isValid() || url.host().isEmpty() || !(encrypted || loopback)) {
        throw Platform::waveloreError(
            QStringLiteral("The downloader's release address must be an https link, so that the downloaded program "
                           "cannot be changed on the way; %1 is not one. Correct or remove the setting %2.")
                .arg(base, ToolManager::releaseBaseURLKey()));
    }
    return url;
}

// The expected SHA-256 (lower-case hex) of fileName in a "SHA2-256SUMS" list, if listed.
std::optional<QByteArray> checksumFor(const QByteArray& list, const QString& fileName)
{
    for (const QByteArray& rawLine : list.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        const qsizetype space = line.indexOf(' ');
        // Skips blank lines and lines without a space, where indexOf gives -1.
        if (space <= 0) {
            continue;
        }
        // For the line "AB12  *tool" the first space is at 4, the rest trims to "*tool", the
        // marker is dropped, and a search for "tool" gives "ab12".
        QByteArray name = line.mid(space).trimmed();
        if (name.startsWith('*')) { // binary-mode marker of sha256sum
            name.remove(0, 1);
        }
        // The whole name must match, since a list can hold names that begin alike. The first match
        // wins.
        if (name == fileName.toUtf8()) {
            return line.left(space).toLower();
        }
    }
    return std::nullopt;
}

// Gives lower-case hex, the same form checksumFor returns, so the two can be compared byte for
// byte. The file is read through the device rather than loaded whole.
QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Platform::waveloreError(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

} // namespace

ToolManager& ToolManager::shared()
{
    static ToolManager instance;
    return instance;
}

QString ToolManager::name()
{
    return QStringLiteral("yt-dlp");
}

QString ToolManager::assetName()
{
    return QStringLiteral("yt-dlp_linux");
}

QString ToolManager::checksumListName()
{
    return QStringLiteral("SHA2-256SUMS");
}

QString ToolManager::releaseBaseURLKey()
{
    return QStringLiteral("ytDlpReleaseBaseURL");
}

QString ToolManager::defaultReleaseBaseURL()
{
    return QStringLiteral("https://github.com/yt-dlp/yt-dlp/releases/latest/download");
}

QString ToolManager::toolsDirectory() const
{
    return Platform::libraryRoot() + QStringLiteral("/Tools");
}

QString ToolManager::toolLocation() const
{
    return toolsDirectory() + QLatin1Char('/') + name();
}

// Lies in the same folder as the final location, so the closing rename stays within one file
// system.
QString ToolManager::stagingLocation() const
{
    return toolsDirectory() + QLatin1Char('/') + name() + QStringLiteral(".new");
}

// Searches the directories of PATH and gives an empty string when nothing is found.
QString ToolManager::systemTool()
{
    return QStandardPaths::findExecutable(name());
}

QString ToolManager::missingToolMessage()
{
    return QStringLiteral("The yt-dlp downloader is not installed and could not be downloaded. Install yt-dlp "
                          "(on Debian or Ubuntu: sudo apt install yt-dlp), then paste the link again.");
}

// The reason an installation failed is logged only when no system copy can stand in; the caller
// then gets the general message with the install advice instead.
QCoro::Task<QString> ToolManager::locateExecutable()
{
    QString installFailure;
    try {
        co_return co_await ensureExecutable();
    } catch (const std::exception& error) {
        installFailure = Platform::errorText(error);
    }
    // The distribution's copy is updated by its package manager; it stands in while no own
    // copy can be had (no network, a blocked release page).
    const QString system = systemTool();
    if (!system.isEmpty()) {
        co_return system;
    }
    Platform::logFailure(QStringLiteral("downloader installation"), name(), installFailure);
    throw Platform::waveloreError(missingToolMessage());
}

QCoro::Task<QString> ToolManager::ensureExecutable()
{
    const QFileInfo tool(toolLocation());
    // A copy already in place is returned without any network request.
    if (tool.isFile() && tool.isExecutable()) {
        co_return tool.filePath();
    }
    if (m_ensureTask) {
        // Copied out, because m_ensureTask is reset before the waiters resume.
        QFuture<QString> running = *m_ensureTask;
        co_return co_await running;
    }
    // The first caller starts the one installation; everyone awaits its future. The future is
    // held here because an installation that fails at once has cleared m_ensureTask already.
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    m_ensureTask = future;
    promise->start();
    runInstallationInto(promise);
    co_return co_await future;
}

// The promise is shared so that it outlives the call that started it. An exception is passed on
// through the future, reaching every waiter alike.
QCoro::Task<> ToolManager::runInstallationInto(std::shared_ptr<QPromise<QString>> promise)
{
    std::exception_ptr failure;
    QString location;
    try {
        location = co_await installTool();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the waiters resume, so the next request after a failure starts afresh.
    m_ensureTask.reset();
    if (failure) {
        promise->setException(failure);
    } else {
        promise->addResult(location);
    }
    promise->finish();
}

QCoro::Task<QString> ToolManager::installTool()
{
    if (!QDir().mkpath(toolsDirectory())) {
        throw Platform::waveloreError(QStringLiteral("Could not create the folder %1").arg(toolsDirectory()));
    }
    if (!m_network) {
        // Created on first use and kept for later attempts.
        m_network = new QNetworkAccessManager();
    }

    // The checksum list first: without it nothing downloaded could be trusted.
    Platform::HttpRequest listRequest;
    listRequest.url = releaseFileURL(checksumListName());
    const Platform::HttpAnswer list = co_await Platform::sendHttpRequest(*m_network, std::move(listRequest));
    // A status of 0 passes here; the list must still name the program below.
    if (list.status != 0 && (list.status < 200 || list.status > 299)) {
        throw httpError(list.status);
    }
    const std::optional<QByteArray> expected = checksumFor(list.body, assetName());
    if (!expected) {
        throw Platform::waveloreError(
            QStringLiteral("The release's checksum list does not name %1; the downloader was not installed").arg(assetName()));
    }

    const QString staging = stagingLocation();
    // Clears what an interrupted earlier run may have left.
    QFile::remove(staging);
    {
        // The inner scope closes the file before it is hashed, so buffered bytes are on disk by
        // then.
        QFile file(staging);
        if (!file.open(QIODevice::WriteOnly)) {
            throw Platform::waveloreError(QStringLiteral("Could not write %1: %2").arg(staging, file.errorString()));
        }
        std::exception_ptr failure;
        try {
            // Written as it arrives rather than held in memory.
            Platform::HttpRequest assetRequest;
            assetRequest.url = releaseFileURL(assetName());
            co_await Platform::downloadHttpToFile(*m_network, std::move(assetRequest), file, {}, {}, httpError);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            file.close();
            QFile::remove(staging);
            std::rethrow_exception(failure);
        }
    }

    // Checked before the file becomes executable or gets its final name, so a mismatch never
    // reaches toolLocation().
    if (sha256Of(staging) != *expected) {
        QFile::remove(staging);
        throw Platform::waveloreError(QStringLiteral(
            "The downloaded yt-dlp does not match the checksum published with its release; the downloader was not installed"));
    }
    if (!QFile::setPermissions(staging, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther)) {
        throw Platform::waveloreError(QStringLiteral("Could not make %1 executable").arg(staging));
    }
    // rename(2) replaces an existing tool in one step.
    if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(toolLocation()).constData()) != 0) {
        throw Platform::waveloreError(QStringLiteral("Could not move %1 into place: %2")
                                          .arg(staging, QString::fromLocal8Bit(strerror(errno))));
    }
    co_return toolLocation();
}

// Starts the installation without waiting, as a QCoro task runs on after its handle is dropped. A
// request made meanwhile joins it, and one made after a failure tries again.
void ToolManager::preinstallTool()
{
    shared().ensureExecutable();
}

} // namespace Wavelore

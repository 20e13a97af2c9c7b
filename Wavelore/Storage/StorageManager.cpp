#include "Wavelore/Storage/StorageManager.h"

#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Support/UUID+Wavelore.h"
#include "Wavelore/Storage/MimeTypes.h"
#include "Wavelore/Storage/StorageLayout.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/StagedFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Wavelore {

namespace fs = std::filesystem;

namespace {
fs::path nativePath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString reason(const std::error_code& error)
{
    return QString::fromStdString(error.message());
}

// Copies through a temporary sibling and renames it over the destination, so a failed or
// cancelled copy leaves the old file (or nothing) in place, never half a file.
void copyReplacing(const QString& source, const QString& destination, const Platform::CancellationToken& token)
{
    std::error_code error;
    const fs::path from = nativePath(source);
    const fs::path to = nativePath(destination);
    if (fs::equivalent(from, to, error)) {
        return; // already in place; removing the destination first would lose it
    }
    const int input = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        const int why = errno;
        throw Platform::waveloreError(
            QStringLiteral("Could not copy %1: %2").arg(source, QString::fromLocal8Bit(std::strerror(why))));
    }
    const auto closeInput = qScopeGuard([input] { ::close(input); });
    struct stat info {};
    if (::fstat(input, &info) != 0) {
        const int why = errno;
        throw Platform::waveloreError(
            QStringLiteral("Could not copy %1: %2").arg(source, QString::fromLocal8Bit(std::strerror(why))));
    }
    // The writer names the real cause of a failed write (a full disk is "No space left on
    // device"), where a library copy reports any short copy as an input/output error.
    Platform::StagedFileWriter writer(destination);
    // In pieces, so that a long copy stops soon once cancelled.
    constexpr qint64 kPiece = qint64(64) << 20;
    for (qint64 offset = 0; offset < qint64(info.st_size); offset += kPiece) {
        token.throwIfCancelled();
        writer.appendFrom(input, offset, std::min(kPiece, qint64(info.st_size) - offset));
    }
    token.throwIfCancelled();
    // A folder of the same name would block the rename; it gives way like a file does.
    if (fs::is_directory(fs::symlink_status(to, error))) {
        fs::remove_all(to, error);
    }
    writer.commit();
}

auto importJob(QString source, QString destination, Platform::CancellationToken token)
{
    return [source = std::move(source), destination = std::move(destination), token = std::move(token)] {
        copyReplacing(source, destination, token);
        return StorageManager::fileInfo(destination);
    };
}

// Removes the tree, though another removal may take entries of it at the same time: the start's
// sweep of an episode folder's leftovers walks on inside a feed folder that is set aside and
// removed meanwhile. A walk stops at an entry gone from under it (or one that came in) and starts
// over, until nothing is left. An entry gone means the other removal is at work in the tree, which
// it empties the faster the more it is let run: such walks yield to it and do not count. A tree
// that keeps taking entries in is left after a few walks that found one. A walk starts
// over only while the path still names the folder the removal was given: a folder moved away
// meanwhile leaves whatever has come in under its old name alone. The folder is held open so that
// its identity cannot pass to a folder made after it is gone.
void removeWhole(const fs::path& tree)
{
    const int held = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const auto release = qScopeGuard([held] {
        if (held >= 0) {
            ::close(held);
        }
    });
    struct stat given {};
    if (held >= 0 && ::fstat(held, &given) != 0) {
        return;
    }
    constexpr int kWalksIntoNewEntries = 16;
    // Bounds the walks that yield to another removal, should an entry keep vanishing for a reason
    // of the file system's own.
    constexpr int kWalksBehindAnother = 100000;
    for (int grown = 0, behind = 0; grown < kWalksIntoNewEntries && behind < kWalksBehindAnother;) {
        std::error_code error;
        fs::remove_all(tree, error);
        if (error == std::errc::no_such_file_or_directory) {
            ++behind;
            std::this_thread::yield();
        } else if (error == std::errc::directory_not_empty) {
            ++grown;
        } else {
            return;
        }
        struct stat now {};
        if (held < 0 || ::lstat(tree.c_str(), &now) != 0 || now.st_dev != given.st_dev || now.st_ino != given.st_ino) {
            return;
        }
    }
}

void logRefusal(const QString& operation, const QString& slug)
{
    Platform::logFailure(operation, QStringLiteral("feed folder \"%1\"").arg(slug),
                         QStringLiteral("not a valid folder name; nothing was removed"));
}
} // namespace

StorageManager::StorageManager() : StorageManager(Platform::libraryRoot()) {}

StorageManager::StorageManager(QString rootDirectory) : m_rootDirectory(std::move(rootDirectory))
{
    std::error_code ignored;
    fs::create_directories(nativePath(m_rootDirectory), ignored);
}

QString StorageManager::feedDirectory(const PodcastFeed& feed) const
{
    return StorageLayout::madeFolder(StorageLayout::feedFolder(m_rootDirectory, feed.slug()));
}

QString StorageManager::episodeDirectory(const PodcastFeed& feed, const QUuid& episodeID) const
{
    feedDirectory(feed);
    return StorageLayout::madeFolder(StorageLayout::episodeFolder(m_rootDirectory, feed.slug(), episodeID));
}

QString StorageManager::newEpisodeDirectory(const PodcastFeed& feed, const QUuid& episodeID) const
{
    const QString folder = episodeDirectory(feed, episodeID);
    QFile mark(StorageLayout::child(folder, StorageLayout::kUnfinishedEpisodeMark));
    if (!mark.open(QIODevice::WriteOnly)) {
        throw Platform::waveloreError(
            QStringLiteral("Could not write in the folder %1: %2").arg(folder, mark.errorString()));
    }
    return folder;
}

void StorageManager::markEpisodeDirectoryFinished(const QString& folder)
{
    QFile::remove(folder + QLatin1Char('/') + StorageLayout::kUnfinishedEpisodeMark);
}

QString StorageManager::mediaPath(const PodcastFeed& feed, const QString& fileName,
                                  const std::optional<QUuid>& episodeID)
{
    QString path = QStringLiteral("/Feeds/") + feed.slug() + QLatin1Char('/');
    if (episodeID) {
        path += uuidText(*episodeID) + QLatin1Char('/');
    }
    return path + fileName;
}

QCoro::Task<StoredFile> StorageManager::importFile(QString sourcePath, const PodcastFeed& feed, QUuid episodeID,
                                                   Platform::CancellationToken token) const
{
    const QString folder = episodeDirectory(feed, episodeID);
    const QString sourceName = QFileInfo(sourcePath).fileName();
    const QString name = sanitizedFileNameForPath(sourceName, StorageLayout::pathExtension(sourceName));
    const QString destination = StorageLayout::child(folder, name);
    co_return co_await Platform::runInBackground(importJob(std::move(sourcePath), destination, std::move(token)));
}

StoredFile StorageManager::fileInfo(const QString& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(nativePath(path), error);
    if (error || !fs::exists(status)) {
        const std::error_code why = error ? error : std::make_error_code(std::errc::no_such_file_or_directory);
        throw Platform::waveloreError(QStringLiteral("Could not read the attributes of %1: %2").arg(path, reason(why)));
    }
    StoredFile file;
    file.fileName = QFileInfo(path).fileName();
    if (fs::is_regular_file(status)) {
        const auto size = fs::file_size(nativePath(path), error);
        file.byteLength = error ? 0 : qint64(size);
    }
    file.mimeType = mimeTypeForFileName(file.fileName);
    file.url = QUrl::fromLocalFile(path);
    return file;
}

QDateTime StorageManager::fileDate(const QString& path)
{
    const QFileInfo info(path);
    if (const QDateTime born = info.birthTime(); born.isValid()) {
        return born;
    }
    if (const QDateTime modified = info.lastModified(); modified.isValid()) {
        return modified;
    }
    return Platform::Clock::shared().now();
}

void StorageManager::removeFeedFile(const PodcastFeed& feed) const
{
    const QString name = feed.feedFileName();
    if (StorageLayout::isSingleComponent(name)) {
        QFile::remove(m_rootDirectory + QLatin1Char('/') + name);
    }
}

void StorageManager::removeFeedDirectory(const PodcastFeed& feed) const
{
    if (!StorageLayout::isValidSlug(feed.slug())) {
        logRefusal(QStringLiteral("feed folder removal"), feed.slug());
        return;
    }
    removeWhole(nativePath(StorageLayout::feedFolder(m_rootDirectory, feed.slug())));
}

void StorageManager::removeTree(const QString& path)
{
    removeWhole(nativePath(path));
}

void StorageManager::removeEpisodeDirectory(const PodcastFeed& feed, const QUuid& episodeID) const
{
    if (!StorageLayout::isValidSlug(feed.slug())) {
        logRefusal(QStringLiteral("episode folder removal"), feed.slug());
        return;
    }
    QString folder;
    try {
        folder = episodeDirectory(feed, episodeID);
    } catch (const Platform::Error&) {
        return;
    }
    removeWhole(nativePath(folder));
}

} // namespace Wavelore

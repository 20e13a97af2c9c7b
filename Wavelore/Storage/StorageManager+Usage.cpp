/*
 * Sums the bytes stored under "Feeds" and reads media lengths, handing both to runInBackground as
 * jobs that own their path strings. For usage, sumFeedsTree opens the top folder, sumFolder walks
 * down from it through open descriptors, and count adds each regular file to one StorageUsage
 * passed by reference through the whole recursion. Failures become smaller sums or a zero length,
 * not errors.
 */
#include "Wavelore/Storage/StorageManager.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Media/MediaProbe.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace Wavelore {

namespace {
struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};
using DirectoryPtr = std::unique_ptr<DIR, DirectoryCloser>;

// The extension after the last dot of a name ("" when the only dot leads the name).
std::string_view lastExtension(std::string_view name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

std::string_view withoutLastExtension(std::string_view name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// Folds only ASCII A-Z, independent of locale; lowerCase must already be in lower case, as it is
// compared unchanged.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase)
{
    if (text.size() != lowerCase.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
        if (c != lowerCase[i]) {
            return false;
        }
    }
    return true;
}

// "talk.original.MP4" loses "MP4", leaving "talk.original", whose extension is the marker, so its
// size goes to the total and to video. "original.mp4" leaves "original", which has no dot, and
// counts in the total alone.
void count(std::string_view name, qint64 size, StorageUsage& usage)
{
    usage.totalBytes += size;
    // A kept original is "<name>.original.<ext>"; the marker is matched exactly.
    if (lastExtension(withoutLastExtension(name)) != "original") {
        return;
    }
    const std::string_view extension = lastExtension(name);
    if (equalsIgnoringCase(extension, "mp4") || equalsIgnoringCase(extension, "mov") ||
        equalsIgnoringCase(extension, "m4v")) {
        usage.videoOriginalBytes += size;
    } else {
        usage.audioOriginalBytes += size;
    }
}

// Sums one folder (already open as `folder`) and everything below it. Links are never
// followed; entries that cannot be read are passed over.
void sumFolder(int folder, StorageUsage& usage)
{
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DirectoryPtr directory(fdopendir(folder));
    if (!directory) {
        close(folder);
        return;
    }
    const int descriptor = dirfd(directory.get());
    while (const dirent* entry = readdir(directory.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        unsigned char type = entry->d_type;
        struct stat attributes {};
        bool haveAttributes = false;
        // Some file systems report no type, and a regular file needs its size anyway; a known
        // folder skips this call.
        if (type == DT_UNKNOWN || type == DT_REG) {
            if (fstatat(descriptor, name, &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            haveAttributes = true;
            // DT_LNK stands here for everything else, sockets and pipes included, which neither
            // branch below takes.
            type = S_ISREG(attributes.st_mode) ? DT_REG : S_ISDIR(attributes.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_REG && haveAttributes) {
            count(name, qint64(attributes.st_size), usage);
        } else if (type == DT_DIR) {
            // O_NOFOLLOW makes the open fail if a link has replaced the folder since it was
            // listed. Each level keeps its descriptor open while its children are walked.
            const int child = openat(descriptor, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                sumFolder(child, usage);
            }
        }
    }
}

StorageUsage sumFeedsTree(const QString& feedsFolder)
{
    StorageUsage usage;
    const QByteArray path = QFile::encodeName(feedsFolder);
    const int folder = open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        sumFolder(folder, usage);
    }
    return usage;
}

auto usageJob(QString feedsFolder)
{
    return [feedsFolder = std::move(feedsFolder)] { return sumFeedsTree(feedsFolder); };
}

auto durationJob(QString mediaFilePath)
{
    return [mediaFilePath = std::move(mediaFilePath)] {
        try {
            // Unreadable media ends as a length of 0 here, so the awaiting caller sees no
            // std::exception from the probe.
            return Platform::Media::playbackDurationSeconds(mediaFilePath);
        } catch (const std::exception&) {
            return 0.0;
        }
    };
}
} // namespace

QCoro::Task<double> StorageManager::mediaDuration(QString mediaFilePath)
{
    co_return co_await Platform::runInBackground(durationJob(std::move(mediaFilePath)));
}

QCoro::Task<StorageUsage> StorageManager::storageUsage() const
{
    co_return co_await Platform::runInBackground(usageJob(m_rootDirectory + QStringLiteral("/Feeds")));
}

} // namespace Wavelore

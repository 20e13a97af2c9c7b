#include "Wavelore/Controller/AppController.h"

#include "Platform/Paths.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/Ports/Clipboard.h"
#include "Platform/Ports/FileDialogs.h"
#include "Platform/Ports/FileManager.h"
#include "Platform/StagedFileWriter.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/YouTubeService.h"
#include "Wavelore/Processing/ChapterEmbedding.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Controller/FeedDocumentWriter.h"
#include "Wavelore/Controller/PlayerControl.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace Wavelore {

namespace {

QString episodeSubject(const QUuid& id)
{
    return QStringLiteral("episode ") + uuidText(id);
}

// What the person hears when an episode they moved to another feed stayed where it was.
AppController::ActionFailure moveFailure(const QString& episode, const QString& feed, const QString& reason)
{
    return {QStringLiteral("Couldn't move"),
            QStringLiteral("“%1” stays where it was; it could not be moved to “%2”: %3\n\nCheck that the library's "
                           "disk has room and that you may write there, then try again.")
                .arg(episode, feed, reason)};
}

// The sidecar records the tools keep beside a media file follow it to its new name.
void moveRecords(const QString& from, const QString& to)
{
    Snipwise::SnipwiseStore::moveRecord(from, to);
    Tallyloom::TallyloomProcessingStore::move(from, to);
}

// Moves an episode folder to `target`, which must not hold anything yet (an empty folder there
// is replaced). Within one file system this is one rename; across file systems the tree is
// copied to a hidden sibling of the target, renamed into place, and only then is the source
// removed. Throws Platform::Error with nothing moved, and no partial copy left, on failure.
// Runs on the thread pool.
void moveEpisodeFolder(const QString& source, const QString& target)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (::rename(from.constData(), to.constData()) == 0) {
        return;
    }
    const int error = errno;
    if (error != EXDEV) {
        throw Platform::waveloreError(QStringLiteral("Cannot move “%1” to “%2”: %3")
                                          .arg(source, target, QString::fromLocal8Bit(std::strerror(error))));
    }
    namespace fs = std::filesystem;
    const fs::path staging = fs::path(to.toStdString()).parent_path() /
                             (QStringLiteral(".moving-") + QFileInfo(target).fileName()).toStdString();
    std::error_code failure;
    fs::remove_all(staging, failure);
    fs::copy(from.toStdString(), staging, fs::copy_options::recursive, failure);
    if (!failure) {
        fs::remove(to.toStdString(), failure); // an empty folder only; anything else fails the move
        if (!failure || failure == std::errc::no_such_file_or_directory) {
            failure.clear();
            fs::rename(staging, to.toStdString(), failure);
        }
    }
    if (failure) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw Platform::waveloreError(QStringLiteral("Cannot move “%1” to “%2”: %3")
                                          .arg(source, target, QString::fromStdString(failure.message())));
    }
    fs::remove_all(from.toStdString(), failure); // the copy is complete; a leftover source is only clutter
}

// True when both paths name the same file (hard links and symbolic links included).
bool isSameFile(const QString& a, const QString& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

} // namespace

void AppController::pasteYouTubeLink(Episode* episode)
{
    if (!episode || episode->isDeleted()) {
        return;
    }
    const std::optional<QString> text = trimmedNonEmpty(m_services.clipboard.text());
    if (!text) {
        return;
    }
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !YouTubeService::isSiteURL(url)) {
        return;
    }
    const bool hadVideoReference = episode->youtubeVideoReference().has_value();
    const QDateTime now = m_services.clock.now();
    episode->setYoutubeURL(*text);
    episode->setUpdatedAt(now);
    PodcastFeed* feed = episode->feed();
    if (feed) {
        feed->setUpdatedAt(now);
    }
    saveContext();
    if (feed) {
        feedDidChange(feed);
    }
    if (hadVideoReference || !m_services.processing) {
        return;
    }
    EpisodeProcessing* processing = m_services.processing;
    const QUuid id = episode->id();
    Platform::startDetached([processing, id] { return processing->processEpisode(id); },
                            QStringLiteral("episode processing"), episodeSubject(id));
}

void AppController::renameEpisodeFiles(Episode& episode, const QString& newTitle)
{
    const PodcastFeed* feed = episode.feed();
    if (!feed) {
        return;
    }
    if (const auto audio =
            renameMediaFile(episode.audioFileName(), episode.videoFileName(), newTitle, *feed, episode)) {
        episode.setAudioFileName(audio->fileName);
        episode.setAudioByteLength(audio->byteLength);
    }
    if (const auto video =
            renameMediaFile(episode.videoFileName(), episode.audioFileName(), newTitle, *feed, episode)) {
        episode.setVideoFileName(video->fileName);
        episode.setVideoByteLength(video->byteLength);
    }
}

std::optional<StoredFile> AppController::renameMediaFile(const std::optional<QString>& fileName,
                                                         const std::optional<QString>& otherFileName,
                                                         const QString& newTitle, const PodcastFeed& feed,
                                                         const Episode& episode)
{
    if (!fileName) {
        return std::nullopt;
    }
    const QString extension = StorageLayout::pathExtension(*fileName);
    if (extension.isEmpty()) {
        return std::nullopt;
    }
    const QString newName = sanitizedFileName(newTitle, extension);
    // Exact comparison: the library's file systems tell "Talk.mp3" and "talk.mp3" apart.
    if (newName == *fileName || (otherFileName && newName == *otherFileName)) {
        return std::nullopt;
    }
    QString folder;
    try {
        folder = storage().episodeDirectory(feed, episode.id());
    } catch (const Platform::Error&) {
        return std::nullopt;
    }
    try {
        const QString source = StorageLayout::child(folder, *fileName);
        const QString target = StorageLayout::child(folder, newName);
        const QString keptSource = keptOriginalPath(source);
        const QString keptTarget = keptOriginalPath(target);
        const bool hasKeptOriginal = QFileInfo::exists(keptSource);
        // A title such as "talk.original" names another file of the episode; replacing it would
        // destroy that file, so the media keeps its name instead.
        for (const QString& path : hasKeptOriginal ? QStringList{target, keptTarget} : QStringList{target}) {
            if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
                throw Platform::waveloreError(
                    QStringLiteral("A file named “%1” already exists.").arg(QFileInfo(path).fileName()));
            }
        }
        QFile media(source);
        if (!media.rename(target)) {
            throw Platform::waveloreError(
                QStringLiteral("Cannot rename “%1” to “%2”: %3").arg(*fileName, newName, media.errorString()));
        }
        moveRecords(source, target);
        // The cut record outlives a deleted original, so it follows the name without one too.
        if (!hasKeptOriginal || QFile::rename(keptSource, keptTarget)) {
            moveRecords(keptSource, keptTarget);
        }
        return StorageManager::fileInfo(target);
    } catch (const Platform::Error& error) {
        Platform::logFailure(QStringLiteral("media rename"), episodeSubject(episode.id()), error.message());
        return std::nullopt;
    }
}

QCoro::Task<> AppController::moveEpisode(Episode* episode, PodcastFeed* target)
{
    if (!episode || !target || episode->isDeleted() || target->isDeleted()) {
        co_return;
    }
    PodcastFeed* source = episode->feed();
    if (!source || source->id() == target->id()) {
        co_return;
    }
    const QUuid episodeID = episode->id();
    if (m_movingEpisodeIDs.contains(episodeID)) {
        co_return; // the files are on their way to the other target already
    }
    if (m_audioExtractions.contains(episodeID)) {
        // The encoder is still writing into the episode's folder; a copy taken now (a move
        // across file systems) would carry a half-written file.
        const QString reason = QStringLiteral("Its audio is being extracted; move it when that has finished.");
        Platform::logFailure(QStringLiteral("episode move"), episodeSubject(episodeID), reason);
        setActionFailure(ActionFailure{QStringLiteral("Couldn't move"),
                                       QStringLiteral("“%1” was not moved. %2").arg(episode->title(), reason)});
        co_return;
    }
    const QList<DownloadJobPtr>& jobs = downloads().downloadQueue().jobs();
    const bool videoOnItsWay =
        std::any_of(jobs.cbegin(), jobs.cend(),
                    [&episodeID](const DownloadJobPtr& job) {
                        return job->addsVideo() && job->episodeID() == episodeID && job->isActive();
                    }) ||
        (m_services.processing && m_services.processing->isTakingVideoVersion(episodeID));
    if (videoOnItsWay) {
        // The downloader writes into the episode's folder, and the finished video is taken from
        // there: a folder moved under them would lose the download.
        const QString reason = QStringLiteral("Its video is being downloaded; move it when that has finished.");
        Platform::logFailure(QStringLiteral("episode move"), episodeSubject(episodeID), reason);
        setActionFailure(ActionFailure{QStringLiteral("Couldn't move"),
                                       QStringLiteral("“%1” was not moved. %2").arg(episode->title(), reason)});
        co_return;
    }
    const QUuid sourceID = source->id();
    const QUuid targetID = target->id();
    QString sourceFolder;
    QString targetFolder;
    try {
        storage().feedDirectory(*target);
        sourceFolder = StorageLayout::episodeFolder(storage().rootDirectory(), source->slug(), episodeID);
        targetFolder = StorageLayout::episodeFolder(storage().rootDirectory(), target->slug(), episodeID);
    } catch (const Platform::Error& error) {
        Platform::logFailure(QStringLiteral("episode move"), episodeSubject(episodeID), error.message());
        setActionFailure(moveFailure(episode->title(), target->title(), error.message()));
        co_return;
    }

    QPointer<AppController> self(this);
    const QString episodeTitle = episode->title();
    const QString targetTitle = target->title();
    m_movingEpisodeIDs.insert(episodeID);
    const auto release = qScopeGuard([self, episodeID] {
        if (self) {
            self->m_movingEpisodeIDs.remove(episodeID);
        }
    });
    try {
        co_await Platform::runInBackground([sourceFolder, targetFolder] {
            if (QFileInfo::exists(sourceFolder)) {
                moveEpisodeFolder(sourceFolder, targetFolder);
            }
        });
    } catch (const Platform::Error& error) {
        // The files stay where they were, and so does the episode.
        Platform::logFailure(QStringLiteral("episode move"), episodeSubject(episodeID), error.message());
        if (self) {
            setActionFailure(moveFailure(episodeTitle, targetTitle, error.message()));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }

    episode = context().object<Episode>(episodeID);
    source = context().object<PodcastFeed>(sourceID);
    target = context().object<PodcastFeed>(targetID);
    if (!episode || episode->isDeleted() || !target || target->isDeleted() || episode->feed() != source) {
        // Deleted (or moved elsewhere) meanwhile: the moved folder belongs to nothing now.
        if (!episode || episode->isDeleted()) {
            std::error_code ignored;
            std::filesystem::remove_all(QFile::encodeName(targetFolder).toStdString(), ignored);
        }
        co_return;
    }
    const QDateTime now = m_services.clock.now();
    episode->setFeed(target);
    // A failed or waiting video version of the episode is told in the feed that now holds it,
    // and remembered there for the next start.
    for (const DownloadJobPtr& job : downloads().downloadQueue().jobs()) {
        if (job->episodeID() == episodeID) {
            job->setFeedID(targetID);
            job->setFeedTitle(target->title());
        }
    }
    if (source) {
        source->setUpdatedAt(now);
    }
    target->setUpdatedAt(now);
    saveContext();
    // The records went along with the folder; a transcript window showing one follows it.
    for (const std::optional<QString>& fileName : {episode->audioFileName(), episode->videoFileName()}) {
        if (fileName) {
            const QString from = QDir(sourceFolder).filePath(*fileName);
            const QString to = QDir(targetFolder).filePath(*fileName);
            Tallyloom::TallyloomProcessingStore::announceMoved(from, to);
            Tallyloom::TallyloomProcessingStore::announceMoved(keptOriginalPath(from), keptOriginalPath(to));
        }
    }
    if (source) {
        feedDidChange(source);
    }
    feedDidChange(target);
    setSelectedFeedID(targetID);
}

void AppController::deleteEpisodes(const std::vector<Episode*>& episodes)
{
    // Thousands may go at once (a whole feed's list selected): each step below passes once over
    // what it needs, never once per episode over everything.
    std::vector<Episode*> going;
    QSet<QUuid> ids;
    std::vector<PodcastFeed*> touched;
    for (Episode* episode : episodes) {
        if (!episode || episode->isDeleted() || ids.contains(episode->id())) {
            continue;
        }
        going.push_back(episode);
        ids.insert(episode->id());
        if (PodcastFeed* feed = episode->feed();
            feed && std::none_of(touched.begin(), touched.end(),
                                 [feed](const PodcastFeed* seen) { return seen->id() == feed->id(); })) {
            touched.push_back(feed);
        }
    }
    if (going.empty()) {
        return;
    }
    stopPlaybackIfPlaying(ids);
    cancelEpisodeDownloads(ids);
    QStringList folders;
    for (Episode* episode : going) {
        const QUuid id = episode->id();
        if (auto running = m_audioExtractions.find(id); running != m_audioExtractions.end()) {
            running->cancel();
        }
        if (m_services.processing) {
            m_services.processing->cancelEpisodeWork(id);
        }
        if (const PodcastFeed* feed = episode->feed(); feed && StorageLayout::isValidSlug(feed->slug())) {
            folders.append(StorageLayout::episodeFolder(storage().rootDirectory(), feed->slug(), id));
        }
    }
    if (!folders.isEmpty()) {
        // Out of their places at once, as discardFolder takes one, and their trees removed on
        // the pool in one piece of work. Thousands may go together (a whole list selected):
        // past the first few hundred, renaming each on the main thread would hold the window,
        // so those are set aside on the pool too, before any tree is removed.
        constexpr qsizetype kRenamedAtOnce = 256;
        const QByteArray deleted = QFile::encodeName(QDir(storage().rootDirectory()).filePath(
            QStringLiteral("Feeds/.deleted-") + uuidText(QUuid::createUuid()) + QLatin1Char('-')));
        const auto setAside = [deleted](const QStringList& places, qsizetype from, QStringList& doomed) {
            for (qsizetype i = 0; i < places.size(); ++i) {
                const QByteArray aside = deleted + QByteArray::number(from + i);
                if (::rename(QFile::encodeName(places[i]).constData(), aside.constData()) == 0) {
                    doomed.append(QFile::decodeName(aside));
                } else if (errno != ENOENT) {
                    doomed.append(places[i]); // removed where it is
                }
            }
        };
        QStringList doomed;
        setAside(folders.first(std::min(kRenamedAtOnce, folders.size())), 0, doomed);
        const QStringList later = folders.mid(kRenamedAtOnce);
        if (!doomed.isEmpty() || !later.isEmpty()) {
            m_documentWriter->run(QFile::decodeName(deleted), [doomed, later, setAside]() mutable {
                setAside(later, kRenamedAtOnce, doomed);
                for (const QString& tree : doomed) {
                    StorageManager::removeTree(tree);
                }
            });
        }
    }
    for (PodcastFeed* feed : touched) {
        feed->removeEpisodes(going);
        feed->setUpdatedAt(m_services.clock.now());
    }
    for (Episode* episode : going) {
        context().remove(episode);
    }
    // The selection lets them go together: every list showing it selects its rows again
    // whenever it changes.
    setSelectedEpisodeIDs(QSet<QUuid>(m_selectedEpisodeIDs).subtract(ids));
    saveContext();
    for (PodcastFeed* feed : touched) {
        feedDidChange(feed);
    }
    // A deleted episode may have held the earliest release time.
    if (m_services.scheduleRSSRelease) {
        m_services.scheduleRSSRelease();
    }
}

void AppController::cancelEpisodeDownloads(const QSet<QUuid>& episodeIDs)
{
    // Rather than fetching on into a folder that goes and then telling the person that the
    // episode they deleted is not found.
    DownloadQueue& queue = downloads().downloadQueue();
    const QList<DownloadJobPtr> jobs = queue.jobs();
    for (const DownloadJobPtr& job : jobs) {
        if (job->episodeID() && episodeIDs.contains(*job->episodeID())) {
            queue.cancelJob(job);
        }
    }
}

void AppController::stopPlaybackIfPlaying(const QSet<QUuid>& episodeIDs)
{
    const std::optional<QUrl> url = currentPlayerURL();
    if (!url) {
        return;
    }
    // The player's file lies in its episode's folder, named after the episode.
    const QString folder = QFileInfo(QFileInfo(url->toLocalFile()).path()).fileName();
    const QUuid playing = QUuid::fromString(folder);
    if (playing.isNull() || uuidText(playing) != folder || !episodeIDs.contains(playing)) {
        return;
    }
    savePlaybackPosition();
    setPlayerMarkers({});
    if (m_services.player) {
        m_services.player->unload();
    }
}

void AppController::revealEpisodeInFinder(const Episode& episode)
{
    if (const std::optional<QUrl> url = mediaURL(episode, MediaKind::audio)) {
        m_services.fileManager.reveal({url->toLocalFile()});
    }
}

void AppController::revealFeedInFinder(const PodcastFeed& feed)
{
    try {
        m_services.fileManager.reveal({storage().feedDirectory(feed)});
    } catch (const Platform::Error&) {
        // No folder, nothing to show.
    }
}

QCoro::Task<> AppController::exportEpisode(Episode* episode, MediaKind kind)
{
    if (!episode || episode->isDeleted()) {
        co_return;
    }
    const std::optional<QUrl> url = mediaURL(*episode, kind);
    if (!url) {
        co_return;
    }
    const QString mediaPath = url->toLocalFile();
    Platform::FileDialogRequest request;
    request.title = QStringLiteral("Export Episode");
    request.acceptLabel = QStringLiteral("Export");
    request.directory = Platform::userFolder(kind == MediaKind::video ? QStandardPaths::MoviesLocation
                                                                      : QStandardPaths::MusicLocation);
    request.suggestedName = sanitizedFileNameForPath(episode->title(), QFileInfo(mediaPath).suffix());
    request.nameFilters = {
        QStringLiteral("Audio (*.mp3 *.m4a *.aac *.wav *.aif *.aiff *.flac *.ogg *.opus)"),
        QStringLiteral("Movie (*.mp4 *.m4v *.mov *.mkv *.webm)"),
        QStringLiteral("MPEG-4 movie (*.mp4 *.m4v)"),
        QStringLiteral("QuickTime movie (*.mov)"),
    };
    const std::optional<QString> destination = m_services.fileDialogs.saveFile(request);
    if (!destination || destination->isEmpty()) {
        co_return;
    }
    const QUuid episodeID = episode->id();
    if (isSameFile(mediaPath, *destination)) {
        // Writing the copy over its own source would empty the library's file.
        Platform::logFailure(QStringLiteral("episode export"), episodeSubject(episodeID),
                             QStringLiteral("The file cannot be exported onto itself."));
        setActionFailure(ActionFailure{
            QStringLiteral("Couldn't export"),
            QStringLiteral("“%1” can't be exported onto its own file in the library. Choose another place.")
                .arg(episode->title())});
        co_return;
    }
    QPointer<AppController> self(this);
    const QString target = *destination;
    const QString title = episode->title();
    try {
        co_await Platform::runInBackground([mediaPath, target] { Platform::copyFileDurably(mediaPath, target); });
    } catch (const Platform::Error& error) {
        Platform::logFailure(QStringLiteral("episode export"), episodeSubject(episodeID), error.message());
        if (self) {
            setActionFailure(ActionFailure{
                QStringLiteral("Couldn't export"),
                QStringLiteral("“%1” could not be exported: %2\n\nCheck that the folder exists, that you may write "
                               "there and that the disk has room, then try again.")
                    .arg(title, error.message())});
        }
        co_return;
    }
    if (self) {
        m_services.fileManager.reveal({target});
    }
}

} // namespace Wavelore

#include "Wavelore/Controller/AppController.h"

#include "CuemarkKit/FileStamp.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Platform/WriteFailure.h"
#include "Platform/Log.h"
#include "Platform/Media/MediaProbe.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "Wavelore/Acquisition/MediaConverter.h"
#include "Wavelore/Processing/ChapterEmbedding.h"
#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Storage/KeptOriginal.h"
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

namespace Wavelore {

QCoro::Task<> AppController::extractAudio(Episode* episode)
{
    if (!episode) {
        co_return;
    }
    QPointer<AppController> self(this);
    const std::optional<ActionFailure> failure = co_await makeSoundOfVideo(
        episode->id(), Platform::CancellationToken(), QStringLiteral("choose Extract Audio Track again"));
    if (self && failure) {
        setActionFailure(*failure);
    }
}

QCoro::Task<AppController::ActionFailure> AppController::soundNotMade(QString title, QString folder, QString video,
                                                                      std::optional<QString> unwritten, QString again)
{
    const QString heading = QStringLiteral("Couldn't extract audio");
    if (unwritten) {
        // A full disk or a folder that takes no files: nothing is wrong with the video.
        co_return ActionFailure{heading, QStringLiteral("The audio track of “%1” could not be extracted. %2.")
                                             .arg(title, Platform::couldNotWriteTo(folder, *unwritten))};
    }
    // A recording without an audio track (a screen recording, a silent clip) is the usual why.
    const bool soundless = co_await Platform::runInBackground([video] {
        try {
            return !Platform::Media::holdsSound(video);
        } catch (const std::exception&) {
            return false;
        }
    });
    co_return ActionFailure{
        heading, soundless ? QStringLiteral("“%1” has no sound to extract: its video has no audio track.").arg(title)
                           : QStringLiteral("The audio track of “%1” could not be extracted. Its video may be damaged; "
                                            "%2, or import the video again.")
                                 .arg(title, again)};
}

QCoro::Task<std::optional<AppController::ActionFailure>>
AppController::makeSoundOfVideo(QUuid id, Platform::CancellationToken token, QString again)
{
    const Episode* episode = context().object<Episode>(id);
    if (!episode || episode->isDeleted() || !episode->videoFileName() || episode->audioFileName() || !episode->feed()) {
        co_return std::nullopt;
    }
    if (m_audioExtractions.contains(id)) {
        co_return std::nullopt; // the running extraction makes the same file
    }
    QString folder;
    QString source;
    try {
        folder = storage().episodeDirectory(*episode->feed(), id);
        source = StorageLayout::child(folder, *episode->videoFileName());
    } catch (const Platform::Error&) {
        co_return std::nullopt;
    }
    // A video cut on arrival keeps its uncut original: the sound is made from that and cut by the
    // segments as asked, as one fetched with the video is, never from the video's own cut.
    const bool fromUncut = m_services.processing && QFileInfo::exists(keptOriginalPath(source));
    if (fromUncut) {
        source = keptOriginalPath(source);
    }
    const QString outputName =
        sanitizedFileName(trimmedNonEmpty(episode->title()).value_or(QStringLiteral("audio")), QStringLiteral("mp3"));
    // The encoder writes beside the final file under a hidden name, so a half-made MP3 never
    // carries the episode's name and an interrupted run leaves the old file alone.
    // A name the next start removes, should this run end before the sound is stored.
    const QString stagingName = StorageLayout::extractedSoundStagingName();

    QPointer<AppController> self(this);
    m_audioExtractions.insert(id, token);
    // Given up on every exit, an exception or a destroyed controller included.
    const auto release = qScopeGuard([self, id] {
        if (self) {
            self->m_audioExtractions.remove(id);
        }
    });
    // The sound is made from the very file opened here, whatever a cut of a running step renames
    // meanwhile; its stamp tells the processing steps which file that was.
    QFile opened(source);
    EpisodeProcessing::ExtractedSoundSource madeFrom{fromUncut, std::nullopt};
    QString read = source;
    if (opened.open(QIODevice::ReadOnly)) {
        madeFrom.stamp = Cuemark::FileStamp::of(opened);
        const QString descriptor = QStringLiteral("/proc/self/fd/%1").arg(opened.handle());
        if (QFileInfo::exists(descriptor)) {
            read = descriptor;
        }
    }
    std::optional<QString> failure;
    // Why the sound could not be written into the folder, when that was what failed.
    std::optional<QString> unwritten;
    try {
        // Deleting the episode or the program's end stops the encoder where it is.
        co_await mediaConverter().convertToMP3(read, folder + QLatin1Char('/') + stagingName, 0, token);
    } catch (const std::exception& error) {
        failure = Platform::errorText(error);
        unwritten = Platform::writeFailureReason(error);
    }
    opened.close();
    // The folder may have moved with the episode to another feed meanwhile; the staged file
    // travelled with it.
    Episode* current = self ? context().object<Episode>(id) : nullptr;
    const bool stillWanted =
        current && !current->isDeleted() && current->feed() && !token.isCancelled() && !current->audioFileName();
    QString currentFolder = folder;
    if (stillWanted) {
        try {
            currentFolder = storage().episodeDirectory(*current->feed(), id);
        } catch (const Platform::Error&) {
            // Treated like a failed write below.
        }
    }
    const QString staged = currentFolder + QLatin1Char('/') + stagingName;
    if (!stillWanted) {
        QFile::remove(staged);
        co_return std::nullopt;
    }
    if (failure) {
        QFile::remove(staged);
        Platform::logFailure(QStringLiteral("audio extraction"), QStringLiteral("episode ") + uuidText(id), *failure);
        // The person chose the command, or Retry, and waits for a sound: they are told why none came.
        const ActionFailure told = co_await soundNotMade(current->title(), currentFolder, source, unwritten, again);
        current = self ? context().object<Episode>(id) : nullptr;
        if (!current || current->isDeleted()) {
            co_return std::nullopt;
        }
        co_return told;
    }
    const QString output = currentFolder + QLatin1Char('/') + outputName;
    // Made but not able to take its name (something of that name that is no file lies there, or
    // the folder no longer takes changes): told as a write that failed, with the file's path.
    const auto notStored = [&](const QString& why) -> QCoro::Task<std::optional<ActionFailure>> {
        Platform::logFailure(QStringLiteral("audio extraction"), QStringLiteral("episode ") + uuidText(id),
                             QStringLiteral("could not store %1: %2").arg(outputName, why));
        const QString title = current->title();
        const ActionFailure told = co_await soundNotMade(title, output, source, why, again);
        const Episode* now = self ? context().object<Episode>(id) : nullptr;
        if (!now || now->isDeleted()) {
            co_return std::nullopt;
        }
        co_return told;
    };
    if (m_services.processing) {
        const EpisodeProcessing::TakenSound taken =
            co_await m_services.processing->takeExtractedSound(id, staged, outputName, madeFrom);
        if (taken.notStored && self) {
            current = context().object<Episode>(id);
            if (current && !current->isDeleted()) {
                co_return co_await notStored(*taken.notStored);
            }
        }
        if (taken.taken) {
            co_return std::nullopt;
        }
    }
    if (!self) {
        QFile::remove(staged);
        co_return std::nullopt;
    }
    current = context().object<Episode>(id);
    if (!current || current->isDeleted() || !current->feed() || current->audioFileName()) {
        QFile::remove(staged);
        co_return std::nullopt;
    }
    // An older extraction of the same name is replaced.
    QFile::remove(output);
    if (const std::optional<QString> why = Platform::renameFailure(staged, output)) {
        QFile::remove(staged);
        co_return co_await notStored(*why);
    }
    StoredFile stored;
    try {
        stored = StorageManager::fileInfo(output);
    } catch (const Platform::Error& error) {
        Platform::logFailure(QStringLiteral("audio extraction"), QStringLiteral("episode ") + uuidText(id),
                             error.message());
        co_return std::nullopt;
    }
    const QDateTime now = m_services.clock.now();
    current->setAudioFileName(stored.fileName);
    current->setAudioByteLength(stored.byteLength);
    current->setUpdatedAt(now);
    PodcastFeed* feed = current->feed();
    feed->setUpdatedAt(now);
    saveContext();
    feedDidChange(feed);
    co_return std::nullopt;
}

void AppController::deleteMediaKind(Episode* episode, MediaKind kind)
{
    if (!episode || episode->isDeleted()) {
        return;
    }
    const std::optional<QString> fileName =
        kind == MediaKind::audio ? episode->audioFileName() : episode->videoFileName();
    const std::optional<QString> otherFileName =
        kind == MediaKind::audio ? episode->videoFileName() : episode->audioFileName();
    if (!fileName) {
        return;
    }
    if (!otherFileName) {
        deleteEpisodes({episode});
        return;
    }
    PodcastFeed* feed = episode->feed();
    if (feed) {
        try {
            const QString path = StorageLayout::child(storage().episodeDirectory(*feed, episode->id()), *fileName);
            const std::optional<QUrl> playing = currentPlayerURL();
            if (playing && playing->adjusted(QUrl::NormalizePathSegments) ==
                               QUrl::fromLocalFile(path).adjusted(QUrl::NormalizePathSegments)) {
                savePlaybackPosition();
                setPlayerMarkers({});
                if (m_services.player) {
                    m_services.player->unload();
                }
            }
            QFile::remove(path);
            const QString kept = keptOriginalPath(path);
            QFile::remove(kept);
            Snipwise::SnipwiseStore::removeRecord(kept);
        } catch (const Platform::Error&) {
            // No folder: the fields are cleared all the same.
        }
    }
    if (kind == MediaKind::audio) {
        episode->setAudioFileName(std::nullopt);
        episode->setAudioByteLength(0);
    } else {
        episode->setVideoFileName(std::nullopt);
        episode->setVideoByteLength(0);
    }
    const QDateTime now = m_services.clock.now();
    episode->setUpdatedAt(now);
    if (feed) {
        feed->setUpdatedAt(now);
    }
    saveContext();
    if (feed) {
        feedDidChange(feed);
    }
}

} // namespace Wavelore

#include "Wavelore/Processing/EpisodeProcessor.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "SnipwiseKit/MediaExporter.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

#include <cmath>
#include <cstdio>

namespace Wavelore {

namespace {

using Phase = ProcessingActivity::Phase;

// Where two files of an episode differ by this much, they do not share one timeline.
constexpr double kSameLengthSlack = 1.0;

bool renamedOver(const QString& source, const QString& target)
{
    return std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0;
}

} // namespace

bool EpisodeProcessor::takeVideoVersion(const QUuid& episodeID, const QString& videoPath)
{
    QPointer<EpisodeProcessor> self(this);
    Platform::startDetached(
        [self, episodeID, videoPath]() -> QCoro::Task<> {
            if (self) {
                co_await self->addVideoVersion(episodeID, videoPath);
            }
        },
        QStringLiteral("video version"), uuidText(episodeID));
    return true;
}

QCoro::Task<> EpisodeProcessor::addVideoVersion(QUuid episodeID, QString videoPath)
{
    QPointer<EpisodeProcessor> self(this);
    // Until it takes its place the download is work in progress, named so: a program that quits
    // while it waits leaves a file the next start removes, not one that looks like a person's.
    const QString finalName = QFileInfo(videoPath).fileName();
    QString download = StorageLayout::stagedSibling(videoPath);
    if (!renamedOver(videoPath, download)) {
        download = videoPath;
    }
    const QString downloadName = QFileInfo(download).fileName();
    // The download goes on every way out unless it took a place: the video, or its kept original.
    auto dropDownload = qScopeGuard([&download] {
        if (!download.isEmpty()) {
            QFile::remove(download);
        }
    });
    if (++m_videoVersionEpisodeIDs[episodeID] == 1) {
        Q_EMIT videoVersionsChanged();
    }
    const auto release = qScopeGuard([self, episodeID] {
        if (self && --self->m_videoVersionEpisodeIDs[episodeID] <= 0) {
            self->m_videoVersionEpisodeIDs.remove(episodeID);
            Q_EMIT self->videoVersionsChanged();
        }
    });
    const std::unique_ptr<EpisodeGuard> guard = co_await waitForEpisode(episodeID);
    const auto gone = [&] { return !self || !guard || guard->isStale() || !episode(episodeID); };
    if (gone()) {
        co_return;
    }
    const Episode* found = episode(episodeID);
    const std::optional<QUrl> audioURL = m_host.mediaURL(*found, MediaKind::audio);
    if (!found->feed() || found->videoFileName() || !found->audioFileName() || !audioURL) {
        co_return; // another video came first, or the sound went
    }
    // The episode may have moved to another feed while the download waited; it went along.
    const QString folder = QFileInfo(audioURL->toLocalFile()).path();
    download = QDir(folder).filePath(downloadName);
    videoPath = QDir(folder).filePath(finalName);
    const QString audio = audioURL->toLocalFile();
    const QString title = found->title();
    const bool soundKeepsOriginal = hasKeptOriginal(*found);
    const bool soundWasCut = soundKeepsOriginal || found->originalRemoved();
    // The record of what the sound lost outlives its original.
    const std::optional<Snipwise::SnipwiseRecord> record = Snipwise::SnipwiseStore::readRecord(keptOriginalPath(audio));
    const Snipwise::TimeRanges removal = record ? Snipwise::cutRanges(record->segments) : Snipwise::TimeRanges();

    ActivityPtr activity;
    QString servedUncut;
    std::optional<Snipwise::MediaExporter::ExportResult> cut;
    QString work;
    // The cut copy goes on every way out unless it took the download's place.
    auto dropWork = qScopeGuard([&work] {
        if (!work.isEmpty()) {
            QFile::remove(work);
        }
    });
    if (!removal.isEmpty()) {
        activity = makeActivity(episodeID);
        activity->setMessage(QStringLiteral("Cutting the video version"));
        setActivityPhase(activity, activity->phase());
        try {
            work = QDir(StorageLayout::madeFolder(cutWorkFolder()))
                       .filePath(uuidText(QUuid::createUuid()) + QStringLiteral(".mp4"));
            cut = co_await Snipwise::MediaExporter::exportMedia(download, work, removal);
        } catch (const std::exception& error) {
            servedUncut = Platform::errorText(error);
        }
    } else if (soundWasCut) {
        // The sound's original went before what was cut from it was kept on record: a video of
        // another length cannot be cut alike.
        const double soundLength = co_await StorageManager::mediaDuration(audio);
        const double downloadLength = co_await StorageManager::mediaDuration(download);
        if (gone()) {
            co_return;
        }
        if (std::abs(soundLength - downloadLength) >= kSameLengthSlack) {
            activity = makeActivity(episodeID);
            servedUncut = QStringLiteral("what was cut from its sound is no longer known.");
        }
    }
    // The file served as the video, measured before it takes its place.
    double videoLength = co_await StorageManager::mediaDuration(cut ? work : download);
    if (gone()) {
        co_return;
    }
    Episode* adopting = episode(episodeID);
    if (!adopting->feed() || adopting->videoFileName()) {
        co_return;
    }
    if (cut) {
        // While the sound keeps its uncut original, the video keeps its own beside it.
        const QString keptVideo = keptOriginalPath(videoPath);
        const bool keepsUncut = soundKeepsOriginal && renamedOver(download, keptVideo);
        if ((soundKeepsOriginal && !keepsUncut) || !renamedOver(work, videoPath)) {
            if (keepsUncut) {
                renamedOver(keptVideo, download);
            }
            servedUncut = QStringLiteral("the cut file could not be stored.");
            videoLength = cut->duration; // the export measured the download
            cut.reset();
        } else {
            work.clear();
            if (keepsUncut) {
                download.clear();
            }
        }
    }
    if (!cut) {
        if (!renamedOver(download, videoPath)) {
            Platform::logFailure(QStringLiteral("video version"), title,
                                 QStringLiteral("could not store %1 as %2").arg(downloadName, finalName));
            if (!activity) {
                activity = makeActivity(episodeID);
            }
            activity->setMessage(QStringLiteral("The video version could not be stored."));
            setActivityPhase(activity, Phase::failed);
            co_return;
        }
        download.clear();
    }
    qint64 byteLength = 0;
    try {
        byteLength = StorageManager::fileInfo(videoPath).byteLength;
    } catch (const std::exception&) {
    }
    // The feed offers the video once the chapter list knows what it lacks, so its item never
    // places the chapters as they are in the sound.
    holdFeedUntilChaptersFollow(episodeID);
    const auto releaseFeed = qScopeGuard([self, episodeID] {
        if (self) {
            self->releaseHeldFeed(episodeID);
        }
    });
    const QDateTime now = m_host.clock().now();
    adopting->setVideoFileName(QFileInfo(videoPath).fileName());
    adopting->setVideoByteLength(byteLength);
    adopting->setVideoDurationSeconds(videoLength);
    adopting->setUpdatedAt(now);
    adopting->feed()->setUpdatedAt(now);
    m_host.saveContext();
    m_host.feedDidChange(adopting->feed());
    noteMediaFileWritten(episodeID);
    if (!cut) {
        // Served uncut: it lacks nothing, whatever its sound lacks.
        co_await recordVideoRemoval(episodeID, {});
        if (gone()) {
            co_return;
        }
    }

    if (!servedUncut.isEmpty()) {
        Platform::logFailure(QStringLiteral("video version"), title, servedUncut);
        activity->setMessage(QStringLiteral("Video version served uncut: %1").arg(servedUncut));
        setActivityPhase(activity, Phase::failed);
        co_return;
    }
    if (!cut) {
        co_return;
    }
    // The sound keeps what it has: the segments leave every file as they are, and the video, which
    // resumes only on a key frame, lacks more. Its row says what.
    const QString note = Snipwise::MediaExporter::cutNotesText(*cut, removal);
    // The video's record keeps the segments as its sound's does.
    Snipwise::SnipwiseStore::writeRecord(*record, {keptOriginalPath(videoPath)});
    co_await recordVideoRemoval(episodeID, cut->removed);
    if (gone()) {
        co_return;
    }
    activity->setMessage(note.isEmpty() ? std::nullopt : std::optional<QString>(note));
    setActivityPhase(activity, Phase::done);
}

} // namespace Wavelore

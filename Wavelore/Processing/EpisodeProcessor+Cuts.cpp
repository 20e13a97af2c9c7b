#include "Wavelore/Processing/EpisodeProcessor.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/StagedFileWriter.h"
#include "Platform/WriteFailure.h"
#include "SnipwiseKit/MediaExporter.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Wavelore {

namespace {

// Removes a work file on every way out of a step unless it was stored.
class WorkFile {
public:
    explicit WorkFile(QString path) : m_path(std::move(path)) {}
    ~WorkFile()
    {
        if (!m_stored) {
            QFile::remove(m_path);
        }
    }
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    const QString& path() const { return m_path; }
    void markStored() { m_stored = true; }

private:
    QString m_path;
    bool m_stored = false;
};

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Replaces target by source in one step; the error text on failure.
std::optional<QString> renameOver(const QString& source, const QString& target, int* error = nullptr)
{
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0) {
        return std::nullopt;
    }
    const int failure = errno;
    if (error) {
        *error = failure;
    }
    return systemErrorText(failure);
}

// A cut of an "mp4" file is stored as the episode's video, any other as its audio.
bool isVideoPath(const QString& path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("mp4"), Qt::CaseInsensitive) == 0;
}

std::optional<QString> localPath(const std::optional<QUrl>& url)
{
    if (!url) {
        return std::nullopt;
    }
    return url->toLocalFile();
}

} // namespace

std::optional<QString> EpisodeProcessor::processingSourcePath(const Episode& episode, MediaKind preferred) const
{
    const std::optional<QString> media = localPath(m_host.mediaURL(episode, preferred));
    if (!media) {
        return std::nullopt;
    }
    const QString kept = keptOriginalPath(*media);
    return QFileInfo::exists(kept) ? kept : *media;
}

bool EpisodeProcessor::hasKeptOriginal(const Episode& episode) const
{
    const std::optional<QString> media = localPath(m_host.mediaURL(episode, MediaKind::audio));
    return media && QFileInfo::exists(keptOriginalPath(*media));
}

QString EpisodeProcessor::cutWorkFolder() const
{
    return QDir(m_host.storage().rootDirectory()).filePath(QStringLiteral(".Cutting"));
}

void EpisodeProcessor::sweepCutLeftovers()
{
    QDir folder(cutWorkFolder());
    if (!folder.exists()) {
        return;
    }
    const QFileInfoList leftovers = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& leftover : leftovers) {
        QFile::remove(leftover.absoluteFilePath());
    }
}

QCoro::Task<bool> EpisodeProcessor::exportCuts(QUuid episodeID, QString title, QStringList sourcePaths,
                                               Snipwise::TimeRanges cuts)
{
    const CutOutcome outcome =
        co_await cutEveryFile(episodeID, std::move(title), std::move(sourcePaths), std::move(cuts));
    co_return outcome.removed.has_value();
}

QCoro::Task<EpisodeProcessor::CutOutcome>
EpisodeProcessor::cutEveryFile(QUuid episodeID, QString title, QStringList sourcePaths, Snipwise::TimeRanges cuts)
{
    CutOutcome outcome;
    if (sourcePaths.isEmpty()) {
        outcome.removed.emplace();
        co_return outcome;
    }
    QPointer<EpisodeProcessor> self(this);
    QString folder;
    try {
        folder = StorageLayout::madeFolder(cutWorkFolder());
    } catch (const Platform::Error& error) {
        Platform::logFailure(QStringLiteral("snipwise"), title, error.message());
        outcome.note = error.message();
        co_return outcome;
    }

    // Every file is cut by the cuts as asked; each keeps its own removal, which is wider only
    // in a video, as its cutter must make it.
    QList<Snipwise::TimeRanges> removed;
    // Every work file is removed on the way out unless storeCutFile took it.
    std::vector<std::unique_ptr<WorkFile>> exported;
    for (const QString& source : std::as_const(sourcePaths)) {
        auto work = std::make_unique<WorkFile>(
            QDir(folder).filePath(uuidText(QUuid::createUuid()) + QLatin1Char('.') + QFileInfo(source).suffix()));
        try {
            const auto result = co_await Snipwise::MediaExporter::exportMedia(source, work->path(), cuts);
            // A video resumes only on a key frame: what went beyond the cuts is told, not hidden.
            const QString extra = Snipwise::MediaExporter::cutNotesText(result, cuts);
            if (!extra.isEmpty()) {
                Platform::logLine(QStringLiteral("snipwise: %1: %2").arg(Platform::escapedForLog(title), extra));
                outcome.note = extra;
            }
            removed.append(result.removed);
        } catch (const std::exception& error) {
            Platform::logFailure(QStringLiteral("snipwise"), title, Platform::errorText(error));
            // A full disk is told as the folder the cut could not be written to, not as a work
            // file the person never named.
            outcome.note = Platform::couldNotWriteTo(folder, error).value_or(Platform::errorText(error));
            co_return outcome;
        }
        exported.push_back(std::move(work));
        if (!self) {
            co_return outcome;
        }
    }

    bool allStored = true;
    for (const std::unique_ptr<WorkFile>& work : exported) {
        if (!self) {
            co_return outcome;
        }
        // storeCutFile consumes the file, stored or removed.
        work->markStored();
        allStored = co_await storeCutFile(episodeID, work->path()) && allStored;
    }
    if (allStored) {
        outcome.removed = removed;
    }
    co_return outcome;
}

QCoro::Task<bool> EpisodeProcessor::storeCutFile(QUuid episodeID, QString cutFilePath,
                                                 std::optional<Cuemark::FileStamp> expected, bool keepOriginal)
{
    co_return (co_await storeCut(episodeID, std::move(cutFilePath), expected, keepOriginal)).stored;
}

QCoro::Task<EpisodeProcessor::StoredCut> EpisodeProcessor::storeCut(QUuid episodeID, QString cutFilePath,
                                                                    std::optional<Cuemark::FileStamp> expected,
                                                                    bool keepOriginal)
{
    QPointer<EpisodeProcessor> self(this);
    WorkFile cutFile(cutFilePath);

    Episode* found = episode(episodeID);
    if (!found || !found->feed()) {
        co_return StoredCut{};
    }
    const bool isVideo = isVideoPath(cutFilePath);
    const std::optional<QString> fileName = isVideo ? found->videoFileName() : found->audioFileName();
    if (!fileName) {
        co_return StoredCut{};
    }
    QString current;
    try {
        current = StorageLayout::child(m_host.storage().episodeDirectory(*found->feed(), episodeID), *fileName);
    } catch (const Platform::Error&) {
        co_return StoredCut{};
    }
    const QString title = found->title();
    if (isHeldByEditor(current, QStringLiteral("snipwise"), title)) {
        co_return StoredCut{false, unsavedEditsText(current)};
    }
    releasePlayerIfPlaying(current);

    // The uncut file is kept by a second name for the same data before the cut takes the media
    // file's name, so at every moment the episode has its media file.
    const QString kept = keptOriginalPath(current);
    const bool firstCut = keepOriginal && !QFileInfo::exists(kept);
    if (firstCut) {
        std::optional<QString> failure;
        if (::link(QFile::encodeName(current).constData(), QFile::encodeName(kept).constData()) != 0) {
            const int error = errno;
            if (error == EXDEV || error == EPERM || error == EMLINK || error == EOPNOTSUPP) {
                // A file system without hard links: a full copy instead.
                try {
                    co_await Platform::runInBackground([current, kept] { Platform::copyFileDurably(current, kept); });
                } catch (const std::exception& copyError) {
                    failure = Platform::errorText(copyError);
                }
            } else {
                failure = systemErrorText(error);
            }
        }
        if (failure) {
            Platform::logLine(QStringLiteral("Wavelore snipwise could not preserve the original file for ") + title +
                              QStringLiteral(": ") + *failure);
            co_return StoredCut{false, QStringLiteral("The uncut file could not be kept: %1").arg(*failure)};
        }
        if (!self || !episode(episodeID)) {
            QFile::remove(kept);
            co_return StoredCut{};
        }
    }

    if (expected && Cuemark::FileStamp::of(current) != expected) {
        const QString changed = QStringLiteral("“%1” was changed by another program after the cut was made from it.")
                                    .arg(QFileInfo(current).fileName());
        Platform::logLine(QStringLiteral("Wavelore snipwise could not store the scrubbed file for ") + title +
                          QStringLiteral(": ") + changed);
        if (firstCut) {
            QFile::remove(kept);
        }
        co_return StoredCut{false, changed};
    }
    int renameError = 0;
    std::optional<QString> storeFailure = renameOver(cutFilePath, current, &renameError);
    if (storeFailure && renameError == EXDEV) {
        // A cut made on another file system (the cut editor's export) is copied over first.
        const QString work =
            QDir(cutWorkFolder())
                .filePath(uuidText(QUuid::createUuid()) + QLatin1Char('.') + QFileInfo(cutFilePath).suffix());
        try {
            StorageLayout::makeFolder(cutWorkFolder());
            co_await Platform::runInBackground([cutFilePath, work] { Platform::copyFileDurably(cutFilePath, work); });
            storeFailure = renameOver(work, current);
        } catch (const std::exception& error) {
            storeFailure = Platform::errorText(error);
        }
        QFile::remove(work);
        if (!storeFailure) {
            // The copy took its place; the cut file itself is used up.
            QFile::remove(cutFilePath);
        }
        if (!storeFailure && (!self || !episode(episodeID))) {
            // Stored for an episode deleted meanwhile: its folder goes with it.
            co_return StoredCut{};
        }
    }
    if (storeFailure) {
        Platform::logLine(QStringLiteral("Wavelore snipwise could not store the scrubbed file for ") + title +
                          QStringLiteral(": ") + *storeFailure);
        if (firstCut) {
            // The media file was never touched; only the second name goes.
            QFile::remove(kept);
        }
        co_return StoredCut{false, QStringLiteral("The cut file could not be stored: %1").arg(*storeFailure)};
    }
    cutFile.markStored();
    found = episode(episodeID);
    // The cut plays from its start: a place on the uncut timeline is somewhere else in it. The
    // reset is made before anything opens the cut (the pane opens it again as soon as it is told
    // the file was written), and a player that opened the uncut file again while the cut was being
    // stored lets go of it without saving its place there. The episode's place lies on the file it
    // plays, its video when it has one: a sound cut beside it leaves that place where it was.
    releasePlayerIfPlaying(current, PlayerPlace::dropped);
    if (found && (isVideo || !found->videoFileName())) {
        found->setPlaybackPositionSeconds(0);
    }
    holdFeedUntilChaptersFollow(episodeID);
    noteMediaFileWritten(episodeID);

    found = episode(episodeID);
    if (firstCut) {
        // The records describe the uncut timeline and stay with it.
        Tallyloom::TallyloomProcessingStore::move(current, kept);
        Snipwise::SnipwiseStore::moveRecord(current, kept);
        if (found) {
            found->setOriginalRemoved(false);
            const Preferences& preferences = m_host.preferences();
            found->setOriginalExpiresAt(preferences.autoDeleteOriginals()
                                            ? preferences.originalExpiry(m_host.clock().now())
                                            : std::nullopt);
        }
    }
    // A transcript of the replaced cut no longer fits.
    Tallyloom::TallyloomProcessingStore::remove(current);
    if (!found) {
        co_return StoredCut{true, {}};
    }
    qint64 byteLength = 0;
    try {
        byteLength = StorageManager::fileInfo(current).byteLength;
    } catch (const std::exception&) {
    }
    if (isVideo) {
        found->setVideoByteLength(byteLength);
    } else {
        found->setAudioByteLength(byteLength);
    }

    const double duration = co_await StorageManager::mediaDuration(current);
    if (!self) {
        co_return StoredCut{true, {}};
    }
    found = episode(episodeID);
    if (!found || !found->feed()) {
        co_return StoredCut{true, {}};
    }
    const QDateTime now = m_host.clock().now();
    // The episode's duration is its sound's; a video beside it has a length of its own.
    if (!isVideo || !found->audioFileName()) {
        found->setDurationSeconds(duration);
    }
    if (isVideo) {
        found->setVideoDurationSeconds(duration);
    }
    found->setUpdatedAt(now);
    found->feed()->setUpdatedAt(now);
    m_host.saveContext();
    m_host.feedDidChange(found->feed());
    co_return StoredCut{true, {}};
}

bool EpisodeProcessor::deleteKeptOriginal(Episode& episode)
{
    PodcastFeed* feed = episode.feed();
    if (!feed || !hasKeptOriginal(episode)) {
        return false;
    }
    // A running step may be reading the original or about to cut from it.
    if (m_processingEpisodeIDs.contains(episode.id())) {
        return false;
    }
    // The audio's original goes last: while it exists the episode counts as keeping an
    // original, so a deletion that stops half-way is tried again in full later.
    QStringList candidates;
    for (MediaKind kind : {MediaKind::video, MediaKind::audio}) {
        if (const std::optional<QString> media = localPath(m_host.mediaURL(episode, kind));
            media && !candidates.contains(*media)) {
            candidates.append(*media);
        }
    }
    for (const QString& media : std::as_const(candidates)) {
        const QString kept = keptOriginalPath(media);
        if (!QFile::remove(kept) && QFileInfo::exists(kept)) {
            // An original that could not be deleted stays marked as kept, so it is tried
            // again and its space is not reported as freed.
            return false;
        }
        // The cut record stays: it is what the episode's files lost, so a file fetched later (a
        // video version) is cut alike and the served chapters keep their cut times.
        Tallyloom::TallyloomProcessingStore::remove(kept);
    }
    const QDateTime now = m_host.clock().now();
    episode.setOriginalRemoved(true);
    episode.setOriginalExpiresAt(std::nullopt);
    episode.setUpdatedAt(now);
    feed->setUpdatedAt(now);
    m_host.saveContext();
    m_host.feedDidChange(feed);
    return true;
}

void EpisodeProcessor::keepOriginalLonger(Episode& episode, bool keepForever)
{
    if (!hasKeptOriginal(episode)) {
        return;
    }
    const QDateTime now = m_host.clock().now();
    episode.setOriginalExpiresAt(keepForever ? std::nullopt : m_host.preferences().originalExpiry(now));
    episode.setUpdatedAt(now);
    m_host.saveContext();
}

void EpisodeProcessor::deleteExpiredOriginals()
{
    const QDateTime now = m_host.clock().now();
    const std::vector<Episode*> expired = m_host.context().fetch<Episode>(
        [&now](const Episode& episode) { return episode.originalExpiresAt() && *episode.originalExpiresAt() < now; });
    const QList<QUuid> ids = [&] {
        QList<QUuid> collected;
        for (const Episode* episode : expired) {
            collected.append(episode->id());
        }
        return collected;
    }();
    for (const QUuid& id : ids) {
        if (Episode* found = episode(id)) {
            deleteKeptOriginal(*found);
        }
    }
}

QCoro::Task<EpisodeProcessor::StoredCut> EpisodeProcessor::storeEditorCut(QUuid episodeID, QString exportedPath,
                                                                          Snipwise::TimeRanges cuts,
                                                                          std::optional<Cuemark::FileStamp> handed,
                                                                          MediaKind kind)
{
    QPointer<EpisodeProcessor> self(this);
    const Episode* found = episode(episodeID);
    const std::optional<QString> media = found ? localPath(m_host.mediaURL(*found, kind)) : std::nullopt;
    const std::optional<Cuemark::FileStamp> current = media ? Cuemark::FileStamp::of(*media) : std::nullopt;
    if (!media || current == handed || !isOwnVersion(episodeID, kind, current)) {
        // Unchanged since the hand-back, or changed by another program, whose change the copy must
        // not undo: storeCut stores the one and refuses the other.
        co_return co_await storeCut(episodeID, std::move(exportedPath), handed);
    }
    // This program rewrote the file while the save waited for its turn (the run's chapter tag, a
    // cut of its own). Such a rewrite leaves the timeline of the file's processing source, on
    // which the editor's cuts lie, as it was: the cut is made anew from that source as it is now.
    const WorkFile handedCopy(exportedPath);
    const QString source = processingSourcePath(*found, kind).value_or(*media);
    const QString title = found->title();
    QString remade;
    try {
        remade = QDir(StorageLayout::madeFolder(cutWorkFolder()))
                     .filePath(uuidText(QUuid::createUuid()) + QLatin1Char('.') + QFileInfo(exportedPath).suffix());
        co_await Snipwise::MediaExporter::exportMedia(source, remade, cuts);
    } catch (const std::exception& error) {
        Platform::logFailure(QStringLiteral("snipwise"), title, Platform::errorText(error));
        co_return StoredCut{false, Platform::errorText(error)};
    }
    if (!self) {
        QFile::remove(remade);
        co_return StoredCut{};
    }
    co_return co_await storeCut(episodeID, remade, current);
}

void EpisodeProcessor::handleSnipwiseExport(QUuid episodeID, QString exportedPath, Snipwise::TimeRanges cuts,
                                            std::function<void(const QString& why)> refused)
{
    QPointer<EpisodeProcessor> self(this);
    // The version of the file the cut is handed over for: a change of it while the save waits for
    // its turn is told apart, this program's own from another program's, before the cut is stored.
    const Episode* handed = episode(episodeID);
    const bool isVideo = isVideoPath(exportedPath);
    const MediaKind handedKind = isVideo ? MediaKind::video : MediaKind::audio;
    const std::optional<QString> replaced = handed ? localPath(m_host.mediaURL(*handed, handedKind)) : std::nullopt;
    const std::optional<Cuemark::FileStamp> stamp = replaced ? Cuemark::FileStamp::of(*replaced) : std::nullopt;
    // The editor handed over what left its file, wider than the segments in a video; its record,
    // written beside the file it cut (its kept original when there was one), keeps the segments as
    // the person has them, and they are what every other file loses.
    const std::optional<Snipwise::SnipwiseRecord> editorRecord =
        replaced ? Snipwise::SnipwiseStore::readRecord(QFileInfo::exists(keptOriginalPath(*replaced))
                                                           ? keptOriginalPath(*replaced)
                                                           : *replaced)
                 : std::nullopt;
    const Snipwise::TimeRanges asked = editorRecord ? Snipwise::cutRanges(editorRecord->segments) : cuts;
    Platform::startDetached(
        [self, episodeID, exportedPath, cuts, asked, editorRecord, stamp, handedKind, refused]() -> QCoro::Task<> {
            if (!self) {
                co_return;
            }
            // Never beside a pipeline run or a sponsor re-check of the same episode.
            const std::unique_ptr<EpisodeGuard> guard = co_await self->waitForEpisode(episodeID);
            if (!self || !guard) {
                QFile::remove(exportedPath);
                co_return;
            }
            // The chapters the media came with are in the list before the cut changes the file.
            if (!co_await self->chapterList(episodeID) || !self || guard->isStale()) {
                QFile::remove(exportedPath);
                co_return;
            }
            // The editor cut the file's processing source: the kept original when there is one, so
            // the cuts lie on its timeline.
            const Episode* found = self->episode(episodeID);
            const std::optional<QString> media =
                found ? localPath(self->m_host.mediaURL(*found, handedKind)) : std::nullopt;
            const bool fromKeptOriginal = media && QFileInfo::exists(keptOriginalPath(*media));
            // Whether the other file is cut from its kept original, known before the cut makes one.
            const MediaKind otherKind = handedKind == MediaKind::video ? MediaKind::audio : MediaKind::video;
            const bool otherFromKeptOriginal = found && self->isCutFromKeptOriginal(*found, otherKind);
            // The editor's segments lie on the timeline of the file it cut: the other file is cut by
            // them only from a source on that timeline, never from a cut of its own that lacks
            // something else (a second cut in the wrong places).
            const auto sourceLacks = [&](MediaKind kind, bool fromOriginal) {
                const EpisodeChapters& list = found->chapterList();
                return fromOriginal ? list.keptOriginalLacks : list.removalOf(kind);
            };
            const bool otherIsCutMedia =
                found && found->audioFileName() && found->videoFileName() &&
                sourceLacks(otherKind, otherFromKeptOriginal) != sourceLacks(handedKind, fromKeptOriginal);
            const StoredCut stored = co_await self->storeEditorCut(episodeID, exportedPath, cuts, stamp, handedKind);
            if (!self || guard->isStale()) {
                co_return;
            }
            if (!stored.stored) {
                if (!stored.failure.isEmpty()) {
                    // The person saved this cut: the file left as it was is told where they look.
                    self->showHandBackCutFailure(
                        episodeID, stored.failure + QStringLiteral(" Open Snipwise and save the cut again."));
                    if (refused) {
                        refused(stored.failure);
                    }
                }
                co_return;
            }
            found = self->episode(episodeID);
            if (!found) {
                co_return;
            }
            // A cut of the run's own, made while the save waited, recorded its segments beside the
            // file; the file now lacks the person's, and its record says so again.
            if (const std::optional<QString> source = self->processingSourcePath(*found, handedKind);
                source && editorRecord) {
                Snipwise::SnipwiseStore::writeRecord(*editorRecord, {*source});
            }
            std::optional<FileCut> handedCut =
                FileCut{Snipwise::MediaExporter::normalizedRanges(cuts), fromKeptOriginal, asked};
            std::optional<FileCut> otherCut;
            const bool both = found->audioFileName() && found->videoFileName();
            if (both && otherIsCutMedia) {
                if (const std::optional<QString> other = self->processingSourcePath(*found, otherKind)) {
                    self->tellRow(episodeID, {}, leftAsItIsText(*other));
                }
            } else if (both) {
                if (const std::optional<QString> other = self->processingSourcePath(*found, otherKind)) {
                    const CutOutcome outcome = co_await self->cutEveryFile(episodeID, found->title(), {*other}, asked);
                    if (!self || guard->isStale() || !(found = self->episode(episodeID))) {
                        co_return;
                    }
                    if (outcome.removed) {
                        otherCut = FileCut{outcome.removed->value(0), otherFromKeptOriginal, asked};
                        self->recordCutOfEveryFile(*found, handedKind);
                    } else {
                        self->showHandBackCutFailure(episodeID, outcome.note);
                    }
                }
            }
            // The cut file brought the chapters of the file it was cut from: the episode's own
            // follow each file's new removal instead.
            const bool handedIsSound = handedKind == MediaKind::audio || !found->audioFileName();
            co_await self->chaptersFollowCut(episodeID, handedIsSound ? handedCut : otherCut,
                                             handedIsSound ? otherCut : handedCut);
        },
        QStringLiteral("snipwise"), uuidText(episodeID));
}

void EpisodeProcessor::showHandBackCutFailure(const QUuid& episodeID, const QString& reason)
{
    // Nothing else follows the cut editor's hand-back, so a failure gets a row of its own, in
    // the words the pipeline's sponsor cuts use.
    const ActivityPtr activity = makeActivity(episodeID);
    activity->setMessage(QStringLiteral("Sponsor cut failed: %1")
                             .arg(reason.isEmpty() ? QStringLiteral("The cut file could not be stored.") : reason));
    setActivityPhase(activity, ProcessingActivity::Phase::failed);
}

void EpisodeProcessor::recordCutOfEveryFile(const Episode& episode, MediaKind recordedKind)
{
    // The cut editor recorded its segments beside the file it cut; every file of the episode,
    // cut by the same segments, gets them as they are.
    const std::optional<QString> recorded = processingSourcePath(episode, recordedKind);
    const std::optional<Snipwise::SnipwiseRecord> record =
        recorded ? Snipwise::SnipwiseStore::readRecord(*recorded) : std::nullopt;
    if (!record) {
        return;
    }
    QStringList targets;
    for (MediaKind kind : {MediaKind::audio, MediaKind::video}) {
        if (const std::optional<QString> source = processingSourcePath(episode, kind);
            source && !targets.contains(*source)) {
            targets.append(*source);
        }
    }
    Snipwise::SnipwiseStore::writeRecord(*record, targets);
}

bool EpisodeProcessor::isCutFromKeptOriginal(const Episode& episode, MediaKind kind) const
{
    const std::optional<QString> media = localPath(m_host.mediaURL(episode, kind));
    return media && QFileInfo::exists(keptOriginalPath(*media));
}

} // namespace Wavelore

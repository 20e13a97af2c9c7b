#include "Wavelore/Processing/EpisodeProcessor.h"

#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/CuemarkChapter.h"
#include "CuemarkKit/CuemarkError.h"
#include "CuemarkKit/ID3Service.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/AtomicFile.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/WriteFailure.h"
#include "Platform/Media/MediaProbe.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Processing/ChapterEmbedding.h"
#include "Wavelore/Publishing/ServedChapters.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Storage/StorageManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace Wavelore {

namespace {

using ChapterTimeline::milliseconds;

std::optional<QString> localPath(const std::optional<QUrl>& url)
{
    if (!url || !url->isLocalFile()) {
        return std::nullopt;
    }
    return url->toLocalFile();
}

// Whether the thumbnail is the stored copy of the file's own picture, as an import makes it. The
// file then keeps that picture as it was, with its own bytes, type and description, rather than
// taking the thumbnail's JPEG copy in its place.
bool isCopyOfOwnPicture(const QByteArray& thumbnail, const QString& audioPath)
{
    const std::optional<QByteArray> own =
        Cuemark::ID3Service::parseTag(ChapterEmbedding::readTagBytes(audioPath)).defaultImage;
    try {
        return own && StorageManager::storedImageData(*own, QFileInfo(audioPath).fileName()) == thumbnail;
    } catch (const Platform::Error&) {
        return false; // a picture that is no image is not what the thumbnail shows
    }
}

bool sameFile(const QString& one, const QString& other)
{
    return QFileInfo(one).absoluteFilePath() == QFileInfo(other).absoluteFilePath();
}

ChapterRemoval inMilliseconds(const Snipwise::TimeRanges& ranges)
{
    ChapterRemoval removal;
    for (const Snipwise::TimeRange& range : ranges) {
        removal.append({milliseconds(range.start), milliseconds(range.end)});
    }
    return ChapterTimeline::normalized(removal);
}

// The chapters in force on the timeline of a file that lacks `lacks` of the uncut one: those
// inside what it lacks are not on it.
QList<PlacedChapter> onTimeline(const QList<ListedChapter>& chapters, const ChapterRemoval& lacks)
{
    QList<PlacedChapter> placed;
    for (const ListedChapter& chapter : chapters) {
        if (ChapterTimeline::removedWithin(lacks, chapter.startMs, chapter.startMs + 1) > 0) {
            continue;
        }
        placed.append({chapter.id, ChapterTimeline::toCut(lacks, chapter.startMs), chapter.title, chapter.picture});
    }
    return placed;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The name a picture is stored under in the episode's folder: the same picture, the same name.
QString pictureName(const QByteArray& bytes)
{
    return QStringLiteral("chapter-%1.picture")
        .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32)));
}

// Whether the episode counts as having chapters of its own: its list holds the file's or the
// description's chapters, and an audio file it has can carry them (chapter tags are MP3 only).
bool hasOwnChapters(const Episode& episode)
{
    const std::optional<QString>& audio = episode.audioFileName();
    return episode.chapterList().hasOwnChapters() && (!audio || ChapterEmbedding::isChapterFile(*audio));
}

// What one visit of the thread pool read of a description: its lines, read once, and the
// list's chapters made from them, each only where it was not at hand already.
struct DescriptionRead {
    std::optional<QList<ListedChapter>> chapters;
    std::shared_ptr<const Episode::DescribedChapters> lines;
};

} // namespace

QList<ListedChapter> EpisodeProcessor::describedChapters(const QList<Cuemark::ChapterLine>& lines)
{
    QList<ListedChapter> listed;
    for (const Cuemark::ChapterLine& line : lines) {
        ListedChapter made;
        made.startMs = line.chapter.startMs;
        made.title = line.chapter.title;
        listed.append(made);
    }
    return listed;
}

QCoro::Task<std::optional<QList<ListedChapter>>> EpisodeProcessor::currentDescribedChapters(QUuid episodeID)
{
    QPointer<EpisodeProcessor> self(this);
    for (;;) {
        const Episode* found = self ? episode(episodeID) : nullptr;
        if (!found) {
            co_return std::nullopt;
        }
        const QString description = found->episodeDescription();
        const bool listRead = m_lastDescribedRead && isSameDescription(m_lastDescribedRead->description, description);
        // The lines the served chapters stand in with are kept with the episode as well, so that
        // no later step reads them again on the main thread.
        const std::shared_ptr<const Episode::DescribedChapters> kept = found->keptDescribedChapters();
        const bool linesKept = kept && kept->isFor(description);
        if (listRead && linesKept) {
            // A copy made here: QCoro moves from a returned value of another type, the kept one too.
            co_return std::make_optional(m_lastDescribedRead->chapters);
        }
        DescriptionRead read = co_await Platform::runInBackground(
            [description, listRead, kept = linesKept ? kept : nullptr] {
                const std::shared_ptr<const Episode::DescribedChapters> lines =
                    kept ? kept : Episode::DescribedChapters::read(description);
                return DescriptionRead{listRead ? std::nullopt : std::make_optional(describedChapters(lines->lines)),
                                       kept ? nullptr : lines};
            });
        if (!self) {
            co_return std::nullopt;
        }
        if (read.chapters) {
            m_lastDescribedRead = DescribedRead{description, std::move(*read.chapters)};
        }
        if (const Episode* current = read.lines ? episode(episodeID) : nullptr) {
            current->keepDescribedChapters(std::move(read.lines));
        }
    }
}

QCoro::Task<> EpisodeProcessor::keepDescribedLines(QUuid episodeID)
{
    const Episode* found = episode(episodeID);
    const std::shared_ptr<const Episode::DescribedChapters> kept = found ? found->keptDescribedChapters() : nullptr;
    if (found && !(kept && kept->isFor(found->episodeDescription()))) {
        // Reads again what changed meanwhile: the lines kept once it ends are the current ones.
        co_await currentDescribedChapters(episodeID);
    }
}

bool EpisodeProcessor::isSameDescription(const QString& copy, const QString& held)
{
    return copy.constData() == held.constData() && copy.size() == held.size() && copy.isNull() == held.isNull();
}

QList<ListedChapter> EpisodeProcessor::listedChapters(const Tallyloom::TallyloomSegments& chapters,
                                                      const ChapterRemoval& lacks)
{
    QList<ListedChapter> listed;
    for (const Tallyloom::TallyloomSegment& chapter : chapters) {
        ListedChapter made;
        made.id = chapter.id;
        made.startMs = ChapterTimeline::toUncut(lacks, milliseconds(chapter.start));
        made.title = chapter.text;
        listed.append(made);
    }
    return listed;
}

std::optional<qint64> EpisodeProcessor::uncutEndMs(const Episode& episode) const
{
    return ServedChapters::uncutEndMs(episode);
}

bool EpisodeProcessor::keepsOwnChapters(const Episode& episode) const
{
    return episode.chapterList().hasOwnChapters();
}

bool EpisodeProcessor::hasEditedGeneratedChapters(const QUuid& episodeID) const
{
    const Episode* found = episode(episodeID);
    return found && found->chapterList().hasPersonEdits(ChapterOrigin::generated);
}

QString EpisodeProcessor::chapterPicturePath(const Episode& episode, const QString& name) const
{
    if (!episode.feed() || !StorageLayout::isSingleComponent(name)) {
        return {};
    }
    try {
        return QDir(m_host.storage().episodeDirectory(*episode.feed(), episode.id())).filePath(name);
    } catch (const std::exception&) {
        return {};
    }
}

QCoro::Task<std::optional<QString>> EpisodeProcessor::storeChapterPicture(QUuid episodeID, QByteArray bytes)
{
    const Episode* found = episode(episodeID);
    const QString name = pictureName(bytes);
    const QString path = found ? chapterPicturePath(*found, name) : QString();
    if (path.isEmpty()) {
        co_return std::nullopt;
    }
    try {
        co_await Platform::runInBackground([path, bytes] {
            if (QFileInfo(path).size() != bytes.size() || readAll(path) != bytes) {
                Platform::writeFileAtomically(path, bytes);
            }
        });
    } catch (const std::exception& error) {
        Platform::logFailure(QStringLiteral("chapter picture"), found->title(), Platform::errorText(error));
        co_return std::nullopt;
    }
    co_return name;
}

ChapterRemoval EpisodeProcessor::removalOfFile(const Episode& episode, const QString& path) const
{
    const EpisodeChapters& list = episode.chapterList();
    for (const MediaKind kind : {MediaKind::audio, MediaKind::video}) {
        if (const std::optional<QString> media = localPath(m_host.mediaURL(episode, kind))) {
            if (sameFile(path, keptOriginalPath(*media))) {
                return list.keptOriginalLacks;
            }
        }
    }
    const std::optional<QString> video =
        episode.videoFileName() ? localPath(m_host.mediaURL(episode, MediaKind::video)) : std::nullopt;
    return list.removalOf(video && sameFile(path, *video) ? MediaKind::video : MediaKind::audio);
}

QString EpisodeProcessor::chapterTextFor(const Episode& episode, const QString& path) const
{
    const EpisodeChapters list = ServedChapters::listOrDescription(episode);
    return ServedChapters::exactChapterLines(onTimeline(list.inForce(), removalOfFile(episode, path)));
}

QCoro::Task<std::optional<EpisodeChapters>> EpisodeProcessor::chapterList(QUuid episodeID)
{
    QPointer<EpisodeProcessor> self(this);
    Episode* found = episode(episodeID);
    if (!found) {
        co_return std::nullopt;
    }
    if (found->chapterList().ownChaptersTaken) {
        co_return found->chapterList();
    }
    EpisodeChapters made = co_await madeChapterList(episodeID);
    if (!self || !(found = episode(episodeID))) {
        co_return std::nullopt;
    }
    // Made meanwhile by another step: that one stands.
    if (found->chapterList().ownChaptersTaken) {
        co_return found->chapterList();
    }
    found->setChapterList(made);
    found->setHasOriginalChapters(hasOwnChapters(*found));
    m_host.saveContext();
    writeRecordChapters(*found);
    Q_EMIT chapterListChanged(episodeID);
    co_return made;
}

QCoro::Task<> EpisodeProcessor::makeMissingChapterLists()
{
    QPointer<EpisodeProcessor> self(this);
    QList<QUuid> missing;
    for (const Episode* found : m_host.context().fetch<Episode>()) {
        if (!found->chapterList().ownChaptersTaken) {
            missing.append(found->id());
        }
    }
    for (const QUuid& id : std::as_const(missing)) {
        if (!self) {
            co_return;
        }
        const Episode* found = episode(id);
        if (found && found->feed() && !m_processingEpisodeIDs.contains(id)) {
            co_await chapterList(id);
        }
    }
    if (self && !missing.isEmpty()) {
        // The served descriptions follow the lists.
        for (PodcastFeed* feed : m_host.context().fetch<PodcastFeed>()) {
            m_host.feedDidChange(feed);
        }
    }
}

QCoro::Task<EpisodeChapters> EpisodeProcessor::madeChapterList(QUuid episodeID)
{
    QPointer<EpisodeProcessor> self(this);
    const std::optional<QList<ListedChapter>> described = co_await currentDescribedChapters(episodeID);
    const Episode* found = self && described ? episode(episodeID) : nullptr;
    if (!found) {
        co_return EpisodeChapters{};
    }
    EpisodeChapters list = found->chapterList();
    list.ownChaptersTaken = true;
    const std::optional<QString> audio = localPath(m_host.mediaURL(*found, MediaKind::audio));
    // An episode cut before it had a list: its cut is recorded beside the kept original.
    if (list.removal.isEmpty() && audio && QFileInfo::exists(keptOriginalPath(*audio))) {
        list.removal = inMilliseconds(Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(*audio)));
    }
    const std::optional<QString> recordSource = processingSourcePath(*found, MediaKind::video);
    const std::optional<Tallyloom::TallyloomProcessingRecord> record =
        recordSource ? Tallyloom::TallyloomProcessingStore::load(*recordSource) : std::nullopt;
    const QList<ListedChapter>& fromDescription = *described;
    const bool generatedBefore = record && !record->chapters.isEmpty() && !found->hasOriginalChapters();
    const bool describedBefore = found->hasOriginalChapters() && !fromDescription.isEmpty();
    const std::optional<qint64> uncutEnd = list.uncutEndMs(MediaKind::audio, found->durationSeconds());

    // What the audio file carries now: the chapters it came with, or (for an episode an earlier
    // version of the program processed) what was written into it, edits included; and what its
    // kept original carries, which tells the chapters the file came with from later ones.
    const std::optional<QString> kept = audio && QFileInfo::exists(keptOriginalPath(*audio))
                                            ? std::optional<QString>(keptOriginalPath(*audio))
                                            : std::nullopt;
    const std::optional<QList<ChapterEmbedding::TagChapter>> carried =
        audio ? co_await ChapterEmbedding::readTagChapters(*audio) : std::nullopt;
    const std::optional<QList<ChapterEmbedding::TagChapter>> keptCarried =
        kept && self ? co_await ChapterEmbedding::readTagChapters(*kept) : std::nullopt;
    if (!self || !episode(episodeID)) {
        co_return list;
    }
    QList<ListedChapter> fromFile;
    for (const ChapterEmbedding::TagChapter& chapter : carried.value_or(QList<ChapterEmbedding::TagChapter>{})) {
        ListedChapter listed;
        listed.startMs = ChapterTimeline::toUncut(list.removal, chapter.startMs);
        listed.title = chapter.title;
        if (chapter.picture) {
            listed.picture = co_await storeChapterPicture(episodeID, *chapter.picture);
            if (!self || !episode(episodeID)) {
                co_return list;
            }
        }
        fromFile.append(listed);
    }
    // The record lies beside the file the transcript was made from, on that file's timeline.
    const QList<ListedChapter> fromRecord = record && (found = episode(episodeID))
                                                ? listedChapters(record->chapters, removalOfFile(*found, *recordSource))
                                                : QList<ListedChapter>{};

    // Chapters in a cut copy whose kept original has none were written after the first cut.
    const bool writtenAfterCut = kept && keptCarried && keptCarried->isEmpty() && !describedBefore;
    if (generatedBefore || writtenAfterCut) {
        ChapterListEdits::takeOutside(list, ChapterOrigin::generated, fromFile.isEmpty() ? fromRecord : fromFile,
                                      uncutEnd);
    } else {
        // The file's own chapters and the description's lines are taken whole, on the uncut
        // timeline: a line past the end of the sound may lie inside the video.
        if (!fromFile.isEmpty()) {
            ChapterListEdits::takeOutside(list, describedBefore ? ChapterOrigin::description : ChapterOrigin::file,
                                          fromFile, std::nullopt);
        } else if (!fromDescription.isEmpty()) {
            ChapterListEdits::takeOutside(list, ChapterOrigin::description, fromDescription, std::nullopt);
        }
        ChapterListEdits::takeOutside(list, ChapterOrigin::generated, fromRecord, uncutEnd);
    }
    co_return list;
}

void EpisodeProcessor::writeRecordChapters(const Episode& episode)
{
    const std::optional<QString> source = processingSourcePath(episode, MediaKind::video);
    const auto record = source ? Tallyloom::TallyloomProcessingStore::load(*source) : std::nullopt;
    if (!record) {
        return;
    }
    const EpisodeChapters& list = episode.chapterList();
    QList<ListedChapter> live = list.ofOrigin(ChapterOrigin::generated);
    live.removeIf([](const ListedChapter& chapter) { return chapter.deleted; });
    Tallyloom::TallyloomSegments chapters;
    for (const PlacedChapter& chapter : onTimeline(live, removalOfFile(episode, *source))) {
        chapters.append({chapter.id, double(chapter.startMs) / 1000.0, chapter.title});
    }
    if (chapters != record->chapters) {
        Tallyloom::TallyloomProcessingStore::save(record->segments, chapters, *source);
    }
}

QCoro::Task<> EpisodeProcessor::storeChapterList(QUuid episodeID, EpisodeChapters list, bool embed)
{
    QPointer<EpisodeProcessor> self(this);
    Episode* found = episode(episodeID);
    if (!found) {
        co_return;
    }
    list.sort();
    const QSet<QString> unused = found->chapterList().pictures() - list.pictures();
    found->setChapterList(list);
    found->setHasOriginalChapters(hasOwnChapters(*found));
    m_host.saveContext();
    for (const QString& name : unused) {
        if (const QString path = chapterPicturePath(*found, name); !path.isEmpty()) {
            QFile::remove(path);
        }
    }
    writeRecordChapters(*found);
    if (embed) {
        co_await embedChapters(episodeID);
        if (!self) {
            co_return;
        }
    }
    found = episode(episodeID);
    if (found && found->feed()) {
        m_host.feedDidChange(found->feed());
    }
    if (found) {
        Q_EMIT chapterListChanged(episodeID);
    }
}

QCoro::Task<bool> EpisodeProcessor::embedChapters(QUuid episodeID, std::optional<Cuemark::FileStamp> expected,
                                                  bool forEditorSave)
{
    QPointer<EpisodeProcessor> self(this);
    Episode* found = episode(episodeID);
    if (!found) {
        co_return false;
    }
    const std::optional<QString> audioPath = localPath(m_host.mediaURL(*found, MediaKind::audio));
    if (!audioPath || !ChapterEmbedding::isChapterFile(*audioPath)) {
        co_return false;
    }
    if (!forEditorSave && isHeldByEditor(*audioPath, QStringLiteral("chapter embedding"), found->title())) {
        co_return false;
    }
    // The file is never rewritten under the player; playback does not resume afterwards.
    const bool released = releasePlayerIfPlaying(*audioPath);
    const EpisodeChapters list = found->chapterList();
    QHash<QString, QString> picturePaths;
    for (const QString& name : list.pictures()) {
        picturePaths.insert(name, chapterPicturePath(*found, name));
    }
    const std::optional<QString> thumbnail = localPath(m_host.episodeThumbnailURL(*found));
    const QString title = found->title();
    bool written = false;
    try {
        written = co_await Platform::runInBackground([audioPath = *audioPath, list, picturePaths, thumbnail, expected] {
            // Placed on the file's own timeline, measured as the chapter editor measures it.
            const qint64 fileEnd = milliseconds(Platform::Media::playbackDurationSeconds(audioPath));
            QList<ChapterEmbedding::TagChapter> chapters;
            for (const PlacedChapter& chapter :
                 list.placed(list.uncutEndMs(MediaKind::audio, double(fileEnd) / 1000.0))) {
                if (chapter.startMs >= fileEnd) {
                    break;
                }
                std::optional<QByteArray> picture;
                if (chapter.picture) {
                    if (const QByteArray bytes = readAll(picturePaths.value(*chapter.picture)); !bytes.isEmpty()) {
                        picture = bytes;
                    }
                }
                chapters.append({chapter.startMs, chapter.title, picture});
            }
            ChapterEmbedding::DefaultPicture defaultPicture;
            if (list.defaultPictureChosen) {
                defaultPicture.keepFiles = false;
                if (list.defaultPicture) {
                    if (const QByteArray bytes = readAll(picturePaths.value(*list.defaultPicture)); !bytes.isEmpty()) {
                        defaultPicture.picture = bytes;
                    }
                }
            } else if (thumbnail) {
                // A thumbnail that cannot be read leaves the file's own picture.
                if (const QByteArray bytes = readAll(*thumbnail);
                    !bytes.isEmpty() && !isCopyOfOwnPicture(bytes, audioPath)) {
                    defaultPicture = {false, bytes};
                }
            }
            return ChapterEmbedding::writeTagChaptersNow(audioPath, chapters, defaultPicture, expected);
        });
    } catch (const std::exception& error) {
        Platform::logFailure(QStringLiteral("chapter embedding"), title, Platform::errorText(error));
        if (released && self) {
            noteMediaFileWritten(episodeID);
        }
        if (forEditorSave) {
            throw Platform::waveloreError(Platform::errorText(error));
        }
        // A full disk or a folder that takes no files: the sound is as it was, without the
        // chapters, and the person is told so rather than shown a run that went well. Process
        // Again writes them once there is room.
        if (const std::optional<QString> unwritten =
                Platform::couldNotWriteTo(QFileInfo(*audioPath).path(), error);
            unwritten && self) {
            const ActivityPtr row = makeActivity(episodeID);
            row->setMessage(QStringLiteral("The chapters of “%1” could not be written into its sound. %2.")
                                .arg(title, *unwritten));
            setActivityPhase(row, ProcessingActivity::Phase::failed);
        }
        co_return false;
    }
    if (!self) {
        co_return written;
    }
    if (written) {
        if (Episode* current = episode(episodeID)) {
            try {
                current->setAudioByteLength(StorageManager::fileInfo(*audioPath).byteLength);
                // Stored at once: the feed served meanwhile announces the file's real length.
                m_host.saveContext();
            } catch (const std::exception&) {
            }
        }
    }
    // A player that let go of the file opens it again, rewritten or not.
    if (written || released) {
        noteMediaFileWritten(episodeID);
    }
    co_return written;
}

QCoro::Task<QList<std::pair<MediaKind, qint64>>> EpisodeProcessor::keptOriginalLengths(QUuid episodeID)
{
    const Episode* found = episode(episodeID);
    QList<std::pair<MediaKind, QString>> originals;
    for (const MediaKind kind : {MediaKind::audio, MediaKind::video}) {
        const bool has = found && (kind == MediaKind::audio ? found->audioFileName().has_value()
                                                            : found->videoFileName().has_value());
        if (const std::optional<QString> media = has ? localPath(m_host.mediaURL(*found, kind)) : std::nullopt) {
            originals.append({kind, keptOriginalPath(*media)});
        }
    }
    co_return co_await Platform::runInBackground([originals] {
        QList<std::pair<MediaKind, qint64>> lengths;
        for (const auto& [kind, path] : originals) {
            try {
                if (const qint64 length = milliseconds(Platform::Media::playbackDurationSeconds(path)); length > 0) {
                    lengths.append({kind, length});
                }
            } catch (const std::exception&) {
                // No kept original, or one that cannot be read: the end stays as it was known.
            }
        }
        return lengths;
    });
}

QCoro::Task<> EpisodeProcessor::chaptersFollowCut(QUuid episodeID, std::optional<FileCut> sound,
                                                  std::optional<FileCut> video)
{
    QPointer<EpisodeProcessor> self(this);
    if (!episode(episodeID)) {
        co_return;
    }
    const QList<std::pair<MediaKind, qint64>> measured = co_await keptOriginalLengths(episodeID);
    Episode* found = self ? episode(episodeID) : nullptr;
    if (!found) {
        co_return;
    }
    EpisodeChapters list = found->chapterList();
    const ChapterRemoval videoLacked = list.removalOf(MediaKind::video);
    if (sound) {
        if (!sound->fromKeptOriginal) {
            // The file that became the kept original already lacked what was removed before.
            list.keptOriginalLacks = list.removal;
        }
        list.removal = ChapterTimeline::composed(list.keptOriginalLacks, inMilliseconds(sound->removed));
        // Chapters are measured on what the segments take, not on what a video lost besides.
        list.setAskedRemoval(sound->asked
                                 ? ChapterTimeline::composed(list.keptOriginalLacks, inMilliseconds(*sound->asked))
                                 : list.removal);
    }
    if (!found->audioFileName() || !found->videoFileName()) {
        // One file: the removal is its own.
        list.videoRemoval.reset();
    } else if (video) {
        // The video's kept original lacks what the sound's does; a video cut as it was lacked
        // what it lacked.
        const ChapterRemoval& before = video->fromKeptOriginal ? list.keptOriginalLacks : videoLacked;
        list.setVideoRemoval(ChapterTimeline::composed(before, inMilliseconds(video->removed)));
    } else {
        // A video the cut left alone keeps lacking what it lacked.
        list.setVideoRemoval(videoLacked);
    }
    for (const auto& [kind, length] : measured) {
        (kind == MediaKind::video ? list.uncutVideoEndMs : list.uncutAudioEndMs) =
            length + ChapterTimeline::removedLength(list.keptOriginalLacks);
    }
    co_await storeChapterList(episodeID, list);
    if (self) {
        releaseHeldFeed(episodeID);
    }
}

QCoro::Task<> EpisodeProcessor::recordVideoRemoval(QUuid episodeID, Snipwise::TimeRanges removed)
{
    QPointer<EpisodeProcessor> self(this);
    if (!episode(episodeID)) {
        co_return;
    }
    // Where the uncut video ends, from the original it keeps: a chapter that ends there is
    // measured to the millisecond, not on the cut file's length plus what it lacks.
    const QList<std::pair<MediaKind, qint64>> measured = co_await keptOriginalLengths(episodeID);
    const Episode* found = self ? episode(episodeID) : nullptr;
    if (!found) {
        co_return;
    }
    EpisodeChapters list = found->chapterList();
    list.setVideoRemoval(inMilliseconds(removed));
    for (const auto& [kind, length] : measured) {
        if (kind == MediaKind::video) {
            list.uncutVideoEndMs = length + ChapterTimeline::removedLength(list.keptOriginalLacks);
        }
    }
    if (list != found->chapterList()) {
        // The audio's tag does not change.
        co_await storeChapterList(episodeID, list, false);
    }
}

QCoro::Task<std::optional<qint64>> EpisodeProcessor::audioUncutEndMs(QUuid episodeID)
{
    const Episode* found = episode(episodeID);
    const std::optional<QString> audioPath =
        found ? localPath(m_host.mediaURL(*found, MediaKind::audio)) : std::nullopt;
    if (!audioPath) {
        co_return std::nullopt;
    }
    const qint64 fileEnd = co_await Platform::runInBackground([path = *audioPath] {
        try {
            return milliseconds(Platform::Media::playbackDurationSeconds(path));
        } catch (const std::exception&) {
            return qint64(0);
        }
    });
    found = episode(episodeID);
    if (!found || fileEnd <= 0) {
        co_return std::nullopt;
    }
    co_return found->chapterList().uncutEndMs(MediaKind::audio, double(fileEnd) / 1000.0);
}

QCoro::Task<QList<Cuemark::HostedChapter>> EpisodeProcessor::hostedChapters(QUuid episodeID,
                                                                           QList<PlacedChapter> placed)
{
    const Episode* found = episode(episodeID);
    QHash<QString, QString> picturePaths;
    for (const PlacedChapter& chapter : std::as_const(placed)) {
        if (chapter.picture && found) {
            picturePaths.insert(*chapter.picture, chapterPicturePath(*found, *chapter.picture));
        }
    }
    co_return co_await Platform::runInBackground([placed, picturePaths] {
        QList<Cuemark::HostedChapter> chapters;
        for (const PlacedChapter& chapter : placed) {
            std::optional<QByteArray> picture;
            if (chapter.picture) {
                if (const QByteArray bytes = readAll(picturePaths.value(*chapter.picture)); !bytes.isEmpty()) {
                    picture = bytes;
                }
            }
            chapters.append({chapter.id, chapter.startMs, chapter.title, picture});
        }
        return chapters;
    });
}

QCoro::Task<std::optional<EpisodeProcessor::EditorChapters>> EpisodeProcessor::editorChapters(QUuid episodeID)
{
    QPointer<EpisodeProcessor> self(this);
    const std::optional<EpisodeChapters> made = co_await chapterList(episodeID);
    if (!self || !made) {
        co_return std::nullopt;
    }
    const std::optional<qint64> end = co_await audioUncutEndMs(episodeID);
    const Episode* found = self ? episode(episodeID) : nullptr;
    if (!found || !localPath(m_host.mediaURL(*found, MediaKind::audio))) {
        co_return std::nullopt;
    }
    // The list as it is once the measuring is done: what the editor shows and what it saves
    // through are one.
    const EpisodeChapters list = found->chapterList();
    EditorChapters given{co_await hostedChapters(episodeID, list.placed(end)), list.shown(end)};
    if (!self || !episode(episodeID)) {
        co_return std::nullopt;
    }
    co_return given;
}

QCoro::Task<QList<SavedChapter>> EpisodeProcessor::savedChapters(QUuid episodeID, Cuemark::ChapterStore store)
{
    const auto pictureOf = [&store](const std::optional<QUuid>& imageId) -> std::optional<QByteArray> {
        if (!imageId) {
            return std::nullopt;
        }
        for (const Cuemark::ChapterImage& image : std::as_const(store.images)) {
            if (image.id == *imageId) {
                return image.data;
            }
        }
        return std::nullopt;
    };
    QList<SavedChapter> saved;
    for (const Cuemark::CuemarkChapter& chapter : std::as_const(store.chapters)) {
        SavedChapter made{chapter.id, chapter.startMs, chapter.title, std::nullopt};
        if (const std::optional<QByteArray> picture = pictureOf(chapter.imageId)) {
            made.picture = co_await storeChapterPicture(episodeID, *picture);
        }
        saved.append(made);
    }
    co_return saved;
}

QCoro::Task<std::optional<EpisodeProcessor::EditorChapters>>
EpisodeProcessor::replacedEditorChapters(QUuid episodeID, Cuemark::ChapterStore store, ShownChapters shown)
{
    QPointer<EpisodeProcessor> self(this);
    const QList<SavedChapter> document = co_await savedChapters(episodeID, std::move(store));
    const std::optional<qint64> end = self ? co_await audioUncutEndMs(episodeID) : std::nullopt;
    const Episode* found = self ? episode(episodeID) : nullptr;
    if (!found) {
        co_return std::nullopt;
    }
    const ChapterListEdits::ReplacedEdits replaced =
        ChapterListEdits::replacedEdits(found->chapterList(), shown, document, end);
    EditorChapters given{co_await hostedChapters(episodeID, replaced.chapters), replaced.shown};
    if (!self || !episode(episodeID)) {
        co_return std::nullopt;
    }
    co_return given;
}

QList<Snipwise::SnipwiseChapter> EpisodeProcessor::cutEditorChapters(const Episode& episode, const QString& path) const
{
    const EpisodeChapters list = ServedChapters::listOrDescription(episode);
    QHash<QUuid, bool> edited;
    for (const ListedChapter& chapter : list.chapters) {
        edited.insert(chapter.id, chapter.edited);
    }
    QList<Snipwise::SnipwiseChapter> chapters;
    for (const PlacedChapter& chapter : onTimeline(list.inForce(), removalOfFile(episode, path))) {
        chapters.append({chapter.id, chapter.title, double(chapter.startMs) / 1000.0, edited.value(chapter.id)});
    }
    return chapters;
}

QCoro::Task<EpisodeProcessor::EditorSave> EpisodeProcessor::saveEditorChapters(QUuid episodeID, QString path,
                                                                               Cuemark::ChapterStore store,
                                                                               std::optional<Cuemark::FileStamp> expected,
                                                                               ShownChapters shown)
{
    QPointer<EpisodeProcessor> self(this);
    // Never beside a pipeline run or a cut of the same episode.
    const std::unique_ptr<EpisodeGuard> guard = co_await waitForEpisode(episodeID);
    if (!self || !guard) {
        throw Cuemark::fileWriteError();
    }
    // A version this program wrote (a cut, chapters written by another window or step) is no
    // other program's change: the save goes through what the editor showed onto the file as it
    // is now.
    const std::optional<Cuemark::FileStamp> current = Cuemark::FileStamp::of(path);
    if (expected && current != expected && !isOwnVersion(episodeID, MediaKind::audio, current)) {
        throw Cuemark::cuemarkError(
            Cuemark::FileChangedOnDisk,
            QStringLiteral("“%1” was changed by another program after it was opened.").arg(QFileInfo(path).fileName()));
    }
    const std::optional<QByteArray> defaultPicture =
        store.defaultImage ? std::optional<QByteArray>(store.defaultImage->data) : std::nullopt;
    const QList<SavedChapter> saved = co_await savedChapters(episodeID, store);
    std::optional<EpisodeChapters> list = self ? co_await chapterList(episodeID) : std::nullopt;
    const std::optional<QByteArray> shownDefault = self ? co_await Platform::runInBackground([path] {
        const Cuemark::ChapterStore read = Cuemark::ChapterLoader::load(ChapterEmbedding::readTagBytes(path), 0);
        return read.defaultImage ? std::optional<QByteArray>(read.defaultImage->data) : std::nullopt;
    })
                                                        : std::nullopt;
    const Episode* found = self && list && !guard->isStale() ? episode(episodeID) : nullptr;
    if (!found) {
        throw Cuemark::fileWriteError();
    }
    ChapterListEdits::takeEditorSave(*list, shown, saved);
    // A default picture other than the one the file had is the person's choice.
    if (defaultPicture != shownDefault) {
        list->defaultPictureChosen = true;
        list->defaultPicture = defaultPicture ? co_await storeChapterPicture(episodeID, *defaultPicture) : std::nullopt;
    }
    if (!self) {
        throw Cuemark::fileWriteError();
    }
    co_await storeChapterList(episodeID, *list, false);
    if (!self) {
        throw Cuemark::fileWriteError();
    }
    co_await embedChapters(episodeID, current, true);
    const std::optional<qint64> end = self ? co_await audioUncutEndMs(episodeID) : std::nullopt;
    if (!self) {
        throw Cuemark::fileWriteError();
    }
    EditorSave done{Cuemark::FileStamp::of(path), {}};
    if ((found = episode(episodeID))) {
        done.shown = found->chapterList().shown(end);
        if (found->feed()) {
            m_host.feedDidChange(found->feed());
        }
    }
    co_return done;
}

} // namespace Wavelore

#pragma once

#include "CuemarkKit/ChapterListHost.h"
#include "CuemarkKit/ChapterStore.h"
#include "CuemarkKit/FileStamp.h"
#include "Platform/Async/CancellationToken.h"
#include "SnipwiseKit/SnipwiseRecord.h"
#include "SnipwiseKit/TimeRange.h"
#include "TallyloomKit/TallyloomRequest.h"
#include "TallyloomKit/TallyloomSegment.h"
#include "Wavelore/Models/EpisodeChapters.h"
#include "Wavelore/Processing/ProcessingHost.h"
#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Processing/ChapterService.h"
#include "Wavelore/Processing/ProcessingActivity.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Platform::Speech {
class SpeechEngine;
}

namespace Tallyloom {
class Transcriber;
}

namespace Wavelore {

class Episode;

// What the processing steps are given besides the controller.
struct ProcessingOptions {
    // The recogniser for transcriptions; nullptr means the shared engine.
    Platform::Speech::SpeechEngine* speech = nullptr;
    // Stops the main player and clears its chapter markers; called before a file it may
    // have open is rewritten or replaced. The shell sets it; without one nothing is stopped.
    std::function<void()> releasePlayer;
    // How long a chapter-service transfer may go quiet.
    std::chrono::milliseconds chapterServiceTimeout = ChapterService::kDefaultTimeout;
    // How long a segment-database transfer may go quiet.
    std::chrono::milliseconds sponsorBlockTimeout = std::chrono::milliseconds(60000);
    // Told the name of each pipeline step before it runs ("detectOriginalChapters", ...), with
    // the episode's id; whatever it throws counts as that step's failure. For diagnostics.
    std::function<void(const QString& step, const QUuid& episodeID)> stepStarting;
    // Whether the constructor sweeps what an earlier run left half-cut. An owner that must first
    // know the library whole calls sweepCutLeftovers() itself once it is.
    bool sweepsCutLeftoversAtOnce = true;
};

// The steps of an episode's processing run and the state they share: the run's status rows,
// the on-device transcriptions, the chapter service's usage and block, original chapters and
// their embedding, cut storage with kept originals, and the final refresh of sizes and
// duration. The pipeline strings the steps together; the views read the state.
//
// Main thread only. Every step that awaits takes the episode's id and looks the episode up
// again afterwards; an episode deleted meanwhile ends the step quietly. No step throws to the
// pipeline except requestServiceChapters, whose caller shows the error.
//
// Members are split by topic into EpisodeProcessor+<Topic>.cpp files.
class EpisodeProcessor : public QObject, public EpisodeProcessing {
    Q_OBJECT
public:
    // Sweeps the cut leftovers of an earlier run (unless the options leave it to the owner). One
    // processor per process.
    explicit EpisodeProcessor(ProcessingHost& host, ProcessingOptions options = {}, QObject* parent = nullptr);
    ~EpisodeProcessor() override;

    ProcessingHost& host() const { return m_host; }

    // Runs ---------------------------------------------------------------------------------
    // Episodes whose processing (a pipeline run or a sponsor re-check) runs now. The pipeline
    // marks its runs here; operations that must not touch a file under a running run read it.
    const QSet<QUuid>& processingEpisodeIDs() const { return m_processingEpisodeIDs; }
    void setProcessing(const QUuid& episodeID, bool running);
    // Episodes with one further run waiting for the running one to end.
    const QSet<QUuid>& queuedProcessingEpisodeIDs() const { return m_queuedEpisodeIDs; }

    // Holds an episode in processingEpisodeIDs for one piece of work (a pipeline run, a sponsor
    // re-check, a tool window's hand-back) and gives it a cancellation token that deleting the
    // episode cancels. Released on every way out, an exception included.
    class EpisodeGuard {
    public:
        EpisodeGuard(EpisodeProcessor& processor, const QUuid& episodeID);
        ~EpisodeGuard();
        EpisodeGuard(const EpisodeGuard&) = delete;
        EpisodeGuard& operator=(const EpisodeGuard&) = delete;
        const QUuid& episodeID() const { return m_episodeID; }
        const Platform::CancellationToken& token() const { return m_token; }
        // Cancelled, or the episode or its feed gone.
        bool isStale() const;

    private:
        QPointer<EpisodeProcessor> m_processor;
        QUuid m_episodeID;
        Platform::CancellationToken m_token;
    };
    // Waits (polling every second) until no other work holds the episode, then holds it.
    QCoro::Task<std::unique_ptr<EpisodeGuard>> waitForEpisode(QUuid episodeID);

    // Pipeline (EpisodeProcessor+Pipeline.cpp) --------------------------------------------------
    // Runs every step for the episode in order. A request while a run of the episode is under
    // way waits for it (one waiting run per episode); a further request is dropped.
    QCoro::Task<> processEpisode(QUuid episodeID) override;
    // Stops the work running for a deleted episode: its steps end at their next wait, its
    // transcription stops, and its processing rows are dropped.
    void cancelEpisodeWork(const QUuid& episodeID) override;
    // The program is ending: the work running for every episode (cuts, exports, transcriptions)
    // stops where it is, as a cancel stops it; the rows stay.
    void stopAllWork();
    QCoro::Task<> refreshSponsorSegments() override;
    void scheduleRSSRelease() override;
    // Retention leaves an episode alone while a run of it goes on; the automatic sync waits while
    // any activity is neither done nor failed.
    bool isProcessing(const QUuid& episodeID) const override { return m_processingEpisodeIDs.contains(episodeID); }
    bool hasActiveProcessing() const override { return activeProcessingCount() > 0; }

    // Activity (EpisodeProcessor+Activity.cpp) --------------------------------------------------
    using ActivityPtr = std::shared_ptr<ProcessingActivity>;
    // A new, unlisted activity of the episode: a row that tells how an action on it ended.
    ActivityPtr makeActivity(const QUuid& episodeID) const;
    // A new, unlisted activity for one processing run of the episode.
    ActivityPtr makeRunActivity(const QUuid& episodeID) const;
    // Listed activities in the order they were listed.
    const QList<ActivityPtr>& processingActivities() const { return m_activities; }
    // Sets the phase unless the activity failed, and lists it (once) while its episode exists; a
    // run listed takes the place of the episode's failed runs.
    void setActivityPhase(const ActivityPtr& activity, ProcessingActivity::Phase phase);
    // Marks a listed activity done unless it failed; an unlisted one stays unlisted.
    void finishActivity(ProcessingActivity& activity);
    // "<feed title> · <phase label or message>[ · <percent>]".
    QString processingStatusText(const ProcessingActivity& activity) const;
    // The running transcription's progress while the activity transcribes; none otherwise.
    std::optional<double> transcriptionProgress(const ProcessingActivity& activity) const;
    // Listed activities neither done nor failed.
    int activeProcessingCount() const;
    bool hasFinishedActivities() const;
    // Drops the done and failed rows, keeping the order of the rest.
    void clearFinishedActivities();

    // Transcription and finalisation (EpisodeProcessor+Transcription.cpp) -----------------------
    const QHash<QUuid, std::shared_ptr<Tallyloom::Transcriber>>& activeTranscribers() const
    {
        return m_activeTranscribers;
    }
    void removeActiveTranscriber(const QUuid& episodeID);
    // Counts the rewrites and replacements of the episode's media files in this session, so a
    // view that has the file open knows to open it again after each, whatever its new size.
    int mediaRevision(const QUuid& episodeID) const { return m_mediaRevisions.value(episodeID); }
    // Refreshes the stored sizes and duration from the current media files, then the feed.
    QCoro::Task<> finalizeEpisodeMedia(QUuid episodeID);
    // Transcribes the activity's episode into the transcript record of its processing source,
    // when its language has a model and no record exists yet. Always marks the attempt.
    QCoro::Task<> transcribeEpisode(ActivityPtr activity);

    // Chapter service (EpisodeProcessor+ChapterService.cpp) -------------------------------------
    struct GenerationBlock {
        QDateTime until;
        QString message;
        friend bool operator==(const GenerationBlock&, const GenerationBlock&) = default;
    };
    const std::optional<ChapterUsage>& chapterUsage() const { return m_chapterUsage; }
    // While set, automatic chapter generation sends nothing until `until`.
    const std::optional<GenerationBlock>& chapterGenerationBlock() const { return m_generationBlock; }
    // Sends the transcript and prompt to the chapter service. A refusal for the monthly or the
    // hourly limit blocks automatic generation (until the service's time, else for an hour);
    // a success lifts any block. Errors are passed on for the caller to show; a cancelled token
    // aborts the request.
    QCoro::Task<Tallyloom::TallyloomSegments> requestServiceChapters(Tallyloom::TallyloomSegments segments,
                                                                     QString prompt,
                                                                     Platform::CancellationToken token = {});
    // Loads the usage figures; a failure clears them and is logged. Drops an expired block.
    QCoro::Task<> refreshChapterUsage();
    // Drops the block once its time has come.
    void checkChapterGenerationBlock();

    // Original chapters (EpisodeProcessor+Chapters.cpp) ------------------------------------------
    // Takes the chapters the episode brings along (its MP3's tag, else its description's chapter
    // lines) into its chapter list once, and later description changes its person left alone;
    // writes the listed chapters (and the thumbnail as chapter picture) into its MP3 file and
    // records whether it has chapters of its own. Gives whether the description holds chapter
    // lines.
    QCoro::Task<bool> detectOriginalChapters(QUuid episodeID);
    // The person changed the episode's description: its chapter lines, where they are the chapters
    // in force and the person left those alone, are taken into the list, with every line on the
    // uncut timeline; the file and the feed follow.
    QCoro::Task<> takeDescriptionChapters(QUuid episodeID) override;

    // Takes the description's chapter lines into the list where they are in force and left alone;
    // gives whether the list changed.
    static bool takeDescribed(EpisodeChapters& list, const QList<ListedChapter>& described);

    // The chapter list (EpisodeProcessor+ChapterList.cpp) ---------------------------------------
    // Chapters from outside as the list takes them: a description's chapter lines, and chapters
    // of the chapter service on the timeline of a file that lacks `lacks`.
    static QList<ListedChapter> describedChapters(const QList<Cuemark::ChapterLine>& lines);
    // The episode's description's chapter lines as the list takes them, read on the thread pool
    // (a description runs to megabytes) from the description it holds when they are given: one
    // changed meanwhile is read again. The lines are read once and kept with the episode too
    // (Episode::describedChapters), so the main thread and the served description find the very
    // lines the list took. None once the episode is gone.
    QCoro::Task<std::optional<QList<ListedChapter>>> currentDescribedChapters(QUuid episodeID);
    // Has the lines Episode::describedChapters reads kept with the episode for the description it
    // holds, read on the thread pool when they are not; at once when they are.
    QCoro::Task<> keepDescribedLines(QUuid episodeID);
    // Whether an episode still holds the very description a copy was taken of, found without
    // reading its characters: the copy holds on to them, so they are never reused meanwhile.
    static bool isSameDescription(const QString& copy, const QString& held);
    static QList<ListedChapter> listedChapters(const Tallyloom::TallyloomSegments& chapters,
                                               const ChapterRemoval& lacks = {});
    // The episode's chapter list. One not made yet is made first from what the episode's files
    // and records hold: the chapters its MP3 carries (placed back onto the uncut timeline), else
    // its description's, and the generated ones of its transcript record. None once it is gone.
    QCoro::Task<std::optional<EpisodeChapters>> chapterList(QUuid episodeID);
    // Makes the list of every episode that has none yet (a library an earlier version kept), one
    // after the other, leaving alone episodes being worked on; they get theirs when the work ends.
    QCoro::Task<> makeMissingChapterLists();
    // Writes the list and saves the library, then brings up to date what is made from it: the
    // transcript record's chapters, the MP3's chapter tag (unless `embed` is false) and the feed.
    QCoro::Task<> storeChapterList(QUuid episodeID, EpisodeChapters list, bool embed = true);
    // Writes the listed chapters in force, as the cut files carry them, into the episode's MP3
    // file, with the thumbnail (or the picture the person chose) as default picture. With
    // `expected`, only while the file is still that version. A file an editor holds with unsaved
    // edits is left alone, except by that editor's own save (`forEditorSave`). Gives whether the
    // file was written.
    QCoro::Task<bool> embedChapters(QUuid episodeID, std::optional<Cuemark::FileStamp> expected = std::nullopt,
                                    bool forEditorSave = false);
    // What a cut removed from one of the episode's files, on the timeline of the file it was cut
    // from, and whether that was its kept uncut original; and what the cut was asked to remove,
    // where the file lost more (none: it removed what was asked).
    struct FileCut {
        Snipwise::TimeRanges removed;
        bool fromKeptOriginal = false;
        std::optional<Snipwise::TimeRanges> asked;
    };
    // After a cut of the episode's files: the list takes each file's new removal and the MP3 gets
    // the chapters as the cut placed them. `sound` is the cut of the audio file (of the only file,
    // for an episode with one); `video` that of the video beside it. A file the cut left alone
    // (none given) keeps lacking what it lacked. The feed held since the cut file was stored is
    // written then, once.
    QCoro::Task<> chaptersFollowCut(QUuid episodeID, std::optional<FileCut> sound,
                                    std::optional<FileCut> video = std::nullopt);
    // The video file alone took a cut or was stored uncut: the list takes what it lacks now
    // (`removed`, on the uncut timeline).
    QCoro::Task<> recordVideoRemoval(QUuid episodeID, Snipwise::TimeRanges removed);
    // The lengths of the episode's kept uncut originals that can be read, by kind, in milliseconds.
    QCoro::Task<QList<std::pair<MediaKind, qint64>>> keptOriginalLengths(QUuid episodeID);
    // Where the uncut media ends: the episode's duration and what its files lack.
    std::optional<qint64> uncutEndMs(const Episode& episode) const;
    // The chapters in force on the timeline of one of the episode's files (a media file or a kept
    // original), as chapter text with exact times, for a tool that reads chapter text.
    QString chapterTextFor(const Episode& episode, const QString& path) const;
    // Whether the chapters in force are the episode's own (its file's or its description's), so
    // that generated chapters stay out of its file.
    bool keepsOwnChapters(const Episode& episode) const;
    // Whether the person edited, added or deleted any generated chapter.
    bool hasEditedGeneratedChapters(const QUuid& episodeID) const;
    // What a chapter editor of the episode's MP3 file is given: the chapters the file carries,
    // under their ids in the list, with their pictures, and what it was shown (for its next save).
    struct EditorChapters {
        QList<Cuemark::HostedChapter> chapters;
        ShownChapters shown;
    };
    QCoro::Task<std::optional<EditorChapters>> editorChapters(QUuid episodeID);
    // The chapter editor's save of a document it was shown as `shown`: its chapters go into the
    // list (read through what it showed, so none moves off its speech; what the person changed
    // counts as edited), then into the file as it is now. Throws the chapter editor's
    // FileChangedOnDisk error when another program changed the file since the `expected`
    // version (a change this program made is no such change), and Platform::Error when the file
    // cannot be written. Gives the version written and what the editor shows from then on.
    struct EditorSave {
        std::optional<Cuemark::FileStamp> stamp;
        ShownChapters shown;
    };
    QCoro::Task<EditorSave> saveEditorChapters(QUuid episodeID, QString path, Cuemark::ChapterStore store,
                                               std::optional<Cuemark::FileStamp> expected, ShownChapters shown);
    // A chapter editor's document with unsaved edits, after the list or the file changed under
    // it: its chapters placed on the list as it is now, the person's edits kept by id and uncut
    // time.
    QCoro::Task<std::optional<EditorChapters>> replacedEditorChapters(QUuid episodeID, Cuemark::ChapterStore store,
                                                                      ShownChapters shown);
    // The cut editor's chapters for one of the episode's files: the chapters in force on that
    // file's timeline, under their ids, marked where the person chose them.
    QList<Snipwise::SnipwiseChapter> cutEditorChapters(const Episode& episode, const QString& path) const;

    // Chapter generation and the chapter tool window (EpisodeProcessor+Generation.cpp) ----------
    const QSet<QUuid>& generatingEpisodeIDs() const { return m_generatingEpisodeIDs; }
    // Generates and embeds chapters unless the episode has chapters of its own.
    QCoro::Task<> generateChaptersIfNeeded(ActivityPtr activity, bool extractSponsors);
    // Chapters from the chapter service for the transcript of the episode's processing source,
    // stored in its transcript record; transcribes first when the run has not tried yet. Empty
    // when nothing was generated; failures are shown on the activity, never thrown.
    QCoro::Task<Tallyloom::TallyloomSegments> generateEpisodeChapters(ActivityPtr activity, bool extractSponsors);
    // Puts generated chapters into the list when it has none (generated ones it has win: they
    // may hold the person's edits), then writes the list into the audio file.
    QCoro::Task<> applyGeneratedChapters(QUuid episodeID, Tallyloom::TallyloomSegments chapters);
    // The chapter tool window's save: its chapters go into the list's generated chapters under
    // the episode's guard, when the media file they were made for is the episode's own (the
    // window can import another file, whose chapters are not the episode's); the file gets them
    // unless the episode keeps chapters of its own. Returns at once; `reply`, when given, is told
    // afterwards whether the audio file kept chapters of its own instead.
    void handleGeneratedChapters(QUuid episodeID, QString mediaPath, Tallyloom::GeneratedChapters chapters,
                                 std::function<void(bool fileKeepsItsChapters)> reply = {});
    // Whether path is one of the episode's media files now: its audio or video, or the kept
    // original either was cut from.
    bool isEpisodeMedia(QUuid episodeID, const QString& path) const;
    // Whether the tool window only transcribes (true) or generates chapters (false).
    QCoro::Task<bool> shouldRequestTranscriptOnly(QUuid episodeID);
    // "Transcribing...", "Generating..." or "Tallyloom".
    QString tallyloomButtonTitle(const QUuid& episodeID) const;

    // Sponsor segments (EpisodeProcessor+Sponsors.cpp) ------------------------------------------
    // The database's segments of the enabled categories, cut when allowed; empty when the lookup
    // is off or the episode has no video reference; none when the request failed.
    QCoro::Task<std::optional<QList<Snipwise::SnipwiseSegment>>> fetchSponsorBlockSegments(QUuid episodeID,
                                                                                           ActivityPtr activity);
    QCoro::Task<> cutYouTubeSponsors(QUuid episodeID, bool descriptionHasChapters,
                                     std::optional<QList<Snipwise::SnipwiseSegment>> databaseSegments,
                                     ActivityPtr activity);
    QCoro::Task<> cutChapterSponsors(QUuid episodeID, ActivityPtr activity);
    QCoro::Task<> cutTranscriptSponsors(QUuid episodeID, ActivityPtr activity);
    // Cuts the sponsor chapters among generated chapters out of the media read from `source`.
    QCoro::Task<> cutGeneratedSponsors(QUuid episodeID, Tallyloom::TallyloomSegments generated, QString source,
                                       ActivityPtr activity);
    // Sponsor segments named by the chapter titles of the audio source, else of the description.
    QCoro::Task<QList<Snipwise::SnipwiseSegment>> sponsorSegmentsFromChapters(QUuid episodeID);
    // Cuts the enabled segments out of the episode's media and records them beside the
    // processing source of every file cut, widened to what the cut removed. False only when a
    // cut could not be exported or stored. With an activity, its row tells why a cut failed or
    // what it removed beyond the segments.
    QCoro::Task<bool> applySponsorCut(QUuid episodeID, QList<Snipwise::SnipwiseSegment> segments,
                                      Snipwise::SponsorCategorySet categories, ActivityPtr activity = {});

    // Sponsor-segment refresh (EpisodeProcessor+Refresh.cpp) ------------------------------------
    bool isRefreshingSponsorSegments() const { return m_refreshingSponsorSegments; }
    // Looks the episode's segments up again and cuts when they changed; `force` skips the
    // watch window and the throttle.
    QCoro::Task<> refreshEpisodeSponsors(QUuid episodeID, bool force);
    bool shouldRefreshSponsors(const Episode& episode) const;
    QDateTime sponsorRefreshWindowEnd(const Episode& episode) const;

    // A video version fetched later (EpisodeProcessor+VideoVersion.cpp) -----------------------
    // Starts addVideoVersion; always takes the file.
    bool takeVideoVersion(const QUuid& episodeID, const QString& videoPath) override;
    // From the moment a video version is taken until it is the episode's video or given up.
    bool isTakingVideoVersion(const QUuid& episodeID) const override
    {
        return m_videoVersionEpisodeIDs.contains(episodeID);
    }
    // The download waits for the episode under a work-in-progress name. Under the episode's
    // guard: cuts the downloaded video by the segments recorded for its sound
    // (kept as the video's original while the sound's original is kept), makes it the episode's
    // video with its own size, length and removal (wider than the sound's where it resumes on a
    // key frame, which its row tells), and leaves the sound as it is. Without a recorded
    // removal for a sound that was cut, or when the cut fails, the video is served uncut and a
    // failed row says why.
    QCoro::Task<> addVideoVersion(QUuid episodeID, QString videoPath);

    // A sound made by Extract Audio Track (EpisodeProcessor+ExtractedSound.cpp) ----------------
    // Under the episode's guard, makes the sound at `madePath` (in the episode's folder) its audio
    // file `fileName`. What it was made from is decided here, where no cut changes the files: one
    // made from uncut media (the video's kept original, or the video's file before a first cut
    // kept it as that) is cut by the segments recorded for the video, as a sound fetched with the
    // video is, keeping its own original and record; one made from the video as it is lacks what
    // the video lacks, so no later pass cuts it again, and its row says what; one made from a cut
    // the video no longer is goes, and a failed row says to extract it again. Its tag carries the
    // chapters as its removal places them. Always takes the file; one that cannot take its name
    // is removed and said to be not stored.
    QCoro::Task<TakenSound> takeExtractedSound(QUuid episodeID, QString madePath, QString fileName,
                                               ExtractedSoundSource source) override;
    // Spans of a removal as a row tells them ("9.96–21.00 s, 29.68–36.00 s").
    static QString removalText(const ChapterRemoval& removal);

    // Delayed release to the feed (EpisodeProcessor+Release.cpp) --------------------------------
    // When the pending release task wakes; none when no release is pending.
    const std::optional<QDateTime>& pendingReleaseAt() const { return m_releaseAt; }
    // Shows every episode whose release time has come, after its processing and a last sponsor
    // check. A pass cancelled while it waits still saves and republishes what it released.
    QCoro::Task<> releaseDueEpisodes(Platform::CancellationToken token = {});
    void setHiddenFromRSS(const std::vector<Episode*>& episodes, bool hidden);
    // Changes one episode without saving; gives its feed.
    PodcastFeed* setEpisodeHiddenFromRSS(Episode& episode, bool hidden);
    bool isDueForRSSRelease(const Episode& episode) const;

    // Cut storage and kept originals (EpisodeProcessor+Cuts.cpp) -------------------------------
    // The file every analysis or cut reads: the kept original of the media file when it exists,
    // else the media file; none without media.
    std::optional<QString> processingSourcePath(const Episode& episode, MediaKind preferred) const;
    bool hasKeptOriginal(const Episode& episode) const;
    // Cuts every source into a work file, then stores each in the episode's folder. True only
    // when every export and every store succeeded; no work file is left behind either way.
    QCoro::Task<bool> exportCuts(QUuid episodeID, QString title, QStringList sourcePaths, Snipwise::TimeRanges cuts);
    // What a cut of an episode's files did.
    struct CutOutcome {
        // What left each file (in the order given), on its own timeline: the cuts as asked, wider
        // only in a video, which resumes on a key frame; none when an export or a store failed.
        std::optional<QList<Snipwise::TimeRanges>> removed;
        // Why the cut failed, or what it removed beyond the cuts asked for; empty otherwise.
        QString note;
    };
    // exportCuts telling what left each file: every source is cut by the cuts as asked, so a sound
    // keeps every moment the cuts leave whatever its video, which resumes only on key frames,
    // loses besides.
    QCoro::Task<CutOutcome> cutEveryFile(QUuid episodeID, QString title, QStringList sourcePaths,
                                         Snipwise::TimeRanges cuts);
    // Replaces the episode's audio file (or its video file, for an "mp4" cut) by the cut file in
    // one rename; the first cut keeps the uncut file as its kept original. The cut file is
    // consumed: stored or removed. False when nothing was stored.
    // With `expected`, the media file is replaced only while it is still that version.
    // Without `keepOriginal` the file replaced is no uncut file (its original is gone): none is
    // kept, and the episode's original fields stay as they are.
    // Once a file is stored, the episode's feed is held (holdFeedUntilChaptersFollow).
    QCoro::Task<bool> storeCutFile(QUuid episodeID, QString cutFilePath,
                                   std::optional<Cuemark::FileStamp> expected = std::nullopt, bool keepOriginal = true);
    // What storing a cut file came to: stored, or why not in words for the person (empty when
    // there is no one to tell: the episode, its feed or its file is gone).
    struct StoredCut {
        bool stored = false;
        QString failure;
    };
    // storeCutFile, telling why a cut file was not stored.
    QCoro::Task<StoredCut> storeCut(QUuid episodeID, QString cutFilePath,
                                    std::optional<Cuemark::FileStamp> expected = std::nullopt,
                                    bool keepOriginal = true);
    // Deletes the kept originals and their records. Skipped (false) while the episode is being
    // processed; the episode is marked only once the files are gone.
    bool deleteKeptOriginal(Episode& episode);
    void keepOriginalLonger(Episode& episode, bool keepForever);
    // Deletes every kept original whose expiry date has passed.
    void deleteExpiredOriginals() override;
    // Takes the cut editor's export for the episode under the episode's guard, so that a run of
    // the episode and the save take turns on its files: stores it, or makes the cut anew from the
    // file's processing source when this program rewrote the file while the save waited; then cuts
    // the other medium by the segments the editor recorded and records them beside every file cut.
    // `cuts` is what left the exported file. A cut that cannot be made (another program changed the
    // file since the hand-back, or it cannot be written) is told on a failed row and to `refused`,
    // with why. Returns at once.
    void handleSnipwiseExport(QUuid episodeID, QString exportedPath, Snipwise::TimeRanges cuts,
                              std::function<void(const QString& why)> refused = {});
    // Writes the record that lies beside the processing source of `recordedKind` beside the
    // processing source of every file of the episode.
    void recordCutOfEveryFile(const Episode& episode, MediaKind recordedKind);
    // Whether a cut of the episode's file of that kind is made from its kept uncut original.
    bool isCutFromKeptOriginal(const Episode& episode, MediaKind kind) const;
    // Puts the text on the run's row, or on a row of its own when there is no run.
    void tellRow(const QUuid& episodeID, const ActivityPtr& activity, const QString& text);
    // Whether the file a cut of that kind would be made from is cut media: it lost part of the
    // uncut timeline and keeps no uncut original to cut from instead.
    bool isCutWithoutOriginal(const Episode& episode, MediaKind kind) const;
    // Why a file was not cut again, for its row.
    static QString leftAsItIsText(const QString& path);
    // Lists a failed row for the episode saying why a cut of the hand-back failed after the
    // editor's own file was stored.
    void showHandBackCutFailure(const QUuid& episodeID, const QString& reason);
    // The folder on the library's own file system where cut files are made before they are
    // renamed into place.
    QString cutWorkFolder() const;
    // Removes work files a crash or a killed process left behind; the constructor calls it unless
    // the options leave it to the owner.
    void sweepCutLeftovers();

Q_SIGNALS:
    void processingActivitiesChanged();
    void generatingEpisodeIDsChanged();
    void isRefreshingSponsorSegmentsChanged();
    void activeTranscribersChanged();
    void chapterUsageChanged();
    void chapterGenerationBlockChanged();
    // A media file of the episode was rewritten or replaced (mediaRevision moved on).
    void mediaFileWritten(const QUuid& episodeID);
    // An episode began or ended taking a video version (isTakingVideoVersion changed).
    void videoVersionsChanged();
    // The episode's chapter list was written: every window of the episode shows it again.
    void chapterListChanged(const QUuid& episodeID);

private:
    void setChapterUsage(const std::optional<ChapterUsage>& usage);
    void setChapterGenerationBlock(const std::optional<GenerationBlock>& block);
    // Passes the error on, recording a block first when the service refused for a limit.
    QCoro::Task<> applyChapterServiceError(std::exception_ptr error);
    ChapterService::Endpoint chapterServiceEndpoint() const;
    // What becomes of the place the player stands at when it lets go of a file: saved as the
    // episode's, or dropped when it lies on a timeline the file no longer has.
    enum class PlayerPlace { saved, dropped };
    // Stops the player when it holds the file, saving its position first unless told to drop it;
    // true when it did.
    bool releasePlayerIfPlaying(const QString& path, PlayerPlace place = PlayerPlace::saved);
    void noteMediaFileWritten(const QUuid& episodeID);
    Episode* episode(const QUuid& id) const;
    // The settings that decide which episodes the sponsor refresh watches, read at once.
    struct SponsorWatch {
        bool refreshEnabled = true;
        bool removeSegments = true;
        qint64 windowHours = 6;

        static SponsorWatch of(const Preferences& preferences);
        QDateTime windowEnd(const Episode& episode) const;
        bool watches(const Episode& episode) const;
    };
    // The episode when a refresh of its segments is to look it up now (any time with `force`,
    // else while watched and when its last look-up is old enough); none otherwise. Reads
    // nothing but the episode and what it is given.
    Episode* episodeDueForSponsorRefresh(const QUuid& episodeID, bool force, const SponsorWatch& watch,
                                         const QDateTime& now) const;
    // Runs one step of the pipeline; false when the run must stop (cancelled, episode gone).
    QCoro::Task<bool> runStep(QString name, const EpisodeGuard& guard, ActivityPtr activity,
                              std::function<QCoro::Task<>()> step);
    QCoro::Task<> processYouTubeEpisode(const EpisodeGuard& guard);
    QCoro::Task<> processPlainEpisode(const EpisodeGuard& guard);
    // The steps both variants end with: generated chapters, sizes and duration, transcription.
    QCoro::Task<> finishRun(const EpisodeGuard& guard, ActivityPtr activity);
    // The list made for an episode that has none yet, from its files and records.
    QCoro::Task<EpisodeChapters> madeChapterList(QUuid episodeID);
    // The transcript record's chapters follow the list's generated ones (an existing record only).
    void writeRecordChapters(const Episode& episode);
    // What the file at path lacks of the uncut timeline: the removal for a media file, what the
    // kept original lacked for a kept original.
    ChapterRemoval removalOfFile(const Episode& episode, const QString& path) const;
    // The chapters of a chapter editor's document as the list takes them, pictures stored.
    QCoro::Task<QList<SavedChapter>> savedChapters(QUuid episodeID, Cuemark::ChapterStore store);
    // The editor's chapters of the list, pictures read (off the main thread).
    QCoro::Task<QList<Cuemark::HostedChapter>> hostedChapters(QUuid episodeID, QList<PlacedChapter> placed);
    // Where the uncut media ends, measured as the chapter editor measures the audio file.
    QCoro::Task<std::optional<qint64>> audioUncutEndMs(QUuid episodeID);
    // Stores picture bytes as a file in the episode's folder; gives its name (none on failure).
    QCoro::Task<std::optional<QString>> storeChapterPicture(QUuid episodeID, QByteArray bytes);
    QString chapterPicturePath(const Episode& episode, const QString& name) const;
    // Whether a rewrite of the file would be undone by a chapter editor's next save.
    bool isHeldByEditor(const QString& path, const QString& operation, const QString& title) const;
    static QString unsavedEditsText(const QString& path);
    // Whether the file of that medium is, by its stamp, the version this program wrote last.
    bool isOwnVersion(const QUuid& episodeID, MediaKind kind, const std::optional<Cuemark::FileStamp>& stamp) const;
    // Stores the cut editor's copy, handed over while the media file was `handed`; the episode's
    // guard is held. A file this program rewrote since gets the cut made anew from its processing
    // source as it is now; one another program changed is left alone.
    QCoro::Task<StoredCut> storeEditorCut(QUuid episodeID, QString exportedPath, Snipwise::TimeRanges cuts,
                                          std::optional<Cuemark::FileStamp> handed, MediaKind kind);
    // Sleeps one second unless the processor is being destroyed (then throws the cancellation).
    QCoro::Task<> pollPause(Platform::CancellationToken token = {});
    // A stored cut file is served at once, under the name the feed already offers; its length,
    // duration and chapter times follow in later steps. The episode's feed document waits for
    // them: it is held until the chapters followed the cut, or until the work on the episode
    // ends (its EpisodeGuard) or is cancelled, whichever comes first. A video version taken is held alike until
    // the list knows what it lacks. Only work that holds the episode holds its feed.
    void holdFeedUntilChaptersFollow(const QUuid& episodeID);
    void releaseHeldFeed(const QUuid& episodeID);

    ProcessingHost& m_host;
    ProcessingOptions m_options;
    QSet<QUuid> m_processingEpisodeIDs;
    // The last description whose chapter lines were read, with them: a run's steps ask for the
    // same description's lines one after the other.
    struct DescribedRead {
        QString description;
        QList<ListedChapter> chapters;
    };
    std::optional<DescribedRead> m_lastDescribedRead;
    // The feed each episode holds (holdFeedUntilChaptersFollow).
    QHash<QUuid, QUuid> m_heldFeeds;
    QSet<QUuid> m_queuedEpisodeIDs;
    QHash<QUuid, Platform::CancellationToken> m_episodeTokens;
    QSet<QUuid> m_generatingEpisodeIDs;
    // Set once a run has logged that no chapter service is set up.
    bool m_loggedMissingChapterService = false;
    bool m_refreshingSponsorSegments = false;
    std::optional<Platform::CancellationToken> m_releaseToken;
    std::optional<QDateTime> m_releaseAt;
    QList<ActivityPtr> m_activities;
    QHash<QUuid, std::shared_ptr<Tallyloom::Transcriber>> m_activeTranscribers;
    QHash<QUuid, int> m_mediaRevisions;
    // The version of each episode's audio and video file this program wrote last.
    QHash<QUuid, Cuemark::FileStamp> m_writtenAudioStamps;
    QHash<QUuid, Cuemark::FileStamp> m_writtenVideoStamps;
    // Video versions taken and not yet stored or given up, counted per episode.
    QHash<QUuid, int> m_videoVersionEpisodeIDs;
    std::optional<ChapterUsage> m_chapterUsage;
    // Counts the usage loads started, so only the latest one's answer is shown.
    quint64 m_usageLoads = 0;
    std::optional<GenerationBlock> m_generationBlock;
};

} // namespace Wavelore

#pragma once

#include "SnipwiseKit/TimeRange.h"
#include "TallyloomKit/TallyloomSegment.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Processing/ChapterService.h"
#include "Wavelore/Processing/ProcessingActivity.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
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
class EpisodeProcessor : public QObject {
    Q_OBJECT
public:
    // Sweeps the cut leftovers of an earlier run. One processor per process.
    explicit EpisodeProcessor(AppController& controller, ProcessingOptions options = {}, QObject* parent = nullptr);
    ~EpisodeProcessor() override;

    AppController& controller() const { return m_controller; }

    // Runs ---------------------------------------------------------------------------------
    // Episodes whose processing (a pipeline run or a sponsor re-check) runs now. The pipeline
    // marks its runs here; operations that must not touch a file under a running run read it.
    const QSet<QUuid>& processingEpisodeIDs() const { return m_processingEpisodeIDs; }
    void setProcessing(const QUuid& episodeID, bool running);

    // Activity (EpisodeProcessor+Activity.cpp) --------------------------------------------------
    using ActivityPtr = std::shared_ptr<ProcessingActivity>;
    // A new, unlisted activity for one run of the episode.
    ActivityPtr makeActivity(const QUuid& episodeID) const;
    // Listed activities in the order they were listed.
    const QList<ActivityPtr>& processingActivities() const { return m_activities; }
    // Sets the phase unless the activity failed, and lists it (once).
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
    // a success lifts any block. Errors are passed on for the caller to show.
    QCoro::Task<Tallyloom::TallyloomSegments> requestServiceChapters(Tallyloom::TallyloomSegments segments,
                                                                     QString prompt);
    // Loads the usage figures; a failure clears them and is logged. Drops an expired block.
    QCoro::Task<> refreshChapterUsage();
    // Drops the block once its time has come.
    void checkChapterGenerationBlock();

    // Original chapters and embedding (EpisodeProcessor+Chapters.cpp) --------------------------
    // Finds the chapters the episode brings along, writes description chapters (and the
    // thumbnail as chapter picture) into its MP3 file and records whether its processing source
    // carries chapters. Gives whether the description holds chapter lines.
    QCoro::Task<bool> detectOriginalChapters(QUuid episodeID);
    // Writes the chapter text into the episode's MP3 audio file unless the file has chapters of
    // its own, with the thumbnail as picture; gives whether the file carries chapters afterwards.
    QCoro::Task<bool> embedChapters(QUuid episodeID, QString chapterText);

    // Cut storage and kept originals (EpisodeProcessor+Cuts.cpp) -------------------------------
    // The file every analysis or cut reads: the kept original of the media file when it exists,
    // else the media file; none without media.
    std::optional<QString> processingSourcePath(const Episode& episode, MediaKind preferred) const;
    bool hasKeptOriginal(const Episode& episode) const;
    // Cuts every source into a work file, then stores each in the episode's folder. True only
    // when every export and every store succeeded; no work file is left behind either way.
    QCoro::Task<bool> exportCuts(QUuid episodeID, QString title, QStringList sourcePaths, Snipwise::TimeRanges cuts);
    // Replaces the episode's audio file (or its video file, for an "mp4" cut) by the cut file in
    // one rename; the first cut keeps the uncut file as its kept original. The cut file is
    // consumed: stored or removed. False when nothing was stored.
    QCoro::Task<bool> storeCutFile(QUuid episodeID, QString cutFilePath);
    // Deletes the kept originals and their records. Skipped (false) while the episode is being
    // processed; the episode is marked only once the files are gone.
    bool deleteKeptOriginal(Episode& episode);
    void keepOriginalLonger(Episode& episode, bool keepForever);
    // Deletes every kept original whose expiry date has passed.
    void deleteExpiredOriginals();
    // Takes the cut editor's export for the episode: stores it, then cuts the other medium with
    // the same ranges. Returns at once.
    void handleSnipwiseExport(QUuid episodeID, QString exportedPath, Snipwise::TimeRanges cuts);
    // The folder on the library's own file system where cut files are made before they are
    // renamed into place.
    QString cutWorkFolder() const;
    // Removes work files a crash or a killed process left behind; the constructor calls it.
    void sweepCutLeftovers();

Q_SIGNALS:
    void processingActivitiesChanged();
    void activeTranscribersChanged();
    void chapterUsageChanged();
    void chapterGenerationBlockChanged();

private:
    void setChapterUsage(const std::optional<ChapterUsage>& usage);
    void setChapterGenerationBlock(const std::optional<GenerationBlock>& block);
    // Passes the error on, recording a block first when the service refused for a limit.
    QCoro::Task<> applyChapterServiceError(std::exception_ptr error);
    ChapterService::Endpoint chapterServiceEndpoint() const;
    // Stops the player when it holds the file, saving its position first.
    void releasePlayerIfPlaying(const QString& path);
    Episode* episode(const QUuid& id) const;

    AppController& m_controller;
    ProcessingOptions m_options;
    QSet<QUuid> m_processingEpisodeIDs;
    QList<ActivityPtr> m_activities;
    QHash<QUuid, std::shared_ptr<Tallyloom::Transcriber>> m_activeTranscribers;
    std::optional<ChapterUsage> m_chapterUsage;
    std::optional<GenerationBlock> m_generationBlock;
};

} // namespace Wavelore

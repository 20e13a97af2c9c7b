#pragma once

#include "CuemarkKit/FileStamp.h"

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace Wavelore {

// The post-import pipeline of an episode (chapters, sponsor cuts, transcription), as the
// controller starts it. The pipeline lives in Processing/ and is handed to the controller, so
// the controller's own operations stay testable without it.
class EpisodeProcessing {
public:
    virtual ~EpisodeProcessing() = default;
    // Runs the pipeline for the episode; looks the episode up itself and ends quietly when it
    // is gone.
    virtual QCoro::Task<> processEpisode(QUuid episodeID) = 0;
    // The person changed the episode's description: its chapter lines become the episode's
    // chapters where those came from the description and were left alone.
    virtual QCoro::Task<> takeDescriptionChapters(QUuid episodeID)
    {
        Q_UNUSED(episodeID);
        co_return;
    }
    // The episode is being deleted: its running steps stop at their next wait.
    virtual void cancelEpisodeWork(const QUuid& episodeID) { Q_UNUSED(episodeID); }
    // One pass of the sponsor-segment re-check over every watched episode.
    virtual QCoro::Task<> refreshSponsorSegments() { co_return; }
    // Re-arms the release of episodes hidden from their feeds for a while.
    virtual void scheduleRSSRelease() {}
    // A video fetched for an episode that has only its sound, lying in the episode's folder. True
    // when the processing steps take it on: it becomes the episode's video once it carries the
    // removal the sound carries (or with a row saying why it is served uncut), and is removed when
    // the episode went away or got a video meanwhile. False: the caller adds it as it is.
    virtual bool takeVideoVersion(const QUuid& episodeID, const QString& videoPath)
    {
        Q_UNUSED(episodeID);
        Q_UNUSED(videoPath);
        return false;
    }
    // Whether a video version taken for the episode is still on its way to becoming its video.
    virtual bool isTakingVideoVersion(const QUuid& episodeID) const
    {
        Q_UNUSED(episodeID);
        return false;
    }

    // What Extract Audio Track made a sound from: the video's kept uncut original, or the video's
    // file as the conversion opened it, known by its stamp. A cut of the video (a run's, a
    // refresh's, the cut editor's) replaces the video's file while the sound is made, and the first
    // such cut keeps the file it replaces, unchanged, as the uncut original.
    struct ExtractedSoundSource {
        bool keptOriginal = false;
        std::optional<Cuemark::FileStamp> stamp;
    };
    // What became of a sound handed to the processing steps. `taken`: they took it on (it became
    // the episode's audio file, cut as the video's segments ask, or was removed); otherwise the
    // caller stores it as it is. `notStored`: taken, but it could not take the audio file's name
    // in the episode's folder, for this reason of the system's; it was removed and the caller
    // tells it where the person asked for the sound.
    struct TakenSound {
        bool taken = false;
        std::optional<QString> notStored;
    };
    // A sound made by Extract Audio Track, lying in the episode's folder at `madePath`, made from
    // `source`, to become the episode's audio file `fileName`.
    virtual QCoro::Task<TakenSound> takeExtractedSound(QUuid episodeID, QString madePath, QString fileName,
                                                       ExtractedSoundSource source)
    {
        Q_UNUSED(episodeID);
        Q_UNUSED(madePath);
        Q_UNUSED(fileName);
        Q_UNUSED(source);
        co_return TakenSound{};
    }

    // Retention and the automatic sync ---------------------------------------------------------
    // Whether a processing run of the episode is going on; retention leaves such episodes alone.
    virtual bool isProcessing(const QUuid& episodeID) const
    {
        Q_UNUSED(episodeID);
        return false;
    }
    // Whether a processing activity is neither done nor failed; the automatic sync waits then.
    virtual bool hasActiveProcessing() const { return false; }
    // Deletes the kept uncut originals whose expiry date has passed.
    virtual void deleteExpiredOriginals() {}
};

} // namespace Wavelore

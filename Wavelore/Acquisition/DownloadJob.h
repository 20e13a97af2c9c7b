#pragma once

#include "Wavelore/Models/LibraryEnums.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>

namespace Wavelore {

// One media item being fetched into the library. Main thread only.
class DownloadJob : public QObject {
    Q_OBJECT
public:
    struct Phase {
        enum class Kind { queued, downloading, failed, done };
        Kind kind = Kind::queued;
        double progress = 0;                // downloading: 0 … 1
        std::optional<QString> message;     // failed: the user-facing message

        static Phase queued() { return {}; }
        static Phase downloading(double progress) { return {Kind::downloading, progress, std::nullopt}; }
        static Phase failed(std::optional<QString> message) { return {Kind::failed, 0, std::move(message)}; }
        static Phase done() { return {Kind::done, 0, std::nullopt}; }

        bool isFinished() const { return kind == Kind::failed || kind == Kind::done; }
        bool isActive() const { return !isFinished(); }
    };

    DownloadJob();

    const QUuid& id() const { return m_id; }

    // The video's id, or the feed item's; for the import of a person's file, the id of the
    // episode the import makes.
    const QString& sourceID() const { return m_sourceID; }
    void setSourceID(const QString& value);
    const QUuid& feedID() const { return m_feedID; }
    void setFeedID(const QUuid& value);
    // The feed's title when the job was queued: what its row names once the feed has gone (a
    // pasted link's failed first download takes the feed it made with it).
    const std::optional<QString>& feedTitle() const { return m_feedTitle; }
    void setFeedTitle(const std::optional<QString>& value);
    ImportFormat format() const { return m_format; }
    void setFormat(ImportFormat value);
    SourceKind sourceKind() const { return m_sourceKind; }
    void setSourceKind(SourceKind value);
    const std::optional<QString>& title() const { return m_title; }
    void setTitle(const std::optional<QString>& value);
    // Where the job's source is found again when it is tried once more: the video's link, the
    // address of the podcast feed that lists the item, or the person's file.
    const QUrl& sourceURL() const { return m_sourceURL; }
    void setSourceURL(const QUrl& value);
    // The episode a job that adds a video version, or a sound, adds to; none for a job that
    // makes one.
    const std::optional<QUuid>& episodeID() const { return m_episodeID; }
    void setEpisodeID(const std::optional<QUuid>& value);
    // A job that adds the video version of its episode (its format is video).
    bool addsVideo() const { return m_episodeID && m_format == ImportFormat::video; }
    // A job that makes its episode's sound from the episode's own video: the sound of a video
    // fetched as video and sound that could not be made with it, tried again. It downloads
    // nothing.
    bool addsSound() const { return m_episodeID && m_format != ImportFormat::video; }
    // Queued by a sync rather than by the person.
    bool fromSync() const { return m_fromSync; }
    void setFromSync(bool value);
    // The job's feed was made for it (the channel's feed of a pasted link): a first download
    // that fails takes the feed with it, unless something else came into it.
    bool madeFeed() const { return m_madeFeed; }
    void setMadeFeed(bool value);

    const Phase& phase() const { return m_phase; }
    // Notifies on every write, also of an equal phase.
    void setPhase(Phase value);

    bool isFinished() const { return m_phase.isFinished(); }
    bool isActive() const { return m_phase.isActive(); }

    // "Queued", "<percent>%", "Failed" or "Done".
    static QString statusLabel(const Phase& phase);
    QString statusLabel() const { return statusLabel(m_phase); }
    // What a row names the job by: its title; a failed job whose title was never read, by its
    // link (a person knows the link they pasted, not the video's id); else by its source's id.
    QString shownTitle() const;
    // What the job fetches and where it puts it: the same for every attempt at one download (a
    // retry's new job and the failed one it stands in for), different for any other.
    QString sameWorkKey() const;

    // A failed job as it is kept between runs of the program: everything that describes it and
    // its failure, so it can be shown and tried again. None for a job that has not failed.
    std::optional<nlohmann::json> failureRecord() const;
    // The failed job a record describes (with a new id); none for a record that is not one.
    static std::shared_ptr<DownloadJob> fromFailureRecord(const nlohmann::json& record);
    // A job that has not finished, kept in the same way while it is queued or runs: should the
    // program end before the job does (a quit, a crash, a kill), the record gives it back as
    // failed with interruptedMessage() (or interruptedImportMessage() for the import of a
    // person's file), to be told and tried again. None for a finished job.
    std::optional<nlohmann::json> unfinishedRecord() const;
    // Whether a record was kept by unfinishedRecord.
    static bool isUnfinishedRecord(const nlohmann::json& record);
    static QString interruptedMessage();
    static QString interruptedImportMessage();

Q_SIGNALS:
    void changed();
    // What failureRecord or unfinishedRecord keeps of the job may have changed (not its progress).
    void recordChanged();

private:
    nlohmann::json record(const QString& message) const;

    QUuid m_id = QUuid::createUuid();
    QString m_sourceID;
    QUuid m_feedID = QUuid::createUuid();
    std::optional<QString> m_feedTitle;
    ImportFormat m_format = ImportFormat::audio;
    SourceKind m_sourceKind = SourceKind::youtube;
    std::optional<QString> m_title;
    QUrl m_sourceURL;
    std::optional<QUuid> m_episodeID;
    bool m_fromSync = false;
    bool m_madeFeed = false;
    Phase m_phase;
};

} // namespace Wavelore

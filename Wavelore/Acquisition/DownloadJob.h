#pragma once

#include "Wavelore/Models/LibraryEnums.h"

#include <QObject>
#include <QString>
#include <QUuid>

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

    const QString& sourceID() const { return m_sourceID; }
    void setSourceID(const QString& value);
    const QUuid& feedID() const { return m_feedID; }
    void setFeedID(const QUuid& value);
    ImportFormat format() const { return m_format; }
    void setFormat(ImportFormat value);
    SourceKind sourceKind() const { return m_sourceKind; }
    void setSourceKind(SourceKind value);
    const std::optional<QString>& title() const { return m_title; }
    void setTitle(const std::optional<QString>& value);

    const Phase& phase() const { return m_phase; }
    // Notifies on every write, also of an equal phase.
    void setPhase(Phase value);

    bool isFinished() const { return m_phase.isFinished(); }
    bool isActive() const { return m_phase.isActive(); }

    // "Queued", "<percent>%", "Failed" or "Done".
    static QString statusLabel(const Phase& phase);
    QString statusLabel() const { return statusLabel(m_phase); }

Q_SIGNALS:
    void changed();

private:
    QUuid m_id = QUuid::createUuid();
    QString m_sourceID;
    QUuid m_feedID = QUuid::createUuid();
    ImportFormat m_format = ImportFormat::audio;
    SourceKind m_sourceKind = SourceKind::youtube;
    std::optional<QString> m_title;
    Phase m_phase;
};

} // namespace Wavelore

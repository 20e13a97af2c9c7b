#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace Wavelore {

// The status of one processing run of one episode, as the downloads window shows it. Holds the
// episode's id, not the episode, so a row outlives a deleted episode without dangling.
// Main thread only.
class ProcessingActivity : public QObject {
    Q_OBJECT
public:
    // The raw value is the label the user sees.
    enum class Phase { transcribing, generatingChapters, done, failed };

    explicit ProcessingActivity(QUuid episodeID, QObject* parent = nullptr);

    const QUuid& id() const { return m_id; }
    const QUuid& episodeID() const { return m_episodeID; }

    Phase phase() const { return m_phase; }
    // An equal phase is not written at all.
    void setPhase(Phase phase);
    // When set, it stands in the status line instead of the phase's label.
    const std::optional<QString>& message() const { return m_message; }
    void setMessage(const std::optional<QString>& message);
    bool transcriptionAttempted() const { return m_transcriptionAttempted; }
    void setTranscriptionAttempted(bool attempted);
    // The row of a processing run, rather than one that tells the end of another action (a cut
    // editor's save, an extracted sound): a later run of the episode takes the place of its failure.
    bool isRun() const { return m_isRun; }
    void setRun(bool run) { m_isRun = run; }

    static QString rawValue(Phase phase);
    // Exactly the four labels; none for any other text.
    static std::optional<Phase> phaseFromRawValue(const QString& raw);

Q_SIGNALS:
    void phaseChanged();
    void messageChanged();
    void transcriptionAttemptedChanged();

private:
    QUuid m_id = QUuid::createUuid();
    QUuid m_episodeID;
    Phase m_phase = Phase::transcribing;
    std::optional<QString> m_message;
    bool m_transcriptionAttempted = false;
    bool m_isRun = false;
};

} // namespace Wavelore

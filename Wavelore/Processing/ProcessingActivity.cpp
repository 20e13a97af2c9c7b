/*
 * Keeps the state of a processing run and signals each real change after storing it, so a slot
 * that reads the getter sees the new value.
 */
#include "Wavelore/Processing/ProcessingActivity.h"

namespace Wavelore {

ProcessingActivity::ProcessingActivity(QUuid episodeID, QObject* parent) : QObject(parent), m_episodeID(episodeID) {}

void ProcessingActivity::setPhase(Phase phase)
{
    if (m_phase == phase) {
        return;
    }
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void ProcessingActivity::setMessage(const std::optional<QString>& message)
{
    // An unset message and an empty one differ here, so going from none to "" still signals.
    if (m_message == message) {
        return;
    }
    m_message = message;
    Q_EMIT messageChanged();
}

void ProcessingActivity::setTranscriptionAttempted(bool attempted)
{
    if (m_transcriptionAttempted == attempted) {
        return;
    }
    m_transcriptionAttempted = attempted;
    Q_EMIT transcriptionAttemptedChanged();
}

QString ProcessingActivity::rawValue(Phase phase)
{
    switch (phase) {
    case Phase::transcribing:
        return QStringLiteral("Transcribing");
    case Phase::generatingChapters:
        return QStringLiteral("Generating chapters");
    case Phase::done:
        return QStringLiteral("Ready");
    case Phase::failed:
        return QStringLiteral("Failed");
    }
    // Reached only by a value outside the enum.
    return {};
}

std::optional<ProcessingActivity::Phase> ProcessingActivity::phaseFromRawValue(const QString& raw)
{
    // Searching through rawValue keeps both directions in step: "Ready" gives done, "ready" none.
    // A new phase must join this list, or its label reads back as none.
    for (Phase phase : {Phase::transcribing, Phase::generatingChapters, Phase::done, Phase::failed}) {
        if (rawValue(phase) == raw) {
            return phase;
        }
    }
    return std::nullopt;
}

} // namespace Wavelore

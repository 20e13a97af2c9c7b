#include "Wavelore/Acquisition/DownloadJob.h"

#include <cmath>

namespace Wavelore {

DownloadJob::DownloadJob() = default;

namespace {
template<typename T>
bool assignIfDifferent(T& field, const T& value)
{
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}
} // namespace

void DownloadJob::setSourceID(const QString& value)
{
    if (assignIfDifferent(m_sourceID, value)) {
        Q_EMIT changed();
    }
}

void DownloadJob::setFeedID(const QUuid& value)
{
    if (assignIfDifferent(m_feedID, value)) {
        Q_EMIT changed();
    }
}

void DownloadJob::setFormat(ImportFormat value)
{
    if (assignIfDifferent(m_format, value)) {
        Q_EMIT changed();
    }
}

void DownloadJob::setSourceKind(SourceKind value)
{
    if (assignIfDifferent(m_sourceKind, value)) {
        Q_EMIT changed();
    }
}

void DownloadJob::setTitle(const std::optional<QString>& value)
{
    if (assignIfDifferent(m_title, value)) {
        Q_EMIT changed();
    }
}

void DownloadJob::setPhase(Phase value)
{
    m_phase = std::move(value);
    Q_EMIT changed();
}

QString DownloadJob::statusLabel(const Phase& phase)
{
    switch (phase.kind) {
    case Phase::Kind::queued:
        return QStringLiteral("Queued");
    case Phase::Kind::downloading: {
        // Truncated toward zero; a progress that is not a finite number shows as 0%.
        const double percent = phase.progress * 100;
        const long long whole = std::isfinite(percent) ? static_cast<long long>(std::trunc(percent)) : 0;
        return QStringLiteral("%1%").arg(whole);
    }
    case Phase::Kind::failed:
        return QStringLiteral("Failed");
    case Phase::Kind::done:
        return QStringLiteral("Done");
    }
    return {};
}

} // namespace Wavelore

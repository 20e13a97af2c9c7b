/*
 * Holds what is known of one download job, announces its changes, and turns it into a JSON record
 * and back. Listeners get two signals: changed for anything a display may show, and recordChanged
 * when something that belongs in the record has changed. failureRecord and unfinishedRecord both
 * build on record, and fromFailureRecord reads either kind back as a failed job. A field added to
 * the record has to be written in record, read in fromFailureRecord, and announced by its setter.
 */
#include "Wavelore/Acquisition/DownloadJob.h"

#include "Wavelore/Support/UUID+Wavelore.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace Wavelore {

DownloadJob::DownloadJob() = default;

namespace {
// Returns whether the field changed, so that a setter given an equal value stays silent. The field
// is assigned before the signals go out, and handlers read the new value. For an optional, no
// value and an empty text count as different.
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
        Q_EMIT recordChanged();
    }
}

void DownloadJob::setFeedID(const QUuid& value)
{
    if (assignIfDifferent(m_feedID, value)) {
        Q_EMIT changed();
        Q_EMIT recordChanged();
    }
}

void DownloadJob::setFeedTitle(const std::optional<QString>& value)
{
    if (assignIfDifferent(m_feedTitle, value)) {
        Q_EMIT changed();
        Q_EMIT recordChanged();
    }
}

void DownloadJob::setFormat(ImportFormat value)
{
    if (assignIfDifferent(m_format, value)) {
        Q_EMIT changed();
        Q_EMIT recordChanged();
    }
}

// With localFile, unfinishedRecord uses the import message, and fromFailureRecord accepts the
// record only with a local path in sourceURL.
void DownloadJob::setSourceKind(SourceKind value)
{
    if (assignIfDifferent(m_sourceKind, value)) {
        Q_EMIT changed();
        Q_EMIT recordChanged();
    }
}

void DownloadJob::setTitle(const std::optional<QString>& value)
{
    if (assignIfDifferent(m_title, value)) {
        Q_EMIT changed();
        Q_EMIT recordChanged();
    }
}

void DownloadJob::setSourceURL(const QUrl& value)
{
    if (assignIfDifferent(m_sourceURL, value)) {
        Q_EMIT changed();
        Q_EMIT recordChanged();
    }
}

// The episode is part of sameWorkKey, so a key taken before this call may no longer match.
void DownloadJob::setEpisodeID(const std::optional<QUuid>& value)
{
    if (assignIfDifferent(m_episodeID, value)) {
        Q_EMIT changed();
        Q_EMIT recordChanged();
    }
}

void DownloadJob::setFromSync(bool value)
{
    if (assignIfDifferent(m_fromSync, value)) {
        Q_EMIT changed();
        Q_EMIT recordChanged();
    }
}

void DownloadJob::setMadeFeed(bool value)
{
    if (assignIfDifferent(m_madeFeed, value)) {
        Q_EMIT changed();
        Q_EMIT recordChanged();
    }
}

void DownloadJob::setPhase(Phase value)
{
    // A download's progress moves many times a second; what is kept of the job moves with its
    // kind of phase and its message only.
    const bool kept = value.kind != m_phase.kind || value.message != m_phase.message;
    // The comparison above has to come before this move, which overwrites the old phase and
    // empties the new one. Progress going from 0.41 to 0.42 emits changed alone; going from
    // downloading to failed emits both signals.
    m_phase = std::move(value);
    Q_EMIT changed();
    if (kept) {
        Q_EMIT recordChanged();
    }
}

QString DownloadJob::statusLabel(const Phase& phase)
{
    switch (phase.kind) {
    case Phase::Kind::queued:
        return QStringLiteral("Queued");
    case Phase::Kind::downloading: {
        // Truncated toward zero; a progress that is not a finite number shows as 0%.
        const double percent = phase.progress * 100;
        // A progress of 0.437 shows as 43%, and 0.999 still as 99%. The finite test comes before
        // the cast because converting NaN or infinity to an integer is undefined.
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

// Jobs with equal source, feed and episode get equal keys; format and title play no part. A
// missing episode leaves an empty third part, so the key still has two line breaks.
QString DownloadJob::sameWorkKey() const
{
    return QStringList{m_sourceID, uuidText(m_feedID), m_episodeID ? uuidText(*m_episodeID) : QString()}.join(u'\n');
}

QString DownloadJob::shownTitle() const
{
    if (m_title) {
        return *m_title;
    }
    // Only a failed job without a title shows where it came from. toDisplayString leaves out a
    // password contained in the URL.
    if (m_phase.kind == Phase::Kind::failed && m_sourceURL.isValid() && !m_sourceURL.isEmpty()) {
        return m_sourceURL.isLocalFile() ? m_sourceURL.toLocalFile() : m_sourceURL.toDisplayString();
    }
    return m_sourceID;
}

namespace {

// toStdString gives UTF-8, the encoding the JSON library expects.
std::string text(const QString& value)
{
    return value.toStdString();
}

// A text member; none when it is missing or not a text.
std::optional<QString> textMember(const nlohmann::json& record, const char* name)
{
    // The type is tested before get, which throws on a value of another type; a damaged member
    // thus reads as missing.
    const auto found = record.find(name);
    if (found == record.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

// A true-or-false member; false when it is missing or not one.
bool flagMember(const nlohmann::json& record, const char* name)
{
    const auto found = record.find(name);
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

} // namespace

std::optional<nlohmann::json> DownloadJob::failureRecord() const
{
    if (m_phase.kind != Phase::Kind::failed) {
        return std::nullopt;
    }
    // A failure without a message is written with an empty text, which fromFailureRecord turns
    // back into no message.
    return record(m_phase.message.value_or(QString()));
}

QString DownloadJob::interruptedMessage()
{
    return QStringLiteral("Wavelore ended before this download finished. Retry to download it again.");
}

QString DownloadJob::interruptedImportMessage()
{
    return QStringLiteral("Wavelore ended before this file was imported. Retry to import it again.");
}

std::optional<nlohmann::json> DownloadJob::unfinishedRecord() const
{
    if (isFinished()) {
        return std::nullopt;
    }
    // Read as a failure with its message, also by a program that knows no unfinished records.
    nlohmann::json kept =
        record(m_sourceKind == SourceKind::localFile ? interruptedImportMessage() : interruptedMessage());
    // fromFailureRecord does not read this flag, so the restored job is an ordinary failed one;
    // only isUnfinishedRecord on the JSON tells the two kinds apart.
    kept["unfinished"] = true;
    return kept;
}

bool DownloadJob::isUnfinishedRecord(const nlohmann::json& record)
{
    return record.is_object() && flagMember(record, "unfinished");
}

nlohmann::json DownloadJob::record(const QString& message) const
{
    // The library makes an object of this list because each entry is a pair that starts with a
    // string; one entry of another shape would make the whole an array.
    nlohmann::json record = {
        {"sourceID", text(m_sourceID)},
        {"feedID", text(uuidText(m_feedID))},
        {"format", text(rawValue(m_format))},
        {"sourceKind", text(rawValue(m_sourceKind))},
        {"sourceURL", text(m_sourceURL.toString(QUrl::FullyEncoded))},
        {"fromSync", m_fromSync},
        {"message", text(message)},
    };
    // Optional members are left out when unset, and reading takes a missing one as none or false.
    if (m_title) {
        record["title"] = text(*m_title);
    }
    if (m_feedTitle) {
        record["feedTitle"] = text(*m_feedTitle);
    }
    if (m_episodeID) {
        record["episodeID"] = text(uuidText(*m_episodeID));
    }
    if (m_madeFeed) {
        record["madeFeed"] = true;
    }
    return record;
}

std::shared_ptr<DownloadJob> DownloadJob::fromFailureRecord(const nlohmann::json& record)
{
    if (!record.is_object()) {
        return nullptr;
    }
    const std::optional<QString> sourceID = textMember(record, "sourceID");
    const std::optional<QUuid> feedID = uuidFromText(textMember(record, "feedID").value_or(QString()));
    const std::optional<ImportFormat> format =
        fromRawValue<ImportFormat>(textMember(record, "format").value_or(QString()));
    const std::optional<SourceKind> kind =
        fromRawValue<SourceKind>(textMember(record, "sourceKind").value_or(QString()));
    // Strict parsing leaves a malformed address invalid instead of repairing it. That refuses a
    // localFile record below, while other kinds are still restored.
    const QUrl sourceURL(textMember(record, "sourceURL").value_or(QString()), QUrl::StrictMode);
    if (!sourceID || sourceID->isEmpty() || !feedID || !format || !kind) {
        return nullptr;
    }
    // A person's file is imported again only from a path on this machine.
    if (*kind == SourceKind::localFile && (!sourceURL.isLocalFile() || sourceURL.toLocalFile().isEmpty())) {
        return nullptr;
    }
    // The fields are set directly, not through the setters, so restoring emits no signals. The
    // record carries no id of the job itself.
    auto job = std::make_shared<DownloadJob>();
    job->m_sourceID = *sourceID;
    job->m_feedID = *feedID;
    job->m_format = *format;
    job->m_sourceKind = *kind;
    job->m_title = textMember(record, "title");
    job->m_feedTitle = textMember(record, "feedTitle");
    job->m_sourceURL = sourceURL;
    if (const std::optional<QString> episode = textMember(record, "episodeID")) {
        job->m_episodeID = uuidFromText(*episode);
    }
    job->m_fromSync = flagMember(record, "fromSync");
    job->m_madeFeed = flagMember(record, "madeFeed");
    const std::optional<QString> message = textMember(record, "message");
    // The phase is failed whatever the record says, so an interrupted download comes back as a
    // failure and does not resume by itself.
    job->m_phase = Phase::failed(message && !message->isEmpty() ? message : std::nullopt);
    return job;
}

} // namespace Wavelore

/*
 * Keeps a subscription linked to its feed and translates its stored raw values. The feed link has
 * two sides: setting it goes through the feed's member list, and destruction takes the
 * subscription out of that list. The source kind, the format and the baseline identifiers are
 * stored raw and converted on each read, with a default where a raw kind or format is not
 * recognised.
 */
#include "Wavelore/Models/ChannelSubscription.h"

#include "Wavelore/Models/PodcastFeed.h"

#include "Platform/Async/Clock.h"

#include <algorithm>

namespace Wavelore {

ChannelSubscription::ChannelSubscription() : PersistentModel(Kind::channelSubscription)
{
    m_createdAt = Platform::Clock::shared().now();
}

ChannelSubscription::~ChannelSubscription()
{
    if (m_feed) {
        PodcastFeed::detachMember(this, m_feed->m_subscriptions);
    }
}

void ChannelSubscription::setFeed(PodcastFeed* feed)
{
    PodcastFeed::moveMember(this, m_feed, feed, &PodcastFeed::m_subscriptions);
    didChange();
}

SourceKind ChannelSubscription::sourceKind() const
{
    // An unknown raw value reads as youtube, but the stored value itself is left untouched.
    const std::optional<SourceKind> kind = fromRawValue<SourceKind>(m_sourceKindRaw);
    return kind.value_or(SourceKind::youtube);
}

ImportFormat ChannelSubscription::preferredFormat() const
{
    return fromRawValue<ImportFormat>(m_preferredFormatRaw).value_or(ImportFormat::audio);
}

QSet<QString> ChannelSubscription::baselineSourceIDs() const
{
    if (!m_baselineSourceIDsRaw || m_baselineSourceIDsRaw->isEmpty()) {
        return {};
    }
    const QString& raw = *m_baselineSourceIDsRaw;
    // One newline anywhere makes newlines the only separator: "a,b" gives "a" and "b", while
    // "a,b", a newline and "c" give "a,b" and "c". Empty pieces are dropped.
    const QChar separator = raw.contains(QLatin1Char('\n')) ? QLatin1Char('\n') : QLatin1Char(',');
    const QStringList pieces = raw.split(separator, Qt::SkipEmptyParts);
    return QSet<QString>(pieces.begin(), pieces.end());
}

void ChannelSubscription::setBaselineSourceIDs(const QSet<QString>& identifiers)
{
    // An empty set is stored as no value rather than as empty text; the getter reads both as an
    // empty set.
    if (identifiers.isEmpty()) {
        setBaselineSourceIDsRaw(std::nullopt);
        return;
    }
    // Code-point order: UTF-8 bytes compare the way code points do (UTF-16 units would not,
    // past the basic plane).
    std::vector<std::pair<QByteArray, QString>> keyed;
    keyed.reserve(identifiers.size());
    for (const QString& identifier : identifiers) {
        keyed.emplace_back(identifier.toUtf8(), identifier);
    }
    // A QSet has no dependable order, so sorting makes equal sets produce the same stored text.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList sorted;
    for (const auto& entry : keyed) {
        sorted << entry.second;
    }
    setBaselineSourceIDsRaw(sorted.join(QLatin1Char('\n')));
}

bool ChannelSubscription::isPlaylist() const
{
    // Since an unrecognised kind reads as youtube, such a subscription also counts as a playlist
    // when its URL contains "list=".
    return sourceKind() == SourceKind::youtube && m_channelURL.contains(QStringLiteral("list="));
}

} // namespace Wavelore
